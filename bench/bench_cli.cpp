// Command-line benchmarks, against the simulator paced at 115200 baud:
//   --read from process start to exit, as a ratio of the line time of its
//   exchanges (bytes on the wire x 10 bits / 115200) plus the program's
//   start-up (the same program printing its empty journal);
//   --all --load on four and on eight simulated devices against one device,
//   each device on its own session thread in the one process.
// Usage: bench_cli [--runs N]
#include "tests/support/VxsimHarness.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kBaud = 115200;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds from start to exit; negative when it failed.
double TimeRun(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(ZEPHALINK_PATH), arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(arguments.join(' ')),
                     process.readAllStandardError().constData());
        return -1;
    }
    return clock.nsecsElapsed() / 1e9;
}

// Bytes on the wire in both directions, from the transcript.
qint64 WireBytes(const vxtest::Simulator &sim)
{
    qint64 bytes = 0;
    for (const QString &line : sim.Transcript()) {
        const QStringList fields = line.section(u'|', 0, 0).split(u' ', Qt::SkipEmptyParts);
        bytes += std::max<qsizetype>(0, fields.size() - 1); // the direction, then the bytes
    }
    return bytes;
}

std::unique_ptr<vxtest::Simulator> Device(const char *family)
{
    auto sim = std::make_unique<vxtest::Simulator>();
    if (!sim->Start({"--type", family, "--baud", QString::number(kBaud), "--pace-input"}))
        return nullptr;
    return sim;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption runsOption("runs", "Runs of each measure (median).", "N", "5");
    parser.addOption(runsOption);
    parser.process(app);
    const int runs = std::max(1, parser.value(runsOption).toInt());
    QTemporaryDir folder;

    std::vector<double> startups;
    for (int i = 0; i < runs; ++i)
        startups.push_back(TimeRun({"--journal"}, folder.path()));
    const double startup = Median(startups);
    std::printf("start-up (--journal, empty): %.3f s\n", startup);

    for (const char *family : {"0x82", "0x78"}) {
        std::vector<double> ratios;
        double line = 0;
        double wall = 0;
        for (int i = 0; i < runs; ++i) {
            auto sim = Device(family);
            if (!sim)
                return 1;
            wall = TimeRun({"--port", sim->LinkPath(), "--read"}, folder.path());
            if (wall < 0)
                return 1;
            line = WireBytes(*sim) * 10.0 / kBaud;
            ratios.push_back(wall / (line + startup));
        }
        std::printf("--read %s: %.3f s, line %.3f s + start-up %.3f s, ratio %.2f (goal <= 1.2)\n",
                    family, wall, line, startup, Median(ratios));
    }

    // One device, then four and eight at the same time.
    const std::vector<int> counts{1, 4, 8};
    std::vector<std::vector<double>> times(counts.size());
    for (int i = 0; i < runs; ++i) {
        for (size_t c = 0; c < counts.size(); ++c) {
            std::vector<std::unique_ptr<vxtest::Simulator>> devices;
            QStringList arguments;
            for (int d = 0; d < counts[c]; ++d) {
                devices.push_back(Device("0x82"));
                if (!devices.back())
                    return 1;
                arguments << "--port" << devices.back()->LinkPath();
            }
            // A value that differs from the device's, so that the load writes.
            const QString file = folder.filePath("load.json");
            if (TimeRun({"--port", devices.front()->LinkPath(), "--save", file}, folder.path()) < 0)
                return 1;
            QFile json(file);
            json.open(QIODevice::ReadOnly);
            QByteArray text = json.readAll();
            json.close();
            text.replace("\"serviceId\": 1,", "\"serviceId\": 5,");
            json.open(QIODevice::WriteOnly | QIODevice::Truncate);
            json.write(text);
            json.close();
            const double t =
                TimeRun(arguments + QStringList{"--all", "--load", file}, folder.path());
            if (t < 0)
                return 1;
            times[c].push_back(t);
        }
    }
    const double one = Median(times[0]);
    std::printf("--all --load: one device %.3f s (median of %d)\n", one, runs);
    for (size_t c = 1; c < counts.size(); ++c) {
        const double many = Median(times[c]);
        std::printf("--all --load: %d devices %.3f s, ratio %.2f (goal <= 1.1)\n", counts[c], many,
                    many / one);
    }
    return 0;
}
