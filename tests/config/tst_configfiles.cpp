// File names, the .iqc codec, reading configuration files with their
// refusals, and saving that keeps the old file when the write fails.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "config/ConfigFiles.h"
#include "iq/IqCalibration.h"
#include "link/DeviceLink.h"
#include "tests/support/TestFiles.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>

namespace {

// Fills slots from 0 in list order and counts them; slots past the list are not written.
IqCalibrationTable TableOf(std::initializer_list<IqCalibrationRow> rows)
{
    IqCalibrationTable t;
    for (const IqCalibrationRow &r : rows)
        t.rows[size_t(t.rowCount++)] = r;
    return t;
}

// A compact record header: magic, header byte, total length.
QByteArray CompactRecord(int length)
{
    // Five bytes of magic and header byte come first, then the total length with the low byte
    // first, then 'x' filler. CompactRecord(90) is 7 header bytes and 83 filler bytes.
    QByteArray r = Hex("50465A4A00");
    r.append(char(length & 0xFF)).append(char(length >> 8));
    r.append(QByteArray(length - r.size(), 'x'));
    return r;
}

// Limits the size of files this process writes; writes beyond fail with
// EFBIG instead of ending the process.
class FileSizeLimit
{
public:
    // Keeps the hard limit and lowers only the soft one, so the destructor can raise it back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // By default SIGXFSZ ends the process at the first write past the limit, so the test would
        // die instead of seeing the save fail.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{bytes, m_old.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores the limit before the handler, so no write between the two steps can raise the
    // signal under the old default.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

} // namespace

// Each test makes its own temporary folder, so rows share no files.
class FilesTest : public QObject
{
    Q_OBJECT

private slots:
    void fileNames_data();
    void fileNames();
    void filtersAndFolder();

    void iqRowBytes_data();
    void iqRowBytes();
    void iqFileLengths_data();
    void iqFileLengths();
    void iqFileRoundTrip();
    void iqFileRefusals_data();
    void iqFileRefusals();
    void leadingInt_data();
    void leadingInt();

    void readConfig_data();
    void readConfig();
    void readConfigPadsWithZeros();

    void saveReplacesTheWholeFile();
    void failedSaveKeepsTheOldFile();
    void saveIntoAMissingFolderFails();
};

void FilesTest::fileNames_data()
{
    QTest::addColumn<QString>("family"); // "0x78", "0x82" or "iqc"
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("used");

    // An extension that matches the family is kept in any letter case. Otherwise the family's
    // extension is appended in capitals.
    QTest::newRow("0x78 bare") << "0x78"
                               << "/d/abc"
                               << "/d/abc.VXC";
    QTest::newRow("0x78 small") << "0x78"
                                << "/d/abc.vxc"
                                << "/d/abc.vxc";
    QTest::newRow("0x78 capitals") << "0x78"
                                   << "/d/ABC.VXC"
                                   << "/d/ABC.VXC";
    QTest::newRow("0x78 mixed") << "0x78"
                                << "/d/abc.vXc"
                                << "/d/abc.vXc";
    // A foreign extension stays part of the name and is not replaced: abc.txt becomes abc.txt.VXC.
    QTest::newRow("0x78 other ext") << "0x78"
                                    << "/d/abc.txt"
                                    << "/d/abc.txt.VXC";
    QTest::newRow("0x78 other family") << "0x78"
                                       << "/d/abc.vx360sd"
                                       << "/d/abc.vx360sd.VXC";
    QTest::newRow("0x82 bare") << "0x82"
                               << "/d/abc"
                               << "/d/abc.VX360SD";
    QTest::newRow("0x82 small") << "0x82"
                                << "/d/abc.vx360sd"
                                << "/d/abc.vx360sd";
    QTest::newRow("0x82 mixed") << "0x82"
                                << "/d/abc.Vx360Sd"
                                << "/d/abc.Vx360Sd";
    // The other family's extension counts as foreign, so a .vxc name saved as 0x82 gets .VX360SD
    // appended.
    QTest::newRow("0x82 other family") << "0x82"
                                       << "/d/abc.vxc"
                                       << "/d/abc.vxc.VX360SD";
    // Unlike the config families, the IQ table appends a lower-case extension.
    QTest::newRow("iqc bare") << "iqc"
                              << "/d/cal"
                              << "/d/cal.iqc";
    QTest::newRow("iqc capitals") << "iqc"
                                  << "/d/cal.IQC"
                                  << "/d/cal.IQC";
    QTest::newRow("iqc other ext") << "iqc"
                                   << "/d/cal.txt"
                                   << "/d/cal.txt.iqc";
}

void FilesTest::fileNames()
{
    QFETCH(QString, family);
    QFETCH(QString, chosen);
    QFETCH(QString, used);
    if (family == "iqc")
        QCOMPARE(IqFilePath(chosen), used);
    else
        QCOMPARE(ConfigFilePath(chosen, family == "0x78" ? kDeviceType78 : kDeviceType82), used);
}

void FilesTest::filtersAndFolder()
{
    QCOMPARE(ConfigFileFilter(kDeviceType78), QString("Config. (*.vxc)"));
    QCOMPARE(ConfigFileFilter(kDeviceType82), QString("Config. (*.vx360sd)"));
    QCOMPARE(kIqFileFilter, QString("IQ-Table. (*.iqc)"));
    ProgramSettings settings;
    settings.workingFolder = "/work/here";
    // The config and firmware folders end in a separator and the logos folder does not. The
    // journal is a file directly under the working folder.
    QCOMPARE(settings.ConfigFolder(), QString("/work/here/config/"));
    QCOMPARE(settings.FirmwareFolder(), QString("/work/here/firmware/"));
    QCOMPARE(settings.LogosFolder(), QString("/work/here/logos"));
    QCOMPARE(settings.JournalPath(), QString("/work/here/journal.jsonl"));
    // A working folder at the root gives no doubled separator.
    settings.workingFolder = "/";
    QCOMPARE(settings.ConfigFolder(), QString("/config/"));
}

void FilesTest::iqRowBytes_data()
{
    QTest::addColumn<int>("mhz");
    QTest::addColumn<int>("dAmp");
    QTest::addColumn<int>("dPhi");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("backAmp"); // what decoding gives back
    QTest::addColumn<int>("backPhi");

    QTest::newRow("474/-35/120") << 474 << -35 << 120 << Hex("DA01ED268827") << -35 << 120;
    QTest::newRow("dAmp 25") << 474 << 25 << 0 << Hex("DA0129271027") << 25 << 0;
    // The corrections span -10000 to 55535, the whole range of a 16-bit field, so the lowest
    // values give all zero bytes and the highest all one bytes.
    QTest::newRow("lowest correction")
        << 0 << -10000 << -10000 << Hex("000000000000") << -10000 << -10000;
    QTest::newRow("highest correction")
        << 65535 << 55535 << 55535 << Hex("FFFFFFFFFFFF") << 55535 << 55535;
    // Outside the 16-bit range only the low bits travel.
    QTest::newRow("below range wraps") << 474 << -10001 << 0 << Hex("DA01FFFF1027") << 55535 << 0;
}

void FilesTest::iqRowBytes()
{
    QFETCH(int, mhz);
    QFETCH(int, dAmp);
    QFETCH(int, dPhi);
    QFETCH(QByteArray, bytes);
    QFETCH(int, backAmp);
    QFETCH(int, backPhi);
    quint8 out[6] = {};
    EncodeIqRow({mhz, dAmp, dPhi}, out);
    QCOMPARE(QByteArray(reinterpret_cast<char *>(out), 6), bytes);
    const IqCalibrationRow back = DecodeIqRow(out);
    // The frequency travels as 16 bits, so the check masks the input the same way.
    QCOMPARE(back.frequencyMHz, mhz & 0xFFFF);
    QCOMPARE(back.dAmp, backAmp);
    QCOMPARE(back.dPhi, backPhi);
}

void FilesTest::iqFileLengths_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("fileBytes");
    QTest::addColumn<int>("imageBytes");
    // Each row takes 6 bytes after a one-byte count, and the image puts a 4-byte magic before the
    // same bytes. For example, 3 rows give 1 + 18 = 19 file bytes and 23 image bytes.
    QTest::newRow("empty") << 0 << 1 << 5;
    QTest::newRow("three") << 3 << 19 << 23;
    QTest::newRow("full") << 100 << 601 << 605;
}

void FilesTest::iqFileLengths()
{
    QFETCH(int, rows);
    QFETCH(int, fileBytes);
    QFETCH(int, imageBytes);
    IqCalibrationTable t;
    t.rowCount = rows;
    const QByteArray file = EncodeIqFile(t);
    const QByteArray image = EncodeIqImage(t);
    QCOMPARE(int(file.size()), fileBytes);
    QCOMPARE(int(image.size()), imageBytes);
    // The count byte is first in the file and fifth in the image.
    QCOMPARE(quint8(file[0]), quint8(rows));
    QCOMPARE(image.left(5), Hex("50465A4A") + char(rows));
    // Dropping the magic from the image must leave exactly the file, so both encoders have to stay
    // in step.
    QCOMPARE(image.mid(4), file);
}

void FilesTest::iqFileRoundTrip()
{
    QTemporaryDir dir;
    const IqCalibrationTable t = TableOf({{474, -35, 120}, {594, 12, -8}, {858, 0, 0}});
    const QString path = dir.filePath("cal.iqc");
    // This save has no old file to replace, so it also checks that a fresh file can be written.
    QVERIFY(SaveFileSafely(path, EncodeIqFile(t)));
    QCOMPARE(ReadFile(path), Hex("03"
                                 "DA01ED268827"
                                 "52021C270827"
                                 "5A0310271027"));

    // The target starts with four rows, so the read must lower the count and not just overwrite
    // slots.
    IqCalibrationTable back = TableOf({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
    QCOMPARE(ReadIqFile(path, back), IqFileRead::Ok);
    QCOMPARE(back.rowCount, 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(back.rows[size_t(i)], t.rows[size_t(i)]);
    // Slots beyond the new count keep what they held.
    QCOMPARE(back.rows[3], (IqCalibrationRow{10, 11, 12}));
}

void FilesTest::iqFileRefusals_data()
{
    QTest::addColumn<QByteArray>("content"); // "<missing>": no file at all
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("rows"); // row count afterwards (2 before)

    const QByteArray row = Hex("DA01ED268827");
    // Every refused or unopened case must leave the two starting rows and the count as they were.
    QTest::newRow("missing file") << QByteArray("<missing>") << int(IqFileRead::CannotOpen) << 2;
    QTest::newRow("empty file") << QByteArray() << int(IqFileRead::Refused) << 2;
    // A count of zero is an accepted empty table and sets the target's count to 0.
    QTest::newRow("count 0") << Hex("00") << int(IqFileRead::Ok) << 0;
    // Two rows are promised but the second lacks one of its six bytes, and that partial row
    // refuses the whole file.
    QTest::newRow("short of its count")
        << Hex("02") + row + row.left(5) << int(IqFileRead::Refused) << 2;
    // All 101 rows are present, yet the file is refused because the count may not exceed 100.
    QTest::newRow("count 101") << QByteArray(1, char(101)) + row.repeated(101)
                               << int(IqFileRead::Refused) << 2;
    QTest::newRow("count 100") << QByteArray(1, char(100)) + row.repeated(100)
                               << int(IqFileRead::Ok) << 100;
    // Bytes past the counted rows are ignored rather than refused.
    QTest::newRow("longer than its count") << Hex("01") + row + row << int(IqFileRead::Ok) << 1;
}

void FilesTest::iqFileRefusals()
{
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    QFETCH(int, rows);
    QTemporaryDir dir;
    const QString path = dir.filePath("cal.iqc");
    // "<missing>" is a marker in the data table: the file is then never written, so the path does
    // not exist.
    if (content != "<missing>")
        QVERIFY(WriteFile(path, content));
    IqCalibrationTable t = TableOf({{100, 1, 2}, {200, 3, 4}});
    QCOMPARE(int(ReadIqFile(path, t)), result);
    QCOMPARE(t.rowCount, rows);
    // On success the last counted row must equal the row in the content, since every row written
    // is the same.
    if (result != int(IqFileRead::Ok))
        QCOMPARE(t.rows[0], (IqCalibrationRow{100, 1, 2}));
    else if (rows > 0)
        QCOMPARE(t.rows[size_t(rows - 1)], (IqCalibrationRow{474, -35, 120}));
}

void FilesTest::leadingInt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "25" << 25;
    QTest::newRow("negative") << "-10000" << -10000;
    QTest::newRow("plus") << "+7" << 7;
    QTest::newRow("blanks first") << "  \t42" << 42;
    QTest::newRow("trailing junk") << "12abc" << 12;
    // Parsing stops at the first character that is not a digit; with no digits at all the result
    // is 0.
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("sign only") << "-" << 0;
    // Values beyond the int range clamp to its ends instead of wrapping.
    QTest::newRow("too large saturates") << "99999999999" << 2147483647;
    QTest::newRow("too small saturates") << "-99999999999" << int(-2147483647 - 1);
}

void FilesTest::leadingInt()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(ParseLeadingInt(text), value);
}

void FilesTest::readConfig_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");

    using S = ConfigFileRead::Status;
    const QByteArray full(1200, 'f'); // a 0x82 record has no mark
    QTest::newRow("0x82 full record") << 0x82 << full << int(S::Ok);
    // A file that is exactly one compact record, with the magic and a matching length, is refused
    // under 0x82.
    QTest::newRow("0x82 compact record") << 0x82 << CompactRecord(90) << int(S::CompactUnder82);
    // This file has the magic, but at 94 bytes against a stored length of 90 it is not taken for a
    // compact record and reads as a full one.
    QTest::newRow("0x82 magic, other length") << 0x82 << CompactRecord(90) + "tail" << int(S::Ok);
    QTest::newRow("0x82 empty") << 0x82 << QByteArray() << int(S::TooShort);
    // 80 bytes is the shortest 0x82 file accepted, and 79 is refused.
    QTest::newRow("0x82 one byte short") << 0x82 << QByteArray(79, 'f') << int(S::TooShort);
    QTest::newRow("0x82 shortest record") << 0x82 << QByteArray(80, 'f') << int(S::Ok);
    QTest::newRow("0x78 compact record") << 0x78 << CompactRecord(90) << int(S::Ok);
    // Refused, but readConfig below expects the padded record to be handed back even with this
    // status.
    QTest::newRow("0x78 no magic") << 0x78 << full << int(S::NoCompactMagic);
    QTest::newRow("0x78 empty") << 0x78 << QByteArray() << int(S::NoCompactMagic);
    // 4096 bytes is accepted and one more is refused. The 0x78 row shows the length check wins
    // over an otherwise valid compact header.
    QTest::newRow("4096 bytes") << 0x82 << QByteArray(4096, 'a') << int(S::Ok);
    QTest::newRow("4097 bytes") << 0x82 << QByteArray(4097, 'a') << int(S::TooLong);
    QTest::newRow("4097 bytes 0x78") << 0x78 << CompactRecord(4097) << int(S::TooLong);
    QTest::newRow("missing") << 0x78 << QByteArray("<missing>") << int(S::CannotOpen);
}

void FilesTest::readConfig()
{
    QFETCH(int, type);
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString path = dir.filePath("a.VXC");
    if (content != "<missing>")
        QVERIFY(WriteFile(path, content));
    const ConfigFileRead read = ReadConfigFile(path, quint8(type));
    QCOMPARE(int(read.status), status);
    using S = ConfigFileRead::Status;
    // Only Ok and NoCompactMagic hand back a record. It is padded to kConfigRecordCapacity with
    // the file's bytes at the front, and any other status returns an empty record.
    if (read.status == S::Ok || read.status == S::NoCompactMagic) {
        QCOMPARE(int(read.record.size()), kConfigRecordCapacity);
        QCOMPARE(read.record.left(content.size()), content);
    } else {
        QVERIFY(read.record.isEmpty());
    }
}

void FilesTest::readConfigPadsWithZeros()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("short.vxc");
    // The buffer is cleared for each read: nothing of an earlier, longer
    // file shows behind a short one.
    QVERIFY(WriteFile(path, QByteArray(3000, 'z')));
    // The longer first read fills the buffer with 3000 'z', so any leftover would show in the
    // second read.
    QCOMPARE(ReadConfigFile(path, kDeviceType82).record.count('z'), 3000);
    QVERIFY(WriteFile(path, CompactRecord(40)));
    const ConfigFileRead read = ReadConfigFile(path, kDeviceType78);
    // Everything past the 40 record bytes must be zero, with none of the 'z' from the read above.
    QCOMPARE(read.record.mid(40), QByteArray(kConfigRecordCapacity - 40, '\0'));
}

void FilesTest::saveReplacesTheWholeFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.VXC");
    QVERIFY(WriteFile(path, QByteArray(500, 'o')));
    // The 500-byte file must be replaced entirely, leaving nothing of it past the three new bytes.
    QVERIFY(SaveFileSafely(path, "new"));
    QCOMPARE(ReadFile(path), QByteArray("new"));
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.VXC"});
}

void FilesTest::failedSaveKeepsTheOldFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("a.VXC");
    const QByteArray old = CompactRecord(64);
    QVERIFY(WriteFile(path, old));
    {
        // The disk "fills up" half-way through the new content.
        FileSizeLimit limit(100);
        // With a 100-byte limit, the 300-byte save fails part-way. The same failure is then driven
        // through the writer's own Open and Commit steps.
        QVERIFY(!SaveFileSafely(path, QByteArray(300, 'n')));
        SafeFileWriter writer(path);
        // Open still succeeds under the limit; the failure comes only when Commit writes the 300
        // bytes.
        QVERIFY(writer.Open());
        QVERIFY(!writer.Commit(QByteArray(300, 'n')));
    }
    // The 64-byte old file fits under the limit and must be intact after both failed saves, with
    // no temporary file left behind.
    QCOMPARE(ReadFile(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"a.VXC"});
}

void FilesTest::saveIntoAMissingFolderFails()
{
    QTemporaryDir dir;
    SafeFileWriter writer(dir.filePath("no/such/folder/a.iqc"));
    // Open fails when the folder is missing, and a Commit after a failed Open also fails.
    QVERIFY(!writer.Open());
    QVERIFY(!writer.Commit("x"));
    // No part of the missing folder path may be created along the way.
    QVERIFY(!QFileInfo::exists(dir.filePath("no")));
}

// Creates a core application without a GUI before running the tests.
QTEST_GUILESS_MAIN(FilesTest)
#include "tst_configfiles.moc"
