#include "startup/SimulatorProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QList>
#include <cstdlib>

namespace {

// Simulators alive now. An exit() from anywhere (Qt calls it when the
// display is lost) runs no destructor of main's objects: DiscardAll, and an
// exit handler as a last resort, stop these then and remove their folders,
// so that nothing is left behind.
QList<SimulatorProcess *> &LiveSimulators()
{
    static QList<SimulatorProcess *> live;
    return live;
}

void DiscardLiveSimulators()
{
    const QList<SimulatorProcess *> live = LiveSimulators();
    for (SimulatorProcess *simulator : live)
        simulator->Discard();
}

} // namespace

SimulatorProcess::SimulatorProcess()
{
    // The list first: the handler, registered after it, runs before the
    // list is destroyed.
    LiveSimulators().append(this);
    static const bool registered = std::atexit(DiscardLiveSimulators) == 0;
    Q_UNUSED(registered);

    // Its complaints belong on our stderr; its stdout carries the pty path.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Once the pty is known, anything else it prints is of no use; drop it so
    // it does not pile up for the whole run.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] {
        if (!m_ptyPath.isEmpty())
            m_process.readAllStandardOutput();
    });
}

SimulatorProcess::~SimulatorProcess()
{
    LiveSimulators().removeOne(this);
    Stop();
}

void SimulatorProcess::Discard()
{
    Stop();
    m_folder.reset(); // removes the folder with the link and the state
    m_linkPath.clear();
}

void SimulatorProcess::DiscardAll()
{
    DiscardLiveSimulators();
}

QString SimulatorProcess::DefaultProgram()
{
    // In the build tree it sits beside the program; installed, in the
    // program's private folder (../libexec/zephalink from /usr/bin).
    const QDir programFolder(QCoreApplication::applicationDirPath());
    const QString beside = programFolder.filePath(QStringLiteral("vxsim"));
    if (QFileInfo(beside).isFile())
        return beside;
    const QString installed =
        QDir::cleanPath(programFolder.filePath(QStringLiteral(ZL_SIMULATOR_FROM_BIN "/vxsim")));
    if (QFileInfo(installed).isFile())
        return installed;
    return beside; // named in the message that it was not found
}

QString SimulatorProcess::StateFolder() const
{
    return m_folder ? m_folder->filePath(QStringLiteral("state")) : QString();
}

bool SimulatorProcess::Start(const QString &program, const QString &type, QString *errorText,
                             const QStringList &extraArguments, int startTimeoutMs)
{
    auto fail = [&](const QString &why) {
        if (errorText)
            *errorText = why;
        Stop();
        return false;
    };

    Stop();
    const QFileInfo info(program);
    if (!info.exists())
        return fail(QStringLiteral("The device simulator was not found at %1.").arg(program));
    if (!info.isExecutable())
        return fail(QStringLiteral("The device simulator at %1 cannot be run.").arg(program));
    if (!m_folder)
        m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid()) {
        const QString why = m_folder->errorString();
        m_folder.reset();
        return fail(QStringLiteral("No temporary folder for the device simulator: %1.").arg(why));
    }
    if (!QDir().mkpath(StateFolder()))
        return fail(QStringLiteral("Cannot create the folder %1.").arg(StateFolder()));

    m_linkPath = m_folder->filePath(QStringLiteral("ttyVX0"));
    QStringList arguments{QStringLiteral("--type"),
                          type,
                          QStringLiteral("--link"),
                          m_linkPath,
                          QStringLiteral("--state"),
                          StateFolder(),
                          QStringLiteral("--exit-with-parent")};
    arguments += extraArguments;

    m_process.start(program, arguments);
    if (!m_process.waitForStarted(startTimeoutMs))
        return fail(QStringLiteral("The device simulator %1 did not start: %2.")
                        .arg(program, m_process.errorString()));

    // The first line of its output is the pty; until then it is not ready.
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!m_process.canReadLine()) {
        if (m_process.state() != QProcess::Running) {
            if (m_process.exitStatus() == QProcess::NormalExit)
                return fail(QStringLiteral("The device simulator %1 ended (exit code %2) "
                                           "without reporting its port.")
                                .arg(program)
                                .arg(m_process.exitCode()));
            return fail(QStringLiteral("The device simulator %1 crashed before reporting its port.")
                            .arg(program));
        }
        if (deadline.hasExpired())
            return fail(
                QStringLiteral("The device simulator %1 did not report its port.").arg(program));
        m_process.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    }
    m_ptyPath = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    if (m_ptyPath.isEmpty())
        return fail(QStringLiteral("The device simulator %1 reported no port.").arg(program));
    return true;
}

void SimulatorProcess::Stop()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(1000);
        }
    }
    m_ptyPath.clear();
}

bool SimulatorProcess::IsRunning() const
{
    return m_process.state() == QProcess::Running;
}

void SimulatorProcess::SendControl(const QString &line)
{
    m_process.write(line.toLocal8Bit() + '\n');
    m_process.waitForBytesWritten(1000);
}

SimulatedDevice ParseSimulatedDevice(const QString &text)
{
    SimulatedDevice device;
    const QStringList words = QProcess::splitCommand(text.trimmed());
    const QString type = words.isEmpty() ? QString() : words.first().toLower();
    if (type != QLatin1String("0x82") && type != QLatin1String("0x78")) {
        device.error = QStringLiteral("--simulate takes 0x82 or 0x78, not \"%1\".").arg(text);
        return device;
    }
    device.type = type;
    device.options = words.mid(1);
    return device;
}
