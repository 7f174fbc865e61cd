#include "ui/StationStart.h"

#include "common/StopRequest.h"
#include "startup/SimulatorProcess.h"
#include "station/Station.h"
#include "ui/StationWindow.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// Qt ends the program from inside its event loop with exit(1) when the
// connection to the display breaks; the station's objects are then never
// destroyed while exit() takes the libraries apart under the devices'
// threads. This handler lets every device thread go first (the exchange on
// the wire ends, nothing more is sent), removes the simulators and leaves.
// On the ordinary way out it finds nothing to do.
std::atomic<Station *> g_stationToStop{nullptr};
constexpr int kLeaveWaitMs = 500;

void LeaveStationFromInsideQt()
{
    Station *station = g_stationToStop.exchange(nullptr);
    if (!station)
        return;
    RequestStop();
    station->StopThreads(kLeaveWaitMs);
    SimulatorProcess::DiscardAll();
    std::fflush(nullptr);
    std::_Exit(1);
}

} // namespace

int RunStationWindow(const ProgramSettings &settings, const QStringList &ports,
                     const QStringList &simulated, int stopFd)
{
    constexpr int kExitUsage = 2;
    // Outlive the window: a simulated device must not vanish under it.
    std::vector<std::unique_ptr<SimulatorProcess>> simulators;
    QStringList watched = ports;
    const QStringList common =
        QProcess::splitCommand(qEnvironmentVariable("ZEPHALINK_VXSIM_OPTIONS"));
    for (const QString &text : simulated) {
        const SimulatedDevice device = ParseSimulatedDevice(text);
        auto simulator = std::make_unique<SimulatorProcess>();
        QString why = device.error;
        if (why.isEmpty() && !simulator->Start(SimulatorProcess::DefaultProgram(), device.type,
                                               &why, common + device.options))
            why = why.isEmpty() ? QStringLiteral("the simulator did not start") : why;
        if (!device.error.isEmpty() || !simulator->IsRunning()) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return kExitUsage;
        }
        watched.append(simulator->LinkPath());
        simulators.push_back(std::move(simulator));
    }

    StationWindow window(settings, watched);
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (stopFd >= 0) {
        stopNotifier = std::make_unique<QSocketNotifier>(stopFd, QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window,
                         [&window, stopFd] {
                             char drained[16];
                             while (::read(stopFd, drained, sizeof drained) > 0) {
                             }
                             window.Core().StopAll();
                             QCoreApplication::exit(0);
                         });
    }
    g_stationToStop.store(&window.Core());
    static const bool registered = std::atexit(LeaveStationFromInsideQt) == 0;
    Q_UNUSED(registered);
    window.show();
    QApplication::exec();
    g_stationToStop.store(nullptr);
    // What is still on the wire ends after its exchange; nothing more is sent.
    RequestStop();
    return 0;
}
