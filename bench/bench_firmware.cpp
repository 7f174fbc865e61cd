// Firmware benchmarks:
//   FileFingerprint on a 256 MiB file against md5sum on the same file;
//   a 64 KiB image upload and a 64 KiB component write (and read-back)
//   against the simulator paced at 115200 baud in both directions, as a
//   ratio of the line's limit (bytes on the wire x 10 bits / 115200);
//   with --adapter instead, the component write with verify behind a USB
//   serial adapter whose latency timer is 16 ms, then 1 ms (the simulator
//   holds its replies as such an adapter would), against the same limit.
// Usage: bench_firmware [--md5-mib N] [--kib N] [--folder DIR] [--adapter]
#include "bench/BenchSupport.h"
#include "common/Md5.h"
#include "firmware/FirmwareTransfer.h"
#include "link/DeviceLink.h"
#include "tests/support/VxsimHarness.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>

using bench::Pattern;

namespace {

// Measures how fast a file's MD5 digest is computed and how close firmware transfers get to the
// serial line's limit. Each transfer benchmark starts a simulated device with Connect and times
// one transfer through a DeviceLink. It checks the result before Report turns the bytes counted
// from the simulator's transcript into a ratio against the line time. The transcript grows through
// the whole session, so a read-back is measured as the difference from a byte count taken after
// the write. main runs either the adapter series or the digest and paced transfers, and reports
// failure through the exit status.
constexpr int kBaud = 115200;

// Returns false when the file cannot be opened or the two digests differ; the printed times are
// reported either way.
bool Md5Throughput(const QString &folder, int mib)
{
    const QString path = QDir(folder).filePath(QStringLiteral("md5-bench.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // One chunk of 1 << 20 = 1048576 bytes written mib times, so --md5-mib 256 gives a 256 MiB
        // file.
        const QByteArray chunk = Pattern(1 << 20, 3);
        for (int i = 0; i < mib; ++i)
            f.write(chunk);
    }
    // Both read the file once first so that neither pays for the disk alone.
    FileFingerprint(path);

    QElapsedTimer clock;
    clock.start();
    const QString ours = FileFingerprint(path);
    const double oursSeconds = clock.nsecsElapsed() / 1e9;

    QProcess md5sum;
    clock.restart();
    md5sum.start(QStringLiteral("md5sum"), {path});
    // No timeout; the measured time also includes starting the md5sum process.
    md5sum.waitForFinished(-1);
    const double theirsSeconds = clock.nsecsElapsed() / 1e9;
    // md5sum prints the digest, a space, then the path; the first field is uppercased before it is
    // compared.
    const QString theirs =
        QString::fromLatin1(md5sum.readAllStandardOutput()).section(u' ', 0, 0).toUpper();
    QFile::remove(path);

    std::printf("FileFingerprint, %d MiB: %.3f s, %.0f MiB/s\n", mib, oursSeconds,
                mib / oursSeconds);
    std::printf("md5sum,          %d MiB: %.3f s, %.0f MiB/s\n", mib, theirsSeconds,
                mib / theirsSeconds);
    std::printf("time ratio FileFingerprint / md5sum: %.2f (digests %s)\n",
                oursSeconds / theirsSeconds, ours == theirs ? "equal" : "DIFFER");
    return ours == theirs;
}

// Bytes of every frame after the identification, both directions.
qint64 WireBytes(const vxtest::Simulator &sim)
{
    // The count restarts at every identification line, so only frames after the last
    // identification are counted.
    qint64 bytes = 0;
    for (const QString &line : sim.Transcript()) {
        if (line.endsWith(QLatin1String("0x10 identify"))) {
            bytes = 0;
            continue;
        }
        // The first two characters of a line are skipped and everything before " | " is hex bytes:
        // a remainder of "aa bb cc | reply" adds 3.
        const QString hex = line.mid(2).section(QStringLiteral(" | "), 0, 0);
        bytes += hex.split(u' ', Qt::SkipEmptyParts).size();
    }
    return bytes;
}

void Report(const char *label, double seconds, qint64 wireBytes)
{
    // Ten bits per byte: 65536 bytes give 655360 / 115200, about 5.69 s.
    const double limit = wireBytes * 10.0 / kBaud;
    std::printf("%s: %.2f s, %lld bytes on the wire, line limit %.2f s, ratio %.2f\n", label,
                seconds, static_cast<long long>(wireBytes), limit, seconds / limit);
}

// Starts a simulated device of the given type and finds it on its terminal.
bool Connect(vxtest::Simulator &sim, DeviceLink &xmit, const QString &type,
             const QStringList &options)
{
    if (!sim.Start(QStringList{QStringLiteral("--type"), type} + options))
        return false;
    xmit.SetPortPaths({sim.LinkPath()});
    // FindDevice returns 0 when no device answered, so Connect succeeds only when the simulator
    // was found.
    return xmit.FindDevice() != 0;
}

bool PacedTransfers(int kib)
{
    const QStringList paced{"--baud", QString::number(kBaud), "--pace-input"};
    const QByteArray data = Pattern(qint64(kib) * 1024, 5);
    {
        vxtest::Simulator sim;
        DeviceLink xmit;
        if (!Connect(sim, xmit, QStringLiteral("0x82"), paced))
            return false;
        QElapsedTimer clock;
        clock.start();
        const bool ok =
            UploadImage(xmit, reinterpret_cast<const quint8 *>(data.constData()), data.size(), 13)
                .Ok();
        const double seconds = clock.nsecsElapsed() / 1e9;
        // The upload counts only if it reports Ok and the simulator's stored image.bin equals the
        // sent bytes exactly.
        if (!ok || sim.StateFile(QStringLiteral("image.bin")) != data)
            return false;
        Report(qPrintable(QStringLiteral("image upload, %1 KiB").arg(kib)), seconds,
               WireBytes(sim));
    }
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("component.bin"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
            return false;
        // Closed so that the bytes are written out before WriteComponent opens the file by path.
        f.close();
        vxtest::Simulator sim;
        DeviceLink xmit;
        if (!Connect(sim, xmit, QStringLiteral("0x78"), paced))
            return false;
        QElapsedTimer clock;
        clock.start();
        if (!WriteComponent(xmit, path, 701, true).Ok())
            return false;
        const double writeSeconds = clock.nsecsElapsed() / 1e9;
        // Kept so that the read-back below counts only the bytes that came after the write.
        const qint64 writeBytes = WireBytes(sim);
        Report(qPrintable(QStringLiteral("component write, %1 KiB").arg(kib)), writeSeconds,
               writeBytes);
        clock.restart();
        if (!VerifyComponent(xmit, path, 701, true).Ok())
            return false;
        const double verifySeconds = clock.nsecsElapsed() / 1e9;
        Report(qPrintable(QStringLiteral("component read-back, %1 KiB").arg(kib)), verifySeconds,
               WireBytes(sim) - writeBytes);
    }
    return true;
}

// Writes a component and reads it back, as the firmware check does, behind
// an adapter with the given latency timer (0: none).
bool AdapterTransfer(int kib, int latencyMs)
{
    const QByteArray data = Pattern(qint64(kib) * 1024, 7);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("component.bin"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return false;
    f.close();
    const QStringList options{"--baud", QString::number(kBaud), "--pace-input",
                              "--adapter-latency-ms", QString::number(latencyMs)};
    vxtest::Simulator sim;
    DeviceLink xmit;
    if (!Connect(sim, xmit, QStringLiteral("0x78"), options))
        return false;
    QElapsedTimer clock;
    clock.start();
    if (!WriteComponent(xmit, path, 701, true).Ok() || !VerifyComponent(xmit, path, 701, true).Ok())
        return false;
    const double seconds = clock.nsecsElapsed() / 1e9;
    // The summary covers every exchange on this link since it was found, across both the write and
    // the read-back.
    const ExchangeTimes::Summary times = xmit.Times().Summarize();
    const QString label =
        latencyMs > 0 ? QStringLiteral("component write with verify, %1 KiB, adapter latency %2 ms")
                            .arg(kib)
                            .arg(latencyMs)
                      : QStringLiteral("component write with verify, %1 KiB, no adapter").arg(kib);
    Report(qPrintable(label), seconds, WireBytes(sim));
    // Prints how many exchanges there were and how the median exchange compares with its line
    // time.
    std::printf("  %llu exchanges, median %.2f ms against a line time of %.2f ms, median ratio "
                "%.2f\n",
                static_cast<unsigned long long>(times.exchanges), times.medianMs,
                times.medianLineMs, times.medianRatio);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption md5Option("md5-mib", "Size of the MD5 file in MiB (256).", "N", "256");
    const QCommandLineOption kibOption("kib", "Size of the transfers in KiB (64).", "N", "64");
    const QCommandLineOption folderOption("folder", "Where the MD5 file is written.", "DIR",
                                          QDir::tempPath());
    const QCommandLineOption adapterOption(
        "adapter", "Only the component write with verify behind an adapter latency of 16 "
                   "and 1 ms (and none), paced at 115200 baud.");
    parser.addOptions({md5Option, kibOption, folderOption, adapterOption});
    parser.process(app);

    if (parser.isSet(adapterOption)) {
        bool ok = true;
        // The call is placed before "&& ok", so every latency still runs after an earlier one
        // fails; each run has its own simulator and file.
        for (const int latencyMs : {16, 1, 0})
            ok = AdapterTransfer(parser.value(kibOption).toInt(), latencyMs) && ok;
        if (!ok)
            std::fprintf(stderr, "a benchmark failed\n");
        return ok ? 0 : 1;
    }

    bool ok = Md5Throughput(parser.value(folderOption), parser.value(md5Option).toInt());
    // Same order as above: the paced transfers run even when the digest benchmark failed.
    ok = PacedTransfers(parser.value(kibOption).toInt()) && ok;
    if (!ok)
        std::fprintf(stderr, "a benchmark failed\n");
    return ok ? 0 : 1;
}
