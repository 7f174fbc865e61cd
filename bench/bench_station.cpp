// The station window against eight simulated 0x78 devices paced at 115200
// baud in both directions, each needing a 64 KiB component written and read
// back (then its restart), a configuration file loaded and made the default:
// the whole run against the same run on one device alone, in one process,
// and meanwhile the window thread's CPU time between two runs of a 20 ms
// timer (its own CPU clock, which other processes cannot inflate) and the
// timer's longest gap.
// Usage: bench_station [--devices N] [--kib N] [--runs N] [--restart-ms N]
#include "bench/BenchSupport.h"
#include "common/ProgramSettings.h"
#include "config/ConfigFields.h"
#include "journal/DeviceJournal.h"
#include "station/Station.h"
#include "tests/support/VxsimHarness.h"
#include "ui/StationWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <time.h>
#include <vector>

using bench::Md5;
using bench::Pattern;
using bench::ThreadCpuMicroseconds;
using bench::WriteFile;

namespace {

constexpr int kTickMs = 20;
constexpr int kGiveUpMs = 600000;

struct Figures
{
    double seconds = -1;
    qint64 longestGapMs = 0;
    qint64 mostTurnUs = 0;
    QString mostTurnWhen; // the devices' steps at the time
    int done = 0;
};

Figures RunStation(const ProgramSettings &settings, int devices, int restartMs,
                   const QString &configFile)
{
    Figures figures;
    std::vector<std::unique_ptr<vxtest::Simulator>> sims;
    QStringList ports;
    for (int i = 0; i < devices; ++i) {
        auto sim = std::make_unique<vxtest::Simulator>();
        if (!sim->Start({"--type", "0x78", "--baud", "115200", "--pace-input", "--restart-ms",
                         QString::number(restartMs)}))
            return figures;
        ports << sim->LinkPath();
        sims.push_back(std::move(sim));
    }
    StationWindow window(settings, ports);
    StationRecipe recipe;
    recipe.configFile78 = configFile;
    recipe.restartHoldMs = restartMs;
    window.Core().SetRecipe(recipe);
    window.ConfigFileEdit(0x78)->setText(configFile);
    window.show();
    QElapsedTimer overall;
    overall.start();
    // Wakes the loop below while the tiles are awaited (the meter is not
    // running yet); it waits for events rather than spinning.
    QTimer wake;
    wake.start(50);
    while (window.Tiles().size() < devices && overall.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (window.Tiles().size() < devices)
        return figures;

    // The meter: a precise 20 ms timer on the window's thread.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 lastCpu = ThreadCpuMicroseconds();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        figures.longestGapMs = std::max(figures.longestGapMs, now - last - kTickMs);
        const qint64 cpu = ThreadCpuMicroseconds();
        if (cpu - lastCpu > figures.mostTurnUs) {
            figures.mostTurnUs = cpu - lastCpu;
            QStringList steps;
            for (StationDevice *device : window.Core().Devices())
                steps << device->StepText() + u'/' + device->OutcomeText();
            figures.mostTurnWhen =
                QStringLiteral("at %1 ms: %2").arg(now).arg(steps.join(QStringLiteral(", ")));
        }
        lastCpu = cpu;
        last = now;
    });
    clock.start();
    lastCpu = ThreadCpuMicroseconds();
    tick.start(kTickMs);
    QElapsedTimer run;
    run.start();
    window.StartAll();
    while (window.Core().Running() && run.elapsed() < kGiveUpMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    figures.seconds = run.nsecsElapsed() / 1e9;
    tick.stop();
    for (StationDevice *device : window.Core().Devices())
        figures.done += device->CurrentState() == StationDevice::State::Done ? 1 : 0;
    return figures;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption devicesOption("devices", "Devices of the station run (8).", "N", "8");
    const QCommandLineOption kibOption("kib", "Size of the component in KiB (64).", "N", "64");
    const QCommandLineOption runsOption("runs", "Runs of each measure (median).", "N", "1");
    const QCommandLineOption restartOption(
        "restart-ms", "The devices' restart, and the wait for it (2000).", "N", "2000");
    parser.addOptions({devicesOption, kibOption, runsOption, restartOption});
    parser.process(app);
    const int devices = std::max(1, parser.value(devicesOption).toInt());
    const int kib = std::max(1, parser.value(kibOption).toInt());
    const int runs = std::max(1, parser.value(runsOption).toInt());
    const int restartMs = std::max(0, parser.value(restartOption).toInt());

    QTemporaryDir dir;
    ProgramSettings settings;
    settings.workingFolder = dir.path();
    SetJournalPath(dir.filePath("journal.jsonl"));

    // The component every device needs, and the line's configuration (the
    // simulator's own with another service name, so that it is written).
    const QByteArray component = QByteArray("VX") + char(99) + Pattern(kib * 1024, 5);
    const QByteArray list =
        QStringLiteral("700 0 2 22104 2 99 - VXMAIN m.bin %1\n").arg(Md5(component)).toLatin1();
    const QString folder = settings.FirmwareFolder() + QStringLiteral("H1/");
    bool ok = WriteFile(folder + "m.bin", component) && WriteFile(folder + "firmware.cfg", list) &&
              WriteFile(folder + "extension.bin", Md5(list).toLatin1());
    const QString configFile = dir.filePath("line.VXC");
    {
        vxtest::Simulator sample;
        ok = ok && sample.Start({"--type", "0x78"});
        DeviceConfig record;
        ok = ok && ParseRecordRaw(0x78, sample.StateFile("files/590.bin"), record);
        record.serviceName = QStringLiteral("BENCH LINE");
        ok = ok && WriteFile(configFile, RecordBytesRaw(0x78, record));
    }
    if (!ok) {
        std::fprintf(stderr, "could not prepare the working folder\n");
        return 1;
    }

    std::vector<double> ones;
    std::vector<double> manys;
    Figures one;
    Figures many;
    for (int i = 0; i < runs; ++i) {
        one = RunStation(settings, 1, restartMs, configFile);
        many = RunStation(settings, devices, restartMs, configFile);
        if (one.seconds < 0 || many.seconds < 0 || one.done != 1 || many.done != devices) {
            std::fprintf(stderr, "a station run failed (%d of 1, %d of %d done)\n", one.done,
                         many.done, devices);
            return 1;
        }
        ones.push_back(one.seconds);
        manys.push_back(many.seconds);
    }
    const double oneTime = Median(ones);
    const double manyTime = Median(manys);
    std::printf("station, 1 device:  %.2f s; window thread CPU %.1f ms per turn at most, "
                "longest timer gap %lld ms\n",
                oneTime, one.mostTurnUs / 1000.0, static_cast<long long>(one.longestGapMs));
    std::printf("station, %d devices: %.2f s; window thread CPU %.1f ms per turn at most, "
                "longest timer gap %lld ms\n",
                devices, manyTime, many.mostTurnUs / 1000.0,
                static_cast<long long>(many.longestGapMs));
    std::printf("most window thread CPU, 1 device %s\n", qPrintable(one.mostTurnWhen));
    std::printf("most window thread CPU, %d devices %s\n", devices, qPrintable(many.mostTurnWhen));
    std::printf("ratio %.3f (goal <= 1.15); window thread CPU per turn goal <= 16 ms\n",
                manyTime / oneTime);
    return 0;
}
