#include "common/StatusSink.h"

#include "common/StopRequest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <mutex>

namespace {

// Stands in until the status panel exists (and in command-line tools and
// tests that have no panel), so core code never has to check for one.
class SilentSink final : public StatusSink
{
public:
    void ShowStatus(const QString &, int, bool) override {}
    void SetProgress(int, int) override {}
};

SilentSink g_silentSink;
// Installed and read on the window's thread only.
StatusSink *g_sink = &g_silentSink;
thread_local StatusSink *t_sink = nullptr;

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

void HoldThisThread(int ms, bool (*stopped)(const void *), const void *context)
{
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = ms; left > 0 && !StopRequested() && !(stopped && stopped(context));
         left = ms - clock.elapsed())
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, kHoldSliceMs)));
}

namespace {

std::mutex g_holdMutex;
std::function<void(int)> g_statusHold;

} // namespace

void HoldForStatus(int ms, bool (*stopped)(const void *), const void *context)
{
    std::function<void(int)> hold;
    {
        const std::lock_guard<std::mutex> lock(g_holdMutex);
        hold = g_statusHold;
    }
    if (hold)
        hold(ms);
    else
        HoldThisThread(ms, stopped, context);
}

void SetStatusHoldFunction(std::function<void(int ms)> hold)
{
    const std::lock_guard<std::mutex> lock(g_holdMutex);
    g_statusHold = std::move(hold);
}

void HoldThisThread(int ms)
{
    HoldThisThread(ms, nullptr, nullptr);
}

StatusSink &Status()
{
    if (t_sink)
        return *t_sink;
    if (OffWindowThread())
        return g_silentSink;
    return *g_sink;
}

void SetStatusSink(StatusSink *sink)
{
    g_sink = sink ? sink : &g_silentSink;
}

void SetThreadStatusSink(StatusSink *sink)
{
    t_sink = sink;
}
