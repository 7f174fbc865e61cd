// How long the window's event loop stands still while the device is busy:
// the largest gap between two runs of a 20 ms timer, and the most CPU time
// the window's thread itself spent between two runs of it (on the thread's
// CPU clock, which other processes on a shared machine cannot inflate: the
// event-loop turns in between can have taken no longer), with the real
// window against the simulator paced at 115200 baud in both directions,
// during
//   a connection and its configuration read,
//   a 64 KiB image upload (to the device's restart),
//   the 8 s restart wait that follows (to the next connection),
//   a 64 KiB component write and read-back (to the device's restart).
// The sequences run on the window's device session, as the program runs them.
// Usage: bench_stall [--kib N]
#include "bench/BenchSupport.h"
#include "common/ProgramSettings.h"
#include "link/DeviceLink.h"
#include "session/DeviceSession.h"
#include "tests/support/VxsimHarness.h"
#include "ui/MainWindow.h"
#include "ui/SettingsForm.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <time.h>

using bench::Md5;
using bench::Pattern;
using bench::ThreadCpuMicroseconds;
using bench::WriteFile;

namespace {

const QStringList kPaced{"--baud", "115200", "--pace-input"};
constexpr int kTickMs = 20;
constexpr int kGiveUpMs = 180000;

// The largest gap of the 20 ms timer in each phase of one run (a gap counts
// for the phase it began in), and the most CPU time the window's thread
// spent between two of its runs.
class StallMeter
{
public:
    explicit StallMeter(int phases) : m_max(phases, 0), m_maxTurnUs(phases, 0) {}
    void Start()
    {
        m_clock.start();
        m_last = 0;
        m_lastCpuUs = ThreadCpuMicroseconds();
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Tick(); });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(kTickMs);
    }
    void Tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 gap = now - m_last - kTickMs;
        if (m_phase < m_max.size() && gap > m_max[m_phase])
            m_max[m_phase] = gap;
        const qint64 cpu = ThreadCpuMicroseconds();
        if (m_phase < m_maxTurnUs.size() && cpu - m_lastCpuUs > m_maxTurnUs[m_phase])
            m_maxTurnUs[m_phase] = cpu - m_lastCpuUs;
        m_lastCpuUs = cpu;

        m_last = now;
        if (advance)
            advance(*this);
    }
    qint64 Elapsed() const { return m_clock.elapsed(); }
    std::function<void(StallMeter &)> advance;
    QList<qint64> m_durationMs; // when each phase ended, from the start
    int m_phase = 0;
    QList<qint64> m_max;
    QList<qint64> m_maxTurnUs; // per phase

private:
    qint64 m_lastCpuUs = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
};

// One run of the window against a fresh simulator; phase n ends at the first
// tick where phaseOver(window, n) says so.
// Where the runs work: a folder of their own, its firmware/ filled per run.
ProgramSettings g_settings;

QList<qint64> Run(const QStringList &simOptions, int phases,
                  const std::function<int(MainWindow &, int phase)> &phaseOver)
{
    vxtest::Simulator sim;
    if (!sim.Start(simOptions + kPaced))
        return {};
    MainWindow window(g_settings);
    window.Session().SetPortPaths({sim.LinkPath()});
    StallMeter meter(phases);
    meter.advance = [&](StallMeter &m) {
        if (m.m_phase < phases && phaseOver(window, m.m_phase) != 0) {
            m.m_durationMs.append(m.Elapsed());
            ++m.m_phase;
        }
    };
    QElapsedTimer overall;
    overall.start();
    window.show();
    meter.Start();
    while (meter.m_phase < phases && overall.elapsed() < kGiveUpMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    window.done(QDialog::Rejected);
    window.Session().Stop();
    if (meter.m_phase < phases)
        return {};
    // Longest stall of each phase, then its length, then the most CPU time
    // between two ticks (microseconds).
    QList<qint64> out = meter.m_max;
    for (int i = 0; i < phases; ++i)
        out.append(meter.m_durationMs[i] - (i > 0 ? meter.m_durationMs[i - 1] : 0));
    out += meter.m_maxTurnUs;
    return out;
}

void Print(const char *label, qint64 ms, qint64 lengthMs = -1, qint64 turnUs = -1)
{
    std::printf("%-48s longest stall %6lld ms", label, static_cast<long long>(ms));
    if (turnUs >= 0)
        std::printf(", window thread CPU %5.1f ms at most", double(turnUs) / 1000.0);
    if (lengthMs >= 0)
        std::printf(", took %6lld ms", static_cast<long long>(lengthMs));
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption kibOption("kib", "Size of the transfers in KiB (64).", "N", "64");
    parser.addOptions({kibOption});
    parser.process(app);
    const int kib = parser.value(kibOption).toInt();

    // The same timer in an idle loop: what the machine itself costs (on a
    // busy or shared machine, tens of milliseconds).
    {
        StallMeter idle(1);
        QElapsedTimer clock;
        clock.start();
        idle.Start();
        while (clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        Print("idle event loop, 10 s (the machine's own noise)", idle.m_max[0], -1,
              idle.m_maxTurnUs[0]);
    }

    QTemporaryDir dir;
    g_settings.workingFolder = dir.path();
    const QString firmwareFolder = g_settings.FirmwareFolder();
    bool ok = true;

    // A connection and its configuration read, nothing to upgrade.
    QDir().mkpath(firmwareFolder);
    const QList<qint64> connect = Run({"--type", "0x82"}, 1, [](MainWindow &window, int) {
        return window.Form()->isVisible() ? 1 : 0;
    });
    ok = ok && !connect.isEmpty();
    if (!connect.isEmpty())
        Print("connect and configuration read", connect[0], connect[1], connect[2]);

    // A newer image: the upload and its finish, then the restart wait and
    // the next connection.
    const QByteArray image = Pattern(kib * 1024, 24) + "VXSIM-RELEASE=24";
    ok = ok &&
         WriteFile(firmwareFolder + QStringLiteral("VX360SDH1_24_%1.bin").arg(Md5(image)), image);
    const QList<qint64> upload = Run({"--type", "0x82"}, 2, [](MainWindow &window, int phase) {
        if (phase == 0)
            return window.Session().RebootPending() ? 1 : 0;
        return window.Form()->isVisible() ? 1 : 0;
    });
    ok = ok && !upload.isEmpty();
    if (!upload.isEmpty()) {
        Print(qPrintable(QStringLiteral("%1 KiB image upload").arg(kib)), upload[0], upload[2],
              upload[4]);
        Print("8 s restart wait and the next connection", upload[1], upload[3], upload[5]);
    }
    QDir(firmwareFolder).removeRecursively();

    // A newer component of a 0x78 device, written and read back.
    QDir().mkpath(firmwareFolder);
    const QByteArray component = QByteArray("VX") + char(99) + Pattern(kib * 1024, 5);
    const QByteArray list =
        QStringLiteral("700 0 2 22104 2 99 - VXMAIN m.bin %1\n").arg(Md5(component)).toLatin1();
    const QString folder = firmwareFolder + QStringLiteral("H1/");
    ok = ok && WriteFile(folder + "m.bin", component) && WriteFile(folder + "firmware.cfg", list) &&
         WriteFile(folder + "extension.bin", Md5(list).toLatin1());
    const QList<qint64> component78 = Run({"--type", "0x78"}, 1, [](MainWindow &window, int) {
        return window.Session().RebootPending() ? 1 : 0;
    });
    ok = ok && !component78.isEmpty();
    if (!component78.isEmpty())
        Print(qPrintable(QStringLiteral("%1 KiB component write and read-back").arg(kib)),
              component78[0], component78[1], component78[2]);

    if (!ok)
        std::fprintf(stderr, "a benchmark failed\n");
    return ok ? 0 : 1;
}
