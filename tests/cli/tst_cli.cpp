// The program without a window, run as a user would against vxsim on its
// pseudo-terminal: every command's main path, its refusals and exit codes,
// the JSON form byte for byte, and the journal.

#include "config/ConfigFields.h"
#include "config/ConfigJson.h"
#include "link/DeviceLink.h"
#include "link/Exchange.h"
#include "tests/support/VxsimHarness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/types.h>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run RunProgram(const QStringList &arguments, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(ZEPHALINK_PATH), arguments);
    Run run;
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(3000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

quint8 TypeOf(const QString &family)
{
    return family == QLatin1String("0x82") ? kDeviceType82 : kDeviceType78;
}

QString ConfigStatePath(quint8 type)
{
    return type == kDeviceType82 ? QStringLiteral("fs/VX360HD/current11.cfg")
                                 : QStringLiteral("files/590.bin");
}

// A record whose texts hold the bytes first, first + 1, ... (as many as fit
// under the form's limits, wrapping past 255 to 1) and whose opaque fields
// hold their largest values; the form accepts it unless given a bandwidth or
// a delivery system off their lists.
QByteArray RecordWithBytes(quint8 type, int first, int bandwidth = 2, int deliverySystem = 1)
{
    DeviceConfig r;
    r.frequencyKhz = 522000;
    r.pmtPid = 256;
    r.videoPid = 257;
    r.audioPid = 258;
    r.videoBitrateKbps = 6000;
    r.attenuationDb = 3;
    r.bandwidth = bandwidth;
    r.aspectRatio = 1;
    r.networkId = 7;
    int next = first;
    auto bytes = [&next](int count) {
        QString text;
        for (int i = 0; i < count; ++i) {
            text.append(QChar(char16_t(next)));
            next = next == 255 ? 1 : next + 1;
        }
        return text;
    };
    r.reference = bytes(53);
    r.networkName = bytes(32);
    r.serviceName = bytes(32);
    if (type == kDeviceType82) {
        r.eventName = bytes(40);
        r.eventText = bytes(100);
        r.opaque37 = bytes(255);
        r.logoName = bytes(20);
        r.opaque50 = bytes(7);
        r.opaque51 = QString();
        r.opaque52 = bytes(1);
        r.frequencyKhz = 522001; // kept whole by the full layout
        r.opaque19 = 0xFF;
        r.opaque23 = 0xFFFF;
        r.opaque38 = 0xABCD;
        r.opaque61 = 0x80;
        r.deliverySystem = deliverySystem;
    } else {
        r.opaque19 = 0xFF;
        r.headerByte = 0x5A;
        r.defaultCountry = 2;
        r.lcnFlavour = 1;
    }
    return RecordBytesRaw(type, r);
}

} // namespace

class CommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void readListsEveryField_data();
    void readListsEveryField();
    void noDevice_data();
    void noDevice();
    void usageErrors_data();
    void usageErrors();

    void jsonRoundTripIsByteForByte_data();
    void jsonRoundTripIsByteForByte();
    void binarySaveIsTheRecord_data();
    void binarySaveIsTheRecord();
    void recordTheRulesRefuseGoesThroughJson_data();
    void recordTheRulesRefuseGoesThroughJson();

    void setWritesReadsBackAndJournals_data();
    void setWritesReadsBackAndJournals();
    void setRefusalsWriteNothing_data();
    void setRefusalsWriteNothing();
    void loadRefusalsWriteNothing_data();
    void loadRefusalsWriteNothing();
    void loadOfWhatTheDeviceHoldsWritesNothing();
    void readBackThatDiffersIsListed();
    void makeDefault_data();
    void makeDefault();
    void refusedStepOfMakingTheDefault_data();
    void refusedStepOfMakingTheDefault();
    void refusedWriteIsTriedAgainWithinTheCommand_data();
    void refusedWriteIsTriedAgainWithinTheCommand();
    void unreadableConfigurationIsRepairedByLoad_data();
    void unreadableConfigurationIsRepairedByLoad();
    void stopDuringWrite_data();
    void stopDuringWrite();
    void diff_data();
    void diff();

    void iqTable_data();
    void iqTable();
    void upgrade_data();
    void upgrade();
    void stopSignalEndsAtOnce();
    void journalTable();
    void journalThatCannotBeWritten();
    void helpDocumentsEveryCommand();
    void allRunsOnEveryDevice();

private:
    // record: what the device's configuration file holds (empty: the
    // simulator's own; null bytes: left as it is made); emptyFile: an empty
    // one.
    bool StartDevice(const QString &family, const QByteArray &record = {},
                     const QStringList &options = {}, bool emptyFile = false);
    // The requests the device received, as the transcript sums them up.
    QStringList Requests() const;
    // Applies a simulator fault from now on.
    void Fault(const QString &fault)
    {
        m_sim->Control(fault.toLatin1());
        QTest::qWait(200); // the simulator reads its controls between frames
    }
    Run Cli(const QStringList &arguments)
    {
        return RunProgram(QStringList{QStringLiteral("--port"), m_sim->LinkPath()} + arguments,
                          m_folder->path());
    }
    QString Path(const QString &name) const { return m_folder->filePath(name); }
    QList<QJsonObject> JournalLines() const;
    int Writes() const;

    std::unique_ptr<vxtest::Simulator> m_sim;
    std::unique_ptr<QTemporaryDir> m_folder;
    quint8 m_type = 0;
};

void CommandsTest::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

void CommandsTest::cleanup()
{
    m_sim.reset();
    m_folder.reset();
}

bool CommandsTest::StartDevice(const QString &family, const QByteArray &record,
                               const QStringList &options, bool emptyFile)
{
    m_type = TypeOf(family);
    m_sim = std::make_unique<vxtest::Simulator>();
    if (!record.isEmpty() || emptyFile) {
        const QString path = m_sim->StateDir() + QLatin1Char('/') + ConfigStatePath(m_type);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(record) != record.size())
            return false;
    }
    return m_sim->Start(QStringList{QStringLiteral("--type"), family} + options);
}

QStringList CommandsTest::Requests() const
{
    QStringList requests;
    for (const QString &line : m_sim->Transcript()) {
        if (line.startsWith(u'>'))
            requests << line.section(QStringLiteral(" | "), 1);
    }
    return requests;
}

QList<QJsonObject> CommandsTest::JournalLines() const
{
    QList<QJsonObject> lines;
    QFile file(Path(QStringLiteral("journal.jsonl")));
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

// Requests that change what the device keeps.
int CommandsTest::Writes() const
{
    int writes = 0;
    static const QStringList kWrites{"write-config", "open-write", "0x80 \"",
                                     "create",       "restart",    "apply"};
    for (const QString &line : m_sim->Transcript()) {
        if (!line.contains(QLatin1String(" > ")) && !line.startsWith(QLatin1String(">")))
            continue;
        for (const QString &write : kWrites)
            writes += line.contains(write) ? 1 : 0;
    }
    return writes;
}

void CommandsTest::readListsEveryField_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("json");
    for (const char *family : {"0x82", "0x78"}) {
        QTest::addRow("%s listing", family) << QString::fromLatin1(family) << false;
        QTest::addRow("%s json", family) << QString::fromLatin1(family) << true;
    }
}

void CommandsTest::readListsEveryField()
{
    QFETCH(QString, family);
    QFETCH(bool, json);
    QVERIFY(StartDevice(family));
    QStringList arguments{QStringLiteral("--read")};
    if (json)
        arguments << QStringLiteral("--json");
    const Run run = Cli(arguments);
    QCOMPARE(run.exitCode, 0);
    const std::vector<ConfigField> &fields = ConfigFieldsOf(m_type);
    if (json) {
        const QJsonObject document = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(document.value("format").toInt(), 1);
        QCOMPARE(document.value("family").toString(), family);
        QCOMPARE(document.value("device").toObject().value("software").toString(), "2.3");
        const QJsonObject config = document.value("config").toObject();
        QCOMPARE(config.size(), qsizetype(fields.size()));
        QCOMPARE(config.value("frequencyKhz").toInt(), 474000);
        QCOMPARE(config.value("serviceName").toString(), "ZEPHALINK");
    } else {
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), qsizetype(fields.size()));
        for (size_t i = 0; i < fields.size(); ++i)
            QVERIFY2(lines.at(qsizetype(i)).startsWith(fields[i].Name() + "  "),
                     qPrintable(lines.at(qsizetype(i))));
        QVERIFY(run.out.contains(QRegularExpression("frequencyKhz +474000\n")));
        QVERIFY(run.out.contains(QRegularExpression("serviceName +\"ZEPHALINK\"\n")));
    }
    QCOMPARE(Writes(), 0);
    QVERIFY(!QFile::exists(Path("journal.jsonl")));
}

void CommandsTest::noDevice_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("read") << "--read" << 1;
    QTest::newRow("set") << "--set=frequencyKhz=522000" << 1;
    QTest::newRow("diff") << "--diff=x.json" << 2;
}

void CommandsTest::noDevice()
{
    QFETCH(QString, command);
    QFETCH(int, exitCode);
    const Run run =
        RunProgram({"--port", m_folder->filePath("no-such-port"), command}, m_folder->path());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains("no device found"), qPrintable(run.err));
}

void CommandsTest::usageErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("two commands") << QStringList{"--read", "--journal"} << "One command at a time";
    QTest::newRow("json with load") << QStringList{"--load", "x.json", "--json"} << "--json goes";
    QTest::newRow("make-default alone") << QStringList{"--make-default"} << "Which command?";
    QTest::newRow("make-default with read")
        << QStringList{"--read", "--make-default"} << "--make-default goes";
    QTest::newRow("force with read") << QStringList{"--read", "--force"} << "--force goes";
    QTest::newRow("set without =") << QStringList{"--set", "frequencyKhz"} << "NAME=VALUE";
    QTest::newRow("set =value") << QStringList{"--set", "=5"} << "NAME=VALUE";
    QTest::newRow("all without port") << QStringList{"--read", "--all"} << "--all runs";
    QTest::newRow("load twice") << QStringList{"--load", "a", "--load", "b"} << "one file name";
    QTest::newRow("missing value") << QStringList{"--save"} << "Missing value";
}

void CommandsTest::usageErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    const Run run = RunProgram(arguments, m_folder->path());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void CommandsTest::jsonRoundTripIsByteForByte_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("first");
    // A 0x82 record holds every byte value at once; a 0x78 record's texts
    // hold 117 bytes, so three records cover them.
    QTest::newRow("0x82 bytes 1-255") << "0x82" << 1;
    QTest::newRow("0x78 bytes 1-117") << "0x78" << 1;
    QTest::newRow("0x78 bytes 118-234") << "0x78" << 118;
    QTest::newRow("0x78 bytes 235-255, 1-96") << "0x78" << 235;
}

void CommandsTest::jsonRoundTripIsByteForByte()
{
    QFETCH(QString, family);
    QFETCH(int, first);
    const QByteArray record = RecordWithBytes(TypeOf(family), first);
    if (family == "0x82") {
        for (int b = 1; b < 256; ++b)
            QVERIFY2(record.contains(char(b)), qPrintable(QString::number(b)));
    }
    QVERIFY(StartDevice(family, record));
    const Run saved = Cli({"--save", "x.json"});
    QCOMPARE(saved.exitCode, 0);
    m_sim.reset();

    // Another device, its own default configuration: loading the file makes
    // it hold the first device's record, byte for byte.
    QVERIFY(StartDevice(family));
    const Run loaded = Cli({"--load", "x.json"});
    QVERIFY2(loaded.exitCode == 0, qPrintable(loaded.err + loaded.out));
    QCOMPARE(m_sim->StateFile(ConfigStatePath(m_type)).toHex(' '), record.toHex(' '));
}

void CommandsTest::binarySaveIsTheRecord_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("name");
    QTest::newRow("0x82") << "0x82"
                          << "x.VX360SD";
    QTest::newRow("0x78") << "0x78"
                          << "x.VXC";
}

void CommandsTest::binarySaveIsTheRecord()
{
    QFETCH(QString, family);
    QFETCH(QString, name);
    const QByteArray record = RecordWithBytes(TypeOf(family), 1);
    QVERIFY(StartDevice(family, record));
    const Run saved = Cli({"--save", "x"});
    QCOMPARE(saved.exitCode, 0);
    QFile file(Path(name));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().toHex(' '), record.toHex(' '));

    // A folder that cannot be written to.
    const Run refused = Cli({"--save", Path("no/such/folder/x.json")});
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains("Config. write Error"), qPrintable(refused.err));
}

void CommandsTest::recordTheRulesRefuseGoesThroughJson_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("refusal");
    DeviceConfig r;
    QVERIFY(ParseRecordRaw(kDeviceType82, RecordWithBytes(kDeviceType82, 1), r));
    r.reference = QString(54, 'r');
    QTest::newRow("0x82 a 54-character reference")
        << "0x82" << RecordBytesRaw(kDeviceType82, r)
        << "Config. file refused: reference: Enter no more than 53 characters.";
    // The bytes of a file the window's LOAD takes, as long as the shortest
    // reply the device's read takes.
    QByteArray compact = QByteArray::fromHex("50465a4a0000000023010c6268746e6573");
    compact.append(QByteArray(kShortestCompactRecord - compact.size(), '\0'));
    QTest::newRow("0x78 without its tail at 29541 MHz")
        << "0x78" << compact
        << "Config. file refused: frequencyKhz: Enter an integer between 47000 and 862000.";
}

void CommandsTest::recordTheRulesRefuseGoesThroughJson()
{
    QFETCH(QString, family);
    QFETCH(QByteArray, record);
    QFETCH(QString, refusal);
    QVERIFY(StartDevice(family, record));
    QCOMPARE(Cli({"--save", "x.json"}).exitCode, 0);
    const Run diff = Cli({"--diff", "x.json"});
    QVERIFY2(diff.exitCode == 0, qPrintable(diff.err + diff.out));
    QVERIFY(diff.out.isEmpty());
    // Loading it applies the form's rules.
    const Run load = Cli({"--load", "x.json"});
    QCOMPARE(load.exitCode, 2);
    QVERIFY2(load.err.contains(refusal), qPrintable(load.err));
    QCOMPARE(Writes(), 0);
}

void CommandsTest::setWritesReadsBackAndJournals_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("0x82") << "0x82";
    QTest::newRow("0x78") << "0x78";
}

void CommandsTest::setWritesReadsBackAndJournals()
{
    QFETCH(QString, family);
    QVERIFY(StartDevice(family));
    const Run run = Cli({"--set", "frequencyKhz=522000", "--set", "serviceName=NEWS 24"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    DeviceConfig kept;
    QVERIFY(ParseRecordRaw(m_type, m_sim->StateFile(ConfigStatePath(m_type)), kept));
    QCOMPARE(kept.frequencyKhz, 522000);
    QCOMPARE(kept.serviceName, "NEWS 24");
    QCOMPARE(kept.networkName, "ZEPHALINK NET");

    const QList<QJsonObject> journal = JournalLines();
    QCOMPARE(journal.size(), 1);
    const QJsonObject entry = journal.first();
    QCOMPARE(entry.value("action").toString(), "configuration write");
    QCOMPARE(entry.value("outcome").toString(), "taken");
    QCOMPARE(entry.value("frontEnd").toString(), "command line");
    QCOMPARE(entry.value("family").toString(), family);
    QCOMPARE(entry.value("software").toString(), "2.3");
    QVERIFY(!entry.value("time").toString().isEmpty());
    const QJsonObject fields = entry.value("fields").toObject();
    QCOMPARE(fields.size(), 2);
    QCOMPARE(fields.value("frequencyKhz").toArray(), (QJsonArray{474000, 522000}));
    QCOMPARE(fields.value("serviceName").toArray(), (QJsonArray{"ZEPHALINK", "NEWS 24"}));
}

void CommandsTest::setRefusalsWriteNothing_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("assignment");
    QTest::addColumn<QString>("message");
    for (const char *family : {"0x82", "0x78"}) {
        const QString f = QString::fromLatin1(family);
        QTest::addRow("%s frequency", family)
            << f << "frequencyKhz=474"
            << "frequencyKhz: Enter an integer between 47000 and 862000.";
        // The form's range, not what the field's bytes could hold.
        QTest::addRow("%s negative frequency", family)
            << f << "frequencyKhz=-1"
            << "frequencyKhz: Enter an integer between 47000 and 862000.";
        QTest::addRow("%s not a number", family) << f << "frequencyKhz=fast"
                                                 << "frequencyKhz: Enter an integer.";
        QTest::addRow("%s bandwidth off the list", family)
            << f << "bandwidth=3"
            << "bandwidth: Enter an integer between 0 and 2.";
        QTest::addRow("%s pid", family) << f << "pmtPid=31"
                                        << "pmtPid: Enter an integer between 32 and 8190.";
        QTest::addRow("%s video pid the form would replace", family)
            << f << "videoPid=0"
            << "videoPid: Enter an integer between 32 and 8190.";
        QTest::addRow("%s same pids", family)
            << f << "videoPid=256"
            << "videoPid: The PMT, video and audio PIDs must differ.";
        QTest::addRow("%s bitrate", family)
            << f << "videoBitrateKbps=2999"
            << "videoBitrateKbps: Enter an integer between 3000 and 12000.";
        QTest::addRow("%s service name", family)
            << f << "serviceName=" + QString(33, 'x')
            << "serviceName: Enter no more than 32 characters.";
        QTest::addRow("%s reference", family) << f << "reference=" + QString(54, 'r')
                                              << "reference: Enter no more than 53 characters.";
        QTest::addRow("%s character", family)
            << f << QString::fromUtf8("serviceName=\u20ac") << "cannot store";
        QTest::addRow("%s unknown", family) << f << "colour=1"
                                            << "no such field";
    }
    QTest::newRow("0x78 has no event text") << "0x78"
                                            << "eventText=x"
                                            << "no such field";
    QTest::newRow("0x78 network version") << "0x78"
                                          << "networkVersion=32"
                                          << "networkVersion: Enter an integer between 0 and 31.";
    QTest::newRow("0x78 numbering kind off its list")
        << "0x78"
        << "lcnFlavour=2"
        << "lcnFlavour: Enter an integer between 0 and 1.";
    QTest::newRow("0x82 delivery system off its list")
        << "0x82"
        << "deliverySystem=9"
        << "deliverySystem: Enter an integer between 1 and 2.";
}

void CommandsTest::setRefusalsWriteNothing()
{
    QFETCH(QString, family);
    QFETCH(QString, assignment);
    QFETCH(QString, message);
    QVERIFY(StartDevice(family));
    const QByteArray before = m_sim->StateFile(ConfigStatePath(m_type));
    const Run run = Cli({"--set", "frequencyKhz=522000", "--set", assignment});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(Writes(), 0);
    QCOMPARE(m_sim->StateFile(ConfigStatePath(m_type)), before);
    QVERIFY(!QFile::exists(Path("journal.jsonl")));
}

void CommandsTest::loadRefusalsWriteNothing_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("change"); // "field=json value", or a whole file
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown name") << "0x82"
                                  << "colour=1"
                                  << "colour: no such field";
    QTest::newRow("0x82 field in a 0x78 file") << "0x78"
                                               << "eventText=\"x\""
                                               << "eventText";
    QTest::newRow("text for a number") << "0x82"
                                       << "pmtPid=\"256\""
                                       << "pmtPid: an integer";
    QTest::newRow("fraction") << "0x82"
                              << "pmtPid=256.5"
                              << "pmtPid: an integer";
    QTest::newRow("beyond any integer") << "0x82"
                                        << "pmtPid=1e300"
                                        << "pmtPid: an integer";
    QTest::newRow("number for a text") << "0x78"
                                       << "serviceName=5"
                                       << "serviceName: a text";
    QTest::newRow("beyond the field") << "0x82"
                                      << "opaque19=256"
                                      << "opaque19: Enter an integer "
                                         "between 0 and 255.";
    QTest::newRow("negative") << "0x78"
                              << "contrast=-1"
                              << "contrast: Enter an integer";
    QTest::newRow("text too long") << "0x82"
                                   << "networkName=\"" + QString(33, 'n') + "\""
                                   << "networkName: Enter no more";
    QTest::newRow("zero byte in a text") << "0x82"
                                         << "logoName=\"a\\u0000b\""
                                         << "logoName";
    QTest::newRow("form check") << "0x78"
                                << "frequencyKhz=40000"
                                << "Config. file refused: frequencyKhz: Enter an integer between "
                                   "47000 and 862000.";
    // Read as the layout holds them; the load check refuses them, naming
    // the field, as the window's LOAD does.
    QTest::newRow("bandwidth off its list")
        << "0x78"
        << "bandwidth=7"
        << "Config. file refused: bandwidth: Enter an integer between 0 and 2.";
    QTest::newRow("delivery system off its list")
        << "0x82"
        << "deliverySystem=9"
        << "Config. file refused: deliverySystem: Enter an integer between 1 and 2.";
    QTest::newRow("a 54-character reference")
        << "0x82"
        << "reference=\"" + QString(54, 'r') + "\""
        << "Config. file refused: reference: Enter no more than 53 characters.";
    QTest::newRow("equal pids") << "0x82"
                                << "audioPid=256"
                                << "Config. file refused: audioPid: The PMT, video and audio PIDs "
                                   "must differ.";
    QTest::newRow("negative frequency") << "0x82"
                                        << "frequencyKhz=-1"
                                        << "frequencyKhz: Enter an integer between 47000 and "
                                           "862000.";
    QTest::newRow("binary bandwidth off its list")
        << "0x78"
        << "%" + QString::fromLatin1(RecordWithBytes(kDeviceType78, 1, 7).toHex())
        << "Config. file refused: bandwidth: Enter an integer between 0 and 2.";
    QTest::newRow("binary delivery system off its list")
        << "0x82"
        << "%" + QString::fromLatin1(RecordWithBytes(kDeviceType82, 1, 2, 9).toHex())
        << "Config. file refused: deliverySystem: Enter an integer between 1 and 2.";
    QTest::newRow("missing field") << "0x82"
                                   << "-saturation"
                                   << "saturation: missing";
    QTest::newRow("other family") << "0x82"
                                  << "@{\"format\":1,\"family\":\"0x78\",\"config\":{}}"
                                  << "family";
    QTest::newRow("other format") << "0x82"
                                  << "@{\"format\":2,\"family\":\"0x82\",\"config\":{}}"
                                  << "format";
    QTest::newRow("not json") << "0x82"
                              << "@{\"format\":"
                              << "not JSON";
    QTest::newRow("binary too short") << "0x82"
                                      << "%0102"
                                      << "too short";
    QTest::newRow("binary without mark") << "0x78"
                                         << "%00112233445566778899"
                                         << "0x78 record";
    QTest::newRow("missing file") << "0x82"
                                  << "!"
                                  << "cannot";
}

void CommandsTest::loadRefusalsWriteNothing()
{
    QFETCH(QString, family);
    QFETCH(QString, change);
    QFETCH(QString, message);
    QVERIFY(StartDevice(family));
    QCOMPARE(Cli({"--save", "x.json"}).exitCode, 0);
    QString file = "x.json";
    if (change.startsWith('@') || change.startsWith('%')) {
        file = change.startsWith('@') ? "y.json" : "y.bin";
        QFile y(Path(file));
        QVERIFY(y.open(QIODevice::WriteOnly));
        y.write(change.startsWith('@') ? change.mid(1).toUtf8()
                                       : QByteArray::fromHex(change.mid(1).toLatin1()));
    } else if (change == "!") {
        file = "nothing.json";
    } else {
        QFile x(Path(file));
        QVERIFY(x.open(QIODevice::ReadOnly));
        QByteArray text = x.readAll();
        x.close();
        QJsonObject document = QJsonDocument::fromJson(text).object();
        QJsonObject config = document.value("config").toObject();
        if (change.startsWith('-')) {
            config.remove(change.mid(1));
            document.insert("config", config);
            text = QJsonDocument(document).toJson();
        } else {
            // Spliced in as text: values JSON itself would not make.
            const qsizetype equals = change.indexOf('=');
            config.insert(change.left(equals), 0);
            document.insert("config", config);
            text = QJsonDocument(document).toJson(QJsonDocument::Compact);
            const QByteArray key = "\"" + change.left(equals).toUtf8() + "\":0";
            QVERIFY(text.contains(key));
            text.replace(key, "\"" + change.left(equals).toUtf8() +
                                  "\":" + change.mid(equals + 1).toUtf8());
        }
        QVERIFY(x.open(QIODevice::WriteOnly | QIODevice::Truncate));
        x.write(text);
    }
    const QByteArray before = m_sim->StateFile(ConfigStatePath(m_type));
    const Run run = Cli({"--load", file, "--make-default"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(Writes(), 0);
    QCOMPARE(m_sim->StateFile(ConfigStatePath(m_type)), before);
}

void CommandsTest::loadOfWhatTheDeviceHoldsWritesNothing()
{
    QVERIFY(StartDevice("0x78"));
    QCOMPARE(Cli({"--save", "x.json"}).exitCode, 0);
    const Run run = Cli({"--load", "x.json"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.contains("Nothing to change"));
    QCOMPARE(Writes(), 0);
    QVERIFY(!QFile::exists(Path("journal.jsonl")));
}

void CommandsTest::readBackThatDiffersIsListed()
{
    // A 0x78 device keeps frequencies in steps of 125 kHz.
    QVERIFY(StartDevice("0x78"));
    const Run run = Cli({"--set", "frequencyKhz=522001", "--make-default"});
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out.trimmed(), QString::fromUtf8("frequencyKhz: 522001 \u2192 522000"));
    // The default is made of what the device holds, as the window makes it,
    // and the command says so.
    QVERIFY2(run.err.contains("Made the default of what the device holds."), qPrintable(run.err));
    QCOMPARE(m_sim->StateFile("files/595.bin"), m_sim->StateFile("files/590.bin"));
    DeviceConfig kept;
    QVERIFY(ParseRecordRaw(m_type, m_sim->StateFile("files/595.bin"), kept));
    QCOMPARE(kept.frequencyKhz, 522000);
    const QList<QJsonObject> journal = JournalLines();
    QCOMPARE(journal.size(), 3);
    QCOMPARE(journal.at(0).value("outcome").toString(), "taken");
    QCOMPARE(journal.at(1).value("action").toString(), "make-default");
    QCOMPARE(journal.at(1).value("outcome").toString(), "taken");
    QCOMPARE(journal.at(2).value("outcome").toString(), "read-back differs");
    QCOMPARE(journal.at(2).value("fields").toObject().value("frequencyKhz").toArray(),
             (QJsonArray{522001, 522000}));
}

void CommandsTest::makeDefault_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QByteArray>("record"); // the device's, empty for its own
    QTest::newRow("0x82 with its logo") << "0x82" << QByteArray();
    QTest::newRow("0x78") << "0x78" << QByteArray();
    // The default is the record the device holds, its texts byte for byte.
    QTest::newRow("0x78 texts of every byte") << "0x78" << RecordWithBytes(kDeviceType78, 1);
}

void CommandsTest::makeDefault()
{
    QFETCH(QString, family);
    QFETCH(QByteArray, record);
    QVERIFY(StartDevice(family, record));
    const QByteArray logo("LOGO-BYTES\x00\x01\x02", 13);
    QVERIFY(QDir(m_folder->path()).mkpath("logos"));
    QFile logoFile(Path("logos/logo.dg1"));
    QVERIFY(logoFile.open(QIODevice::WriteOnly));
    logoFile.write(logo);
    logoFile.close();

    const Run run = Cli({"--set", "serviceId=77", "--make-default"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QStringList actions;
    for (const QJsonObject &entry : JournalLines()) {
        actions << entry.value("action").toString();
        QCOMPARE(entry.value("outcome").toString(), "taken");
    }
    if (family == "0x82") {
        QCOMPARE(m_sim->StateFile("fs/mnt/logo.dg1"), logo);
        QCOMPARE(m_sim->StateFile("fs/VX360HD/default11.cfg"),
                 m_sim->StateFile("fs/VX360HD/current11.cfg"));
        QCOMPARE(actions,
                 (QStringList{"configuration write", "file upload", "make-default and restart"}));
        const QJsonObject upload = JournalLines().at(1);
        QCOMPARE(upload.value("file").toString(), "logo.dg1");
        QCOMPARE(upload.value("md5").toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(logo, QCryptographicHash::Md5).toHex().toUpper()));
    } else {
        QCOMPARE(m_sim->StateFile("files/595.bin"), m_sim->StateFile("files/590.bin"));
        QCOMPARE(actions, (QStringList{"configuration write", "make-default"}));
    }
    DeviceConfig kept;
    QVERIFY(ParseRecordRaw(m_type, m_sim->StateFile(ConfigStatePath(m_type)), kept));
    QCOMPARE(kept.serviceId, 77);
}

void CommandsTest::refusedStepOfMakingTheDefault_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // "cp" has made the configuration the default before the logo goes: the
    // command says what was not done, and the card is let go each time.
    QTest::newRow("0x82 logo always refused")
        << "refuse@cmd=0xA0" << 1
        << "Made the default, but the logo was not sent and the device was not restarted: the "
           "upload of /mnt/logo.dg1 was refused";
    QTest::newRow("0x82 logo refused once")
        << "refuse@cmd=0xA0,times=1" << 0 << "Configuration written and made the default";
}

void CommandsTest::refusedStepOfMakingTheDefault()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QVERIFY(QDir(m_folder->path()).mkpath("logos"));
    QFile logoFile(Path("logos/logo.dg1"));
    QVERIFY(logoFile.open(QIODevice::WriteOnly));
    logoFile.write(QByteArray(900, 'L'));
    logoFile.close();
    QVERIFY(StartDevice("0x82", {}, {"--restart-ms", "0"}));
    QDir().mkpath(m_sim->StateDir() + "/fs/mnt");
    QFile deviceLogo(m_sim->StateDir() + "/fs/mnt/logo.dg1");
    QVERIFY(deviceLogo.open(QIODevice::WriteOnly));
    deviceLogo.write("OLD LOGO");
    deviceLogo.close();
    Fault(fault);

    const Run run = Cli({"--set", "logoName=logo.dg1", "--set", "serviceId=5", "--make-default"});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QCOMPARE(m_sim->StateFile("fs/VX360HD/default11.cfg"),
             m_sim->StateFile("fs/VX360HD/current11.cfg"));
    const QStringList requests = Requests();
    // After every refused logo, the card is let go and nothing else follows.
    int refused = 0;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        if (requests.at(i) != "0xA0 create /mnt/logo.dg1" || (exitCode == 0 && refused == 1))
            continue;
        ++refused;
        QVERIFY(i + 1 < requests.size());
        QCOMPARE(requests.at(i + 1), "0x80 \"umount /mnt\"");
    }
    if (exitCode == 0) {
        QCOMPARE(refused, 1);
        QCOMPARE(run.out.trimmed(), "Taken and made the default; the device restarts.");
        QCOMPARE(m_sim->StateFile("fs/mnt/logo.dg1"), QByteArray(900, 'L'));
        QCOMPARE(requests.count("0x20 restart"), 1);
        return;
    }
    QCOMPARE(refused, 1 + kMaxRefusedWriteRetries);
    QVERIFY2(run.out.isEmpty(), qPrintable(run.out));
    QCOMPARE(m_sim->StateFile("fs/mnt/logo.dg1"), QByteArray("OLD LOGO"));
    for (const QString &request : requests)
        QVERIFY2(request != "0x80 \"sync\"" && request != "0x20 restart", qPrintable(request));
    DeviceConfig kept;
    QVERIFY(ParseRecordRaw(m_type, m_sim->StateFile("fs/VX360HD/default11.cfg"), kept));
    QCOMPARE(kept.serviceId, 5);
}

void CommandsTest::refusedWriteIsTriedAgainWithinTheCommand_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("request"); // the one refused
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("0x78 write refused once")
        << "0x78"
        << "refuse@cmd=0xC0/04,times=1"
        << "0xC0 write" << 0
        << "Configuration not on the device: the write of file 590 was refused";
    QTest::newRow("0x82 write refused once")
        << "0x82"
        << "refuse@cmd=0x50,times=1"
        << "0x50 write-config" << 0
        << "Configuration not on the device: the configuration write was refused";
    QTest::newRow("0x82 write always refused")
        << "0x82"
        << "refuse@cmd=0x50"
        << "0x50 write-config" << 1
        << "Configuration not on the device: the configuration write was refused";
    QTest::newRow("0x78 apply always refused")
        << "0x78"
        << "refuse@cmd=0xB0"
        << "0xB0 apply" << 1
        << "Configuration not on the device: the apply of file 590 was refused";
}

void CommandsTest::refusedWriteIsTriedAgainWithinTheCommand()
{
    QFETCH(QString, family);
    QFETCH(QString, fault);
    QFETCH(QString, request);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QVERIFY(StartDevice(family));
    const QByteArray before = m_sim->StateFile(ConfigStatePath(m_type));
    Fault(fault);

    const Run run = Cli({"--set", "frequencyKhz=522000"});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QVERIFY(!run.err.contains("Stopped"));
    int attempts = 0;
    for (const QString &line : Requests())
        attempts += line.startsWith(request) ? 1 : 0;
    // The device's file is whole: as it was, or as written.
    const QByteArray now = m_sim->StateFile(ConfigStatePath(m_type));
    DeviceConfig kept;
    QVERIFY(ParseRecordRaw(m_type, now, kept));
    if (exitCode == 0) {
        QCOMPARE(attempts, 2);
        QCOMPARE(run.out.trimmed(), "Taken.");
        QVERIFY2(run.err.contains("Configuration written to the device"), qPrintable(run.err));
        QCOMPARE(kept.frequencyKhz, 522000);
        const QList<QJsonObject> journal = JournalLines();
        QVERIFY(!journal.isEmpty());
        QCOMPARE(journal.last().value("outcome").toString(), "taken");
        return;
    }
    // Tried again a second later, as many times as the window would.
    QCOMPARE(attempts, 1 + kMaxRefusedWriteRetries);
    QVERIFY(run.out.isEmpty());
    QVERIFY(now == before || kept.frequencyKhz == 522000);
    for (const QJsonObject &entry : JournalLines())
        QCOMPARE(entry.value("outcome").toString(), "failed");
}

void CommandsTest::unreadableConfigurationIsRepairedByLoad_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<bool>("json"); // the file loaded: JSON, or binary
    QTest::addColumn<QString>("said");
    const QString tooShort = "Configuration read error: the reply is too short for a record";
    // What a write the device refused for good leaves: file 590 emptied by
    // its open.
    QTest::newRow("0x78 emptied by a refused write, JSON") << "0x78"
                                                           << "refused write" << true << tooShort;
    QTest::newRow("0x78 empty, binary") << "0x78"
                                        << "empty" << false << tooShort;
    QTest::newRow("0x78 without its mark, JSON")
        << "0x78"
        << "no mark" << true << "Configuration Error: the device's record has no mark";
    QTest::newRow("0x82 too short, JSON") << "0x82"
                                          << "short" << true << tooShort;
    QTest::newRow("0x82 read refused, binary")
        << "0x82"
        << "refuse@cmd=0x70" << false << "Configuration read error: the read was refused";
}

void CommandsTest::unreadableConfigurationIsRepairedByLoad()
{
    QFETCH(QString, family);
    QFETCH(QString, damage);
    QFETCH(bool, json);
    QFETCH(QString, said);
    const quint8 type = TypeOf(family);
    QByteArray state;
    if (damage == "no mark")
        state = QByteArray(200, '\x11');
    else if (damage == "short")
        state = QByteArray(5, '\x11');
    QVERIFY(StartDevice(family, state, {}, damage == "empty"));
    if (damage == "refused write") {
        Fault("refuse@cmd=0xC0/04,times=" + QString::number(1 + kMaxRefusedWriteRetries));
        QCOMPARE(Cli({"--set", "frequencyKhz=522000"}).exitCode, 1);
        QCOMPARE(m_sim->StateFile(ConfigStatePath(type)), QByteArray());
    }
    const bool refusing = damage.startsWith("refuse@");

    // The file: a record with texts of every byte.
    const QByteArray record = RecordWithBytes(type, 1);
    DeviceConfig fields;
    QVERIFY(ParseRecordRaw(type, record, fields));
    const QString file = Path(json ? "good.json" : "good.bin");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(json ? QJsonDocument(ConfigToJson(type, fields, {"elsewhere", 23, 1})).toJson()
                   : record);
    out.close();

    // What cannot be read is not edited nor compared; each says how to
    // repair it.
    if (refusing)
        Fault(damage + ",times=3");
    const QByteArray before = m_sim->StateFile(ConfigStatePath(type));
    Run run = Cli({"--read"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(said) && run.err.contains("--load FILE"), qPrintable(run.err));
    run = Cli({"--set", "serviceId=5"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(said) && run.err.contains("--load FILE"), qPrintable(run.err));
    run = Cli({"--diff", file});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("--load FILE"), qPrintable(run.err));
    QCOMPARE(m_sim->StateFile(ConfigStatePath(type)), before);

    // The load writes the whole record and reads it back.
    if (refusing)
        Fault(damage + ",times=1");
    run = Cli({"--load", file});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    QCOMPARE(run.out.trimmed(), "Taken.");
    QCOMPARE(m_sim->StateFile(ConfigStatePath(type)).toHex(' '), record.toHex(' '));
    const QList<QJsonObject> journal = JournalLines();
    QVERIFY(!journal.isEmpty());
    QCOMPARE(journal.last().value("action").toString(), "configuration write");
    QCOMPARE(journal.last().value("outcome").toString(), "taken");
    run = Cli({"--read", "--json"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(Cli({"--diff", file}).exitCode, 0);
}

void CommandsTest::stopDuringWrite_data()
{
    QTest::addColumn<int>("devices");
    QTest::addColumn<int>("signal");
    QTest::newRow("one device, SIGTERM") << 1 << int(SIGTERM);
    QTest::newRow("--all on three devices, SIGINT") << 3 << int(SIGINT);
}

void CommandsTest::stopDuringWrite()
{
    QFETCH(int, devices);
    QFETCH(int, signal);
    // The device answers the write late (within the time it is given): the
    // stop comes while the program waits for that answer.
    std::vector<std::unique_ptr<vxtest::Simulator>> sims;
    QStringList arguments;
    for (int i = 0; i < devices; ++i) {
        sims.push_back(std::make_unique<vxtest::Simulator>());
        QVERIFY(sims.back()->Start({"--type", "0x78", "--fault", "delay:4000@cmd=0xC0/04"}));
        arguments << "--port" << sims.back()->LinkPath();
    }
    if (devices > 1)
        arguments << "--all";
    QProcess process;
    process.setWorkingDirectory(m_folder->path());
    process.start(QStringLiteral(ZEPHALINK_PATH), arguments + QStringList{"--set", "serviceId=5"});
    QVERIFY(process.waitForStarted(10000));
    const auto writing = [&sims] {
        for (const auto &sim : sims) {
            if (sim->Transcript().filter("0xC0 write").isEmpty())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(writing(), 20000);
    QTest::qWait(200);
    ::kill(static_cast<pid_t>(process.processId()), signal);
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    // A stop, said as a stop: no refusal, nothing tried again.
    QCOMPARE(err.count("Stopped."), devices);
    QVERIFY2(!err.contains("refused", Qt::CaseInsensitive), qPrintable(err));
    QVERIFY2(!out.contains("Taken"), qPrintable(out));
    for (const auto &sim : sims) {
        QCOMPARE(sim->Transcript().filter("0xC0 write").size(), 1);
        QVERIFY(sim->Transcript().filter("0xB0 apply").isEmpty());
        if (devices > 1)
            QVERIFY2(out.contains(sim->LinkPath() + ": exit 1"), qPrintable(out));
    }
    // One entry per device, the write as stopped.
    const QList<QJsonObject> entries = JournalLines();
    QCOMPARE(entries.size(), devices);
    for (const QJsonObject &entry : entries) {
        QCOMPARE(entry.value("action").toString(), "configuration write");
        QCOMPARE(entry.value("outcome").toString(), "stopped");
    }
}

void CommandsTest::diff_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("file");
    QTest::newRow("0x82 json") << "0x82"
                               << "x.json";
    QTest::newRow("0x78 binary") << "0x78"
                                 << "x.VXC";
}

void CommandsTest::diff()
{
    QFETCH(QString, family);
    QFETCH(QString, file);
    QVERIFY(StartDevice(family));
    QCOMPARE(Cli({"--save", file}).exitCode, 0);
    Run run = Cli({"--diff", file});
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.isEmpty());
    QCOMPARE(Cli({"--set", "frequencyKhz=522000", "--set", "networkName=OTHER"}).exitCode, 0);
    run = Cli({"--diff", file});
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.contains(QString::fromUtf8("frequencyKhz: 522000 \u2192 474000")));
    QVERIFY(lines.contains(QString::fromUtf8("networkName: \"OTHER\" \u2192 \"ZEPHALINK NET\"")));
    QCOMPARE(Cli({"--diff", "nothing.json"}).exitCode, 2);
}

void CommandsTest::iqTable_data()
{
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<bool>("manufacturer");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("manufacturer, hardware 3") << "3" << true << 0;
    QTest::newRow("hardware 1") << "1" << true << 2;
    QTest::newRow("not in manufacturer mode") << "3" << false << 2;
}

void CommandsTest::iqTable()
{
    QFETCH(QString, hardware);
    QFETCH(bool, manufacturer);
    QFETCH(int, exitCode);
    if (manufacturer) {
        QVERIFY(QDir(m_folder->path()).mkpath("firmware"));
        QFile flag(Path("firmware/manufacturer.txt"));
        QVERIFY(flag.open(QIODevice::WriteOnly));
    }
    QVERIFY(StartDevice("0x78", {}, {"--hw", hardware}));
    const QByteArray deviceTable = m_sim->StateFile("files/600.bin");
    Run run = Cli({"--iq-read", "table"});
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(run.err.contains("manufacturer mode"), qPrintable(run.err));
        QCOMPARE(Cli({"--iq-write", "table"}).exitCode, 2);
        QCOMPARE(Writes(), 0);
        return;
    }
    QFile saved(Path("table.iqc"));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), deviceTable.mid(4)); // the device's image without its mark
    saved.close();

    // One row changed in the file goes to the device.
    QVERIFY(saved.open(QIODevice::ReadWrite));
    QByteArray table = saved.readAll();
    table[3] = char(0x20);
    saved.seek(0);
    saved.write(table);
    saved.close();
    run = Cli({"--iq-write", "table.iqc"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(m_sim->StateFile("files/600.bin").mid(4), table);
    const QList<QJsonObject> journal = JournalLines();
    QCOMPARE(journal.size(), 1);
    QCOMPARE(journal.first().value("action").toString(), "I/Q table");
    QCOMPARE(journal.first().value("rows").toInt(), 3);

    QFile broken(Path("broken.iqc"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("\x65");
    broken.close();
    QCOMPARE(Cli({"--iq-write", "broken.iqc"}).exitCode, 2);
}

void CommandsTest::upgrade_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("damage"); // a file of firmware/ to spoil
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QStringList>("options"); // of the simulator
    QTest::addColumn<QString>("said");        // on standard error
    const QString package = "VX360SDH1_23_7FE82BBDB383539354E883E0873170E7.bin";
    QTest::newRow("0x82 current") << "0x82"
                                  << "" << false << 0 << QStringList{} << QStringList{}
                                  << "The firmware is current.";
    QTest::newRow("0x82 reload") << "0x82"
                                 << "" << true << 0 << QStringList{"firmware image", "restart"}
                                 << QStringList{} << "";
    QTest::newRow("0x82 damaged package")
        << "0x82" << package << true << 2 << QStringList{} << QStringList{}
        << "MD5 Error: " + package + ": the file's MD5 is ";
    QTest::newRow("0x78 older components")
        << "0x78"
        << "" << false << 0 << QStringList{"firmware component", "firmware component", "restart"}
        << QStringList{} << "";
    QTest::newRow("0x78 reload") << "0x78"
                                 << "" << true << 0
                                 << QStringList{"firmware component", "firmware component",
                                                "restart"}
                                 << QStringList{} << "";
    // Digests are checked, reload or not.
    QTest::newRow("0x78 damaged catalogue") << "0x78"
                                            << "H1/firmware.cfg" << false << 2 << QStringList{}
                                            << QStringList{} << "MD5 Error: firmware.cfg: ";
    QTest::newRow("0x78 damaged catalogue, reload")
        << "0x78"
        << "H1/firmware.cfg" << true << 2 << QStringList{} << QStringList{}
        << "MD5 Error: firmware.cfg: ";
    // One byte changed: never written, named; the other component is.
    QTest::newRow("0x78 reload, a damaged component")
        << "0x78"
        << "H1/vxfpga.bin" << true << 2 << QStringList{"firmware component", "restart"}
        << QStringList{} << "MD5 Error: vxfpga.bin: the file's MD5 is ";
    // Nothing to compare with is not "current".
    QTest::newRow("0x82 without a package for its hardware")
        << "0x82"
        << "" << false << 2 << QStringList{} << QStringList{"--hw", "2"}
        << "No firmware for hardware 2 in firmware/";
    QTest::newRow("0x78 without a folder for its hardware")
        << "0x78"
        << "" << false << 2 << QStringList{} << QStringList{"--hw", "2"}
        << "No firmware for hardware 2 in firmware/";
}

void CommandsTest::upgrade()
{
    QFETCH(QString, family);
    QFETCH(QString, damage);
    QFETCH(bool, force);
    QFETCH(int, exitCode);
    QFETCH(QStringList, journal);
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    const QDir sample(QStringLiteral(ZL_SOURCE_DIR "/sample/firmware"));
    for (const QString &relative : {QStringLiteral("."), QStringLiteral("H1")}) {
        QVERIFY(QDir(m_folder->path()).mkpath("firmware/" + relative));
        for (const QString &name : QDir(sample.filePath(relative)).entryList(QDir::Files))
            QVERIFY(QFile::copy(sample.filePath(relative + "/" + name),
                                Path("firmware/" + relative + "/" + name)));
    }
    if (!damage.isEmpty()) {
        QFile file(Path("firmware/" + damage));
        QVERIFY(file.open(QIODevice::ReadWrite));
        file.seek(damage.endsWith(".cfg") ? file.size() : 40);
        file.write(damage.endsWith(".cfg") ? "vxextra.bin 702 1.2\n" : "#");
    }
    QVERIFY(StartDevice(family, {}, options));
    QStringList arguments{"--upgrade"};
    if (force)
        arguments << "--force";
    const Run run = Cli(arguments);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    QVERIFY2((run.err + run.out).contains(said), qPrintable(run.err));
    if (exitCode != 0)
        QCOMPARE(run.out, QString()); // neither "current" nor "upgraded"
    QStringList actions;
    for (const QJsonObject &entry : JournalLines()) {
        actions << entry.value("action").toString();
        QCOMPARE(entry.value("outcome").toString(), "taken");
        if (entry.contains("file")) {
            QVERIFY(entry.value("md5").toString().size() == 32);
            // A damaged file never reaches the device.
            QVERIFY(damage.isEmpty() || !damage.endsWith(entry.value("file").toString()));
        }
    }
    QCOMPARE(actions, journal);
    if (journal.isEmpty())
        QCOMPARE(Writes(), 0);
    if (damage.endsWith(QLatin1String("vxfpga.bin")))
        QVERIFY(m_sim->Transcript().filter("open-write 701").isEmpty());
    // Through a pipe, progress is a line every 10 %, up to the end.
    if (!journal.isEmpty()) {
        QVERIFY2(
            run.err.contains(QRegularExpression("^[1-9]0 %$", QRegularExpression::MultilineOption)),
            qPrintable(run.err));
        QVERIFY2(
            run.err.contains(QRegularExpression("^100 %$", QRegularExpression::MultilineOption)),
            qPrintable(run.err));
    }
}

void CommandsTest::stopSignalEndsAtOnce()
{
    // A slow line: the image upload takes many seconds.
    QVERIFY(QDir(m_folder->path()).mkpath("firmware"));
    const QString package = "VX360SDH1_23_7FE82BBDB383539354E883E0873170E7.bin";
    QVERIFY(QFile::copy(QStringLiteral(ZL_SOURCE_DIR "/sample/firmware/") + package,
                        Path("firmware/" + package)));
    QVERIFY(StartDevice("0x82", {}, {"--baud", "4800", "--pace-input"}));
    QProcess process;
    process.setWorkingDirectory(m_folder->path());
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(ZEPHALINK_PATH),
                  {"--port", m_sim->LinkPath(), "--upgrade", "--force"});
    QVERIFY(process.waitForStarted(10000));
    QString err;
    while (!err.contains("upgrade to release") && process.waitForReadyRead(20000))
        err += QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains("upgrade to release"), qPrintable(err));
    QTest::qWait(300); // well into the first block
    process.terminate();
    const bool finished = process.waitForFinished(5000);
    QVERIFY2(finished, qPrintable(err + QString::fromUtf8(process.readAllStandardError())));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    // The image did not go whole: the journal does not say it was taken, and
    // the device was not restarted (nor does the journal name a restart).
    // A stop is no failure of the device: the upload is journalled once, as
    // stopped where it was cut.
    const QList<QJsonObject> entries = JournalLines();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().value("action").toString(), "firmware image");
    QCOMPARE(entries.first().value("outcome").toString(), "stopped");
    QVERIFY2(entries.first().value("failedStep").toString().endsWith("was not finished: stopped"),
             qPrintable(entries.first().value("failedStep").toString()));
    for (const QString &line : m_sim->Transcript())
        QVERIFY2(!line.contains("restart"), qPrintable(line));
}

void CommandsTest::journalTable()
{
    QVERIFY(StartDevice("0x82"));
    QCOMPARE(Cli({"--set", "frequencyKhz=522000"}).exitCode, 0);
    QCOMPARE(Cli({"--set", "serviceName=B"}).exitCode, 0);
    QFile journal(Path("journal.jsonl"));
    QVERIFY(journal.open(QIODevice::Append));
    journal.write("not json\n");
    journal.close();

    Run run = RunProgram({"--journal"}, m_folder->path());
    QCOMPARE(run.exitCode, 0);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).startsWith("time (UTC)"));
    QVERIFY(lines.at(1).contains(QString::fromUtf8("frequencyKhz 474000\u2192522000")));
    QVERIFY(lines.at(2).contains(QString::fromUtf8("serviceName ZEPHALINK\u2192B")));
    QVERIFY(run.err.contains("1 damaged line"));

    run = RunProgram({"--journal", "--json"}, m_folder->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).array().size(), 2);

    // An empty folder has an empty journal.
    QTemporaryDir empty;
    run = RunProgram({"--journal"}, empty.path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.split('\n', Qt::SkipEmptyParts).size(), 1);
}

void CommandsTest::journalThatCannotBeWritten()
{
    // A folder where the journal should be: the device work goes on, and the
    // program says once that the journal was not written.
    QVERIFY(QDir(m_folder->path()).mkpath("journal.jsonl"));
    QDir().mkpath(Path("logos"));
    QVERIFY(StartDevice("0x82"));
    const Run run = Cli({"--set", "serviceId=5", "--make-default"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.err.count("Journal not written"), 1);
    DeviceConfig kept;
    QVERIFY(ParseRecordRaw(m_type, m_sim->StateFile(ConfigStatePath(m_type)), kept));
    QCOMPARE(kept.serviceId, 5);
}

void CommandsTest::helpDocumentsEveryCommand()
{
    const Run run = RunProgram({"--help"}, m_folder->path());
    QCOMPARE(run.exitCode, 0);
    for (const char *option :
         {"--read", "--json", "--save", "--load", "--set", "--make-default", "--diff", "--upgrade",
          "--force", "--iq-read", "--iq-write", "--journal", "--all", "--identify", "--port"})
        QVERIFY2(run.out.contains(QLatin1String(option)), option);
}

void CommandsTest::allRunsOnEveryDevice()
{
    // Paced devices, so that the work takes a while to watch.
    std::vector<std::unique_ptr<vxtest::Simulator>> devices;
    QStringList arguments;
    for (const char *family : {"0x82", "0x78", "0x82"}) {
        devices.push_back(std::make_unique<vxtest::Simulator>());
        QVERIFY(devices.back()->Start({"--type", family, "--baud", "19200", "--pace-input"}));
        arguments << "--port" << devices.back()->LinkPath();
    }
    const QString missing = m_folder->filePath("no-such-port");

    // One process does the work: a device session's thread for every port,
    // all of them at the same time, and no process of its own.
    QProcess process;
    process.setWorkingDirectory(m_folder->path());
    process.start(QStringLiteral(ZEPHALINK_PATH),
                  arguments + QStringList{"--all", "--set", "serviceId=9"});
    QVERIFY(process.waitForStarted(10000));
    const QString self = QStringLiteral("/proc/%1").arg(process.processId());
    // The process may end and its number be given to another one between two
    // looks; a sample counts only when the same process was there throughout.
    const auto startTime = [&self] {
        QFile stat(self + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            return QByteArray();
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        return fields.size() > 19 ? fields.at(19) : QByteArray(); // field 22 of stat
    };
    const QByteArray started = startTime();
    QVERIFY(!started.isEmpty());
    int mostSessions = 0;
    QStringList children;
    while (!process.waitForFinished(5)) {
        if (process.state() == QProcess::NotRunning)
            break;
        int sessions = 0;
        QStringList seen;
        const QString tasks = self + "/task";
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(tasks + "/" + task + "/comm");
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "device")
                ++sessions;
            QFile offspring(tasks + "/" + task + "/children");
            if (!offspring.open(QIODevice::ReadOnly))
                continue;
            const QString pids = QString::fromLatin1(offspring.readAll()).trimmed();
            for (const QString &pid : pids.split(' ', Qt::SkipEmptyParts)) {
                QFile name(QStringLiteral("/proc/%1/cmdline").arg(pid));
                name.open(QIODevice::ReadOnly);
                seen << pid + " " + QString::fromLocal8Bit(name.readAll().replace('\0', ' '));
            }
        }
        if (startTime() != started)
            break; // gone (and perhaps another process under its number)
        mostSessions = std::max(mostSessions, sessions);
        children << seen;
    }
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(mostSessions, int(devices.size()));
    QCOMPARE(children, QStringList());
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    for (size_t i = 0; i < devices.size(); ++i) {
        const QString port = devices[i]->LinkPath();
        QVERIFY2(out.contains("== " + port + "\nTaken.\n"), qPrintable(out));
        QVERIFY2(out.contains(port + ": exit 0"), qPrintable(out));
        QVERIFY2(err.contains(port + ": Found "), qPrintable(err));
        const quint8 type = i == 1 ? kDeviceType78 : kDeviceType82;
        DeviceConfig kept;
        QVERIFY(ParseRecordRaw(type, devices[i]->StateFile(ConfigStatePath(type)), kept));
        QCOMPARE(kept.serviceId, 9);
    }
    QCOMPARE(JournalLines().size(), 3);

    // The worst status wins.
    const Run run =
        RunProgram(arguments + QStringList{"--port", missing, "--all", "--read"}, m_folder->path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.contains(missing + ": exit 1"));
    QVERIFY(run.out.contains(devices[0]->LinkPath() + ": exit 0"));
    QVERIFY(run.err.contains(missing + ": no device found"));
}

QTEST_GUILESS_MAIN(CommandsTest)
#include "tst_cli.moc"
