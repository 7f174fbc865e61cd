#include "FuzzSupport.h"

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
    return TheProcess().scratch.path() + u'/';
}

} // namespace fuzz
