#pragma once

#include <QtGlobal>
#include <functional>
#include <memory>

class DeviceLink;
class QObject;
class QThread;

// The thread that owns the link. Every device sequence runs here, one after
// the other in the order they were handed over, so the window's thread never
// waits for the line. Nothing else may call the link (or close its port)
// while a worker is installed.
class DeviceWorker
{
public:
    explicit DeviceWorker(DeviceLink &xmit);
    // Lets the job under way end (a stop request ends it after the exchange
    // on the wire), closes the port on this thread and joins it.
    ~DeviceWorker();
    DeviceWorker(const DeviceWorker &) = delete;
    DeviceWorker &operator=(const DeviceWorker &) = delete;

    // What the destructor does, now, waiting at most waitMs (-1: as long as
    // it takes) for the thread to end. True once it has ended; later calls
    // do nothing more.
    bool Stop(int waitMs = -1);

    DeviceLink &Xmit() const { return m_xmit; }
    QThread *Thread() const;
    // Queues fn to run on the worker thread.
    void Post(std::function<void()> fn);

private:
    class Private;
    DeviceLink &m_xmit;
    std::unique_ptr<Private> d;
};

// Installs the worker the program's device sequences run on; nullptr (the
// default) runs them at once on the calling thread, as tests that drive the
// form's ticks by hand expect.
void InstallDeviceWorker(DeviceWorker *worker);
bool DeviceWorkerInstalled();
// True on the worker's thread, and everywhere while no worker is installed.
bool OnDeviceThread();

// Hands job to the worker; once it is done, then runs on context's thread
// (queued; dropped when context is gone by then). Without a worker both run
// at once, before this returns.
void RunOnDevice(QObject *context, std::function<void()> job, std::function<void()> then = {});

// Runs job on the worker and returns when it is done. Meanwhile the calling
// (window) thread goes on painting, moving and handling timers and queued
// calls, but holds back the user's clicks and keys until the job is done, as
// a form whose write is under way would. Without a worker, runs job at once.
void RunOnDeviceAndWait(const std::function<void()> &job);

// Device jobs handed over by this thread and not reported done yet (always 0
// without a worker). A tick that finds one under way leaves its work for the
// next tick, so sequences never overlap.
int DeviceJobsInFlight();
