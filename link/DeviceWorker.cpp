#include "link/DeviceWorker.h"

#include "common/WindowThread.h"
#include "link/DeviceLink.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <deque>
#include <mutex>

// Jobs wait in a queue of their own, guarded by a plain mutex (visible to
// the thread sanitizer); the worker's event loop only gets a wake-up.
class DeviceWorker::Private
{
public:
    void RunPending()
    {
        for (;;) {
            std::function<void()> fn;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                if (jobs.empty())
                    return;
                fn = std::move(jobs.front());
                jobs.pop_front();
            }
            fn();
        }
    }

    QThread thread;
    QObject *receiver = nullptr; // lives on thread
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;
    bool stopping = false; // window's thread only
};

namespace {

std::atomic<DeviceWorker *> g_worker{nullptr};
// Counted on the window's thread only.
int g_jobsInFlight = 0;

} // namespace

DeviceWorker::DeviceWorker(DeviceLink &xmit) : m_xmit(xmit), d(std::make_unique<Private>())
{
    d->thread.setObjectName(QStringLiteral("device"));
    d->receiver = new QObject;
    d->receiver->moveToThread(&d->thread);
    QObject::connect(&d->thread, &QThread::finished, d->receiver, &QObject::deleteLater);
    d->thread.start();
}

DeviceWorker::~DeviceWorker()
{
    Stop();
}

bool DeviceWorker::Stop(int waitMs)
{
    if (g_worker.load() == this)
        InstallDeviceWorker(nullptr);
    if (!d->stopping) {
        d->stopping = true;
        // The port was opened on the worker's thread and is let go there.
        DeviceLink *xmit = &m_xmit;
        Post([xmit] { xmit->ClosePort(); });
        d->thread.quit();
    }
    return d->thread.wait(waitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                     : QDeadlineTimer(waitMs));
}

QThread *DeviceWorker::Thread() const
{
    return &d->thread;
}

void DeviceWorker::Post(std::function<void()> fn)
{
    {
        const std::lock_guard<std::mutex> lock(d->mutex);
        d->jobs.push_back(std::move(fn));
    }
    Private *p = d.get();
    QMetaObject::invokeMethod(
        d->receiver, [p] { p->RunPending(); }, Qt::QueuedConnection);
}

void InstallDeviceWorker(DeviceWorker *worker)
{
    g_worker.store(worker);
}

bool DeviceWorkerInstalled()
{
    return g_worker.load() != nullptr;
}

bool OnDeviceThread()
{
    DeviceWorker *worker = g_worker.load();
    return !worker || QThread::currentThread() == worker->Thread();
}

void RunOnDevice(QObject *context, std::function<void()> job, std::function<void()> then)
{
    DeviceWorker *worker = g_worker.load();
    if (!worker || QThread::currentThread() == worker->Thread()) {
        job();
        if (then)
            then();
        return;
    }
    ++g_jobsInFlight;
    QPointer<QObject> guard(context);
    // The count goes down on the window's thread, just before the
    // continuation, whether or not the context is still there.
    worker->Post([job = std::move(job), then = std::move(then), context, guard]() mutable {
        job();
        PostToWindowThread([then = std::move(then), context, guard] {
            --g_jobsInFlight;
            if (then && guard && guard.data() == context)
                then();
        });
    });
}

void RunOnDeviceAndWait(const std::function<void()> &job)
{
    DeviceWorker *worker = g_worker.load();
    if (!worker || QThread::currentThread() == worker->Thread()) {
        job();
        return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    ++g_jobsInFlight;
    worker->Post([&job, done] {
        job();
        done->store(true, std::memory_order_release);
        // Wakes the loop below.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
    });
    while (!done->load(std::memory_order_acquire))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents |
                                        QEventLoop::ExcludeUserInputEvents);
    --g_jobsInFlight;
    // What the job said on the way (status texts, progress) is shown before
    // the caller goes on, in the order it was said.
    RunPostedOnWindowThread();
}

int DeviceJobsInFlight()
{
    return g_jobsInFlight;
}
