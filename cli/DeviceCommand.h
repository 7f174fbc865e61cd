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
#include <QObject>
#include <QString>
#include <QStringList>

class CommandOutput;

// What the user asked for, checked for usage already.
struct CommandRequest
{
    QString command; // read, save, load, set, diff, upgrade, iq-read or iq-write
    bool json = false;
    bool makeDefault = false;
    bool force = false;
    QString file;             // save, load, diff, iq-read, iq-write
    QStringList assignments;  // set: NAME=VALUE
    ProgramSettings settings; // the program's: working folder, manufacturer mode
};

// Exit statuses of the device commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitLink = 1;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitDiffers = 3;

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

signals:
    // The command is done and the port let go.
    void finished();

private:
    void OnFound(const DeviceSession::FindOutcome &found);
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
    int m_exitCode = kExitOk;
    bool m_finished = false;
    // Last: it goes first, so nothing it still says reaches what is gone.
    DeviceSession m_session;
};
