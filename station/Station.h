#pragma once

// The station: one StationDevice per serial port where a device answers,
// found by watching the port list (the ports given, or the machine's), the
// recipe run on every device at once, and the results table saved next to
// the journal each time a device's run ends. No widgets: the station window
// shows it, tests drive it directly.

#include "station/StationDevice.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <atomic>
#include <memory>

class Station : public QObject
{
    Q_OBJECT

public:
    // How often the port list is looked at, and how often a port where
    // nothing answered is asked again.
    static constexpr int kWatchMs = 1000;
    static constexpr int kAskAgainMs = 5000;

    // ports: the ports to watch (empty: the machine's serial ports).
    Station(const ProgramSettings &settings, const QStringList &ports, QObject *parent = nullptr);
    ~Station() override;

    // Starts watching; the first look is made at once.
    void Watch();

    void SetRecipe(const StationRecipe &recipe) { m_recipe = recipe; }
    const StationRecipe &Recipe() const { return m_recipe; }
    // Devices that appear once Start was pressed run the recipe at once
    // (a line where devices are plugged in one after the other).
    void SetRunOnArrival(bool on) { m_runOnArrival = on; }
    bool RunOnArrival() const { return m_runOnArrival; }

    // Runs the recipe on every device shown that is not running already.
    // Returns how many were started.
    int Start();
    // Runs the recipe on one device again (a failed one, say).
    bool Retry(const QString &port);
    // Every run under way ends after the exchange on the wire.
    void StopAll();
    // What the destructor does to the devices' threads, now, waiting at most
    // waitMs for each (a way out on which no destructor runs).
    void StopThreads(int waitMs);
    // A run was started and some device is still running.
    bool Running() const;

    // The devices shown, in port order.
    QList<StationDevice *> Devices() const;
    StationDevice *Device(const QString &port) const;

    // Where the results of the current run go (without .csv / .json); empty
    // before the first start.
    QString ResultsBase() const { return m_resultsBase; }
    QList<StationResult> Results() const;
    bool LastSaveFailed() const { return m_saveFailed; }
    // The results files are being written (off the owner's thread).
    bool Saving() const { return m_saving; }

signals:
    void deviceAdded(StationDevice *device);
    // The device object is deleted after this returns.
    void deviceRemoved(StationDevice *device);
    void deviceChanged(StationDevice *device);
    // The results files were written (or could not be: ok false). Each save
    // holds every row known when it was asked for.
    void resultsSaved(const QString &base, bool ok);
    // No run is under way any more.
    void allFinished();

private:
    void Look();
    void OnPortList(const QStringList &present);
    void Ask(const QString &port);
    void OnProbed(StationDevice *device);
    void OnFinished(StationDevice *device);
    void Remove(StationDevice *device);
    void StartOne(StationDevice *device);
    void SaveResults();

    const ProgramSettings m_settings;
    const QStringList m_given;
    StationRecipe m_recipe;
    bool m_runOnArrival = false;
    bool m_started = false; // Start was pressed
    QTimer m_watch;
    // The machine's port list is read off the owner's thread.
    std::shared_ptr<std::atomic<bool>> m_listing;
    // Devices, shown or being asked, by port.
    QMap<QString, StationDevice *> m_devices;
    // Ports where nothing answered, with when they may be asked again.
    QMap<QString, qint64> m_silent;
    QElapsedTimer m_clock;
    // Results of the devices of this run that are no longer shown.
    QMap<QString, StationResult> m_gone;
    QString m_resultsBase;
    bool m_saveFailed = false;
    bool m_saving = false;
    bool m_savePending = false; // a run ended while the last save was out
};
