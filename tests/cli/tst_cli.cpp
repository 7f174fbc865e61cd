// The program without a window, run as a user would against vxsim on its
// pseudo-terminal: every command's main path, its refusals and exit codes,
// the JSON form byte for byte, and the journal.

#include "cli/CommandLineOutput.h"
#include "cli/DeviceCommand.h"
#include "config/ConfigFields.h"
#include "config/ConfigJson.h"
#include "link/DeviceLink.h"
#include "link/Exchange.h"
#include "tests/support/VxsimHarness.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

namespace {

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run RunProgram(const QStringList &arguments, const QString &folder,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessEnvironment(environment);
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

// The errors python3-jsonschema finds in instances (one JSON value each)
// against the schema in schemaFile; empty when every one is valid. The
// schema itself is checked against its draft first.
QString SchemaErrors(const QString &schemaFile, const QList<QJsonObject> &instances)
{
    static const char kScript[] = R"(
import json, sys
from jsonschema import Draft202012Validator
schema = json.load(open(sys.argv[1]))
Draft202012Validator.check_schema(schema)
validator = Draft202012Validator(schema)
bad = 0
for n, line in enumerate(sys.stdin, 1):
    for error in validator.iter_errors(json.loads(line)):
        print("instance %d: %s: %s" % (n, error.json_path, error.message))
        bad += 1
sys.exit(1 if bad else 0)
)";
    QProcess python;
    python.start(QStringLiteral("python3"), {"-c", kScript, schemaFile});
    if (!python.waitForStarted(10000))
        return QStringLiteral("python3 did not start");
    for (const QJsonObject &instance : instances)
        python.write(QJsonDocument(instance).toJson(QJsonDocument::Compact) + '\n');
    python.closeWriteChannel();
    if (!python.waitForFinished(60000))
        return QStringLiteral("python3 did not finish");
    if (python.exitStatus() == QProcess::NormalExit && python.exitCode() == 0)
        return {};
    const QString said =
        QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
    return said.isEmpty() ? QStringLiteral("python3 failed") : said;
}

QString DocsPath(const QString &name)
{
    return QStringLiteral(ZL_SOURCE_DIR "/docs/") + name;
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
    void stopSignalEndsAtOnce_data();
    void stopSignalEndsAtOnce();
    void journalTable();
    void journalThatCannotBeWritten();
    void helpDocumentsEveryCommand();
    void allRunsOnEveryDevice();

    void worstOutcome_data();
    void worstOutcome();
    void allForScripts();
    void allReportsTheWorstOutcome();
    void allFileNames_data();
    void allFileNames();
    void waitForDevice_data();
    void waitForDevice();
    void waitThroughRestart_data();
    void waitThroughRestart();
    void noFirmwareForTheHardware_data();
    void noFirmwareForTheHardware();
    void journalAfterACutLine();
    void journalReadOnlyInsideTheFolder_data();
    void journalReadOnlyInsideTheFolder();
    void schemasInDocsAreThePrograms_data();
    void schemasInDocsAreThePrograms();
    void outputFollowsTheSchemas_data();
    void outputFollowsTheSchemas();
    void manualPageDocumentsEveryOption();
    void inputFilesCheckedBeforeTheSearch_data();
    void inputFilesCheckedBeforeTheSearch();
    void saveToStandardOutput();
    void desktopWithACommand();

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
    // The file exists: what is read is checked before the search.
    QFile file(Path("x.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("{}");
    file.close();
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
    QTest::newRow("identify with read") << QStringList{"--identify", "--read"} << "--identify";
    QTest::newRow("wait not a number") << QStringList{"--read", "--wait", "soon"} << "--wait takes";
    QTest::newRow("wait too long") << QStringList{"--read", "--wait", "3601"} << "--wait takes";
    QTest::newRow("free argument") << QStringList{"--read", "extra"} << "Unexpected argument";
    QTest::newRow("pair after set without =")
        << QStringList{"--set", "serviceId=5", "networkId"} << "NAME=VALUE";
    QTest::newRow("schema of nothing") << QStringList{"--print-schema", "x"} << "--print-schema";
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
    QTest::addColumn<QStringList>("arguments");
    const QStringList repeated{"--set", "frequencyKhz=522000", "--set", "serviceName=NEWS 24"};
    const QStringList pairs{"--set", "frequencyKhz=522000", "serviceName=NEWS 24"};
    QTest::newRow("0x82") << "0x82" << repeated;
    QTest::newRow("0x78") << "0x78" << repeated;
    QTest::newRow("0x82, pairs after one --set") << "0x82" << pairs;
    QTest::newRow("0x78, pairs after one --set") << "0x78" << pairs;
}

void CommandsTest::setWritesReadsBackAndJournals()
{
    QFETCH(QString, family);
    QFETCH(QStringList, arguments);
    QVERIFY(StartDevice(family));
    const Run run = Cli(arguments);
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
        const QString outcome = entry.value("outcome").toString();
        actions << entry.value("action").toString() +
                       (outcome == QLatin1String("taken") ? QString() : " " + outcome);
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
    // The default was replaced before the logo: the device is left changed.
    QTest::newRow("0x82 logo always refused")
        << "refuse@cmd=0xA0" << 5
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
    QCOMPARE(process.exitCode(), 130);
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
            QVERIFY2(out.contains(sim->LinkPath() + ": exit 130"), qPrintable(out));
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
    // The file chosen and its MD5; the image sent beside it.
    QCOMPARE(journal.first().value("file").toString(), "table.iqc");
    QCOMPARE(journal.first().value("md5").toString(),
             QString::fromLatin1(
                 QCryptographicHash::hash(table, QCryptographicHash::Md5).toHex().toUpper()));
    QCOMPARE(journal.first().value("imageMd5").toString().size(), 32);
    QCOMPARE(journal.first().value("deviceFile").toInt(), 600);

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
    // One byte changed: never written, named; the other component is, and
    // the device restarts onto it: left changed, not the upgrade asked for.
    QTest::newRow("0x78 reload, a damaged component")
        << "0x78"
        << "H1/vxfpga.bin" << true << 5 << QStringList{"firmware component", "restart"}
        << QStringList{} << "MD5 Error: vxfpga.bin: the file's MD5 is ";
    // The image is on the device, the restart unanswered: not "upgraded".
    QTest::newRow("0x82 reload, the restart unanswered")
        << "0x82"
        << "" << true << 5 << QStringList{"firmware image", "restart failed"}
        << QStringList{"--fault", "refuse@cmd=0x20"}
        << "Upgraded, but the restart got no answer: switch the device off and on";
    // Nothing to compare with is not "current".
    QTest::newRow("0x82 without a package for its hardware")
        << "0x82"
        << "" << false << 4 << QStringList{} << QStringList{"--hw", "2"}
        << "No firmware for hardware 2 in firmware/";
    QTest::newRow("0x78 without a folder for its hardware")
        << "0x78"
        << "" << false << 4 << QStringList{} << QStringList{"--hw", "2"}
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
        const QString outcome = entry.value("outcome").toString();
        actions << entry.value("action").toString() +
                       (outcome == QLatin1String("taken") ? QString() : " " + outcome);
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

void CommandsTest::stopSignalEndsAtOnce_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("action"); // the one entry journalled
    QTest::newRow("0x82 image") << "0x82"
                                << "firmware image";
    QTest::newRow("0x78 components") << "0x78"
                                     << "firmware component";
}

void CommandsTest::stopSignalEndsAtOnce()
{
    QFETCH(QString, family);
    QFETCH(QString, action);
    // A slow line: the image upload takes many seconds.
    QVERIFY(QDir(m_folder->path()).mkpath("firmware/H1"));
    const QString package = "VX360SDH1_23_7FE82BBDB383539354E883E0873170E7.bin";
    QVERIFY(QFile::copy(QStringLiteral(ZL_SOURCE_DIR "/sample/firmware/") + package,
                        Path("firmware/" + package)));
    const QDir components(QStringLiteral(ZL_SOURCE_DIR "/sample/firmware/H1"));
    for (const QString &name : components.entryList(QDir::Files))
        QVERIFY(QFile::copy(components.filePath(name), Path("firmware/H1/" + name)));
    QVERIFY(StartDevice(family, {}, {"--baud", "4800", "--pace-input"}));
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
    err += QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(finished, qPrintable(err));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    // Only what happened is said: the restart was never sent.
    QVERIFY2(!err.contains("Reboot"), qPrintable(err));
    QCOMPARE(err.count("upgrade to release"), 1);
    QVERIFY2(!err.contains("error", Qt::CaseInsensitive), qPrintable(err));
    QVERIFY2(err.contains("the device was not restarted"), qPrintable(err));
    // The image did not go whole: the journal does not say it was taken, and
    // the device was not restarted (nor does the journal name a restart).
    // A stop is no failure of the device: the upload is journalled once, as
    // stopped where it was cut.
    const QList<QJsonObject> entries = JournalLines();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().value("action").toString(), action);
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
    QFile ownCommandFile(self + "/cmdline");
    QVERIFY(ownCommandFile.open(QIODevice::ReadOnly));
    const QByteArray ownCommand = ownCommandFile.readAll();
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
                const QByteArray command = name.readAll();
                // The leak checker of a sanitizer build stops the process's
                // threads from a short-lived clone of it at exit: the same
                // command, or none once it has ended. A process of the
                // program's own making would run a program and stay a while.
                if (command.isEmpty() || command == ownCommand)
                    continue;
                seen << pid + " " + QString::fromLocal8Bit(QByteArray(command).replace('\0', ' '));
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
    QVERIFY2(children.isEmpty(), qPrintable(children.join('\n')));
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

void CommandsTest::worstOutcome_data()
{
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("diff");
    QTest::addColumn<int>("worst");
    QTest::newRow("all taken") << QList<int>{0, 0} << false << 0;
    // A value the device rounded does not hide a refused write.
    QTest::newRow("differs and link") << QList<int>{3, 1} << false << 1;
    QTest::newRow("link and differs") << QList<int>{1, 3} << false << 1;
    QTest::newRow("refused beats differs") << QList<int>{3, 2, 0} << false << 2;
    QTest::newRow("no firmware and taken") << QList<int>{0, 4} << false << 4;
    QTest::newRow("link beats refused") << QList<int>{2, 1} << false << 1;
    QTest::newRow("left changed beats link") << QList<int>{1, 5, 2} << false << 5;
    QTest::newRow("a stop beats everything") << QList<int>{5, 130, 1} << false << 130;
    QTest::newRow("diff: trouble beats different") << QList<int>{1, 2, 0} << true << 2;
    QTest::newRow("diff: different beats same") << QList<int>{0, 1} << true << 1;
}

void CommandsTest::worstOutcome()
{
    QFETCH(QList<int>, statuses);
    QFETCH(bool, diff);
    QFETCH(int, worst);
    QList<PortReport> reports;
    for (int status : statuses)
        reports.append({QStringLiteral("p"), status, {}, {}, 0, 0, 0});
    QCOMPARE(WorstExitCode(reports, diff), worst);
}

void CommandsTest::allForScripts()
{
    std::vector<std::unique_ptr<vxtest::Simulator>> devices;
    QStringList arguments;
    for (const char *family : {"0x82", "0x78"}) {
        devices.push_back(std::make_unique<vxtest::Simulator>());
        QVERIFY(devices.back()->Start({"--type", family, "--hw", "2"}));
        arguments << "--port" << devices.back()->LinkPath();
    }
    const QString missing = m_folder->filePath("no-such-port");
    // The first port again, also through another name: used once.
    QFile::link(devices.front()->LinkPath(), Path("again"));
    arguments << "--port" << devices.front()->LinkPath() << "--port" << Path("again") << "--port"
              << missing;
    const Run run =
        RunProgram(arguments + QStringList{"--all", "--read", "--json"}, m_folder->path());
    QCOMPARE(run.exitCode, 1); // the missing port
    // Standard output is JSON lines only, one per port, in the order given.
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QList<QJsonObject> results;
    const QStringList families{"0x82", "0x78"};
    for (int i = 0; i < lines.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument line = QJsonDocument::fromJson(lines.at(i).toUtf8(), &error);
        QVERIFY2(line.isObject(), qPrintable(lines.at(i)));
        const QJsonObject object = line.object();
        if (i == 2) {
            QCOMPARE(object.value("port").toString(), missing);
            QCOMPARE(object.value("exit").toInt(), 1);
            QVERIFY(object.value("family").isNull());
            QCOMPARE(object.value("error").toString(), "no device found");
            QVERIFY(!object.contains("result"));
            continue;
        }
        QCOMPARE(object.value("port").toString(), devices[size_t(i)]->LinkPath());
        QCOMPARE(object.value("exit").toInt(), 0);
        QCOMPARE(object.value("family").toString(), families.at(i));
        QCOMPARE(object.value("versions").toObject(),
                 (QJsonObject{{"software", "2.3"}, {"hardware", 2}}));
        QVERIFY(!object.contains("error"));
        const QJsonObject result = object.value("result").toObject();
        QCOMPARE(result.value("family").toString(), families.at(i));
        QCOMPARE(result.value("config").toObject().value("frequencyKhz").toInt(), 474000);
        results.append(result);
    }
    QCOMPARE(SchemaErrors(DocsPath("config.schema.json"), results), QString());
    // Everything else on standard error, prefixed with its port.
    QVERIFY2(run.err.contains(devices.front()->LinkPath() + ": Found 0x82"), qPrintable(run.err));
    QVERIFY2(run.err.contains(missing + ": no device found"), qPrintable(run.err));
    QCOMPARE(run.err.count(": Found 0x82"), 1);
}

void CommandsTest::allReportsTheWorstOutcome()
{
    // A 0x78 keeps 125 kHz steps (read-back differs, 3); a 0x82 refuses
    // every configuration write (1). The refusal is the worse.
    std::vector<std::unique_ptr<vxtest::Simulator>> devices;
    QStringList arguments;
    for (const QStringList &options :
         {QStringList{"--type", "0x78"},
          QStringList{"--type", "0x82", "--fault", "refuse@cmd=0x50"}}) {
        devices.push_back(std::make_unique<vxtest::Simulator>());
        QVERIFY(devices.back()->Start(options));
        arguments << "--port" << devices.back()->LinkPath();
    }
    const Run run =
        RunProgram(arguments + QStringList{"--all", "--json", "--set", "frequencyKhz=522001"},
                   m_folder->path());
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    const QJsonObject rounded = QJsonDocument::fromJson(lines.at(0).toUtf8()).object();
    QCOMPARE(rounded.value("exit").toInt(), 3);
    // The differences are its result.
    QVERIFY2(rounded.value("result").toArray().first().toString().startsWith("frequencyKhz: "),
             qPrintable(lines.at(0)));
    const QJsonObject refused = QJsonDocument::fromJson(lines.at(1).toUtf8()).object();
    QCOMPARE(refused.value("exit").toInt(), 1);
    QVERIFY2(refused.value("error").toString().contains("refused"), qPrintable(lines.at(1)));
}

void CommandsTest::allFileNames_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("files"); // made in the folder, {port} replaced
    QTest::newRow("save, one name for all")
        << QStringList{"--save", "all.json"} << 2 << QStringList{};
    QTest::newRow("iq-read, one name for all")
        << QStringList{"--iq-read", "table"} << 2 << QStringList{};
    QTest::newRow("save by port") << QStringList{"--save", "{port}.json"} << 0
                                  << QStringList{"{port}.json"};
    QTest::newRow("binary save by family and port") << QStringList{"--save", "site-{family}-{port}"}
                                                    << 0 << QStringList{"site-0x82-{port}.VX360SD"};
}

void CommandsTest::allFileNames()
{
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QStringList, files);
    std::vector<std::unique_ptr<vxtest::Simulator>> devices;
    QStringList arguments;
    for (int i = 0; i < 2; ++i) {
        devices.push_back(std::make_unique<vxtest::Simulator>());
        QVERIFY(devices.back()->Start({"--type", "0x82"}));
        // Their own names: the folders' links are all named alike.
        const QString link = Path(QStringLiteral("ttyVX%1").arg(i));
        QVERIFY(QFile::link(devices.back()->LinkPath(), link));
        arguments << "--port" << link;
    }
    const Run run = RunProgram(arguments + QStringList{"--all"} + command, m_folder->path());
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    if (exitCode != 0) {
        // Refused before anything ran.
        QVERIFY2(run.err.contains("{port}"), qPrintable(run.err));
        QVERIFY(!run.err.contains("Found"));
        for (const auto &device : devices)
            QCOMPARE(device->Transcript(), QStringList());
        QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), (QStringList{"ttyVX0", "ttyVX1"}));
        return;
    }
    for (int i = 0; i < 2; ++i) {
        for (QString file : files) {
            file.replace("{port}", QStringLiteral("ttyVX%1").arg(i));
            QVERIFY2(QFileInfo(Path(file)).isFile(), qPrintable(file));
        }
    }
    // Each device's own file: the same settings, their own port.
    if (files.first().endsWith(".json")) {
        QFile first(Path("ttyVX0.json"));
        QVERIFY(first.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(first.readAll())
                     .object()
                     .value("device")
                     .toObject()
                     .value("port")
                     .toString(),
                 Path("ttyVX0"));
    }
}

void CommandsTest::waitForDevice_data()
{
    QTest::addColumn<int>("appearsAfterMs"); // -1: never
    QTest::addColumn<QString>("wait");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("appears within the wait") << 1500 << "20" << 0;
    QTest::newRow("never appears") << -1 << "2" << 1;
    QTest::newRow("no wait, not there yet") << 1500 << "0" << 1;
}

void CommandsTest::waitForDevice()
{
    QFETCH(int, appearsAfterMs);
    QFETCH(QString, wait);
    QFETCH(int, exitCode);
    auto device = std::make_unique<vxtest::Simulator>();
    QProcess process;
    process.setWorkingDirectory(m_folder->path());
    process.start(QStringLiteral(ZEPHALINK_PATH),
                  {"--port", device->LinkPath(), "--wait", wait, "--read"});
    QVERIFY(process.waitForStarted(10000));
    if (appearsAfterMs >= 0) {
        QTest::qWait(appearsAfterMs);
        QVERIFY(device->Start({"--type", "0x82"}));
    }
    // (It may have ended while the device was not there yet.)
    QVERIFY(process.state() == QProcess::NotRunning || process.waitForFinished(60000));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == exitCode, qPrintable(err));
    if (exitCode == 0) {
        QVERIFY2(err.contains("Waiting up to " + wait + " s for a device"), qPrintable(err));
        QVERIFY(out.contains("frequencyKhz"));
    } else {
        QVERIFY2(err.contains("no device found"), qPrintable(err));
    }
}

void CommandsTest::waitThroughRestart_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QStringList>("options"); // of the simulator
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said"); // on standard output, or error
    QTest::newRow("upgrade, 2.2 to 2.3")
        << QStringList{"--upgrade"} << QStringList{"--sw", "22", "--restart-ms", "1500"} << 0
        << QString::fromUtf8("Back: 0x82, software 2.2 \u2192 2.3.");
    QTest::newRow("make-default, confirmed")
        << QStringList{"--set", "serviceId=5", "--make-default"}
        << QStringList{"--restart-ms", "1500"} << 0
        << "Back: 0x82, software 2.3, the configuration as written.";
    // Still silent when the wait is over: restarted onto something, unknown.
    QTest::newRow("upgrade, not back in time")
        << QStringList{"--upgrade"} << QStringList{"--sw", "22", "--restart-ms", "60000"} << 5
        << "did not answer within 3 s of its restart";
}

void CommandsTest::waitThroughRestart()
{
    QFETCH(QStringList, command);
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QVERIFY(QDir(m_folder->path()).mkpath("firmware"));
    QVERIFY(QDir(m_folder->path()).mkpath("logos"));
    const QString package = "VX360SDH1_23_7FE82BBDB383539354E883E0873170E7.bin";
    QVERIFY(QFile::copy(QStringLiteral(ZL_SOURCE_DIR "/sample/firmware/") + package,
                        Path("firmware/" + package)));
    QVERIFY(StartDevice("0x82", {}, options));
    const QString wait = exitCode == 0 ? "20" : "3";
    const Run run = Cli(QStringList{"--wait", wait} + command);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.out + run.err));
    QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
    QCOMPARE(Requests().count("0x20 restart"), 1);
    // Searched again after the restart.
    QVERIFY2(run.err.contains("Waiting up to " + wait + " s for the device to restart"),
             qPrintable(run.err));
}

void CommandsTest::noFirmwareForTheHardware_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("folder"); // firmware/ with the samples (hardware 1)
    QTest::addColumn<bool>("force");
    QTest::newRow("0x82, reload") << "0x82" << true << true;
    QTest::newRow("0x82, no firmware folder") << "0x82" << false << false;
    QTest::newRow("0x82, no firmware folder, reload") << "0x82" << false << true;
    QTest::newRow("0x78, reload") << "0x78" << true << true;
    QTest::newRow("0x78, no firmware folder") << "0x78" << false << false;
}

void CommandsTest::noFirmwareForTheHardware()
{
    QFETCH(QString, family);
    QFETCH(bool, folder);
    QFETCH(bool, force);
    if (folder) {
        QVERIFY(QDir(m_folder->path()).mkpath("firmware/H1"));
        const QString package = "VX360SDH1_23_7FE82BBDB383539354E883E0873170E7.bin";
        QVERIFY(QFile::copy(QStringLiteral(ZL_SOURCE_DIR "/sample/firmware/") + package,
                            Path("firmware/" + package)));
    }
    QVERIFY(StartDevice(family, {}, {"--hw", "2", "--sw", "10"}));
    QStringList arguments{"--upgrade"};
    if (force)
        arguments << "--force";
    const Run run = Cli(arguments);
    QVERIFY2(run.exitCode == 4, qPrintable(run.err));
    QVERIFY2(run.err.contains("No firmware for hardware 2 in firmware/: the device was not "
                              "changed."),
             qPrintable(run.err));
    QCOMPARE(run.out, QString()); // neither "current" nor "upgraded"
    QCOMPARE(Writes(), 0);
    QCOMPARE(JournalLines(), QList<QJsonObject>());
}

void CommandsTest::journalAfterACutLine()
{
    // The last entry was cut short (no end of line).
    QFile journal(Path("journal.jsonl"));
    QVERIFY(journal.open(QIODevice::WriteOnly));
    journal.write("{\"time\":\"2026-01-01T00:00:00.000Z\",\"action\":\"configur");
    journal.close();
    QVERIFY(StartDevice("0x82"));
    QCOMPARE(Cli({"--set", "serviceId=5"}).exitCode, 0);
    QVERIFY(journal.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = journal.readAll().split('\n');
    journal.close();
    QCOMPARE(lines.size(), 3); // the cut line, the new entry, the end
    QVERIFY(lines.at(0).endsWith("configur"));
    const QJsonObject entry = QJsonDocument::fromJson(lines.at(1)).object();
    QCOMPARE(entry.value("fields").toObject().keys(), QStringList{"serviceId"});
    QCOMPARE(lines.at(2), QByteArray());

    const Run run = RunProgram({"--journal", "--json"}, m_folder->path());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).array().size(), 1);
    QVERIFY2(run.err.contains("1 damaged line"), qPrintable(run.err));
}

void CommandsTest::journalReadOnlyInsideTheFolder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("link leading out")
        << "link out" << 2 << "link leading out of the working folder";
    QTest::newRow("named pipe") << "fifo" << 2 << "not a regular file";
    QTest::newRow("link within the folder") << "link in" << 0 << "";
}

void CommandsTest::journalReadOnlyInsideTheFolder()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    const QByteArray entry = R"({"time":"2026-01-01T00:00:00.000Z","action":"restart"})"
                             "\n";
    QTemporaryDir outside;
    const QString journal = Path("journal.jsonl");
    if (kind == QLatin1String("link out")) {
        QFile target(outside.filePath("elsewhere.jsonl"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(entry);
        target.close();
        QVERIFY(QFile::link(target.fileName(), journal));
    } else if (kind == QLatin1String("link in")) {
        QFile target(Path("kept.jsonl"));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(entry);
        target.close();
        QVERIFY(QFile::link(target.fileName(), journal));
    } else {
        QVERIFY(::mkfifo(QFile::encodeName(journal).constData(), 0600) == 0);
    }
    const Run run = RunProgram({"--journal", "--json"}, m_folder->path());
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode != 0) {
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        QCOMPARE(run.out, QString());
        return;
    }
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).array().size(), 1);
}

void CommandsTest::schemasInDocsAreThePrograms_data()
{
    QTest::addColumn<QString>("which");
    QTest::addColumn<QString>("file");
    QTest::newRow("configuration") << "config"
                                   << "config.schema.json";
    QTest::newRow("journal line") << "journal-line"
                                  << "journal-line.schema.json";
}

void CommandsTest::schemasInDocsAreThePrograms()
{
    QFETCH(QString, which);
    QFETCH(QString, file);
    const Run run = RunProgram({"--print-schema", which}, m_folder->path());
    QCOMPARE(run.exitCode, 0);
    QFile kept(DocsPath(file));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // docs/ keeps what the program makes: run it with --print-schema to
    // bring the copy up to date.
    QCOMPARE(QString::fromUtf8(kept.readAll()), run.out);
    // A valid schema of its draft (no instances).
    QCOMPARE(SchemaErrors(DocsPath(file), {}), QString());
}

void CommandsTest::outputFollowsTheSchemas_data()
{
    QTest::addColumn<QString>("family");
    QTest::newRow("0x82") << "0x82";
    QTest::newRow("0x78") << "0x78";
}

void CommandsTest::outputFollowsTheSchemas()
{
    QFETCH(QString, family);
    // Every kind of write the family makes from the command line.
    QVERIFY(QDir(m_folder->path()).mkpath("firmware/H1"));
    QVERIFY(QDir(m_folder->path()).mkpath("logos"));
    QFile(Path("firmware/manufacturer.txt")).open(QIODevice::WriteOnly);
    const QDir sample(QStringLiteral(ZL_SOURCE_DIR "/sample/firmware"));
    for (const QString &relative :
         {QStringLiteral("."), QStringLiteral("H1"), QStringLiteral("H3")}) {
        QVERIFY(QDir(m_folder->path()).mkpath("firmware/" + relative));
        for (const QString &name : QDir(sample.filePath(relative)).entryList(QDir::Files))
            QVERIFY(QFile::copy(sample.filePath(relative + "/" + name),
                                Path("firmware/" + relative + "/" + name)));
    }
    QVERIFY(QFile::copy(QStringLiteral(ZL_SOURCE_DIR "/sample/logos/ZEPHA.dg1"),
                        Path("logos/ZEPHA.dg1")));
    QVERIFY(StartDevice(family, {}, {"--hw", family == "0x78" ? "3" : "1", "--restart-ms", "0"}));
    const Run read = Cli({"--read", "--json"});
    QCOMPARE(read.exitCode, 0);
    const QJsonObject document = QJsonDocument::fromJson(read.out.toUtf8()).object();
    QCOMPARE(document.value("$schema").toString(), "urn:zephalink:config:1");
    QCOMPARE(SchemaErrors(DocsPath("config.schema.json"), {document}), QString());
    // The schema holds the values to what the record carries.
    QJsonObject beyond = document;
    QJsonObject config = beyond.value("config").toObject();
    config.insert("serviceId", 65536);
    beyond.insert("config", config);
    QVERIFY(SchemaErrors(DocsPath("config.schema.json"), {beyond}).contains("serviceId"));
    QJsonObject unknown = document;
    config = document.value("config").toObject();
    config.insert(family == "0x78" ? "eventName" : "noSuchField", "x");
    unknown.insert("config", config);
    QVERIFY(!SchemaErrors(DocsPath("config.schema.json"), {unknown}).isEmpty());

    QCOMPARE(Cli({"--set", "frequencyKhz=522000", "serviceName=ONE"}).exitCode, 0);
    const QStringList makeDefault =
        family == "0x82"
            ? QStringList{"--set", "logoName=ZEPHA.dg1", "serviceId=9", "--make-default"}
            : QStringList{"--set", "serviceId=9", "--make-default"};
    QCOMPARE(Cli(makeDefault).exitCode, 0);
    if (family == "0x78") {
        QCOMPARE(Cli({"--iq-read", "table"}).exitCode, 0);
        QCOMPARE(Cli({"--iq-write", "table"}).exitCode, 0);
    }
    QCOMPARE(Cli({"--upgrade", "--force"}).exitCode, 0);
    const QList<QJsonObject> journal = JournalLines();
    QVERIFY(journal.size() >= 4);
    QCOMPARE(SchemaErrors(DocsPath("journal-line.schema.json"), journal), QString());
    QJsonObject odd = journal.first();
    odd.insert("outcome", "maybe");
    QVERIFY(SchemaErrors(DocsPath("journal-line.schema.json"), {odd}).contains("outcome"));
}

void CommandsTest::manualPageDocumentsEveryOption()
{
    const Run help = RunProgram({"--help"}, m_folder->path());
    QCOMPARE(help.exitCode, 0);
    QFile page(QStringLiteral(ZL_SOURCE_DIR "/docs/zephalink.1"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    // The manual page's text as roff writes a dash.
    const QString manual = QString::fromUtf8(page.readAll()).replace(QLatin1String("\\-"), "-");
    QStringList options;
    const QRegularExpression option(QStringLiteral("(?:^|[\\s,])(--[a-z][a-z-]*)"));
    for (auto it = option.globalMatch(help.out); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (!options.contains(name))
            options << name;
    }
    QVERIFY2(options.size() >= 20, qPrintable(options.join(' ')));
    for (const QString &name : options)
        QVERIFY2(manual.contains(QRegularExpression(QRegularExpression::escape(name) + "\\b")),
                 qPrintable(name + " is not in the manual page"));
    // Every exit status the commands use, in the manual's list.
    const qsizetype from = manual.indexOf(".SH EXIT STATUS");
    const qsizetype to = manual.indexOf(".SH", from + 1);
    QVERIFY(from > 0 && to > from);
    const QString statuses = manual.mid(from, to - from);
    for (int status : {kExitOk, kExitLink, kExitRefused, kExitDiffers, kExitNoFirmware,
                       kExitLeftChanged, kExitStopped})
        QVERIFY2(statuses.contains(QStringLiteral(".B %1\n").arg(status)),
                 qPrintable(QString::number(status)));
    // ... and in the order --help gives for --all.
    QVERIFY2(help.out.simplified().contains("0 < 3 < 4 < 2 < 1 < 5 < 130"), qPrintable(help.out));
    QVERIFY(statuses.contains("0, 3, 4, 2, 1, 5, 130"));
}

void CommandsTest::inputFilesCheckedBeforeTheSearch_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("load, a typo") << QStringList{"--load", "stie.json"} << 2
                                  << "Config. read error: cannot open stie.json: no such file";
    QTest::newRow("load, not JSON") << QStringList{"--load", "broken.json"} << 2
                                    << "Config. file refused: broken.json: not JSON: ";
    QTest::newRow("load, JSON but no object")
        << QStringList{"--load", "list.json"} << 2
        << "Config. file refused: list.json: not a JSON object";
    QTest::newRow("load, a folder")
        << QStringList{"--load", "folder"} << 2 << "folder is not a regular file";
    QTest::newRow("diff, a typo") << QStringList{"--diff", "stie.json"} << 2 << "no such file";
    QTest::newRow("iq-write, a typo")
        << QStringList{"--iq-write", "tabel"} << 2
        << "IQ Calibration read error: cannot open tabel.iqc: no such file";
    QTest::newRow("load by family, none")
        << QStringList{"--load", "site-{family}.json"} << 2 << "No file of either family";
}

void CommandsTest::inputFilesCheckedBeforeTheSearch()
{
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFile broken(Path("broken.json"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{\"format\": 1,");
    broken.close();
    QFile list(Path("list.json"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("[1, 2]");
    list.close();
    QVERIFY(QDir(m_folder->path()).mkpath("folder"));
    QVERIFY(StartDevice("0x82"));
    const Run run = Cli(command);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(said), qPrintable(run.err));
    // No search was made for it.
    QVERIFY2(!run.err.contains("Found"), qPrintable(run.err));
    QCOMPARE(Requests(), QStringList());
}

void CommandsTest::saveToStandardOutput()
{
    QVERIFY(StartDevice("0x82"));
    const QByteArray record = m_sim->StateFile(ConfigStatePath(m_type));
    QProcess process;
    process.setWorkingDirectory(m_folder->path());
    process.start(QStringLiteral(ZEPHALINK_PATH),
                  {"--port", m_sim->LinkPath(), "--save", "/dev/stdout"});
    QVERIFY(process.waitForFinished(60000));
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(process.exitCode() == 0, qPrintable(err));
    // The record as it is, and nothing else, on standard output.
    QCOMPARE(process.readAllStandardOutput(), record);
    QVERIFY2(err.contains("Saved to /dev/stdout"), qPrintable(err));
    QVERIFY(!QFileInfo::exists("/dev/stdout.VX360SD"));
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList());
}

void CommandsTest::desktopWithACommand()
{
    // The per-user working folder, as the window uses it with --desktop.
    QTemporaryDir data;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", data.path());
    QVERIFY(StartDevice("0x82"));
    const Run run = RunProgram({"--desktop", "--port", m_sim->LinkPath(), "--set", "serviceId=7"},
                               m_folder->path(), environment);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(QFileInfo(data.filePath("zephalink/journal.jsonl")).isFile());
    QVERIFY(QFileInfo(data.filePath("zephalink/firmware")).isDir());
    QVERIFY(!QFileInfo::exists(Path("journal.jsonl")));
}

QTEST_GUILESS_MAIN(CommandsTest)
#include "tst_cli.moc"
