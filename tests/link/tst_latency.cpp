// The latency of a USB serial adapter: the port asks its driver for
// low-latency mode on open and reads the adapter's latency timer from sysfs,
// and carries on silently where neither exists; a slow adapter is said once
// per connection and stays in view in the window; the journal's first entry
// of a connection has the figures of its exchanges; the kept exchanges are
// the newest.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"
#include "link/ExchangeTimes.h"
#include "link/LinkReport.h"
#include "link/SerialPort.h"
#include "session/ConfigWriter.h"
#include "session/DeviceSession.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/SilentTerminal.h"
#include "tests/support/VxsimHarness.h"
#include "ui/MainWindow.h"
#include "ui/SettingsForm.h"
#include "ui/StatusPanel.h"

#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <cmath>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long the window test waits for deviceConnected, in milliseconds.
constexpr int kConnectTimeoutMs = 30000;

// A driver's serial flags as a fake driver keeps them; notes every request
// and whether each call got a terminal's descriptor.
struct FakeDriver
{
    // getWorks false makes every flag read fail, like a driver without serial flags. setWorks
    // false refuses every write.
    bool getWorks = true;
    bool setWorks = true;
    bool setIgnored = false; // accepts the request and changes nothing
    int flags = 0;
    // Every value passed to setFlags, in order, including refused and ignored ones. Tests split it
    // into the sets made on open and those made on close.
    QList<int> sets;
    // The first call whose descriptor is not a terminal clears this for good, so one check at the
    // end covers every call.
    bool everyFdATerminal = true;
    // When it takes low-latency mode, the driver lowers the adapter's
    // timer: this sysfs file then reads 1.
    QString timerFile;

    // Both lambdas capture this, so the driver must outlive any port built from the returned
    // tuning. sysfsRoot points the port at a temporary tree instead of the real sysfs.
    PortTuning Tuning(const QString &sysfsRoot)
    {
        PortTuning tuning;
        tuning.sysfsRoot = sysfsRoot;
        tuning.getFlags = [this](int fd, int *out) {
            everyFdATerminal = everyFdATerminal && ::isatty(fd) == 1;
            if (!getWorks)
                return false;
            *out = flags;
            return true;
        };
        tuning.setFlags = [this](int fd, int value) {
            everyFdATerminal = everyFdATerminal && ::isatty(fd) == 1;
            sets << value;
            if (!setWorks)
                return false;
            if (!setIgnored) {
                flags = value;
                // Rewriting the timer only when the low-latency flag is set lets a test tell a
                // timer read after the request, which sees 1, from one read before it, which sees
                // the old value.
                if (!timerFile.isEmpty() && (value & kLowLatencySerialFlag)) {
                    QFile file(timerFile);
                    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                        file.write("1\n");
                }
            }
            return true;
        };
        return tuning;
    }
};

// The system port, but reporting the latency an adapter would.
class AdapterPort final : public SerialPort
{
public:
    // All I/O goes to the system port, so a simulator link works as usual. latency() instead
    // returns the figures given here, letting session and window tests act as if a slow adapter
    // were attached.
    explicit AdapterPort(PortLatency latency) : m_port(CreateSystemSerialPort()), m_latency(latency)
    {
    }
    OpenResult open(const QString &path, QString *errorText) override
    {
        return m_port->open(path, errorText);
    }
    void close() override { m_port->close(); }
    bool isOpen() const override { return m_port->isOpen(); }
    int readByte(quint8 *byte, int waitMs) override { return m_port->readByte(byte, waitMs); }
    bool write(const quint8 *data, int length) override { return m_port->write(data, length); }
    PortLatency latency() const override { return m_latency; }

private:
    std::unique_ptr<SerialPort> m_port;
    PortLatency m_latency;
};

// What the far end of a terminal can read now, waiting up to waitMs.
QByteArray FarEndReads(int master, int waitMs)
{
    // The first poll waits up to waitMs. Once bytes have come, each later poll waits 50 ms, so
    // reading ends after a 50 ms pause. A poll time-out or error, or a read returning zero or
    // less, ends the loop with what was gathered.
    QByteArray line;
    for (;;) {
        pollfd fd{master, POLLIN, 0};
        if (::poll(&fd, 1, line.isEmpty() ? waitMs : 50) <= 0)
            return line;
        char buffer[256];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            return line;
        line.append(buffer, n);
    }
}

// Both directions of an open port carry bytes.
bool PortWorks(SerialPort &port, const SilentTerminal &terminal)
{
    // The request must reach the far end whole within 2 s. The reply is then written from the far
    // end and read one byte at a time, up to 500 tries of 2 ms, until three bytes arrive; both
    // directions must match exactly.
    const QByteArray request = QByteArray::fromHex("021010");
    if (!port.write(reinterpret_cast<const quint8 *>(request.constData()), 3) ||
        FarEndReads(terminal.master(), 2000) != request)
        return false;
    const QByteArray reply = QByteArray::fromHex("02F0F0");
    if (::write(terminal.master(), reply.constData(), 3) != 3)
        return false;
    QByteArray got;
    for (int i = 0; i < 500 && got.size() < 3; ++i) {
        quint8 b = 0;
        if (port.readByte(&b, 2) == 1)
            got.append(char(b));
    }
    return got == reply;
}

bool WriteFile(const QString &path, const QByteArray &content)
{
    // Parent folders are made first. The result is true only if the file opened and every byte was
    // written.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(content) == content.size();
}

// The exchanges in a transcript, as the bytes each put on the line (request
// and reply), from line `from` on, up to the first whose request is `last`.
QList<int> ExchangeBytes(const QStringList &transcript, qsizetype from, const QString &last)
{
    // After its first two characters, each transcript line holds space-separated hex up to " | ",
    // so counting the fields gives that line's byte count. A '>' line stores the request count; a
    // '<' line adds it to the reply count as one exchange. A reply seen before any request counts
    // 0 request bytes.
    QList<int> exchanges;
    int request = 0;
    bool lastOne = false;
    for (qsizetype i = from; i < transcript.size(); ++i) {
        const QString &line = transcript.at(i);
        const int bytes = int(line.mid(2)
                                  .section(QStringLiteral(" | "), 0, 0)
                                  .split(u' ', Qt::SkipEmptyParts)
                                  .size());
        if (line.startsWith(u'>')) {
            request = bytes;
            // Recomputed on every request, so the loop stops after the reply to the first request
            // whose line contains last.
            lastOne = line.contains(last);
        } else if (line.startsWith(u'<')) {
            exchanges << request + bytes;
            if (lastOne)
                break;
        }
    }
    return exchanges;
}

// The list is taken by value, so sorting leaves the caller's copy alone; it must not be empty. An
// even count averages the two middle values. Each byte is 10 bits at 115200 baud, so 12 bytes give
// 120 000 / 115200 ≈ 1.042 ms.
double MedianLineMs(QList<int> bytes)
{
    std::sort(bytes.begin(), bytes.end());
    const qsizetype n = bytes.size();
    const double middle = n % 2 ? bytes.at(n / 2) : (bytes.at(n / 2 - 1) + bytes.at(n / 2)) / 2.0;
    return middle * 10.0 * 1000 / 115200;
}

} // namespace

// m_dir lives as long as the test object, so every test shares one temporary working folder; the
// journal test also puts its file there.
class LatencyTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void lowLatencyAskedOnOpen_data();
    void lowLatencyAskedOnOpen();
    void pseudoTerminalAsItIs();
    void timerFromSysfs_data();
    void timerFromSysfs();
    void timerReadAfterTheRequest_data();
    void timerReadAfterTheRequest();
    void saidOncePerConnection_data();
    void saidOncePerConnection();
    void windowKeepsTheNoticeInView_data();
    void windowKeepsTheNoticeInView();
    void journalHasTheLinkFigures();
    void newestExchangesAreKept();

private:
    QTemporaryDir m_dir;
    ProgramSettings m_settings;
};

// Each test starts from default settings whose working folder is the shared temporary directory.
void LatencyTest::init()
{
    SetTextLanguage(0);
    m_settings = {};
    m_settings.workingFolder = m_dir.path();
}

// Clearing the journal path keeps later tests from appending to the file the journal test chose.
void LatencyTest::cleanup()
{
    SetJournalPath(QString());
    m_settings = {};
}

// Each row gives the flags found on open, the sets expected during open, whether lowLatencyTaken
// is reported, and the sets expected on close. Close restores the old flags only when open itself
// turned the flag on. A flag already on, a refused or ignored request, or flags that cannot be
// read at all are left alone on close. When flags cannot be read, no set is tried.
void LatencyTest::lowLatencyAskedOnOpen_data()
{
    QTest::addColumn<bool>("getWorks");
    QTest::addColumn<bool>("setWorks");
    QTest::addColumn<bool>("setIgnored");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QList<int>>("setsOnOpen");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QList<int>>("setsOnClose");

    constexpr int other = 0x40; // a flag of the port's own, kept throughout
    constexpr int low = kLowLatencySerialFlag;
    QTest::newRow("taken, left as found on close")
        << true << true << false << other << QList<int>{other | low} << true << QList<int>{other};
    QTest::newRow("already on") << true << true << false << (other | low) << QList<int>{} << true
                                << QList<int>{};
    QTest::newRow("refused") << true << false << false << other << QList<int>{other | low} << false
                             << QList<int>{};
    QTest::newRow("accepted and ignored")
        << true << true << true << other << QList<int>{other | low} << false << QList<int>{};
    QTest::newRow("no serial flags")
        << false << true << false << other << QList<int>{} << false << QList<int>{};
}

void LatencyTest::lowLatencyAskedOnOpen()
{
    QFETCH(bool, getWorks);
    QFETCH(bool, setWorks);
    QFETCH(bool, setIgnored);
    QFETCH(int, flags);
    QFETCH(QList<int>, setsOnOpen);
    QFETCH(bool, taken);
    QFETCH(QList<int>, setsOnClose);
    // Nothing is said about a refusal.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

    SilentTerminal terminal;
    QVERIFY(!terminal.path().isEmpty());
    // An empty tree, so no timer file is found: latencyTimerMs stays -1 and AdapterLatencyNotice
    // gives no text.
    QTemporaryDir sysfs; // without the adapter
    FakeDriver driver;
    driver.getWorks = getWorks;
    driver.setWorks = setWorks;
    driver.setIgnored = setIgnored;
    driver.flags = flags;
    const std::unique_ptr<SerialPort> port =
        CreateSystemSerialPortTuned(driver.Tuning(sysfs.path()));
    QString why;
    QCOMPARE(port->open(terminal.path(), &why), SerialPort::OpenResult::Ok);
    QCOMPARE(driver.sets, setsOnOpen);
    QVERIFY(driver.everyFdATerminal); // the open port's own descriptor
    QCOMPARE(port->latency().lowLatencyTaken, taken);
    QCOMPARE(port->latency().latencyTimerMs, -1);
    QVERIFY(AdapterLatencyNotice(port->latency()).isEmpty());
    QVERIFY(PortWorks(*port, terminal));

    port->close();
    // Whatever follows the sets made on open is what close asked for.
    QCOMPARE(driver.sets.mid(setsOnOpen.size()), setsOnClose);
}

void LatencyTest::pseudoTerminalAsItIs()
{
    // The real driver of a pseudo-terminal has no serial flags and no timer.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    SilentTerminal terminal;
    // The plain system port with its real tuning. The warning filter makes sure it carries on
    // silently without the flags and the timer.
    const std::unique_ptr<SerialPort> port = CreateSystemSerialPort();
    QString why;
    QCOMPARE(port->open(terminal.path(), &why), SerialPort::OpenResult::Ok);
    QCOMPARE(port->latency().lowLatencyTaken, false);
    QCOMPARE(port->latency().latencyTimerMs, -1);
    QVERIFY(PortWorks(*port, terminal));
}

// Only plain decimal values from 0 to 255, with or without one line end, are accepted. Values
// above a byte, signed or trailing text, over-long digit strings, empty files and non-regular
// files all give -1. The pipe has no writer, so a reader that opened it for reading would block.
void LatencyTest::timerFromSysfs_data()
{
    QTest::addColumn<QString>("port"); // "node", "by-id" link, or "absent"
    QTest::addColumn<QString>("kind"); // of latency_timer: file, none, fifo, folder
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("timerMs");

    QTest::newRow("the default") << "node"
                                 << "file" << QByteArray("16\n") << 16;
    QTest::newRow("through a by-id link") << "by-id"
                                          << "file" << QByteArray("16\n") << 16;
    QTest::newRow("lowered") << "by-id"
                             << "file" << QByteArray("1\n") << 1;
    QTest::newRow("zero") << "node"
                          << "file" << QByteArray("0\n") << 0;
    QTest::newRow("no line end") << "node"
                                 << "file" << QByteArray("255") << 255;
    QTest::newRow("above a byte") << "node"
                                  << "file" << QByteArray("256\n") << -1;
    QTest::newRow("negative") << "node"
                              << "file" << QByteArray("-1\n") << -1;
    QTest::newRow("not a number") << "node"
                                  << "file" << QByteArray("16 ms\n") << -1;
    QTest::newRow("long") << "node"
                          << "file" << QByteArray("0000000000016\n") << -1;
    QTest::newRow("huge") << "node"
                          << "file" << QByteArray(1 << 20, '1') << -1;
    QTest::newRow("empty") << "node"
                           << "file" << QByteArray() << -1;
    QTest::newRow("no timer") << "node"
                              << "none" << QByteArray() << -1;
    QTest::newRow("a pipe instead") << "node"
                                    << "fifo" << QByteArray() << -1;
    QTest::newRow("a folder instead") << "node"
                                      << "folder" << QByteArray() << -1;
    QTest::newRow("no such port") << "absent"
                                  << "file" << QByteArray("16\n") << -1;
}

void LatencyTest::timerFromSysfs()
{
    QFETCH(QString, port);
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(int, timerMs);

    // ttyUSB3 is an empty file, and the by-id link points to it by a relative path. The timer is
    // keyed by the device name ttyUSB3, so the reader must resolve the link to that name to find
    // it. ttyUSB9 has no entry and gives -1 even though ttyUSB3's timer exists.
    QTemporaryDir root;
    const QString node = root.filePath(QStringLiteral("dev/ttyUSB3"));
    const QString byId =
        root.filePath(QStringLiteral("dev/serial/by-id/usb-Maker_Cable-if00-port0"));
    QVERIFY(WriteFile(node, {}));
    QVERIFY(QDir().mkpath(QFileInfo(byId).path()));
    QVERIFY(QFile::link(QStringLiteral("../../ttyUSB3"), byId));
    const QString sysfs = root.filePath(QStringLiteral("sys"));
    const QString timer = sysfs + QStringLiteral("/bus/usb-serial/devices/ttyUSB3/latency_timer");
    QVERIFY(QDir().mkpath(QFileInfo(timer).path()));
    if (kind == QLatin1String("file"))
        QVERIFY(WriteFile(timer, content));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(timer).constData(), 0600), 0);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(timer));

    const QString path = port == QLatin1String("node")    ? node
                         : port == QLatin1String("by-id") ? byId
                                                          : root.filePath("dev/ttyUSB9");
    QCOMPARE(ReadAdapterLatencyTimer(path, sysfs), timerMs);
    // Only read: what sysfs holds is left as it was.
    if (kind == QLatin1String("file")) {
        QFile file(timer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), content);
    }
}

void LatencyTest::timerReadAfterTheRequest_data()
{
    QTest::addColumn<bool>("setWorks");
    QTest::addColumn<int>("timerMs");
    QTest::addColumn<QString>("notice");

    QTest::newRow("lowered by low-latency mode") << true << 1 << QString();
    QTest::newRow("refused: the adapter's own timer")
        << false << 16 << "USB adapter latency 16 ms: see zephalink(1) to lower it";
}

// The fake driver rewrites the timer to 1 when it takes low-latency mode. Getting 1 therefore
// shows the timer is read after the open's request. When the request is refused, the 16 remains
// and the notice text appears.
void LatencyTest::timerReadAfterTheRequest()
{
    QFETCH(bool, setWorks);
    QFETCH(int, timerMs);
    QFETCH(QString, notice);

    // The terminal, reached through a link as /dev/serial/by-id/... would be,
    // is the adapter of a fake sysfs.
    SilentTerminal terminal;
    QTemporaryDir root;
    const QString byId = root.filePath(QStringLiteral("by-id/usb-Maker_Cable-if00-port0"));
    QVERIFY(QDir().mkpath(QFileInfo(byId).path()));
    QVERIFY(QFile::link(terminal.path(), byId));
    const QString sysfs = root.filePath(QStringLiteral("sys"));
    // The sysfs entry is named after the terminal's own file name, which the port only reaches
    // through the by-id link.
    const QString timer = QStringLiteral("%1/bus/usb-serial/devices/%2/latency_timer")
                              .arg(sysfs, QFileInfo(terminal.path()).fileName());
    QVERIFY(WriteFile(timer, "16\n"));
    FakeDriver driver;
    driver.setWorks = setWorks;
    driver.timerFile = timer;

    const std::unique_ptr<SerialPort> port = CreateSystemSerialPortTuned(driver.Tuning(sysfs));
    QString why;
    QCOMPARE(port->open(byId, &why), SerialPort::OpenResult::Ok);
    QCOMPARE(port->latency().lowLatencyTaken, setWorks);
    QCOMPARE(port->latency().latencyTimerMs, timerMs);
    QCOMPARE(AdapterLatencyNotice(port->latency()), notice);
    QVERIFY(PortWorks(*port, terminal));
}

void LatencyTest::saidOncePerConnection_data()
{
    QTest::addColumn<int>("timerMs");
    QTest::addColumn<bool>("said");
    QTest::newRow("16 ms") << 16 << true;
    QTest::newRow("2 ms") << 2 << true;
    QTest::newRow("1 ms") << 1 << false;
    QTest::newRow("0 ms") << 0 << false;
    QTest::newRow("unknown") << -1 << false;
}

// Per the rows, timers of 16 and 2 ms bring the notice, while 1, 0 and unknown (-1) do not. The
// notice arrives as a status signal, and times() counts the status texts equal to it.
void LatencyTest::saidOncePerConnection()
{
    QFETCH(int, timerMs);
    QFETCH(bool, said);

    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", "0x82"}));
    DeviceSession session(m_settings);
    PortLatency latency;
    latency.latencyTimerMs = timerMs;
    // The latency is captured by value, so every port the session makes reports the same figures.
    session.SetPortFactory([latency] { return std::make_unique<AdapterPort>(latency); });
    session.SetPortPaths({sim.LinkPath()});
    QSignalSpy status(&session, &DeviceSession::status);
    const QString notice =
        QStringLiteral("USB adapter latency %1 ms: see zephalink(1) to lower it").arg(timerMs);
    auto times = [&status, &notice] {
        int n = 0;
        for (const QList<QVariant> &signal : status)
            n += signal.at(0).toString() == notice ? 1 : 0;
        return n;
    };
    auto connectOnce = [&session] {
        return sessiontest::Wait<DeviceSession::ConnectOutcome>(
            session, [&session](auto done) { session.Connect(false, done); });
    };

    const DeviceSession::ConnectOutcome first = connectOnce();
    QVERIFY(first.found);
    QCOMPARE(first.latency.latencyTimerMs, timerMs);
    // The rest of the connection says nothing more.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(sessiontest::Wait<DeviceSession::PollOutcome>(session, [&session](auto done) {
                    session.Poll(false, done);
                }).software != 0);
    }
    QVERIFY(sessiontest::Wait<ConfigReadOutcome>(session, [&session](auto done) {
                session.ReadConfig(done);
            }).Ok());
    // Two polls and a configuration read on the same connection leave the count at one notice, or
    // at none.
    QCOMPARE(times(), said ? 1 : 0);

    // The next connection to the port says it again, once.
    session.ClosePort();
    // Settle lets the closed session finish before reconnecting. The new connection must add
    // exactly one more notice.
    QVERIFY(sessiontest::Settle(session));
    QVERIFY(connectOnce().found);
    QVERIFY(sessiontest::Wait<DeviceSession::PollOutcome>(session, [&session](auto done) {
                session.Poll(false, done);
            }).software != 0);
    QCOMPARE(times(), said ? 2 : 0);
}

void LatencyTest::windowKeepsTheNoticeInView_data()
{
    QTest::addColumn<int>("timerMs");
    QTest::addColumn<QString>("text");
    QTest::newRow("slow adapter") << 16
                                  << "USB adapter latency 16 ms: see zephalink(1) to lower it";
    QTest::newRow("lowered") << 1 << "Hardware connected";
}

void LatencyTest::windowKeepsTheNoticeInView()
{
    QFETCH(int, timerMs);
    QFETCH(QString, text);

    vxtest::Simulator sim;
    QVERIFY(sim.Start({"--type", "0x82"}));
    MainWindow window(m_settings);
    PortLatency latency;
    latency.latencyTimerMs = timerMs;
    // The port factory and paths are set on the window's session before show(), so showing the
    // window connects through AdapterPort to the simulator.
    window.Session().SetPortFactory([latency] { return std::make_unique<AdapterPort>(latency); });
    window.Session().SetPortPaths({sim.LinkPath()});
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    QVERIFY(connected.wait(kConnectTimeoutMs));
    // The form's timer is stopped before Settle, so the panel text is read after the session has
    // settled.
    window.Form()->StopFormTimer();
    QVERIFY(sessiontest::Settle(window.Session()));
    // Not gone under what follows the connection.
    QCOMPARE(window.Info()->m_text, text);
    // The window is closed and its session settled before the window and simulator go out of
    // scope.
    window.done(QDialog::Rejected);
    QVERIFY(sessiontest::Settle(window.Session()));
}

void LatencyTest::journalHasTheLinkFigures()
{
    const QString journalPath = m_dir.filePath(QStringLiteral("journal.jsonl"));
    // Removing any old file means ReadJournal sees only this test's entries. cleanup clears the
    // path again.
    QFile::remove(journalPath);
    SetJournalPath(journalPath);
    vxtest::Simulator sim;
    // Pacing the simulator at 115200 baud, the same rate MedianLineMs assumes, keeps each exchange
    // no faster than its time on the line.
    QVERIFY(sim.Start({"--type", "0x82", "--baud", "115200", "--pace-input"}));
    DeviceSession session(m_settings);

    // One configuration write per frequency, read first as the form does.
    auto write = [&session](int frequencyKhz) {
        const ConfigReadOutcome read = sessiontest::Wait<ConfigReadOutcome>(
            session, [&session](auto done) { session.ReadConfig(done); });
        DeviceConfig record;
        if (!read.Ok() || !RecordOfRead(session.Identity().type, read, record))
            return false;
        record.frequencyKhz = frequencyKhz;
        RecordBuffer bytes{};
        const quint16 n = WriteFullLayout(record, bytes);
        ConfigWriteRequest request;
        request.record = QByteArray(reinterpret_cast<const char *>(bytes.data()), n);
        return sessiontest::Wait<ConfigWriteOutcome>(
                   session, [&session, &request](auto done) { session.WriteConfig(request, done); })
            .result.Ok();
    };

    // First connection: two writes.
    QVERIFY(sessiontest::Find(session, {sim.LinkPath()}).found);
    QVERIFY(write(522000));
    QVERIFY(write(530000));
    session.ClosePort();
    QVERIFY(sessiontest::Settle(session));
    // Second connection: one write; its figures are its own.
    const qsizetype mark = sim.Transcript().size();
    QVERIFY(sessiontest::Find(session, {sim.LinkPath()}).found);
    QVERIFY(write(538000));
    // The entry of a write is made once the write is taken, before its
    // read-back.
    const QString write50 = QStringLiteral("0x50 write-config");
    // Each connection's exchanges are counted up to the reply to its first write-config request,
    // matching when the journal entry is made.
    const QList<int> firstExchanges = ExchangeBytes(sim.Transcript(), 0, write50);
    const QList<int> secondExchanges = ExchangeBytes(sim.Transcript(), mark, write50);

    const QList<QJsonObject> entries = ReadJournal(journalPath);
    // One entry per write: entries 0 and 2 open their connections, entry 1 is the first
    // connection's second write.
    QCOMPARE(entries.size(), 3);
    QVERIFY(!entries.at(1).contains(QStringLiteral("link"))); // once per connection
    const QList<int> expected[] = {firstExchanges, secondExchanges};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject entry = entries.at(i == 0 ? 0 : 2);
        QCOMPARE(entry.value(QStringLiteral("action")).toString(),
                 QStringLiteral("configuration write"));
        QVERIFY2(entry.value(QStringLiteral("link")).isObject(),
                 qPrintable(QJsonDocument(entry).toJson()));
        const QJsonObject link = entry.value(QStringLiteral("link")).toObject();
        // Every exchange of the connection so far, its identification first.
        QCOMPARE(link.value(QStringLiteral("exchanges")).toInt(), int(expected[i].size()));
        QVERIFY(expected[i].size() >= 3); // identify, read, write
        // The journal's line-time median must match the one recomputed from the transcript to
        // within 0.002 ms.
        QVERIFY(std::abs(link.value(QStringLiteral("medianLineMs")).toDouble() -
                         MedianLineMs(expected[i])) < 0.002);
        // Paced at the line's speed, no exchange beats its line time.
        const double ratio = link.value(QStringLiteral("medianRatio")).toDouble();
        // Both the ratio and medianMs are held to at least 0.8 of the line time, and the ratio
        // must be finite.
        QVERIFY2(ratio >= 0.8 && std::isfinite(ratio), qPrintable(QString::number(ratio)));
        QVERIFY(link.value(QStringLiteral("medianMs")).toDouble() >=
                0.8 * link.value(QStringLiteral("medianLineMs")).toDouble());
        // A pseudo-terminal: no low-latency mode, no timer.
        QCOMPARE(link.value(QStringLiteral("lowLatency")), QJsonValue(false));
        QVERIFY(!link.contains(QStringLiteral("latencyTimerMs")));
    }
}

void LatencyTest::newestExchangesAreKept()
{
    // 300 exchanges of growing time, all of 12 bytes (1.04 ms on the line):
    // the median is of the newest 256 (44..299 ms: 171.5 ms).
    ExchangeTimes times;
    // An empty collection summarises zero exchanges, and Last() reports zero time.
    QCOMPARE(times.Summarize().exchanges, quint64(0));
    QCOMPARE(times.Last().exchangeNs, qint64(0));
    for (int i = 0; i < 300; ++i)
        times.Add(qint64(i) * 1000000, 12);
    const ExchangeTimes::Summary summary = times.Summarize();
    // exchanges counts all 300 additions, though only the newest 256 feed the median.
    QCOMPARE(summary.exchanges, quint64(300));
    QCOMPARE(summary.medianMs, 171.5);
    // 12 bytes × 10 bits / 115200 baud, in ms, as in MedianLineMs.
    QVERIFY(std::abs(summary.medianLineMs - 12 * 10 * 1000.0 / 115200) < 1e-9);
    QVERIFY(std::abs(summary.medianRatio - 171.5 / summary.medianLineMs) < 1e-9);
    QCOMPARE(times.Last().exchangeNs, qint64(299) * 1000000);
    // The text rounds to one decimal: 299 ms and a line time of about 1.042 ms become "299.0" and
    // "1.0".
    QCOMPARE(ExchangeTimeText(QStringLiteral("identify"), times.Last()),
             QStringLiteral("identify took 299.0 ms (line time 1.0 ms)"));
    times.Clear();
    // Clear empties the collection, so Count() returns to zero.
    QCOMPARE(times.Count(), quint64(0));
}

QTEST_MAIN(LatencyTest)
#include "tst_latency.moc"
