#pragma once

// The one door to a device: a session owns a link and the thread its
// exchanges run on, and keeps what belongs to the device it found (its
// identity, writes it has not taken yet, components that did not verify).
// Every request returns at once; the work runs on the session's thread, one
// request after the other in the order they were made, and its outcome comes
// back on the thread that owns the session (the window's, the command line's
// main thread), as do the status texts, progress, beeps and messages the work
// produced, in the order they were said. Several sessions live side by side
// in one process.

#include "common/ProgramSettings.h"
#include "firmware/FirmwareCheck.h"
#include "link/DeviceIdentity.h"
#include "link/DeviceLink.h"
#include "session/ConfigWriter.h"
#include "session/IqWriter.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class SerialPort;
class DeviceSession;

// Shows what the session's work says through the seams installed on the
// owner's thread: the status sink (Status()), the beeper and the message
// sink. The window and the tests of its parts use it.
void ForwardToInstalledSinks(DeviceSession &session);

// A continuation that is dropped when context is gone by the time the
// outcome arrives (a form closed while its request was out).
template <typename Outcome, typename Fn>
std::function<void(const Outcome &)> Within(QObject *context, Fn fn)
{
    QPointer<QObject> guard(context);
    return [guard, fn = std::move(fn)](const Outcome &outcome) {
        if (guard)
            fn(outcome);
    };
}

class DeviceSession : public QObject
{
    Q_OBJECT

public:
    // How long a restarting device is left alone before it is looked for.
    static constexpr int kRebootHoldMs = 8000;
    // How long the word on a slow USB adapter stays on the status line.
    static constexpr int kLatencyNoticeMs = 10000;

    // settings: the program's (where its firmware and logos are, whether
    // the I/Q table may be asked for).
    explicit DeviceSession(const ProgramSettings &settings = {}, QObject *parent = nullptr);
    // Lets the request under way end (a stop request ends it after the
    // exchange on the wire), closes the port on the session's thread and
    // joins it; outcomes not delivered yet are dropped.
    ~DeviceSession() override;
    DeviceSession(const DeviceSession &) = delete;
    DeviceSession &operator=(const DeviceSession &) = delete;

    // Set-up, before the first request: the ports a search walks (empty: the
    // machine's serial ports), and how ports are made (tests).
    void SetPortPaths(const QStringList &paths);
    void SetPortFactory(std::function<std::unique_ptr<SerialPort>()> factory);
    const ProgramSettings &Settings() const;

    // ---- Requests -------------------------------------------------------

    struct FindOutcome
    {
        bool found = false;
        DeviceIdentity identity;
        QList<DeviceLink::RefusedPort> refusals;
        PortLatency latency;                  // of the port found
        ExchangeTimes::Sample identification; // how long its answer took
    };
    // One search of the ports; the device found keeps its port open.
    void Find(std::function<void(const FindOutcome &)> done);

    struct ConnectOutcome
    {
        bool found = false;
        DeviceIdentity identity;
        QList<DeviceLink::RefusedPort> refusals;
        FirmwareCheckResult firmware;
        PortLatency latency; // of the port found
    };
    // The connection attempt: after a restart the device is left alone for
    // kRebootHoldMs ("Rebooting, wait..."), then the ports are searched and
    // the firmware of the device found is checked (rewritten everything when
    // reload is set, as "Firm. Reload" asks). A connection that goes on
    // through a USB adapter whose latency timer holds up every exchange says
    // so once on the status line (AdapterLatencyNotice).
    void Connect(bool reload, std::function<void(const ConnectOutcome &)> done);

    struct PrepareOutcome
    {
        IqReadOutcome iq;
        ConfigReadOutcome config;
        // A held write written back, or confirmed, after the connection.
        ConfigWriteOutcome resumed;
    };
    // What follows a connection: the I/Q table, the configuration, and the
    // writes held for this device.
    void Prepare(std::function<void(const PrepareOutcome &)> done);

    // The firmware check of the device the last search found, without a new
    // search (the command line's --upgrade): as Connect's, everything
    // rewritten when reload is set.
    void CheckFirmware(bool reload, std::function<void(const FirmwareCheckResult &)> done);

    void ReadConfig(std::function<void(const ConfigReadOutcome &)> done);
    void WriteConfig(const ConfigWriteRequest &request,
                     std::function<void(const ConfigWriteOutcome &)> done);

    struct PollOutcome
    {
        quint8 software = 0; // 0: no good answer
        bool reloaded = false;
        ConfigReadOutcome config; // when reloaded
    };
    // Asks the device who it is; a 0x78 that says its configuration changed
    // is read again when mayReload is set.
    void Poll(bool mayReload, std::function<void(const PollOutcome &)> done);

    // Reads the device's I/Q table as it is; nothing held is written back.
    void ReadIqTable(std::function<void(const IqReadOutcome &)> done);
    void WriteIqTable(const IqCalibrationTable &table,
                      std::function<void(const IqWriteOutcome &)> done);

    // Closes file 590 of a 0x78 device (a configuration's header was taken).
    void CloseConfigFile(std::function<void()> done = {});
    // Lets go of the port; nothing is sent.
    void ClosePort(std::function<void()> done = {});

    // Any other work over the link, for front ends whose commands are
    // sequences of their own (the command line).
    template <typename Result>
    void Run(std::function<Result(DeviceLink &)> job, std::function<void(const Result &)> done)
    {
        auto result = std::make_shared<Result>();
        Post([job = std::move(job), result](DeviceLink &link) { *result = job(link); },
             [done = std::move(done), result] {
                 if (done)
                     done(*result);
             });
    }

    // ---- State, on the owner's thread --------------------------------------

    // Requests made and not yet done.
    int Busy() const { return m_busy; }
    // The device as the last finished request left it.
    DeviceIdentity Identity() const { return m_identity; }
    // Whether an exchange got no good answer since the last look; the look
    // clears it.
    bool TakeLinkError();
    // A configuration or I/Q table write is held for the device.
    bool HoldsWrite() const { return m_holdsWrite; }
    // The device was told to restart; the next connection attempt leaves it
    // alone for kRebootHoldMs first.
    bool RebootPending() const { return m_rebootPending; }
    // An image or a component is being written (any thread).
    bool FirmwareWriting() const { return m_firmwareWriting.load(); }

    // This session only: the request under way ends after the exchange on
    // the wire and nothing more is sent. Never withdrawn. Any thread.
    void RequestStop();
    // What the destructor does, now, waiting at most waitMs (-1: as long as
    // it takes). True once the thread has ended.
    bool Stop(int waitMs = -1);

signals:
    void status(const QString &text, int durationMs);
    void progress(int range, int position);
    void beep(int frequencyHz, int durationMs);
    // A message for the user; nothing waits for it to be acknowledged.
    void warning(const QString &caption, const QString &text);
    void notice(const QString &caption, const QString &text);
    void firmwareWriting(bool writing);
    // No request is left.
    void idle();

private:
    class Private;
    class Reporter;

    // Runs job on the session's thread; then, on the owner's thread, the
    // owner's copies of the device's state are brought up to date and done
    // runs.
    void Post(std::function<void(DeviceLink &)> job, std::function<void()> done);
    // The firmware check on the session's thread, with the session's memory.
    FirmwareCheckResult CheckFirmwareNow(DeviceLink &link, bool reload);

    std::unique_ptr<Private> d;
    int m_busy = 0;
    DeviceIdentity m_identity;
    bool m_linkError = false;
    bool m_holdsWrite = false;
    bool m_rebootPending = false;
    std::atomic<bool> m_firmwareWriting{false};
};
