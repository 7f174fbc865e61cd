#include "station/Station.h"

#include "common/StopRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSerialPortInfo>
#include <QThreadPool>
#include <algorithm>

namespace {

QStringList MachinePorts()
{
    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        paths.append(info.systemLocation());
    return paths;
}

QStringList PresentOf(const QStringList &given)
{
    QStringList present;
    for (const QString &path : given) {
        if (QFileInfo::exists(path))
            present.append(path);
    }
    return present;
}

} // namespace

Station::Station(const ProgramSettings &settings, const QStringList &ports, QObject *parent)
    : QObject(parent), m_settings(settings), m_given(ports),
      m_listing(std::make_shared<std::atomic<bool>>(false))
{
    m_clock.start();
    m_watch.setInterval(kWatchMs);
    connect(&m_watch, &QTimer::timeout, this, &Station::Look);
}

Station::~Station()
{
    // Every device's session ends its exchange and joins its thread.
    for (StationDevice *device : std::as_const(m_devices)) {
        device->RequestStop();
        delete device;
    }
    m_devices.clear();
}

void Station::Watch()
{
    m_watch.start();
    Look();
}

void Station::Look()
{
    if (StopRequested()) {
        m_watch.stop();
        return;
    }
    if (!m_given.isEmpty()) {
        // A few paths: cheap enough for the owner's thread.
        OnPortList(PresentOf(m_given));
        return;
    }
    // The machine's list can take a while (udev, sysfs): it is read on a
    // pool thread and handed back; one look at a time.
    if (m_listing->exchange(true))
        return;
    QPointer<Station> self(this);
    auto listing = m_listing;
    QThreadPool::globalInstance()->start([self, listing] {
        const QStringList ports = MachinePorts();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, listing, ports] {
                listing->store(false);
                if (self)
                    self->OnPortList(ports);
            },
            Qt::QueuedConnection);
    });
}

void Station::OnPortList(const QStringList &present)
{
    const QSet<QString> now(present.begin(), present.end());
    // Gone: a device that is not in the middle of a run goes with its port.
    // One that is (a device restarting can leave the list for a moment)
    // stays; its run looks for it and fails on its own when it is not back.
    const QList<StationDevice *> devices = m_devices.values();
    for (StationDevice *device : devices) {
        if (!now.contains(device->Port()) && !device->Active())
            Remove(device);
    }
    for (auto it = m_silent.begin(); it != m_silent.end();) {
        if (!now.contains(it.key()))
            it = m_silent.erase(it);
        else
            ++it;
    }
    // New, or silent long enough: asked who is there.
    for (const QString &port : present) {
        if (m_devices.contains(port))
            continue;
        const auto silent = m_silent.constFind(port);
        if (silent != m_silent.cend() && m_clock.elapsed() < *silent)
            continue;
        Ask(port);
    }
}

void Station::Ask(const QString &port)
{
    auto *device = new StationDevice(port, m_settings, this);
    m_devices.insert(port, device);
    connect(device, &StationDevice::probed, this, [this, device] { OnProbed(device); });
    connect(device, &StationDevice::changed, this, [this, device] {
        if (device->CurrentState() != StationDevice::State::Probing &&
            device->CurrentState() != StationDevice::State::Absent)
            emit deviceChanged(device);
    });
    connect(device, &StationDevice::finished, this, [this, device] { OnFinished(device); });
    device->Probe();
}

void Station::OnProbed(StationDevice *device)
{
    if (device->CurrentState() != StationDevice::State::Ready) {
        // Nothing answered: forgotten, asked again later.
        m_silent.insert(device->Port(), m_clock.elapsed() + kAskAgainMs);
        m_devices.remove(device->Port());
        device->deleteLater();
        return;
    }
    m_silent.remove(device->Port());
    emit deviceAdded(device);
    if (m_started && m_runOnArrival)
        StartOne(device);
}

void Station::Remove(StationDevice *device)
{
    m_devices.remove(device->Port());
    if (device->HasResult())
        m_gone.insert(device->Port(), device->Result());
    if (device->CurrentState() != StationDevice::State::Probing &&
        device->CurrentState() != StationDevice::State::Absent)
        emit deviceRemoved(device);
    device->deleteLater();
}

QList<StationDevice *> Station::Devices() const
{
    QList<StationDevice *> shown;
    for (StationDevice *device : m_devices) {
        if (device->CurrentState() != StationDevice::State::Probing &&
            device->CurrentState() != StationDevice::State::Absent)
            shown.append(device);
    }
    return shown; // QMap: in port order
}

StationDevice *Station::Device(const QString &port) const
{
    return m_devices.value(port, nullptr);
}

void Station::StartOne(StationDevice *device)
{
    if (m_resultsBase.isEmpty()) {
        const QString journal = m_settings.JournalPath();
        const QString folder =
            journal.isEmpty() ? m_settings.workingFolder : QFileInfo(journal).absolutePath();
        m_resultsBase = QDir(folder).filePath(QStringLiteral("station-%1")
                                                  .arg(QDateTime::currentDateTimeUtc().toString(
                                                      QStringLiteral("yyyyMMdd-HHmmss'Z'"))));
    }
    device->Start(m_recipe);
}

int Station::Start()
{
    if (StopRequested())
        return 0;
    if (!Running()) {
        // A new run: new results files.
        m_resultsBase.clear();
        m_gone.clear();
    }
    m_started = true;
    int started = 0;
    for (StationDevice *device : Devices()) {
        if (device->Active())
            continue;
        StartOne(device);
        ++started;
    }
    return started;
}

bool Station::Retry(const QString &port)
{
    StationDevice *device = Device(port);
    if (!device || device->Active() || StopRequested())
        return false;
    if (device->CurrentState() == StationDevice::State::Absent)
        return false;
    m_started = true;
    StartOne(device);
    return true;
}

void Station::StopAll()
{
    for (StationDevice *device : std::as_const(m_devices))
        device->RequestStop();
}

void Station::StopThreads(int waitMs)
{
    for (StationDevice *device : std::as_const(m_devices))
        device->Session().Stop(waitMs);
}

bool Station::Running() const
{
    return std::any_of(m_devices.begin(), m_devices.end(), [](StationDevice *device) {
        return device->CurrentState() == StationDevice::State::Running;
    });
}

QList<StationResult> Station::Results() const
{
    QMap<QString, StationResult> rows = m_gone;
    for (StationDevice *device : m_devices) {
        if (device->HasResult())
            rows.insert(device->Port(), device->Result());
    }
    return rows.values();
}

void Station::OnFinished(StationDevice *device)
{
    emit deviceChanged(device);
    SaveResults();
    if (!Running())
        emit allFinished();
}

void Station::SaveResults()
{
    if (m_resultsBase.isEmpty())
        return;
    m_savePending = true;
    if (m_saving)
        return; // written again once the save under way is done
    m_savePending = false;
    m_saving = true;
    // The files are written off the owner's thread (a disk that is slow to
    // sync would stand the window still); one save at a time, in order.
    const QString base = m_resultsBase;
    const QList<StationResult> rows = Results();
    QPointer<Station> self(this);
    QThreadPool::globalInstance()->start([self, base, rows] {
        const bool ok = SaveStationResults(base, rows);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, base, ok] {
                if (!self)
                    return;
                self->m_saving = false;
                self->m_saveFailed = !ok;
                emit self->resultsSaved(base, ok);
                if (self->m_savePending)
                    self->SaveResults();
            },
            Qt::QueuedConnection);
    });
}
