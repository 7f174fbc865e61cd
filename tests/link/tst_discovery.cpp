// Finding the device: the identity rules, the order of a scan, refused
// ports, and the real serial path against the simulator on pseudo-terminals.
#include "link/DeviceLink.h"
#include "startup/SimulatorProcess.h"
#include "tests/support/FakeSerialPort.h"
#include "tests/support/SilentTerminal.h"

#include <QtTest>

namespace {

// The simulator of one test, with its transcript in a folder of the test's.
struct Sim
{
    // Started by start(); it serves the simulator's link path and takes control commands in the
    // tests.
    SimulatorProcess process;
    // Holds the transcript; the folder is removed along with the Sim.
    QTemporaryDir folder;
    QString transcriptPath() const { return folder.filePath("transcript.txt"); }
    // Runs the VXSIM_PATH binary with the device type, the extra arguments, and a transcript path
    // added last. On failure the reason is printed and false is returned.
    bool start(const QString &type, const QStringList &extra = {})
    {
        QString why;
        const bool ok = process.Start(QStringLiteral(VXSIM_PATH), type, &why,
                                      extra + QStringList{"--transcript", transcriptPath()});
        if (!ok)
            qWarning() << why;
        return ok;
    }
    QString link() const { return process.LinkPath(); }
    // The transcript's non-empty lines, or an empty list when the file cannot be opened.
    QStringList transcript() const
    {
        QFile file(transcriptPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

// The factory keeps a reference to bus. Each test declares bus before xmit, so xmit is destroyed
// first.
void attach(DeviceLink &xmit, FakeBus &bus, const QStringList &paths)
{
    xmit.SetPortPaths(paths);
    xmit.SetPortFactory([&bus] { return std::make_unique<FakeBusPort>(&bus); });
}

// Ports described one per entry as "NAME KIND [HEX [DELAY_MS]]":
//   ok HEX      a good reply carrying the payload HEX
//   raw HEX     exactly these bytes
//   silent      no answer
//   missing / busy / denied   the open fails so
// Returns the paths in list order.
QStringList buildBus(FakeBus &bus, const QStringList &ports)
{
    // A "missing" entry adds its path to the list but no line to the bus, so opening it fails as
    // missing. "silent" gets a line with no replies.
    QStringList paths;
    for (const QString &entry : ports) {
        const QStringList f = entry.split(' ');
        paths << f[0];
        if (f[1] == "missing")
            continue;
        const auto line = bus.add(f[0]);
        if (f[1] == "busy") {
            line->openResult = SerialPort::OpenResult::Busy;
            line->openError = "in use by another program";
        } else if (f[1] == "denied") {
            line->openResult = SerialPort::OpenResult::PermissionDenied;
            line->openError = "permission denied";
        } else if (f[1] == "ok") {
            line->replies = {FakeLine::okReply(QByteArray::fromHex(f[2].toLatin1()))};
        } else if (f[1] == "raw") {
            line->replies = {QByteArray::fromHex(f[2].toLatin1())};
        }
        // A fourth field holds back the reply by that many milliseconds.
        if (f.size() > 3)
            line->replyDelaysMs = {f[3].toInt()};
    }
    return paths;
}

} // namespace

class DiscoveryTest : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void identityRules_data();
    void identityRules();
    void scanStartsWhereTheDeviceWasLastFound();
    void scanFollowsTheDeviceWhenTheListChanges();
    void scanWithoutDeviceTriesEveryPortOnce();
    void emptyPortListFindsNothing();
    void refusedPortsAreReportedAndSkipped();
    void oneScanAsksEveryPortAtOnce_data();
    void oneScanAsksEveryPortAtOnce();
    void lateReplyElsewhereNeverReachesTheWinner();
    void sequentialScanFindsTheSame_data();
    void sequentialScanFindsTheSame();

    void findsTheSimulatorAmongSilentAndMissingPorts();
    void transactionsAgainstTheSimulator();
    void identityAgainstTheSimulator_data();
    void identityAgainstTheSimulator();
    void lostSimulatorRaisesTheLinkError();
    void earlierSimulatorWinsOverAFasterLaterOne_data();
    void earlierSimulatorWinsOverAFasterLaterOne();
};

void DiscoveryTest::init() {}

void DiscoveryTest::identityRules_data()
{
    QTest::addColumn<QByteArray>("reply");
    // found is what FindDevice returns: the software version, with 0 meaning no device was found.
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("software");
    QTest::addColumn<int>("hardware");
    QTest::addColumn<int>("linkError");

    // Only an exchange that failed raises the link error; a good frame from
    // something that is not our device does not.
    QTest::newRow("0x82 with hardware")
        << FakeLine::okReply(FakeLine::hex("821701")) << 0x17 << 0x82 << 0x17 << 1 << 0;
    // Type 0x82 takes hardware from the third byte, so without one hardware is 0; type 0x78 takes
    // it from the fourth byte.
    QTest::newRow("0x82 two bytes: hardware 0")
        << FakeLine::okReply(FakeLine::hex("8217")) << 0x17 << 0x82 << 0x17 << 0 << 0;
    QTest::newRow("0x78 four bytes")
        << FakeLine::okReply(FakeLine::hex("78170203")) << 0x17 << 0x78 << 0x17 << 3 << 0;
    QTest::newRow("0x78 three bytes: hardware 0")
        << FakeLine::okReply(FakeLine::hex("781702")) << 0x17 << 0x78 << 0x17 << 0 << 0;
    // A software of 0 means not found, yet type, software and hardware are all stored.
    QTest::newRow("version 0 is no device, but is stored")
        << FakeLine::okReply(FakeLine::hex("820001")) << 0 << 0x82 << 0 << 1 << 0;
    QTest::newRow("one byte carries no version")
        << FakeLine::okReply(FakeLine::hex("82")) << 0 << 0x82 << 0 << 0 << 0;
    // A foreign type leaves m_deviceType at 0 and raises no link error.
    QTest::newRow("foreign type") << FakeLine::okReply(FakeLine::hex("551701")) << 0 << 0 << 0 << 0
                                  << 0;
    QTest::newRow("refusal") << FakeLine::hex("02E0E0") << 0 << 0 << 0 << 0 << 0;
    QTest::newRow("silence") << QByteArray() << 0 << 0 << 0 << 0 << 1;
}

void DiscoveryTest::identityRules()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, found);
    QFETCH(int, type);
    QFETCH(int, software);
    QFETCH(int, hardware);
    QFETCH(int, linkError);

    FakeBus bus;
    DeviceLink xmit;
    attach(xmit, bus, {"A"});
    bus.add("A")->replies = {reply};
    QCOMPARE(int(xmit.FindDevice()), found);
    QCOMPARE(int(xmit.m_deviceType), type);
    QCOMPARE(int(xmit.m_software), software);
    QCOMPARE(int(xmit.m_hardware), hardware);
    // The port stays open only when a device was found.
    QCOMPARE(xmit.IsPortOpen(), found != 0);
    QCOMPARE(xmit.m_linkError, linkError);
}

void DiscoveryTest::scanStartsWhereTheDeviceWasLastFound()
{
    FakeBus bus;
    DeviceLink xmit;
    const QStringList paths{"A", "B", "C", "D"};
    attach(xmit, bus, paths);
    for (const QString &p : paths)
        bus.add(p);
    bus.lines["C"]->replies = {FakeLine::okReply(FakeLine::hex("821701")),
                               FakeLine::okReply(FakeLine::hex("821701"))};

    // Every port is asked, in scan order.
    QCOMPARE(int(xmit.FindDevice()), 0x17);
    QCOMPARE(bus.openOrder, (QStringList{"A", "B", "C", "D"}));
    QCOMPARE(xmit.m_portNumber, 2);
    QCOMPARE(xmit.CurrentPortPath(), QString("C"));

    // Unplugged and plugged in again: the scan starts where it was.
    bus.openOrder.clear();
    QCOMPARE(int(xmit.FindDevice()), 0x17);
    QCOMPARE(bus.openOrder, (QStringList{"C", "D", "A", "B"}));
    QCOMPARE(xmit.CurrentPortPath(), QString("C"));

    // Moved to A: the scan goes C, D, then wraps round to A.
    bus.openOrder.clear();
    // C has no reply left for the third scan, so A, asked after wrapping round, wins and
    // m_portNumber becomes 0.
    bus.lines["A"]->replies = {FakeLine::okReply(FakeLine::hex("821701"))};
    QCOMPARE(int(xmit.FindDevice()), 0x17);
    QCOMPARE(bus.openOrder, (QStringList{"C", "D", "A", "B"}));
    QCOMPARE(xmit.m_portNumber, 0);
}

void DiscoveryTest::scanFollowsTheDeviceWhenTheListChanges()
{
    FakeBus bus;
    DeviceLink xmit;
    attach(xmit, bus, {"A", "B"});
    bus.add("A");
    bus.add("B")->replies = {FakeLine::okReply(FakeLine::hex("821701")),
                             FakeLine::okReply(FakeLine::hex("821701"))};
    QVERIFY(xmit.FindDevice() != 0);

    // A new port appears in front: the scan still starts at B.
    bus.add("0");
    // B moves from index 1 to index 2, yet the next scan starts at B, so the start follows the
    // path rather than the stored number.
    xmit.SetPortPaths({"0", "A", "B"});
    bus.openOrder.clear();
    QVERIFY(xmit.FindDevice() != 0);
    QCOMPARE(bus.openOrder, (QStringList{"B", "0", "A"}));
    QCOMPARE(xmit.CurrentPortPath(), QString("B"));
}

void DiscoveryTest::scanWithoutDeviceTriesEveryPortOnce()
{
    FakeBus bus;
    DeviceLink xmit;
    QStringList paths;
    for (int i = 0; i < 6; ++i) {
        paths << QString("P%1").arg(i);
        bus.add(paths.last());
    }
    attach(xmit, bus, paths);
    // No port answers: each is opened once, in list order, and sent one poll, all are closed
    // again, and the silence raises the link error.
    QCOMPARE(int(xmit.FindDevice()), 0);
    QCOMPARE(bus.openOrder, paths);
    QVERIFY(!xmit.IsPortOpen());
    QCOMPARE(xmit.m_linkError, 1);
    for (const auto &line : std::as_const(bus.lines)) {
        QVERIFY(!line->open);
        QCOMPARE(line->written, FakeLine::hex("021010"));
    }
}

void DiscoveryTest::emptyPortListFindsNothing()
{
    FakeBus bus;
    DeviceLink xmit;
    // "missing" has no line on the bus, so nothing is probed and nothing counts as a refusal.
    attach(xmit, bus, {"missing"});
    QCOMPARE(int(xmit.FindDevice()), 0);
    QCOMPARE(xmit.m_linkError, 0); // no port was probed
    QVERIFY(xmit.LastScanRefusals().isEmpty());
}

void DiscoveryTest::refusedPortsAreReportedAndSkipped()
{
    FakeBus bus;
    DeviceLink xmit;
    attach(xmit, bus, {"ttyS0", "busy", "missing", "dev"});
    auto denied = bus.add("ttyS0");
    denied->openResult = SerialPort::OpenResult::PermissionDenied;
    denied->openError = "permission denied";
    auto busy = bus.add("busy");
    busy->openResult = SerialPort::OpenResult::Busy;
    busy->openError = "in use by another program";
    bus.add("dev")->replies = {FakeLine::okReply(FakeLine::hex("821701"))};

    QCOMPARE(int(xmit.FindDevice()), 0x17);
    QCOMPARE(xmit.CurrentPortPath(), QString("dev"));
    // Denied and busy ports are listed in scan order, with the open error as the reason and the
    // open result as the kind; the missing port is not listed.
    const auto refused = xmit.LastScanRefusals();
    QCOMPARE(refused.size(), 2);
    QCOMPARE(refused[0].path, QString("ttyS0"));
    QCOMPARE(refused[0].reason, QString("permission denied"));
    QCOMPARE(refused[0].kind, SerialPort::OpenResult::PermissionDenied);
    QCOMPARE(refused[1].path, QString("busy"));
    QCOMPARE(refused[1].kind, SerialPort::OpenResult::Busy);

    // Each scan reports afresh.
    denied->openResult = SerialPort::OpenResult::Ok;
    busy->openResult = SerialPort::OpenResult::Ok;
    bus.lines["dev"]->replies = {FakeLine::okReply(FakeLine::hex("821701"))};
    xmit.FindDevice();
    QVERIFY(xmit.LastScanRefusals().isEmpty());
}

void DiscoveryTest::oneScanAsksEveryPortAtOnce_data()
{
    QTest::addColumn<QStringList>("ports");
    // Stored in m_portNumber before the scan. An empty winner means no device is expected.
    QTest::addColumn<int>("startAt"); // where the device was last found
    QTest::addColumn<QString>("winner");
    QTest::addColumn<int>("software");
    QTest::addColumn<int>("hardware");
    QTest::addColumn<QStringList>("refused");
    QTest::addColumn<int>("linkError");

    QTest::newRow("device behind silent ports")
        << QStringList{"S1 silent", "S2 silent", "S3 silent", "D ok 821701"} << 0 << "D" << 0x17
        << 1 << QStringList() << 0;
    // A answers 150 ms after B, yet A, the earlier in scan order, wins, so a faster later port
    // does not settle the scan.
    QTest::newRow("device on two ports, the later answers first")
        << QStringList{"A ok 821102 150", "B ok 822203"} << 0 << "A" << 0x11 << 2 << QStringList()
        << 0;
    QTest::newRow("device on two ports, the earlier answers first")
        << QStringList{"A ok 821102", "B ok 822203 150"} << 0 << "A" << 0x11 << 2 << QStringList()
        << 0;
    // A's late frame fails its check, so B wins.
    QTest::newRow("the earlier answers late with a bad check, the later well")
        << QStringList{"A raw 02F382110200 150", "B ok 822203"} << 0 << "B" << 0x22 << 3
        << QStringList() << 0;
    QTest::newRow("the earlier refuses late, the later answers well")
        << QStringList{"A raw 02E0E0 150", "B ok 822203"} << 0 << "B" << 0x22 << 3 << QStringList()
        << 0;
    // B's 0x78 payload has no fourth byte, so hardware is 0.
    QTest::newRow("the earlier is cut off, the later answers well")
        << QStringList{"A raw 02F38211", "B ok 782203"} << 0 << "B" << 0x22 << 0 << QStringList()
        << 0;
    // A's software 0 does not count as found. B's payload gives hardware 3 from its third byte,
    // and its fourth byte is not used.
    QTest::newRow("software 0 on the earlier, a device on the later")
        << QStringList{"A ok 820001 100", "B ok 82220300"} << 0 << "B" << 0x22 << 3 << QStringList()
        << 0;
    QTest::newRow("unknown type on the earlier")
        << QStringList{"A ok 551701", "B ok 822203"} << 0 << "B" << 0x22 << 3 << QStringList() << 0;
    // The leading bytes are skipped until the good frame, so A wins.
    QTest::newRow("noise before a good reply")
        << QStringList{"A raw 11223302050607" +
                           FakeLine::okReply(FakeLine::hex("821701")).toHex().toUpper(),
                       "B ok 822203"}
        << 0 << "A" << 0x17 << 1 << QStringList() << 0;
    // A start at index 2 puts C first, and C wins even though A also answers.
    QTest::newRow("last-found port first in scan order")
        << QStringList{"A ok 821102", "B silent", "C ok 823303"} << 2 << "C" << 0x33 << 3
        << QStringList() << 0;
    // Starting at index 1 the order is B, C, A, so A wins after wrapping round, 100 ms late.
    QTest::newRow("scan order wraps round after the last-found port")
        << QStringList{"A ok 821102 100", "B silent", "C silent"} << 1 << "A" << 0x11 << 2
        << QStringList() << 0;
    // Q is denied but comes after the winner D in scan order and is not listed: only refusals
    // ahead of the winner are reported. M, being missing, is never listed.
    QTest::newRow("missing, busy and refused ports mixed in")
        << QStringList{"M missing", "P denied", "S silent", "U busy", "D ok 821701", "Q denied"}
        << 0 << "D" << 0x17 << 1 << QStringList{"P", "U"} << 0;
    QTest::newRow("every port silent") << QStringList{"S1 silent", "S2 silent", "S3 silent"} << 0
                                       << "" << 0 << 0 << QStringList() << 1;
    // B's software 0 still leaves hardware 5 stored; A's silence raises the link error, and C is
    // listed as refused.
    QTest::newRow("no device: software 0 is still stored")
        << QStringList{"A silent", "B ok 820005", "C denied"} << 0 << "" << 0 << 5
        << QStringList{"C"} << 1;
    // A foreign type, a refusal reply and a missing port fail no exchange, so the link error stays
    // 0.
    QTest::newRow("no device, nothing failed: no link error")
        << QStringList{"A ok 551701", "B raw 02E0E0", "M missing"} << 0 << "" << 0 << 0
        << QStringList() << 0;
}

void DiscoveryTest::oneScanAsksEveryPortAtOnce()
{
    QFETCH(QStringList, ports);
    QFETCH(int, startAt);
    QFETCH(QString, winner);
    QFETCH(int, software);
    QFETCH(int, hardware);
    QFETCH(QStringList, refused);
    QFETCH(int, linkError);

    FakeBus bus;
    DeviceLink xmit;
    const QStringList paths = buildBus(bus, ports);
    attach(xmit, bus, paths);
    xmit.m_portNumber = startAt;

    QCOMPARE(int(xmit.FindDevice()), software);
    QCOMPARE(xmit.CurrentPortPath(), winner);
    QCOMPARE(xmit.IsPortOpen(), !winner.isEmpty());
    QCOMPARE(int(xmit.m_software), software);
    QCOMPARE(int(xmit.m_hardware), hardware);
    QCOMPARE(xmit.m_linkError, linkError);
    if (!winner.isEmpty())
        QCOMPARE(xmit.m_portNumber, int(paths.indexOf(winner)));
    else
        QCOMPARE(xmit.m_portNumber, startAt);

    QStringList refusedPaths;
    for (const DeviceLink::RefusedPort &r : xmit.LastScanRefusals())
        refusedPaths << r.path;
    QCOMPARE(refusedPaths, refused);

    // Every port that opened got one identification request and nothing
    // else, and only the winner is still open.
    for (auto it = bus.lines.cbegin(); it != bus.lines.cend(); ++it) {
        // bus.lines holds only the ports added, so missing ports are not checked; refused ports
        // must have received nothing.
        const bool opens = it.value()->openResult == SerialPort::OpenResult::Ok;
        QCOMPARE(it.value()->written, opens ? FakeLine::hex("021010") : QByteArray());
        QCOMPARE(it.value()->open, it.key() == winner);
    }
}

void DiscoveryTest::lateReplyElsewhereNeverReachesTheWinner()
{
    FakeBus bus;
    DeviceLink xmit;
    attach(xmit, bus, {"A", "B"});
    const auto a = bus.add("A");
    // A's second reply is for the poll after the scan.
    a->replies = {FakeLine::okReply(FakeLine::hex("821101")),
                  FakeLine::okReply(FakeLine::hex("821101"))};
    const auto b = bus.add("B");
    b->replies = {FakeLine::okReply(FakeLine::hex("822202"))};
    b->replyDelaysMs = {100};

    // A answers at once and is first in scan order: no waiting for B.
    QCOMPARE(int(xmit.FindDevice()), 0x11);
    QVERIFY(!b->open);
    // The scan returns without waiting for B, closes B, and B's reply stays queued.
    QCOMPARE(b->replies.size(), 1); // B's reply never came

    // By now B's delay has passed; the poll on A must still get A's own second reply, not B's.
    QTest::qWait(200);
    quint8 identity[8] = {};
    QCOMPARE(int(xmit.PollIdentity(identity, sizeof identity)), 0x11);
    QCOMPARE(int(xmit.m_hardware), 1);
    QCOMPARE(a->written, FakeLine::hex("021010021010"));
    QCOMPARE(b->written, FakeLine::hex("021010"));
}

void DiscoveryTest::sequentialScanFindsTheSame_data()
{
    // Runs the same rows so that both scan methods are tested on the same ports.
    oneScanAsksEveryPortAtOnce_data();
}

void DiscoveryTest::sequentialScanFindsTheSame()
{
    QFETCH(QStringList, ports);
    QFETCH(int, startAt);

    // The same ports scanned both ways leave the same result behind.
    struct Result
    {
        int found, type, software, hardware, portNumber, linkError;
        QString path;
        QStringList refused;
        bool operator==(const Result &) const = default;
    };
    // Each scan builds its own bus, because replies are used up as they are read.
    auto scan = [&](bool parallel) {
        FakeBus bus;
        DeviceLink xmit;
        attach(xmit, bus, buildBus(bus, ports));
        xmit.m_portNumber = startAt;
        Result r;
        r.found = parallel ? xmit.FindDevice() : xmit.FindDeviceSequential();
        r.type = xmit.m_deviceType;
        r.software = xmit.m_software;
        r.hardware = xmit.m_hardware;
        r.portNumber = xmit.m_portNumber;
        r.linkError = xmit.m_linkError;
        r.path = xmit.CurrentPortPath();
        for (const DeviceLink::RefusedPort &refused : xmit.LastScanRefusals())
            r.refused << refused.path;
        return r;
    };
    const Result parallel = scan(true);
    const Result sequential = scan(false);
    // Path and refusals are compared on their own first so that a failure shows which differs; the
    // defaulted == then checks every field.
    QCOMPARE(parallel.path, sequential.path);
    QCOMPARE(parallel.refused, sequential.refused);
    QVERIFY(parallel == sequential);
}

void DiscoveryTest::findsTheSimulatorAmongSilentAndMissingPorts()
{
    Sim sim;
    QVERIFY(sim.start("0x82", {"--sw", "23", "--hw", "1"}));
    SilentTerminal silent;
    QVERIFY(!silent.path().isEmpty());

    DeviceLink xmit;
    // A path that does not exist, a terminal that never answers, and the simulator at index 2; the
    // missing path is not listed as refused.
    xmit.SetPortPaths({"/dev/does-not-exist", silent.path(), sim.link()});
    QCOMPARE(int(xmit.FindDevice()), 23);
    QCOMPARE(xmit.m_deviceType, quint8(0x82));
    QCOMPARE(int(xmit.m_hardware), 1);
    QCOMPARE(xmit.CurrentPortPath(), sim.link());
    QCOMPARE(xmit.m_portNumber, 2);
    QCOMPARE(xmit.m_linkError, 0);
    QVERIFY(xmit.LastScanRefusals().isEmpty());

    // The next scan starts at the simulator and finds it first.
    QCOMPARE(int(xmit.FindDevice()), 23);
    const QStringList lines = sim.transcript();
    // Transcript lines with ">" followed by the poll bytes: exactly 2 means the simulator got one
    // poll per scan.
    QCOMPARE(lines.filter(QRegularExpression("^\\S+\\s+>\\s+02 10 10")).size(), 2);
}

void DiscoveryTest::transactionsAgainstTheSimulator()
{
    Sim sim;
    // "--status 2" is expected back as the third identity byte on each of the 20 polls.
    QVERIFY(sim.start("0x78", {"--sw", "23", "--hw", "3", "--status", "2"}));
    DeviceLink xmit;
    xmit.SetPortPaths({sim.link()});
    QCOMPARE(int(xmit.FindDevice()), 23);
    QCOMPARE(xmit.m_deviceType, quint8(0x78));
    QCOMPARE(int(xmit.m_hardware), 3);

    for (int i = 0; i < 20; ++i) {
        quint8 identity[8] = {};
        QCOMPARE(int(xmit.PollIdentity(identity, sizeof identity)), 23);
        QCOMPARE(identity[2], quint8(2));
    }
    // The current configuration file starts with the record's magic bytes.
    const quint8 open590[3] = {0x01, 0x4E, 0x02};
    // A 500 ms time-out for this command, and 5000 ms for the one that follows.
    QVERIFY(xmit.Transact(0xC0, open590, 3, 500));
    quint8 head[8] = {};
    // Only 4 bytes are requested, though the buffer holds 8.
    QVERIFY(xmit.ReadFileData(4, head, sizeof head));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(head), 4), QByteArray("\x50\x46\x5A\x4A", 4));
    const quint8 close[1] = {0x02};
    QVERIFY(xmit.Transact(0xC0, close, 1, 5000));
    QCOMPARE(xmit.m_linkError, 0);
}

void DiscoveryTest::identityAgainstTheSimulator_data()
{
    QTest::addColumn<QString>("idBytes");
    QTest::addColumn<int>("found");
    QTest::addColumn<int>("hardware");

    QTest::newRow("0x82, two bytes") << "8217" << 0x17 << 0;
    QTest::newRow("0x82, version 0") << "820001" << 0 << 1;
    QTest::newRow("0x78, four bytes") << "78170001" << 0x17 << 1;
}

void DiscoveryTest::identityAgainstTheSimulator()
{
    QFETCH(QString, idBytes);
    QFETCH(int, found);
    QFETCH(int, hardware);

    Sim sim;
    // The simulator starts as 0x82, but the bytes given with --id-bytes decide the reply, so the
    // "0x78" row takes hardware from its fourth byte.
    QVERIFY(sim.start("0x82", {"--id-bytes", idBytes}));
    DeviceLink xmit;
    xmit.SetPortPaths({sim.link()});
    QCOMPARE(int(xmit.FindDevice()), found);
    QCOMPARE(int(xmit.m_hardware), hardware);
    QCOMPARE(xmit.IsPortOpen(), found != 0);
}

void DiscoveryTest::lostSimulatorRaisesTheLinkError()
{
    Sim sim;
    QVERIFY(sim.start("0x82"));
    DeviceLink xmit;
    xmit.SetPortPaths({sim.link()});
    QVERIFY(xmit.FindDevice() != 0);

    // With the simulator silenced, the transaction is retried until it fails, within 5000 ms.
    sim.process.SendControl("silent on");
    QTRY_VERIFY_WITH_TIMEOUT(!xmit.Transact(0x10, nullptr, 0, 500), 5000);
    QCOMPARE(xmit.m_linkError, 1);

    sim.process.Stop();
    // Cleared so that the failure after Stop must raise the error again by itself.
    xmit.m_linkError = 0;
    QVERIFY(!xmit.Transact(0x10, nullptr, 0, 500));
    QCOMPARE(xmit.m_linkError, 1);
}

void DiscoveryTest::earlierSimulatorWinsOverAFasterLaterOne_data()
{
    QTest::addColumn<QStringList>("earlierFaults");
    QTest::addColumn<int>("software");

    // Even with a 250 ms delay, the earlier simulator, ahead in scan order, wins with software 11.
    QTest::newRow("the earlier answers late: it wins")
        << QStringList{"--fault", "delay:250@cmd=0x10"} << 11;
    QTest::newRow("the earlier answers with a bad check: the later wins")
        << QStringList{"--fault", "badcheck@cmd=0x10"} << 22;
    QTest::newRow("the earlier stays silent: the later wins")
        << QStringList{"--fault", "silent@cmd=0x10"} << 22;
}

void DiscoveryTest::earlierSimulatorWinsOverAFasterLaterOne()
{
    QFETCH(QStringList, earlierFaults);
    QFETCH(int, software);

    Sim earlier;
    Sim later;
    QVERIFY(earlier.start("0x82", QStringList{"--sw", "11"} + earlierFaults));
    QVERIFY(later.start("0x78", {"--sw", "22"}));
    // Placed first in the port list, ahead of both simulators.
    SilentTerminal silent;

    DeviceLink xmit;
    xmit.SetPortPaths({silent.path(), earlier.link(), later.link()});
    QCOMPARE(int(xmit.FindDevice()), software);
    QCOMPARE(xmit.CurrentPortPath(), software == 11 ? earlier.link() : later.link());
    QCOMPARE(int(xmit.m_deviceType), software == 11 ? 0x82 : 0x78);

    // One request each; the winner keeps working, the other hears no more.
    QCOMPARE(int(xmit.PollIdentity()), software);
    // The wait gives any late request time to reach the transcripts before they are counted. The
    // winner must show 2 requests (scan and poll) and the other only its scan request.
    QTest::qWait(300);
    const auto requests = [](const Sim &sim) {
        return sim.transcript().filter(QRegularExpression("^\\S+\\s+>\\s")).size();
    };
    QCOMPARE(requests(software == 11 ? earlier : later), 2);
    QCOMPARE(requests(software == 11 ? later : earlier), 1);
}

QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
