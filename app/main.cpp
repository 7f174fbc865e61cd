#include "cli/CommandLine.h"
#include "common/ProgramSettings.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "journal/DeviceJournal.h"
#include "link/LinkReport.h"
#include "session/DeviceSession.h"
#include "startup/RefusedPorts.h"
#include "startup/SimulatorProcess.h"
#include "startup/StartupSettings.h"
#include "startup/WorkingFolder.h"
#include "ui/DesktopAlerts.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QSocketNotifier>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kExitNoDevice = 1;
constexpr int kExitUsage = 2;

// Ctrl-C, SIGTERM and a closed terminal end the program the ordinary way, so
// that what it made on the way in (the simulator's temporary folder) goes
// too: the handler only notes the request and wakes the event loop. The
// request itself ends holds at once and keeps anything from being written
// after it.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    RequestStop();
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_stopPipe[1], &byte, 1);
}

bool CatchStopSignals()
{
    if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return true;
}

// Qt ends the program from inside its event loop with exit(1) when the
// connection to the display breaks. main's objects are then never destroyed,
// and exit() takes the libraries apart under a window and a device thread
// that are still running: the device thread can crash on its way. Before
// that, this handler lets the device thread go (the request under way ends
// after its exchange on the wire; nothing more is sent), removes the
// simulator and its folder, and leaves at once. On main's own way out it
// does nothing.
std::atomic<DeviceSession *> g_sessionToStop{nullptr};
constexpr int kLeaveWaitMs = 500;

void LeaveFromInsideQt()
{
    DeviceSession *session = g_sessionToStop.exchange(nullptr);
    if (!session)
        return;
    RequestStop();
    session->Stop(kLeaveWaitMs);
    SimulatorProcess::DiscardAll();
    std::fflush(nullptr);
    std::_Exit(1);
}

// Armed while the window runs: from its session's start to main's return.
class LeaveGuard
{
public:
    explicit LeaveGuard(DeviceSession &session)
    {
        g_sessionToStop.store(&session);
        // Registered after the application object and the session exist,
        // so it runs before anything they rely on is destroyed.
        std::atexit(LeaveFromInsideQt);
    }
    ~LeaveGuard() { g_sessionToStop.store(nullptr); }
    LeaveGuard(const LeaveGuard &) = delete;
    LeaveGuard &operator=(const LeaveGuard &) = delete;
};

// The application object takes Qt's own options (-platform offscreen,
// -style fusion, ...) from the command line itself; our parser, which reads
// the command line before that object exists, lets them pass.
QStringList WithoutQtOptions(const QStringList &arguments)
{
    static const QStringList kWithValue{
        "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
        "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
        "style",       "stylesheet",         "qmljsdebugger"};
    static const QStringList kFlags{"reverse", "widgetcount", "nograb", "dograb", "sync"};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept.append(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            kept += arguments.mid(i);
            break;
        }
        QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const bool inlineValue = equals >= 0;
        if (inlineValue)
            name.truncate(equals);
        if (kWithValue.contains(name)) {
            if (!inlineValue)
                ++i; // its value
            continue;
        }
        if (!inlineValue && kFlags.contains(name))
            continue;
        kept.append(argument);
    }
    return kept;
}

void PrintLine(FILE *stream, const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stream);
    std::fflush(stream);
}

// One search through a session, the main thread's event loop turning until
// it is done; prints where and what the device is.
int Identify(const QStringList &ports)
{
    int status = kExitNoDevice;
    DeviceSession session;
    session.SetPortPaths(ports);
    session.Find([&status](const DeviceSession::FindOutcome &outcome) {
        for (const QString &line : ListRefusedPorts(outcome.refusals))
            PrintLine(stderr, line);
        if (!outcome.found) {
            PrintLine(stdout, QStringLiteral("no device found"));
        } else {
            const DeviceIdentity &device = outcome.identity;
            PrintLine(stdout,
                      QString::asprintf("%s type 0x%02x software %d.%d hardware %d",
                                        qPrintable(device.port), device.type, device.software / 10,
                                        device.software % 10, device.hardware));
            // How fast the link is, on stderr: stdout keeps its one line.
            PrintLine(stderr, ExchangeTimeText(QStringLiteral("identify"), outcome.identification));
            for (const QString &line : AdapterLatencyAdvice(device.port, outcome.latency))
                PrintLine(stderr, line);
            status = 0;
        }
    });
    // The port is let go before the program ends.
    session.ClosePort([] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("ZEPHALINK"));
    QCoreApplication::setApplicationVersion(
        QStringLiteral("%1.%2").arg(MainWindow::kVersionMajor).arg(MainWindow::kVersionMinor));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Configures a DVB encoder-modulator on a serial port. The current "
                       "directory is the working folder (logos, config, firmware, pref.txt)."));
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Look for the device on PATH only. Repeat it for several ports; "
                       "they are tried in the order given."),
        QStringLiteral("PATH"));
    const QCommandLineOption identifyOption(
        QStringLiteral("identify"),
        QStringLiteral("Look for the device once, print its port, type and versions, and "
                       "exit: 0 when found, 1 when not. No window is opened."));
    const QCommandLineOption simulateOption(
        QStringLiteral("simulate"),
        QStringLiteral(
            "Start the device simulator (vxsim, installed with this program) as a device "
            "of type TYPE, 0x82 or 0x78, and use it instead of the serial ports."),
        QStringLiteral("TYPE"));
    const QCommandLineOption desktopOption(
        QStringLiteral("desktop"),
        QStringLiteral("Work in the per-user working folder ($XDG_DATA_HOME/zephalink, by "
                       "default ~/.local/share/zephalink), creating it with config, logos and "
                       "firmware on first start, instead of the current directory. The desktop "
                       "menu entry starts the program this way."));
    parser.addOption(portOption);
    parser.addOption(identifyOption);
    parser.addOption(simulateOption);
    parser.addOption(desktopOption);
    AddCommandOptions(parser);

    // The command line is read once, before any application object exists:
    // whether a window is needed follows from this one reading, so the two
    // can never disagree. Usage errors exit with 2 (1 is "no device found")
    // and need no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (!parser.parse(WithoutQtOptions(arguments))) {
        PrintLine(stderr, parser.errorText());
        return kExitUsage;
    }
    const bool wantsHelp = parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all"));
    const bool wantsVersion = parser.isSet(versionOption);
    if (!wantsHelp && !wantsVersion) {
        if (!parser.positionalArguments().isEmpty()) {
            PrintLine(stderr, QStringLiteral("Unexpected argument: %1")
                                  .arg(parser.positionalArguments().first()));
            return kExitUsage;
        }
        // "--port --identify" gives --port the value "--identify": almost
        // certainly a forgotten path, and no serial port is named like that.
        for (const QString &port : parser.values(portOption)) {
            if (port.isEmpty() || port.startsWith(QLatin1Char('-'))) {
                PrintLine(stderr,
                          QStringLiteral("--port needs a port path, not \"%1\".").arg(port));
                return kExitUsage;
            }
        }
    }

    const QStringList ports = parser.values(portOption);
    QString simulatedType;
    if (!wantsHelp && !wantsVersion && parser.isSet(simulateOption)) {
        simulatedType = parser.value(simulateOption).trimmed().toLower();
        if (simulatedType != QLatin1String("0x82") && simulatedType != QLatin1String("0x78")) {
            PrintLine(stderr, QStringLiteral("--simulate takes 0x82 or 0x78, not \"%1\".")
                                  .arg(parser.value(simulateOption)));
            return kExitUsage;
        }
        if (!ports.isEmpty()) {
            PrintLine(stderr, QStringLiteral("--port and --simulate cannot be used together."));
            return kExitUsage;
        }
    }

    // The commands without a window run before any application object exists.
    if (!wantsHelp && !wantsVersion && CommandGiven(parser))
        return RunWithoutWindow(argc, argv, parser);

    const bool windowless = wantsHelp || wantsVersion || parser.isSet(identifyOption);
    std::unique_ptr<QCoreApplication> app;
    if (windowless)
        app = std::make_unique<QCoreApplication>(argc, argv);
    else
        app = std::make_unique<QApplication>(argc, argv);

    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(*app); // prints the help with Qt's own options and exits
    if (wantsHelp)
        parser.showHelp(0);
    if (wantsVersion)
        parser.showVersion();

    const bool catchingSignals = CatchStopSignals();
    QString workingFolder = QDir::currentPath();
    if (parser.isSet(desktopOption)) {
        workingFolder = DesktopWorkingFolder();
        QString why;
        if (!PrepareWorkingFolder(workingFolder, &why))
            PrintLine(stderr, why); // it still starts: the folders are only read
    }
    const ProgramSettings settings = StartupSettings::Load(workingFolder);
    SetTextLanguage(settings.language);

    // Outlives the window: the simulated device must not vanish under it.
    SimulatorProcess simulator;
    QStringList searched = ports;
    if (!simulatedType.isEmpty()) {
        QString why;
        // More simulator options (a hardware version, faults) for demos and
        // manual checks, e.g. ZEPHALINK_VXSIM_OPTIONS="--hw 3".
        const QStringList simulatorOptions =
            QProcess::splitCommand(qEnvironmentVariable("ZEPHALINK_VXSIM_OPTIONS"));
        if (!simulator.Start(SimulatorProcess::DefaultProgram(), simulatedType, &why,
                             simulatorOptions)) {
            PrintLine(stderr, why);
            return kExitUsage;
        }
        searched = {simulator.LinkPath()};
    }

    if (parser.isSet(identifyOption))
        return Identify(searched);

    if (StopRequested())
        return 0;
    SetJournalFrontEnd(QStringLiteral("window"));
    SetJournalPath(settings.JournalPath());
    DesktopAlerts alerts;
    // The window owns the device's session: every exchange runs on the
    // session's thread from now on.
    MainWindow window(settings);
    window.Session().SetPortPaths(searched);
    const LeaveGuard leaveGuard(window.Session());
    std::unique_ptr<QSocketNotifier> stopNotifier;
    if (catchingSignals) {
        stopNotifier = std::make_unique<QSocketNotifier>(g_stopPipe[0], QSocketNotifier::Read);
        QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &window, [&window] {
            char drained[16];
            while (::read(g_stopPipe[0], drained, sizeof drained) > 0) {
            }
            window.done(QDialog::Rejected); // the port is let go
            // Every event loop ends, also those of a message box or a file
            // dialog open at the time: they close unanswered, and what would
            // follow their answer finds the stop request and writes nothing.
            QCoreApplication::exit(0);
        });
    }
    window.show();
    window.exec();
    // A job still under way (a transfer the user chose to abandon) ends after
    // the exchange on the wire; nothing is said to the device on the way out.
    RequestStop();
    return 0;
}
