// The I/Q table against the simulator on a pseudo-terminal: which requests
// go out, in which order, and what the table holds afterwards.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "iq/IqCalibration.h"
#include "link/DeviceLink.h"
#include "session/IqSequences.h"
#include "startup/SimulatorProcess.h"
#include "tests/support/TestFiles.h"

#include <QtTest>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// Builds count encoded rows of six bytes each, row i holding {100 + i, i, -i}; the tests use this
// to check the last row that was kept. For example, Rows(3) is 18 bytes and its last row is {102,
// 2, -2}.
QByteArray Rows(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        quint8 row[6];
        EncodeIqRow({100 + i, i, -i}, row);
        out.append(reinterpret_cast<char *>(row), 6);
    }
    return out;
}

// A simulated device with its transcript, reached through a link of our own.
struct Device
{
    SimulatorProcess process;
    QTemporaryDir folder;
    DeviceLink xmit;
    int seen = 0; // transcript requests before the step under test

    // Starts the simulator of the given type and hardware, with its transcript in the temporary
    // folder, and points xmit at that simulator's link alone before finding the device. seen is
    // then moved past the requests the find caused, so newRequests holds only the step under test.
    // Returns false if the start or the find fails, logging the simulator's reason when the start
    // fails.
    bool start(const QString &type, int hardware)
    {
        QString why;
        if (!process.Start(
                QStringLiteral(VXSIM_PATH), type, &why,
                {"--hw", QString::number(hardware), "--transcript", folder.filePath("t.txt")})) {
            qWarning() << why;
            return false;
        }
        xmit.SetPortPaths({process.LinkPath()});
        if (xmit.FindDevice() == 0)
            return false;
        seen = int(allRequests().size());
        return true;
    }
    // File 600 lives in the simulator's state folder; the tests replace or remove it to feed the
    // read, and read it back after a write.
    QString file600() const { return process.StateFolder() + "/files/600.bin"; }
    bool setFile600(const QByteArray &bytes) const
    {
        QFile f(file600());
        // Succeeds only when every byte is written.
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
    QByteArray file600Bytes() const
    {
        QFile f(file600());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Summaries of the requests the device received.
    QStringList allRequests() const
    {
        QFile f(folder.filePath("t.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out;
        for (const QString &line : QString::fromLatin1(f.readAll()).split('\n')) {
            // A transcript line counts as a request when its second space-separated field is ">".
            // The summary kept is everything after the first " | ".
            if (line.section(' ', 1, 1) == ">")
                out << line.section(" | ", 1);
        }
        return out;
    }
    QStringList newRequests() const { return allRequests().mid(seen); }
};

// A two-row table to read into. A refused exchange must leave it untouched, while every failed
// read in readSequence expects rowCount to end at 0, not 2.
IqCalibrationTable Stale()
{
    IqCalibrationTable t;
    t.rowCount = 2;
    t.rows[0] = {1, 2, 3};
    t.rows[1] = {4, 5, 6};
    return t;
}

} // namespace

class IqDeviceTest : public QObject
{
    Q_OBJECT

private slots:
    // Manufacturer mode is on for every test and off after it; noExchangeWithoutAccess overrides
    // it per row after the device is found.
    void init() { g_settings.manufacturerMode = 1; }
    void cleanup() { g_settings.manufacturerMode = 0; }

    void readSequence_data();
    void readSequence();
    void writeSequence_data();
    void writeSequence();
    void noExchangeWithoutAccess_data();
    void noExchangeWithoutAccess();
};

void IqDeviceTest::readSequence_data()
{
    QTest::addColumn<QByteArray>("file"); // empty: the simulator's own table
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("read"); // whole: the table is the device's

    // Every read opens file 600 and asks for a 5-byte head, then reads the body at 6 bytes per
    // row, then closes. With 3 rows the body read is 18.
    const QString open = "0xC0 open-read 600", head = "0xC0 read 5", close = "0xC0 close";
    QTest::newRow("three rows") << QByteArray() << false
                                << QStringList{open, head, "0xC0 read 18", close} << 3 << true;
    // A zero row count still sends the body read, with length 0, and succeeds with an empty table.
    QTest::newRow("count 0 still reads 0 bytes")
        << Hex("50465A4A00") << false << QStringList{open, head, "0xC0 read 0", close} << 0 << true;
    // When the head's leading bytes differ, the read stops after the head: no body is read, but
    // the file is still closed.
    QTest::newRow("magic missing") << Hex("5A554445") + char(1) + Rows(1) << false
                                   << QStringList{open, head, close} << 0 << false;
    // A two-byte file gives less than the 5-byte head asked for, and the read fails.
    QTest::newRow("shorter than the head")
        << Hex("5046") << false << QStringList{open, head, close} << 0 << false;
    // A head announcing 120 rows: all 720 bytes are read, but only 100 rows are kept, and the read
    // still counts as done.
    QTest::newRow("count 120 keeps 100")
        << Hex("50465A4A78") + Rows(120) << false << QStringList{open, head, "0xC0 read 720", close}
        << 100 << true;
    // The head announces 3 rows, but only 2 rows and 2 stray bytes follow, so 14 of the 18 bytes
    // arrive. The read fails and no row is kept.
    QTest::newRow("rows cut short: not read")
        << Hex("50465A4A03") + Rows(2) + Hex("0102") << false
        << QStringList{open, head, "0xC0 read 18", close} << 0 << false;
    // With file 600 removed the open fails, so neither the head read nor the close is sent.
    QTest::newRow("no file: nothing to close")
        << QByteArray() << true << QStringList{open} << 0 << false;
}

void IqDeviceTest::readSequence()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, missing);
    QFETCH(QStringList, requests);
    QFETCH(int, rows);
    QFETCH(bool, read);

    Device device;
    QVERIFY(device.start("0x78", 3));
    if (missing)
        QVERIFY(QFile::remove(device.file600()));
    else if (!file.isEmpty())
        QVERIFY(device.setFile600(file));

    IqCalibrationTable table = Stale();
    QCOMPARE(ReadIqTableFromDevice(device.xmit, g_settings.manufacturerMode, table),
             read ? IqTransfer::Done : IqTransfer::Failed);
    // QTRY because the transcript is written by the simulator process and may trail the returned
    // result.
    QTRY_COMPARE(device.newRequests(), requests);
    QCOMPARE(table.rowCount, rows);
    if (file.isEmpty() && !missing) {
        // An empty file column leaves the simulator's own table, whose three rows are pinned here.
        QCOMPARE(table.rows[0], (IqCalibrationRow{474, -35, 120}));
        QCOMPARE(table.rows[1], (IqCalibrationRow{594, 12, -8}));
        QCOMPARE(table.rows[2], (IqCalibrationRow{858, 0, 0}));
    } else if (rows > 0) {
        QCOMPARE(table.rows[size_t(rows - 1)],
                 (IqCalibrationRow{100 + rows - 1, rows - 1, 1 - rows}));
    }
}

void IqDeviceTest::writeSequence_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("write");
    // The write length is the 5-byte head plus 6 bytes per row: 3 rows give 23, 0 give 5, 100 give
    // 605.
    QTest::newRow("three rows") << 3 << "0xC0 write 23";
    QTest::newRow("empty table") << 0 << "0xC0 write 5";
    QTest::newRow("full table") << 100 << "0xC0 write 605";
}

void IqDeviceTest::writeSequence()
{
    QFETCH(int, rows);
    QFETCH(QString, write);

    Device device;
    QVERIFY(device.start("0x78", 3));
    IqCalibrationTable table;
    table.rowCount = rows;
    for (int i = 0; i < rows; ++i)
        table.rows[size_t(i)] = {474 + i, -35, 120};
    QCOMPARE(WriteIqTableToDevice(device.xmit, g_settings.manufacturerMode, table),
             IqTransfer::Done);
    // After the close, a 0xB0 apply request follows as the last step of a write.
    QTRY_COMPARE(device.newRequests(),
                 (QStringList{"0xC0 open-write 600", write, "0xC0 close", "0xB0 apply"}));
    QCOMPARE(device.file600Bytes(), EncodeIqImage(table));
    if (rows > 0)
        QCOMPARE(device.file600Bytes().mid(5, 6), Hex("DA01ED268827"));
    QCOMPARE(device.xmit.m_linkError, 0);

    // What was written reads back the same.
    device.seen = int(device.allRequests().size());
    IqCalibrationTable back;
    // seen was moved past the write, so only the read-back's requests remain; the read must return
    // every row written.
    QCOMPARE(ReadIqTableFromDevice(device.xmit, g_settings.manufacturerMode, back),
             IqTransfer::Done);
    QCOMPARE(back.rowCount, rows);
    for (int i = 0; i < rows; ++i)
        QCOMPARE(back.rows[size_t(i)], table.rows[size_t(i)]);
}

void IqDeviceTest::noExchangeWithoutAccess_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("hardware");
    QTest::addColumn<int>("manufacturer");
    // Each row lacks exactly one of the three things the other tests have: type 0x78, hardware 3
    // and manufacturer mode 1.
    QTest::newRow("0x82 device") << "0x82" << 3 << 1;
    QTest::newRow("hardware 2") << "0x78" << 2 << 1;
    QTest::newRow("no manufacturer mode") << "0x78" << 3 << 0;
}

void IqDeviceTest::noExchangeWithoutAccess()
{
    QFETCH(QString, type);
    QFETCH(int, hardware);
    QFETCH(int, manufacturer);

    Device device;
    QVERIFY(device.start(type, hardware));
    g_settings.manufacturerMode = manufacturer;
    IqCalibrationTable table = Stale();
    QCOMPARE(ReadIqTableFromDevice(device.xmit, g_settings.manufacturerMode, table),
             IqTransfer::NotAllowed);
    QCOMPARE(WriteIqTableToDevice(device.xmit, g_settings.manufacturerMode, table),
             IqTransfer::NotAllowed);
    // Both calls were refused before any exchange, so the stale table is left unchanged.
    QCOMPARE(table.rowCount, 2);
    QCOMPARE(table.rows[1], (IqCalibrationRow{4, 5, 6}));
    // One identification afterwards proves the transcript is up to date.
    QVERIFY(device.xmit.PollIdentity() != 0);
    QTRY_COMPARE(device.newRequests(), QStringList{"0x10 identify"});
}

QTEST_GUILESS_MAIN(IqDeviceTest)
#include "tst_iqdevice.moc"
