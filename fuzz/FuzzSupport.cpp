/*
 * Keeps one process-wide state, built on the first call to Alerts or ScratchFolder. Building it
 * silences Qt messages, routes warnings to a counting sink and makes a temporary folder that
 * QTemporaryDir removes with the process.
 */
#include "FuzzSupport.h"

#include <QFile>
#include <QtGlobal>

namespace fuzz {

namespace {

void Quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

struct Process
{
    Process()
    {
        qInstallMessageHandler(Quiet);
        SetMessageSink(&alerts);
    }
    QuietAlerts alerts;
    QTemporaryDir scratch;
};

Process &TheProcess()
{
    static Process process;
    return process;
}

} // namespace

QuietAlerts &Alerts()
{
    return TheProcess().alerts;
}

QString ScratchFolder()
{
    // The trailing slash lets callers append a file name directly.
    return TheProcess().scratch.path() + u'/';
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

} // namespace fuzz
