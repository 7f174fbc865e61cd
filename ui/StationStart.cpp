#include "ui/StationStart.h"

#include "common/StopRequest.h"
#include "startup/SimulatorProcess.h"
#include "station/Station.h"
#include "ui/StationWindow.h"

#include <QApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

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
    window.show();
    QApplication::exec();
    // What is still on the wire ends after its exchange; nothing more is sent.
    RequestStop();
    return 0;
}
