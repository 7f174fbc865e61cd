// The station against several simulated devices on real pseudo-terminals:
// what each device keeps afterwards (its state folder), the results files,
// a failure that ends only its own device, a retry of that device alone, a
// stop that sends nothing after it, and tiles that come and go with ports.
#include "common/ProgramSettings.h"
#include "config/ConfigFields.h"
#include "config/ConfigJson.h"
#include "journal/DeviceJournal.h"
#include "station/Station.h"
#include "tests/support/TestFiles.h"
#include "tests/support/VxsimHarness.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

constexpr int kRunTimeoutMs = 120000;
// The simulator's silence after a restart, short for the tests.
const QStringList kQuickRestart{"--restart-ms", "300"};

QString Md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
        .toUpper();
}

QByteArray Pattern(int size, int seed)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 7 + seed * 13) % 251);
    return out;
}

// A working folder with a newer 0x82 image (release 23 for hardware 1), a
// newer 0x78 component (file 700 for hardware 1), a logo, and one
// configuration file per family naming a new service: JSON for the 0x82,
// binary for the 0x78.
struct Bench
{
    QTemporaryDir dir;
    ProgramSettings settings;
    QByteArray image;
    QByteArray component;
    QByteArray logo;
    QString json82;
    QString binary78;
    QString journal;

    Bench()
    {
        settings.workingFolder = dir.path();
        const QString firmware = settings.FirmwareFolder();
        image = Pattern(3000, 1) + "VXSIM-RELEASE=23";
        WriteFile(firmware + QStringLiteral("VX360SDH1_23_%1.bin").arg(Md5(image)), image);
        component = QByteArray("VX") + char(99) + Pattern(2000, 5);
        const QByteArray list =
            QStringLiteral("700 0 2 22104 2 99 - VXMAIN m.bin %1\n").arg(Md5(component)).toLatin1();
        WriteFile(firmware + QStringLiteral("H1/m.bin"), component);
        WriteFile(firmware + QStringLiteral("H1/firmware.cfg"), list);
        WriteFile(firmware + QStringLiteral("H1/extension.bin"), Md5(list).toLatin1());
        logo = Pattern(900, 9);
        WriteFile(QDir(settings.LogosFolder()).filePath(QStringLiteral("logo.dg1")), logo);
        journal = dir.filePath(QStringLiteral("journal.jsonl"));
        SetJournalPath(journal);
    }
    ~Bench() { SetJournalPath(QString()); }

    // The simulator's own default configuration with a new service name.
    static DeviceConfig LineRecord(quint8 family, const QByteArray &deviceBytes)
    {
        DeviceConfig record;
        ParseRecordRaw(family, deviceBytes, record);
        record.serviceName = QStringLiteral("LINE SERVICE");
        return record;
    }
};

std::unique_ptr<vxtest::Simulator> Device(const QStringList &arguments)
{
    auto sim = std::make_unique<vxtest::Simulator>();
    if (!sim->Start(arguments + kQuickRestart))
        return nullptr;
    return sim;
}

StationRecipe QuickRecipe(const Bench &bench)
{
    StationRecipe recipe;
    recipe.configFile82 = bench.json82;
    recipe.configFile78 = bench.binary78;
    recipe.restartHoldMs = 0;
    recipe.findAgainMs = 20000;
    return recipe;
}

bool WaitShown(const Station &station, int count)
{
    return QTest::qWaitFor([&] { return station.Devices().size() == count; }, 20000);
}

bool WaitIdle(const Station &station)
{
    return QTest::qWaitFor(
        [&] {
            const QList<StationDevice *> devices = station.Devices();
            return !station.Running() && !station.Saving() &&
                   std::all_of(devices.begin(), devices.end(),
                               [](StationDevice *d) { return !d->Active(); });
        },
        kRunTimeoutMs);
}

// Requests the device got (host to device lines of its transcript).
int Requests(const vxtest::Simulator &sim)
{
    int n = 0;
    for (const QString &line : sim.Transcript())
        n += line.startsWith(QLatin1Char('>')) ? 1 : 0;
    return n;
}

int Count(const QStringList &lines, const QString &part)
{
    int n = 0;
    for (const QString &line : lines)
        n += line.contains(part) ? 1 : 0;
    return n;
}

} // namespace

class TestStation : public QObject
{
    Q_OBJECT

private slots:
    void fourDevicesOneRefusing();
    void recipeRefusals_data();
    void recipeRefusals();
    void stopSendsNothingAfter();
    void tilesFollowPorts();
    void unpluggedMidRun();
    void resultsCsv_data();
    void resultsCsv();
};

// Two of each family, one 0x82 refusing every configuration write: the other
// three end with the new firmware, the line's configuration as current and
// default (with the logo on the 0x82), while the refusing one keeps what it
// had and fails at loading; the results files say so. It is then retried
// alone, once it takes writes again.
void TestStation::fourDevicesOneRefusing()
{
    Bench bench;
    auto a82 = Device({"--type", "0x82", "--sw", "22"});
    auto b78 = Device({"--type", "0x78"});
    auto refusing82 = Device({"--type", "0x82", "--sw", "22", "--fault", "refuse@cmd=0x50"});
    auto d78 = Device({"--type", "0x78"});
    QVERIFY(a82 && b78 && refusing82 && d78);

    const QByteArray before82 = a82->StateFile("fs/VX360HD/current11.cfg");
    const QByteArray before78 = b78->StateFile("files/590.bin");
    QVERIFY(!before82.isEmpty() && !before78.isEmpty());
    bench.json82 = bench.dir.filePath("line.json");
    QVERIFY(WriteFile(
        bench.json82,
        QJsonDocument(ConfigToJson(kDeviceType82, Bench::LineRecord(kDeviceType82, before82), {}))
            .toJson()));
    bench.binary78 = bench.dir.filePath("line.VXC");
    QVERIFY(WriteFile(bench.binary78,
                      RecordBytesRaw(kDeviceType78, Bench::LineRecord(kDeviceType78, before78))));

    Station station(bench.settings,
                    {a82->LinkPath(), b78->LinkPath(), refusing82->LinkPath(), d78->LinkPath()});
    station.SetRecipe(QuickRecipe(bench));
    station.Watch();
    QVERIFY(WaitShown(station, 4));
    QCOMPARE(station.Start(), 4);
    QVERIFY(WaitIdle(station));

    const QByteArray service("LINE SERVICE");
    for (vxtest::Simulator *sim : {a82.get(), b78.get(), d78.get()}) {
        StationDevice *device = station.Device(sim->LinkPath());
        QVERIFY(device);
        QCOMPARE(device->OutcomeText(), QStringLiteral("done"));
    }
    for (vxtest::Simulator *sim : {a82.get()}) {
        QCOMPARE(sim->StateFile("image.bin"), bench.image);
        QVERIFY(sim->StateFile("fs/VX360HD/current11.cfg").contains(service));
        QVERIFY(sim->StateFile("fs/VX360HD/default11.cfg").contains(service));
        QCOMPARE(sim->StateFile("fs/mnt/logo.dg1"), bench.logo);
        QCOMPARE(station.Device(sim->LinkPath())->Identity().software, quint8(23));
    }
    for (vxtest::Simulator *sim : {b78.get(), d78.get()}) {
        QCOMPARE(sim->StateFile("files/700.bin"), bench.component);
        QVERIFY(sim->StateFile("files/590.bin").contains(service));
        QVERIFY(sim->StateFile("files/595.bin").contains(service));
    }

    // The refusing device: upgraded, then refused; nothing after the refusal
    // reached its default, and it kept its configuration.
    StationDevice *refused = station.Device(refusing82->LinkPath());
    QCOMPARE(refused->CurrentState(), StationDevice::State::Failed);
    QVERIFY2(refused->OutcomeText().startsWith(QStringLiteral("failed while loading: ")),
             qPrintable(refused->OutcomeText()));
    QCOMPARE(refusing82->StateFile("image.bin"), bench.image);
    QVERIFY(!refusing82->StateFile("fs/VX360HD/current11.cfg").contains(service));
    QVERIFY(refusing82->StateFile("fs/VX360HD/default11.cfg").isEmpty());
    QCOMPARE(Count(refusing82->Transcript(), QStringLiteral("\"cp ")), 0);

    // The results, next to the journal: a row per device.
    const QString base = station.ResultsBase();
    QCOMPARE(QFileInfo(base).absolutePath(), QFileInfo(bench.journal).absolutePath());
    const QJsonArray rows = QJsonDocument::fromJson(ReadFile(base + ".json"))
                                .object()
                                .value(QStringLiteral("devices"))
                                .toArray();
    QCOMPARE(rows.size(), 4);
    QMap<QString, QJsonObject> byPort;
    for (const QJsonValue &row : rows)
        byPort.insert(row.toObject().value("port").toString(), row.toObject());
    const QJsonObject upgraded = byPort.value(a82->LinkPath());
    QCOMPARE(upgraded.value("family").toString(), QStringLiteral("0x82"));
    QCOMPARE(upgraded.value("versionsBefore").toString(),
             QStringLiteral("software 2.2, hardware 1"));
    QCOMPARE(upgraded.value("versionsAfter").toString(),
             QStringLiteral("software 2.3, hardware 1"));
    QCOMPARE(upgraded.value("configuration").toString(), QStringLiteral("equal"));
    QCOMPARE(upgraded.value("outcome").toString(), QStringLiteral("done"));
    QCOMPARE(byPort.value(d78->LinkPath()).value("outcome").toString(), QStringLiteral("done"));
    QCOMPARE(byPort.value(refusing82->LinkPath()).value("outcome").toString(),
             refused->OutcomeText());
    QCOMPARE(byPort.value(refusing82->LinkPath()).value("versionsAfter").toString(), QString());
    const QStringList csv =
        QString::fromUtf8(ReadFile(base + ".csv")).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(csv.size(), 5);
    QVERIFY(csv.first().startsWith(QStringLiteral("port,family,versions before,versions after")));
    QCOMPARE(Count(csv, QStringLiteral(",done,")), 3);

    // Every write went to the journal as well.
    const QList<QJsonObject> journal = ReadJournal(bench.journal);
    QVERIFY(journal.size() >= 6);

    // The refusing device alone, once it takes writes: the others get not
    // one more frame.
    const int others = Requests(*a82) + Requests(*b78) + Requests(*d78);
    refusing82->Control("clear");
    QVERIFY(station.Retry(refusing82->LinkPath()));
    QVERIFY(WaitIdle(station));
    QCOMPARE(refused->OutcomeText(), QStringLiteral("done"));
    QVERIFY(refusing82->StateFile("fs/VX360HD/default11.cfg").contains(service));
    QCOMPARE(Requests(*a82) + Requests(*b78) + Requests(*d78), others);
    const QJsonArray after = QJsonDocument::fromJson(ReadFile(base + ".json"))
                                 .object()
                                 .value(QStringLiteral("devices"))
                                 .toArray();
    QCOMPARE(after.size(), 4);
    QCOMPARE(
        Count(QString::fromUtf8(ReadFile(base + ".csv")).split('\n'), QStringLiteral(",done,")), 4);
}

// What the recipe cannot do to a device ends that device's run before
// anything is written, with the reason.
void TestStation::recipeRefusals_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("missing JSON") << "none.json" << QByteArray()
                                  << "failed while loading: Config. read error: cannot open";
    QTest::newRow("0x78 record for a 0x82")
        << "other.vx360sd" << QByteArray() << "failed while loading: Config. read error:";
    QTest::newRow("JSON of the other family")
        << "other.json" << QByteArray(R"({"format": 1, "family": "0x78", "config": {}})")
        << "failed while loading: Config. file refused: family:";
    QTest::newRow("JSON out of range")
        << "range.json" << QByteArray("bandwidth") << "failed while loading: Config. file refused:";
}

void TestStation::recipeRefusals()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QString, outcome);
    Bench bench;
    auto sim = Device({"--type", "0x82"});
    QVERIFY(sim);
    const QByteArray current = sim->StateFile("fs/VX360HD/current11.cfg");
    const QString path = bench.dir.filePath(file);
    if (file == QLatin1String("other.vx360sd")) {
        // A compact (0x78) record under a 0x82 name.
        DeviceConfig record;
        ParseRecordRaw(kDeviceType82, current, record);
        QVERIFY(WriteFile(path, RecordBytesRaw(kDeviceType78, record)));
    } else if (content == "bandwidth") {
        DeviceConfig record;
        ParseRecordRaw(kDeviceType82, current, record);
        QJsonObject document = ConfigToJson(kDeviceType82, record, {});
        QJsonObject config = document.value("config").toObject();
        config.insert("bandwidth", 7);
        document.insert("config", config);
        QVERIFY(WriteFile(path, QJsonDocument(document).toJson()));
    } else if (!content.isEmpty()) {
        QVERIFY(WriteFile(path, content));
    }
    StationRecipe recipe = QuickRecipe(bench);
    recipe.upgrade = false;
    recipe.configFile82 = path;
    Station station(bench.settings, {sim->LinkPath()});
    station.SetRecipe(recipe);
    station.Watch();
    QVERIFY(WaitShown(station, 1));
    QCOMPARE(station.Start(), 1);
    QVERIFY(WaitIdle(station));
    const QString said = station.Devices().first()->OutcomeText();
    QVERIFY2(said.startsWith(outcome), qPrintable(said));
    const QStringList wire = sim->Transcript();
    QCOMPARE(Count(wire, QStringLiteral("write-config")), 0);
    QCOMPARE(Count(wire, QStringLiteral("\"cp ")), 0);
    QCOMPARE(sim->StateFile("fs/VX360HD/current11.cfg"), current);
}

// A stop while the configuration write is on the wire: the run ends as
// stopped (not failed), the default is not touched, and nothing more is
// sent or journalled.
void TestStation::stopSendsNothingAfter()
{
    Bench bench;
    auto sim = Device({"--type", "0x82", "--fault", "delay:1500@cmd=0x50"});
    QVERIFY(sim);
    DeviceConfig record =
        Bench::LineRecord(kDeviceType82, sim->StateFile("fs/VX360HD/current11.cfg"));
    bench.json82 = bench.dir.filePath("line.json");
    QVERIFY(
        WriteFile(bench.json82, QJsonDocument(ConfigToJson(kDeviceType82, record, {})).toJson()));
    StationRecipe recipe = QuickRecipe(bench);
    recipe.upgrade = false;
    Station station(bench.settings, {sim->LinkPath()});
    station.SetRecipe(recipe);
    station.Watch();
    QVERIFY(WaitShown(station, 1));
    QCOMPARE(station.Start(), 1);
    QVERIFY(QTest::qWaitFor(
        [&] { return Count(sim->Transcript(), QStringLiteral("write-config")) == 1; }, 20000));
    station.StopAll();
    QVERIFY(WaitIdle(station));
    StationDevice *device = station.Devices().first();
    QCOMPARE(device->CurrentState(), StationDevice::State::Stopped);
    QCOMPARE(device->OutcomeText(), QStringLiteral("stopped while loading"));
    const int journalled = ReadJournal(bench.journal).size();
    const int frames = Requests(*sim);
    QTest::qWait(2500);
    QCOMPARE(Requests(*sim), frames);
    QCOMPARE(Count(sim->Transcript(), QStringLiteral("\"cp ")), 0);
    QVERIFY(sim->StateFile("fs/VX360HD/default11.cfg").isEmpty());
    QCOMPARE(ReadJournal(bench.journal).size(), journalled);
    for (const QJsonObject &entry : ReadJournal(bench.journal))
        QVERIFY2(entry.value("outcome").toString() != kJournalFailed,
                 qPrintable(QJsonDocument(entry).toJson()));
    const QJsonArray rows = QJsonDocument::fromJson(ReadFile(station.ResultsBase() + ".json"))
                                .object()
                                .value("devices")
                                .toArray();
    QCOMPARE(rows.first().toObject().value("outcome").toString(),
             QStringLiteral("stopped while loading"));

    // Started again, the same device runs with a fresh session.
    sim->Control("clear");
    QVERIFY(station.Retry(sim->LinkPath()));
    QVERIFY(WaitIdle(station));
    QCOMPARE(device->OutcomeText(), QStringLiteral("done"));
}

// A device shows up when its port appears and answers, and goes when its
// port goes; a port where nothing answers shows nothing. With "run on
// arrival", a device plugged in once the station was started runs the
// recipe by itself.
void TestStation::tilesFollowPorts()
{
    Bench bench;
    QTemporaryDir spare;
    const QString silentPort = spare.filePath("nothing");
    QVERIFY(WriteFile(silentPort, "")); // a path that exists, with no device behind it
    auto first = Device({"--type", "0x82"});
    QVERIFY(first);
    vxtest::Simulator second;
    const QString secondLink = second.LinkPath(); // not there yet
    Station station(bench.settings, {first->LinkPath(), secondLink, silentPort});
    StationRecipe recipe = QuickRecipe(bench);
    recipe.upgrade = false;
    recipe.makeDefault = false;
    station.SetRecipe(recipe);
    QStringList added;
    QStringList removed;
    connect(&station, &Station::deviceAdded, this,
            [&](StationDevice *device) { added << device->Port(); });
    connect(&station, &Station::deviceRemoved, this,
            [&](StationDevice *device) { removed << device->Port(); });
    station.Watch();
    QVERIFY(WaitShown(station, 1));
    QCOMPARE(added, QStringList{first->LinkPath()});
    QCOMPARE(station.Start(), 1);
    QVERIFY(WaitIdle(station));

    // Without the switch, a new device waits for Start.
    QVERIFY(second.Start({"--type", "0x78", "--restart-ms", "300"}));
    QVERIFY(WaitShown(station, 2));
    QCOMPARE(added.last(), secondLink);
    QTest::qWait(1500);
    QCOMPARE(station.Device(secondLink)->CurrentState(), StationDevice::State::Ready);
    QCOMPARE(Count(second.Transcript(), QStringLiteral("read-config")) +
                 Count(second.Transcript(), QStringLiteral("open-read")),
             0);

    // Unplugged: the tile goes.
    second.Stop();
    QVERIFY(QTest::qWaitFor([&] { return removed.contains(secondLink); }, 10000));
    QCOMPARE(station.Devices().size(), 1);

    // With the switch, plugged in again: it runs at once, on its own.
    station.SetRunOnArrival(true);
    QVERIFY(second.Start({"--type", "0x78", "--restart-ms", "300"}));
    QVERIFY(QTest::qWaitFor(
        [&] {
            StationDevice *device = station.Device(secondLink);
            return device && device->CurrentState() == StationDevice::State::Done;
        },
        30000));
    QVERIFY(!added.contains(silentPort));
    QCOMPARE(station.Results().size(), 2);
}

// A device unplugged in the middle of its run: the run fails at its step
// (never "done"), the tile goes once the run has ended, and the results keep
// its row.
void TestStation::unpluggedMidRun()
{
    Bench bench;
    auto sim = Device({"--type", "0x82", "--fault", "delay:3000@cmd=0x50"});
    QVERIFY(sim);
    DeviceConfig record =
        Bench::LineRecord(kDeviceType82, sim->StateFile("fs/VX360HD/current11.cfg"));
    bench.json82 = bench.dir.filePath("line.json");
    QVERIFY(
        WriteFile(bench.json82, QJsonDocument(ConfigToJson(kDeviceType82, record, {})).toJson()));
    StationRecipe recipe = QuickRecipe(bench);
    recipe.upgrade = false;
    Station station(bench.settings, {sim->LinkPath()});
    station.SetRecipe(recipe);
    QStringList removed;
    connect(&station, &Station::deviceRemoved, this,
            [&](StationDevice *device) { removed << device->Port(); });
    station.Watch();
    QVERIFY(WaitShown(station, 1));
    StationDevice *device = station.Devices().first();
    QString outcome;
    connect(device, &StationDevice::finished, this, [&] { outcome = device->OutcomeText(); });
    QCOMPARE(station.Start(), 1);
    QVERIFY(QTest::qWaitFor(
        [&] { return Count(sim->Transcript(), QStringLiteral("write-config")) == 1; }, 20000));
    sim->Stop();
    QVERIFY(QTest::qWaitFor([&] { return removed.size() == 1; }, 30000));
    QVERIFY2(outcome.startsWith(QStringLiteral("failed while loading: ")), qPrintable(outcome));
    QVERIFY(QTest::qWaitFor([&] { return !station.Saving(); }, 10000));
    const QList<StationResult> results = station.Results();
    QCOMPARE(results.size(), 1);
    QCOMPARE(results.first().outcome, outcome);
    QVERIFY(ReadFile(station.ResultsBase() + ".csv").contains(outcome.toUtf8()));
}

void TestStation::resultsCsv_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "done"
                           << "done";
    QTest::newRow("comma and quote") << "failed while loading: \"x\", y"
                                     << "\"failed while loading: \"\"x\"\", y\"";
    QTest::newRow("formula") << "=HYPERLINK(1)"
                             << "'=HYPERLINK(1)";
    QTest::newRow("line break") << "a\nb"
                                << "\"a\nb\"";
}

// Whatever a device or a file put into a text, it stays one field of the
// CSV and is never taken for a formula.
void TestStation::resultsCsv()
{
    QFETCH(QString, outcome);
    QFETCH(QString, field);
    StationResult row;
    row.port = "/dev/ttyUSB0";
    row.outcome = outcome;
    const QString csv = QString::fromUtf8(StationResultsCsv({row}));
    const QString line = csv.section('\n', 1);
    QVERIFY2(line.startsWith("/dev/ttyUSB0,,,,," + field + ","), qPrintable(line));
}

QTEST_GUILESS_MAIN(TestStation)
#include "tst_station.moc"
