/*
 * Runs all device work on one thread of its own. Each public call posts a job onto a mutex-guarded
 * queue, and Private::Loop runs the jobs in order. When a job ends, Post takes the device's
 * identity, link error, held writes and reboot flag together and queues them, with the caller's
 * done callback, back to the owner's thread, which emits idle once no job is left. What jobs say
 * through Status(), PlayBeep() and the alerts goes out as signals through Reporter;
 * ForwardToInstalledSinks hands those signals to the owner's own sinks.
 */
#include "session/DeviceSession.h"

#include "common/StatusSink.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "link/LinkReport.h"
#include "session/ConfigSequences.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

constexpr int kRowWaitingConnection = 0;
constexpr int kWaitingConnectionMs = 200;

// Has the shape of a predicate plus context pointer, so a hold can be given the DeviceLink and end
// as soon as the link is asked to stop.
bool LinkStopping(const void *link)
{
    return static_cast<const DeviceLink *>(link)->Stopping();
}

} // namespace

// What the work on the session's thread says goes to the session's owner as
// signals; a hold keeps the session's thread, never the owner's.
class DeviceSession::Reporter final : public StatusSink, public Beeper, public MessageSink
{
public:
    Reporter(DeviceSession *session, const DeviceLink *link) : m_session(session), m_link(link) {}

    void ShowStatus(const QString &text, int durationMs, bool wait) override
    {
        emit m_session->status(text, durationMs);
        // Only the session's thread is held, for at most durationMs, and a stop request on the
        // link cuts the hold short.
        if (wait)
            HoldForStatus(durationMs, &LinkStopping, m_link);
    }
    void SetProgress(int range, int position) override
    {
        emit m_session->progress(range, position);
    }
    void Beep(int frequencyHz, int durationMs) override
    {
        emit m_session->beep(frequencyHz, durationMs);
    }
    void Warning(const QString &caption, const QString &text) override
    {
        emit m_session->warning(caption, text);
    }
    void Notice(const QString &caption, const QString &text) override
    {
        emit m_session->notice(caption, text);
    }
    // No question can be asked from the session's thread, so anything that needs a yes is taken as
    // a no.
    bool Confirm(const QString &, const QString &) override { return false; }

private:
    DeviceSession *m_session;
    const DeviceLink *m_link;
};

// Everything that lives on the session's thread, and the queue of work
// handed to it (guarded by a plain mutex, so the hand-over is visible to the
// thread sanitizer too).
class DeviceSession::Private
{
public:
    // The reporter only keeps the link's address, so it does not matter that the link is not yet
    // in use here.
    Private(DeviceSession *session, const ProgramSettings &programSettings)
        : iqWriter(programSettings.manufacturerMode), settings(programSettings),
          reporter(session, &link)
    {
    }

    // Installs the reporter as this thread's sinks, so every Status(), PlayBeep() or alert inside
    // a job reaches the owner as a signal.
    void Loop()
    {
        SetThreadStatusSink(&reporter);
        SetThreadAlerts(&reporter, &reporter);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // Once finishing is set, the loop still runs whatever was queued and ends only
                // when the queue is empty.
                wake.wait(lock, [this] { return !jobs.empty() || finishing; });
                if (jobs.empty())
                    break;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            // The job runs outside the lock, so the owner can keep queueing work while the device
            // is busy.
            job();
        }
        // The port was opened on this thread and is let go here.
        link.ClosePort();
        // The sinks are uninstalled because the reporter is destroyed together with Private.
        SetThreadStatusSink(nullptr);
        SetThreadAlerts(nullptr, nullptr);
    }

    // Notifies only after the lock is released, so the woken thread does not wait on the mutex.
    void Enqueue(std::function<void()> job)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // The session's thread only.
    DeviceLink link;
    ConfigWriter configWriter;
    IqWriter iqWriter;
    FirmwareCheckMemory firmwareMemory;
    const ProgramSettings settings;
    Reporter reporter;

    std::unique_ptr<QThread> thread;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> jobs;
    // Read by Loop's wait predicate, so it is changed only under the mutex, followed by a notify.
    bool finishing = false; // under mutex
    // Makes Stop's shutdown steps happen once; later calls only wait on the thread again.
    bool stopped = false;   // owner's thread
};

// The session is the context object, so each connection goes away with it. The lambdas run on the
// session object's own thread, where Status(), PlayBeep() and the alerts are the owner's installed
// sinks.
void ForwardToInstalledSinks(DeviceSession &session)
{
    QObject::connect(
        &session, &DeviceSession::status, &session,
        [](const QString &text, int durationMs) { Status().ShowStatus(text, durationMs, false); });
    QObject::connect(&session, &DeviceSession::progress, &session,
                     [](int range, int position) { Status().SetProgress(range, position); });
    QObject::connect(&session, &DeviceSession::beep, &session,
                     [](int frequencyHz, int durationMs) { PlayBeep(frequencyHz, durationMs); });
    QObject::connect(
        &session, &DeviceSession::warning, &session,
        [](const QString &caption, const QString &text) { ShowWarning(caption, text); });
    QObject::connect(
        &session, &DeviceSession::notice, &session,
        [](const QString &caption, const QString &text) { ShowNotice(caption, text); });
}

// Private is complete before the thread starts, so Loop never sees a half-built member.
DeviceSession::DeviceSession(const ProgramSettings &settings, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(this, settings))
{
    Private *p = d.get();
    d->thread.reset(QThread::create([p] { p->Loop(); }));
    d->thread->setObjectName(QStringLiteral("device"));
    d->thread->start();
}

DeviceSession::~DeviceSession()
{
    Stop();
}

// Returns whether the thread ended within waitMs; a negative waitMs waits for as long as it takes.
// Stopping the link first lets the running job end early.
bool DeviceSession::Stop(int waitMs)
{
    if (!d->stopped) {
        d->stopped = true;
        d->link.RequestStop();
        {
            const std::lock_guard<std::mutex> lock(d->mutex);
            d->finishing = true;
        }
        d->wake.notify_one();
    }
    return d->thread->wait(waitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                      : QDeadlineTimer(waitMs));
}

// Only the link is told to stop; the queue keeps taking jobs.
void DeviceSession::RequestStop()
{
    d->link.RequestStop();
}

// Posted rather than done directly, so the link is touched only on the session's thread.
void DeviceSession::SetPortPaths(const QStringList &paths)
{
    Private *p = d.get();
    Post([p, paths](DeviceLink &) { p->link.SetPortPaths(paths); }, {});
}

void DeviceSession::SetPortFactory(std::function<std::unique_ptr<SerialPort>()> factory)
{
    Post([factory = std::move(factory)](DeviceLink &link) { link.SetPortFactory(factory); }, {});
}

const ProgramSettings &DeviceSession::Settings() const
{
    return d->settings;
}

// Reads the flag and clears it, so each link error is reported only once.
bool DeviceSession::TakeLinkError()
{
    const bool raised = m_linkError;
    m_linkError = false;
    return raised;
}

// m_busy is raised on the owner's thread and lowered in the queued lambda on the same thread. For
// example, with two jobs queued m_busy goes 2, then 1, then 0, and idle is emitted only after the
// second job's done.
void DeviceSession::Post(std::function<void(DeviceLink &)> job, std::function<void()> done)
{
    ++m_busy;
    Private *p = d.get();
    p->Enqueue([this, p, job = std::move(job), done = std::move(done)]() mutable {
        DeviceLink &link = p->link;
        job(link);
        // What the owner keeps of the device's state is taken here, with the
        // outcome, so the two always agree.
        const DeviceIdentity identity = link.Identity();
        // exchange takes the error and clears it in one step, so an error raised during a later
        // job stays for that job.
        const bool linkError = link.m_linkError.exchange(0) != 0;
        const bool holds = p->configWriter.Holds() || p->iqWriter.Holds();
        const bool rebootPending = link.m_rebootPending != 0;
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), identity, linkError, holds, rebootPending] {
                --m_busy;
                m_identity = identity;
                // ORed rather than assigned, so an error not yet taken by TakeLinkError survives a
                // later job that had none.
                m_linkError = m_linkError || linkError;
                m_holdsWrite = holds;
                m_rebootPending = rebootPending;
                // done runs after the fields are updated, so it sees the state its own job left.
                if (done)
                    done();
                if (m_busy == 0)
                    emit idle();
            },
            Qt::QueuedConnection);
    });
}

// The outcome is shared: the job fills it on the session's thread, and done reads it on the
// owner's thread only after the queued hand-back.
void DeviceSession::Find(std::function<void(const FindOutcome &)> done)
{
    auto outcome = std::make_shared<FindOutcome>();
    Post(
        [outcome](DeviceLink &link) {
            outcome->found = link.FindDevice() != 0;
            outcome->identity = link.Identity();
            outcome->refusals = link.LastScanRefusals();
            outcome->latency = link.Latency();
            outcome->identification = link.Times().Last();
            // A search starts the watch afresh.
            link.m_linkError = 0;
        },
        [this, outcome, done = std::move(done)] {
            // Runs after Post has ORed in any earlier error, so a search leaves the owner with no
            // pending link error at all.
            m_linkError = false;
            if (done)
                done(*outcome);
        });
}

void DeviceSession::Connect(bool reload, std::function<void(const ConnectOutcome &)> done)
{
    auto outcome = std::make_shared<ConnectOutcome>();
    Post(
        [this, reload, outcome](DeviceLink &link) {
            // A restart asked for by making a 0x82 default holds the session's thread for
            // kRebootHoldMs (a stop cuts it short) before the device is looked for.
            if (link.m_rebootPending) {
                Status().ShowStatus(QStringLiteral("Rebooting, wait..."), kRebootHoldMs, true);
                link.m_rebootPending = 0;
            }
            Status().ShowStatus(GetText(kRowWaitingConnection), kWaitingConnectionMs, false);
            Status().SetProgress(1, 0);
            // When no device is found, only the refusals are kept, and the link error is cleared
            // so that a failed search is not also reported as a lost link.
            if (link.FindDevice() == 0) {
                outcome->refusals = link.LastScanRefusals();
                link.m_linkError = 0;
                return;
            }
            outcome->found = true;
            outcome->identity = link.Identity();
            outcome->latency = link.Latency();
            outcome->firmware = CheckFirmwareNow(link, reload);
            // Once per connection, when it goes on: the check closed the port
            // when it ended this one.
            const QString latencyNotice = AdapterLatencyNotice(outcome->latency);
            // The notice is shown only while the connection goes on: the firmware check may have
            // closed the port.
            if (!latencyNotice.isEmpty() && link.IsPortOpen() && !link.Stopping())
                Status().ShowStatus(latencyNotice, kLatencyNoticeMs, false);
            // The check closed the port when it ended this connection; the
            // watch starts afresh with the next one.
            link.m_linkError = 0;
        },
        [this, outcome, done = std::move(done)] {
            m_linkError = false;
            if (done)
                done(*outcome);
        });
}

FirmwareCheckResult DeviceSession::CheckFirmwareNow(DeviceLink &link, bool reload)
{
    FirmwarePolicy policy;
    policy.firmwareFolder = d->settings.FirmwareFolder();
    policy.reload = reload;
    // Called from the session's thread. The atomic store lets the owner read the flag at any time,
    // and the signal reaches the owner's listeners.
    const FirmwareWriteWatch watch = [this](bool writing) {
        m_firmwareWriting.store(writing);
        emit firmwareWriting(writing);
    };
    return CheckFirmwareAfterConnect(link, d->firmwareMemory, policy, watch);
}

void DeviceSession::CheckFirmware(bool reload,
                                  std::function<void(const FirmwareCheckResult &)> done)
{
    Run<FirmwareCheckResult>(
        [this, reload](DeviceLink &link) { return CheckFirmwareNow(link, reload); },
        std::move(done));
}

void DeviceSession::Prepare(std::function<void(const PrepareOutcome &)> done)
{
    auto outcome = std::make_shared<PrepareOutcome>();
    Private *p = d.get();
    Post(
        [p, outcome](DeviceLink &link) {
            // ResumeAfterConnection needs the configuration read that was just made, so the read
            // must come before it in this order.
            outcome->iq = p->iqWriter.ReadAfterConnection(link);
            outcome->config = ReadCurrentConfig(link);
            outcome->resumed = p->configWriter.ResumeAfterConnection(link, outcome->config);
        },
        [outcome, done = std::move(done)] {
            if (done)
                done(*outcome);
        });
}

void DeviceSession::ReadConfig(std::function<void(const ConfigReadOutcome &)> done)
{
    Run<ConfigReadOutcome>([](DeviceLink &link) { return ReadCurrentConfig(link); },
                           std::move(done));
}

void DeviceSession::WriteConfig(const ConfigWriteRequest &request,
                                std::function<void(const ConfigWriteOutcome &)> done)
{
    Private *p = d.get();
    Run<ConfigWriteOutcome>(
        [p, request](DeviceLink &link) {
            ConfigWriteRequest asked = request;
            // An empty folder in the request means the folder from the program's settings.
            if (asked.logosFolder.isEmpty())
                asked.logosFolder = p->settings.LogosFolder();
            return p->configWriter.Write(link, asked);
        },
        std::move(done));
}

void DeviceSession::Poll(bool mayReload, std::function<void(const PollOutcome &)> done)
{
    Run<PollOutcome>(
        [mayReload](DeviceLink &link) {
            PollOutcome outcome;
            quint8 identity[8] = {};
            // The reread of the configuration follows only when mayReload is set, the poll
            // returned a nonzero software value, the device is a 0x78 and the identity flag
            // matches.
            outcome.software = link.PollIdentity(identity, sizeof identity);
            // A 0x78 device says so when its configuration changed.
            if (mayReload && outcome.software != 0 && link.m_deviceType == kDeviceType78 &&
                identity[2] == 2) {
                outcome.reloaded = true;
                outcome.config = ReadCurrentConfig(link);
            }
            return outcome;
        },
        std::move(done));
}

void DeviceSession::ReadIqTable(std::function<void(const IqReadOutcome &)> done)
{
    Run<IqReadOutcome>(
        [p = d.get()](DeviceLink &link) {
            IqReadOutcome outcome;
            outcome.transfer = ReadIqTableFromDevice(link, p->settings.manufacturerMode,
                                                     outcome.table, &outcome.failure);
            outcome.known = outcome.transfer == IqTransfer::Done;
            return outcome;
        },
        std::move(done));
}

void DeviceSession::WriteIqTable(const IqCalibrationTable &table,
                                 std::function<void(const IqWriteOutcome &)> done)
{
    Private *p = d.get();
    Run<IqWriteOutcome>([p, table](DeviceLink &link) { return p->iqWriter.Write(link, table); },
                        std::move(done));
}

void DeviceSession::CloseConfigFile(std::function<void()> done)
{
    // The leading :: calls the free sequence function, not this member of the same name.
    Post([](DeviceLink &link) { ::CloseConfigFile(link); }, std::move(done));
}

void DeviceSession::ClosePort(std::function<void()> done)
{
    Post([](DeviceLink &link) { link.ClosePort(); }, std::move(done));
}
