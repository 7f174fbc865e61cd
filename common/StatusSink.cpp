#include "common/StatusSink.h"

#include "common/StopRequest.h"
#include "common/WindowThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

namespace {

// Stands in until the status panel exists (and in command-line tools and
// tests that have no panel), so core code never has to check for one.
class SilentSink final : public StatusSink
{
public:
    void ShowStatus(const QString &, int, bool) override {}
    void SetProgress(int, int) override {}
};

// What a device sequence on the worker thread says goes to the window's
// thread as a queued call, to whichever sink is installed when it arrives.
// A hold keeps the worker, not the window, for its time.
class QueuedSink final : public StatusSink
{
public:
    void ShowStatus(const QString &text, int durationMs, bool wait) override
    {
        PostToWindowThread([text, durationMs] { Status().ShowStatus(text, durationMs, false); });
        if (wait)
            HoldThisThread(durationMs);
    }
    void SetProgress(int range, int position) override
    {
        PostToWindowThread([range, position] { Status().SetProgress(range, position); });
    }
};

SilentSink g_silentSink;
QueuedSink g_queuedSink;
// Installed and read on the window's thread only.
StatusSink *g_sink = &g_silentSink;

// Holds are long (8 s while a device restarts) and the program must still
// end promptly when asked: the hold looks at the stop request between short
// sleeps.
constexpr int kHoldSliceMs = 20;

} // namespace

bool OffWindowThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() != app->thread();
}

void HoldThisThread(int ms)
{
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = ms; left > 0 && !StopRequested(); left = ms - clock.elapsed())
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, kHoldSliceMs)));
}

StatusSink &Status()
{
    if (OffWindowThread())
        return g_queuedSink;
    return *g_sink;
}

void SetStatusSink(StatusSink *sink)
{
    g_sink = sink ? sink : &g_silentSink;
}
