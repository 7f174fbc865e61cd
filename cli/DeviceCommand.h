#pragma once

// One command of the command line on one device, carried out through that
// device's session: the search, then the command's requests one after the
// other, each handed over when the last one's outcome came back on the main
// thread. Nothing here waits for the line; the main thread's event loop runs
// until every device's command is done (several of them side by side with
// --all).

#include "cli/TerminalStatus.h"
#include "common/ProgramSettings.h"
#include "config/DeviceConfig.h"
#include "link/DeviceIdentity.h"
#include "session/DeviceSession.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class CommandOutput;

// What the user asked for, checked for usage already.
struct CommandRequest
{
    QString command; // read, save, load, set, diff, upgrade, iq-read or iq-write
    bool json = false;
    bool makeDefault = false;
    bool force = false;
    int waitSeconds = -1;     // --wait: how long a device is waited for; -1 not at all
    QString file;             // save, load, diff, iq-read, iq-write
    QStringList assignments;  // set: NAME=VALUE
    ProgramSettings settings; // the program's: working folder, manufacturer mode
};

// In a file name: the port's name (ttyUSB0), replaced before the search
// (--all), and the device's family (0x82), replaced once it is found.
inline const QString kPortPlaceholder = QStringLiteral("{port}");
inline const QString kFamilyPlaceholder = QStringLiteral("{family}");

// Exit statuses of the device commands (--diff has its own: 0 same,
// 1 different, 2 trouble).
inline constexpr int kExitOk = 0;
inline constexpr int kExitLink = 1;        // no device, or it failed before anything was changed
inline constexpr int kExitRefused = 2;     // usage, a file or value refused, a file not written
inline constexpr int kExitDiffers = 3;     // written, but the device did not keep every field
inline constexpr int kExitNoFirmware = 4;  // nothing in firmware/ for this hardware
inline constexpr int kExitLeftChanged = 5; // a failure after something was written
inline constexpr int kExitStopped = 130;   // a stop signal ended the work

// How bad an outcome is, for --all's overall status: the worst wins.
// 0 < 3 < 4 < 2 < 1 < 5 < 130; for --diff 0 < 1 < 2 < 130.
int OutcomeRank(int exitCode, bool diff);

class DeviceCommand : public QObject
{
    Q_OBJECT

public:
    // ports: where the device is looked for (empty: the machine's serial
    // ports). What the command says goes to output; terminal: standard error
    // is a terminal (the progress bar redraws itself).
    DeviceCommand(const CommandRequest &request, const QStringList &ports, CommandOutput &output,
                  bool terminal, QObject *parent = nullptr);
    ~DeviceCommand() override;
    DeviceCommand(const DeviceCommand &) = delete;
    DeviceCommand &operator=(const DeviceCommand &) = delete;

    // Hands the search over; returns at once.
    void Start();
    bool Finished() const { return m_finished; }
    int ExitCode() const { return m_exitCode; }
    TerminalStatus &Terminal() { return m_status; }
    // The device found (type 0 when none was).
    const DeviceIdentity &Device() const { return m_device; }

signals:
    // The command is done and the port let go.
    void finished();

private:
    using FoundFn = std::function<void(const DeviceSession::FindOutcome &)>;
    // Searches the ports; with --wait, again every second until a device
    // answers, the wait is over or a stop is asked for.
    void Search(const FoundFn &done);
    // After a restart the command asked for: leaves the device alone as the
    // window does (at most the wait), then searches as Search does. With
    // the device back, then(true), m_device says what it runs.
    void AwaitRestart(std::function<void(bool back)> then);
    // Calls then after ms, sooner on a stop request.
    void Pause(int ms, std::function<void()> then);
    void OnFound(const DeviceSession::FindOutcome &found);
    // --make-default with --wait on a device that restarted: back, it is
    // read and compared with what was written.
    void ConfirmDefault();
    void OnConfigRead(const ConfigReadOutcome &read);
    void Read(const DeviceConfig &record);
    void Save(const DeviceConfig &record);
    void Load(const DeviceConfig *device);
    void Set(const DeviceConfig &device);
    void Diff(const DeviceConfig &device);
    // Writes candidate through the session's write policy; device is what
    // the device holds, or nullptr when it could not be read (a repair).
    void Apply(const DeviceConfig *device, const DeviceConfig &candidate);
    void OnWritten(const ConfigWriteOutcome &outcome);
    void Upgrade();
    // "The device was left changed" when it was.
    void SayLeftChanged(bool changed);
    // The device did not come back from its restart within the wait.
    void SayNotBack();
    void IqRead();
    void IqWrite();

    quint8 Family() const { return m_device.type; }
    QString DeviceText() const;
    // The configuration read failed: says why (and, when the device answered
    // but gave no record, how to repair it, unless this is the repair).
    void SayUnreadable(const ConfigReadOutcome &read, bool repairing);
    // A stop ended the work: "Stopped." and what was not finished.
    void SayStopped(const QString &notFinished);
    int SaveBytes(const QString &path, const QByteArray &bytes, const QString &error);
    QString ReadConfigurationFile(const QString &path, DeviceConfig &record) const;
    // Ends the command: lets the port go, then says it is finished.
    void Finish(int exitCode);

    CommandRequest m_request;
    QStringList m_ports;
    CommandOutput &m_output;
    TerminalStatus m_status;
    DeviceIdentity m_device;
    // The write under way: what was asked, and whether the device's own
    // configuration was known.
    DeviceConfig m_candidate;
    QByteArray m_sentBytes;
    bool m_writeCurrent = false;
    QElapsedTimer m_waitClock;
    bool m_waitSaid = false;
    bool m_firmwareWritten = false; // a firmware write began on the wire
    int m_exitCode = kExitOk;
    bool m_finished = false;
    // Last: it goes first, so nothing it still says reaches what is gone.
    DeviceSession m_session;
};
