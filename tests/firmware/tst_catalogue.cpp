// The firmware catalogue: which package is chosen for a 0x82 device, how a
// component list is read, and which components of a 0x78 device are marked
// for writing from the start of their device files.
#include "common/Md5.h"
#include "firmware/FirmwareCatalogue.h"
#include "tests/support/FirmwareTestSupport.h"
#include "tests/support/SpecialFiles.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// The device name that package file names must start with, matched in full and in the same letter
// case.
const QString kDevice = QStringLiteral("VX360SDH1");

// A package file name with "{md5}" (the content's digest), "{lower}" (the
// same in lowercase) or "{bad}" (a wrong digest) filled in.
QString PackageName(const QString &pattern, const QByteArray &content)
{
    QString name = pattern;
    // {bad} is 32 zeros, which does not match the digest of any content used here.
    name.replace(QStringLiteral("{md5}"), fwtest::Md5Of(content));
    name.replace(QStringLiteral("{lower}"), fwtest::Md5Of(content).toLower());
    name.replace(QStringLiteral("{bad}"), QString(32, u'0'));
    return name;
}

QByteArray Content(const QString &pattern)
{
    // Each pattern gets its own content, so each package has its own digest and the loaded image
    // shows which file was chosen.
    return "image of " + pattern.toLatin1();
}

ComponentEntry Entry(qint32 number, qint32 idOffset, int idLength, qint32 idValue,
                     qint32 versionOffset, int release, bool length, const QString &name,
                     const QString &file, const QString &digest)
{
    // Builds the expected parse of one line. identityLength and release are cut to a byte, so 300
    // becomes 44. The length flag becomes lengthPrefix 1 or 0.
    ComponentEntry e;
    e.fileNumber = number;
    e.identityOffset = idOffset;
    e.identityLength = quint8(idLength);
    e.identityValue = idValue;
    e.versionOffset = versionOffset;
    e.release = quint8(release);
    e.lengthPrefix = length ? 1 : 0;
    e.name = name;
    e.file = file;
    e.digest = digest;
    return e;
}

} // namespace

// Needed for ComponentEntry to be used as a QTest data column in parseLine_data.
Q_DECLARE_METATYPE(ComponentEntry)

class CatalogueTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void hardwareFolder();
    void packageSelection_data();
    void packageSelection();
    void packageTooLargeIsRefused();
    void parseLine_data();
    void parseLine();
    void listReading_data();
    void listReading();
    void componentMarking_data();
    void componentMarking();
    void packagesOnlyRegularInside_data();
    void packagesOnlyRegularInside();
    void listFilesOnlyRegularInside_data();
    void listFilesOnlyRegularInside();

private:
    // Made anew in init and deleted in cleanup, so each test function starts with an empty
    // firmware folder.
    QTemporaryDir *m_dir = nullptr;
    QString m_firmware; // the firmware folder, with its '/'
};

void CatalogueTest::init()
{
    QCoreApplication::setApplicationName(QStringLiteral("ZEPHALINK"));
    m_dir = new QTemporaryDir;
    m_firmware = m_dir->path() + QStringLiteral("/firmware/");
    QDir().mkpath(m_firmware);
}

void CatalogueTest::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

void CatalogueTest::hardwareFolder()
{
    // The hardware number is appended as "H<n>/" with no padding, such as H0/ or H12/, under
    // whatever firmware folder is given.
    QCOMPARE(FirmwareFolderForHardware(m_firmware, 12), m_firmware + QStringLiteral("H12/"));
    QCOMPARE(FirmwareFolderForHardware(m_firmware, 0), m_firmware + QStringLiteral("H0/"));
    QCOMPARE(FirmwareFolderForHardware(QStringLiteral("/elsewhere/fw/"), 3),
             QStringLiteral("/elsewhere/fw/H3/"));
}

void CatalogueTest::packageSelection_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("chosen"); // pattern of the package expected to be loaded
    // Whether a digest warning is expected in the warnings list.
    QTest::addColumn<bool>("md5Message");

    const QString p12 = QStringLiteral("VX360SDH1_12_{md5}.bin");
    const QString p13 = QStringLiteral("VX360SDH1_13_{md5}.bin");
    QTest::newRow("no package") << QStringList{} << 0 << QString() << false;
    QTest::newRow("13 over 12") << QStringList{p12, p13} << 13 << p13 << false;
    QTest::newRow("13 over 12, listed the other way")
        << QStringList{p13, p12} << 13 << p13 << false;
    // The lowercase device name does not count, so its release 14 loses to release 12.
    QTest::newRow("other letter case ignored")
        << QStringList{p12, QStringLiteral("vx360sdh1_14_{md5}.bin")} << 12 << p12 << false;
    // H2 and H11 are other hardware versions, not prefixes of H1 to be matched.
    QTest::newRow("other hardware version ignored")
        << QStringList{p12, QStringLiteral("VX360SDH2_15_{md5}.bin"),
                       QStringLiteral("VX360SDH11_16_{md5}.bin")}
        << 12 << p12 << false;
    QTest::newRow("no underscore ignored")
        << QStringList{QStringLiteral("VX360SDH1-17-{md5}.bin")} << 0 << QString() << false;
    QTest::newRow("upper-case extension found")
        << QStringList{QStringLiteral("VX360SDH1_13_{md5}.BIN")} << 13
        << QStringLiteral("VX360SDH1_13_{md5}.BIN") << false;
    QTest::newRow("other extension ignored")
        << QStringList{QStringLiteral("VX360SDH1_13_{md5}.img")} << 0 << QString() << false;
    QTest::newRow("lowercase digest matches")
        << QStringList{QStringLiteral("VX360SDH1_13_{lower}.bin")} << 13
        << QStringLiteral("VX360SDH1_13_{lower}.bin") << false;
    QTest::newRow("free text before the digest")
        << QStringList{QStringLiteral("VX360SDH1_13_beta_{md5}.bin")} << 13
        << QStringLiteral("VX360SDH1_13_beta_{md5}.bin") << false;
    // The newest package has a wrong digest. The search then stops with release 0 and a warning,
    // instead of falling back to release 12.
    QTest::newRow("wrong digest: message, no package, older not tried")
        << QStringList{p12, QStringLiteral("VX360SDH1_13_{bad}.bin")} << 0 << QString() << true;
    // Release 99 is taken despite its wrong digest, and no warning is given.
    QTest::newRow("release 99 accepted with a wrong digest")
        << QStringList{p12, QStringLiteral("VX360SDH1_99_{bad}.bin")} << 99
        << QStringLiteral("VX360SDH1_99_{bad}.bin") << false;
    QTest::newRow("release digits 00 is no package")
        << QStringList{QStringLiteral("VX360SDH1_00_{md5}.bin")} << 0 << QString() << false;
    // The release is read from its leading digit, so "7x" gives 7.
    QTest::newRow("one release digit then text")
        << QStringList{QStringLiteral("VX360SDH1_7x_{md5}.bin")} << 7
        << QStringLiteral("VX360SDH1_7x_{md5}.bin") << false;
}

void CatalogueTest::packageSelection()
{
    QFETCH(QStringList, files);
    QFETCH(int, release);
    QFETCH(QString, chosen);
    QFETCH(bool, md5Message);

    for (const QString &pattern : files)
        QVERIFY(fwtest::WriteFile(m_firmware + PackageName(pattern, Content(pattern)),
                                  Content(pattern)));

    fwtest::RecordingAlerts alerts;
    fwtest::RecordingStatus status;
    // r, image and warnings start with stale values. r and image must be replaced, and warnings
    // must only be appended to.
    int r = -1;
    QByteArray image("stale");
    QStringList warnings{"earlier"};
    const QString path = FindFirmwarePackage(m_firmware, kDevice, &r, &image, &warnings);

    QCOMPARE(r, release);
    // A path comes back whenever a package file was chosen, including the wrong-digest case where
    // r stays 0. It is empty only when there is no file or no usable name.
    QCOMPARE(path.isEmpty(), files.isEmpty() || (release == 0 && !md5Message));
    if (!chosen.isEmpty()) {
        QCOMPARE(image, Content(chosen));
        // Loading the package reports exactly one progress step, "0/" followed by the image size.
        QCOMPARE(status.progress, QStringList{QStringLiteral("0/%1").arg(image.size())});
    }
    if (md5Message) {
        // The file named, and the two digests told apart.
        const QString bad = PackageName(QStringLiteral("VX360SDH1_13_{bad}.bin"), {});
        const QString actual = fwtest::Md5Of(Content(QStringLiteral("VX360SDH1_13_{bad}.bin")));
        QCOMPARE(warnings, (QStringList{"earlier", QStringLiteral("MD5 Error: %1: the file's MD5 "
                                                                  "is %2, its name says %3")
                                                       .arg(bad, actual, QString(32, u'0'))}));
    } else {
        QCOMPARE(warnings, QStringList{"earlier"});
    }
    // Nothing is shown and nothing waits: the caller shows the warnings.
    QCOMPARE(alerts.warnings, QStringList());
    QCOMPARE(alerts.beeps, QStringList());
}

void CatalogueTest::packageTooLargeIsRefused()
{
    // One byte more than 24-bit offsets can reach; sparse, so it costs nothing.
    QFile big(m_firmware + QStringLiteral("VX360SDH1_14_%1.bin").arg(QString(32, u'A')));
    QVERIFY(big.open(QIODevice::WriteOnly));
    QVERIFY(big.resize(kMaxImageSize + 1));
    big.close();
    QVERIFY(fwtest::WriteFile(
        m_firmware + PackageName(QStringLiteral("VX360SDH1_13_{md5}.bin"), "ok"), "ok"));

    fwtest::RecordingAlerts alerts;
    int r = -1;
    QByteArray image;
    QStringList warnings;
    FindFirmwarePackage(m_firmware, kDevice, &r, &image, &warnings);
    // As with a wrong digest, refusing the newest package does not fall back to release 13.
    QCOMPARE(r, 0);
    QVERIFY(image.isEmpty());
    QCOMPARE(alerts.warnings, QStringList());
    QCOMPARE(warnings.size(), 1);
    QVERIFY2(warnings.first().contains(QStringLiteral("16777217 bytes")) &&
                 warnings.first().contains(QFileInfo(big).fileName()),
             qPrintable(warnings.first()));

    // At exactly 16 MiB the package is still usable.
    QVERIFY(QFile::remove(big.fileName()));
    // Exactly kMaxImageSize bytes of release 14, named with its real digest, beats the small
    // release 13 that is still present.
    QByteArray limit(int(kMaxImageSize), 'x');
    QVERIFY(fwtest::WriteFile(
        m_firmware + PackageName(QStringLiteral("VX360SDH1_14_{md5}.bin"), limit), limit));
    warnings.clear();
    FindFirmwarePackage(m_firmware, kDevice, &r, &image, &warnings);
    QCOMPARE(warnings, QStringList());
    QCOMPARE(r, 14);
    QCOMPARE(image.size(), kMaxImageSize);
}

void CatalogueTest::parseLine_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<ComponentEntry>("entry");

    QTest::newRow("the 7 0 0 0 4 12 L example")
        << "7 0 0 0 4 12 L FPGA fpga.bin 0123456789abcdef0123456789ABCDEF"
        << Entry(7, 0, 0, 0, 4, 12, true, "FPGA", "fpga.bin", "0123456789ABCDEF0123456789ABCDEF");
    QTest::newRow("several blanks count as one, leading blanks skipped")
        << "   700  0 2   22104 2 12 - VXMAIN vxmain.bin  D"
        << Entry(700, 0, 2, 22104, 2, 12, false, "VXMAIN", "vxmain.bin", "D");
    QTest::newRow("a tab is not a separator")
        << "1 2 3 4 5 6 - a\tb f d" << Entry(1, 2, 3, 4, 5, 6, false, "a\tb", "f", "D");
    QTest::newRow("L anywhere in the options; lowercase l is not it")
        << "1 0 0 0 0 1 xLx n f d" << Entry(1, 0, 0, 0, 0, 1, true, "n", "f", "D");
    QTest::newRow("lowercase l") << "1 0 0 0 0 1 l n f d"
                                 << Entry(1, 0, 0, 0, 0, 1, false, "n", "f", "D");
    QTest::newRow("missing fields are empty")
        << "5 1" << Entry(5, 1, 0, 0, 0, 0, false, "", "", "");
    QTest::newRow("a line of blanks gives an empty entry")
        << "    " << Entry(0, 0, 0, 0, 0, 0, false, "", "", "");
    QTest::newRow("fields after the tenth ignored")
        << "1 2 3 4 5 6 L n f d extra more" << Entry(1, 2, 3, 4, 5, 6, true, "n", "f", "D");
    QTest::newRow("non-numeric and signed numbers")
        << "x -3 +2 12ab 4 300 - n f d" << Entry(0, -3, 2, 12, 4, 300 & 0xFF, false, "n", "f", "D");
}

void CatalogueTest::parseLine()
{
    QFETCH(QString, line);
    QFETCH(ComponentEntry, entry);
    const ComponentEntry e = ParseComponentLine(line);
    QCOMPARE(e.fileNumber, entry.fileNumber);
    QCOMPARE(e.identityOffset, entry.identityOffset);
    QCOMPARE(e.identityLength, entry.identityLength);
    QCOMPARE(e.identityValue, entry.identityValue);
    QCOMPARE(e.versionOffset, entry.versionOffset);
    QCOMPARE(e.release, entry.release);
    QCOMPARE(e.lengthPrefix, entry.lengthPrefix);
    QCOMPARE(e.name, entry.name);
    QCOMPARE(e.file, entry.file);
    QCOMPARE(e.digest, entry.digest);
    // A freshly parsed entry is never marked for writing.
    QCOMPARE(e.needsWrite, quint8(0));
}

// How much of the list is taken, and the "Configuration Error" cases. The
// device holds current copies of every component, so nothing is marked.
void CatalogueTest::listReading_data()
{
    QTest::addColumn<QStringList>("lines");  // "{A}" stands for the digest of a.bin
    QTest::addColumn<QString>("listDigest"); // "{cfg}" the right one, "" no extension.bin
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("opened"); // device files opened for reading
    QTest::addColumn<bool>("configError");
    QTest::addColumn<int>("refusedLines");   // flagged: never read, never written
    QTest::addColumn<QStringList>("warned"); // files named by an MD5 error

    // Both lines compare identity and release against the start of the device files. The device
    // below holds files that start like a.bin and b.bin, so nothing is marked.
    const QString a = QStringLiteral("700 0 1 65 1 12 - A a.bin {A}");
    const QString b = QStringLiteral("701 0 1 65 1 12 - B b.bin {B}");
    const QString zeros(32, u'0');
    QTest::newRow("two good lines") << QStringList{a, b} << "{cfg}" << 2
                                    << QStringList{"700", "701"} << false << 0 << QStringList{};
    // A CR before the LF is dropped, so the digests still match.
    QTest::newRow("CR LF line ends") << QStringList{a + "\r", b + "\r"} << "{cfg}" << 2
                                     << QStringList{"700", "701"} << false << 0 << QStringList{};
    QTest::newRow("lowercase digest in extension.bin")
        << QStringList{a} << "{cfg-lower}" << 1 << QStringList{"700"} << false << 0
        << QStringList{};
    QTest::newRow("empty second line ends the list")
        << QStringList{a, "", b} << "{cfg}" << 1 << QStringList{"700"} << false << 0
        << QStringList{};
    QTest::newRow("seven lines give five")
        << QStringList{a, a, a, a, a, b, b} << "{cfg}" << 5
        << QStringList{"700", "700", "700", "700", "700"} << false << 0 << QStringList{};
    QTest::newRow("a line of blanks is an entry, and no file")
        << QStringList{a, "   "} << "{cfg}" << 2 << QStringList{"700", "0"} << false << 0
        << QStringList{};
    // {A} becomes 32 digits: the first line is then 4096 characters long.
    QTest::newRow("a line of 4096 characters is taken whole")
        << QStringList{QString(4096 - (a.size() - 3 + 32), u' ') + a, b} << "{cfg}" << 2
        << QStringList{"700", "701"} << false << 0 << QStringList{};
    QTest::newRow("an overlong line is cut at 4096 characters, the next one read")
        << QStringList{QString(4096, u' ') + a, b} << "{cfg}" << 2 << QStringList{"0", "701"}
        << false << 0 << QStringList{};
    QTest::newRow("no extension.bin: list not read")
        << QStringList{a} << "" << 0 << QStringList{} << true << 0 << QStringList{};
    QTest::newRow("wrong list digest: list not read")
        << QStringList{a} << "{bad}" << 0 << QStringList{} << true << 0
        << QStringList{"firmware.cfg"};
    QTest::newRow("one wrong component digest: error, the others read")
        << QStringList{QStringLiteral("700 0 1 65 1 12 - A a.bin %1").arg(zeros), b} << "{cfg}" << 2
        << QStringList{"701"} << true << 0 << QStringList{"a.bin"};
    QTest::newRow("missing component file")
        << QStringList{QStringLiteral("702 0 1 65 1 12 - C c.bin %1").arg(zeros), a} << "{cfg}" << 2
        << QStringList{"700"} << true << 0 << QStringList{"c.bin"};
    // A file that is not there has no digest: an empty one does not match it.
    QTest::newRow("missing component file without a digest")
        << QStringList{QStringLiteral("702 0 1 65 1 12 - C c.bin"), a} << "{cfg}" << 2
        << QStringList{"700"} << true << 0 << QStringList{"c.bin"};
    QTest::newRow("a name leaving the folder is refused")
        << QStringList{QStringLiteral("703 0 1 65 1 12 - X ../a.bin {A}"), a} << "{cfg}" << 2
        << QStringList{"700"} << true << 1 << QStringList{};
    QTest::newRow("offsets beyond the 512-byte header are refused")
        << QStringList{QStringLiteral("700 0 1 65 512 12 - A a.bin {A}"),
                       QStringLiteral("700 510 2 65 1 12 - A a.bin {A}"), b}
        << "{cfg}" << 3 << QStringList{"701"} << true << 2 << QStringList{};
    QTest::newRow("negative offsets are refused")
        << QStringList{QStringLiteral("700 -1 1 65 1 12 - A a.bin {A}"),
                       QStringLiteral("700 0 1 65 -2 12 - A a.bin {A}")}
        << "{cfg}" << 2 << QStringList{} << true << 2 << QStringList{};
}

void CatalogueTest::listReading()
{
    QFETCH(QStringList, lines);
    QFETCH(QString, listDigest);
    QFETCH(int, count);
    QFETCH(QStringList, opened);
    QFETCH(bool, configError);
    QFETCH(int, refusedLines);
    QFETCH(QStringList, warned);

    const QString folder = FirmwareFolderForHardware(m_firmware, 1);
    const QByteArray aBytes = "A\x0C component a";
    const QByteArray bBytes = "A\x0C component b";
    QVERIFY(fwtest::WriteFile(folder + "a.bin", aBytes));
    QVERIFY(fwtest::WriteFile(folder + "b.bin", bBytes));
    // Lines are joined with LF and end with one. {A} is filled with a lowercase digest and {B}
    // with an uppercase one, so both cases must be accepted.
    QString text = lines.join(u'\n') + u'\n';
    text.replace(QStringLiteral("{A}"), fwtest::Md5Of(aBytes).toLower());
    text.replace(QStringLiteral("{B}"), fwtest::Md5Of(bBytes));
    QVERIFY(fwtest::WriteFile(folder + "firmware.cfg", text.toLatin1()));
    // The list's digest is taken over exactly the bytes written to firmware.cfg.
    const QString cfgDigest = fwtest::Md5Of(text.toLatin1());
    if (!listDigest.isEmpty()) {
        QString d = listDigest;
        d.replace(QStringLiteral("{cfg-lower}"), cfgDigest.toLower());
        d.replace(QStringLiteral("{cfg}"), cfgDigest);
        d.replace(QStringLiteral("{bad}"), QString(32, u'F'));
        // The digest is the first line. The line after it must not change the result.
        QVERIFY(fwtest::WriteFile(folder + "extension.bin", (d + "\nnot read\n").toLatin1()));
    }

    // The device holds current copies of both components.
    fwtest::Device device;
    QVERIFY(device.Start(
        {"--type", "0x78"},
        {{"files/700.bin", aBytes}, {"files/701.bin", bBytes}, {"files/0.bin", "A\x0C"}}));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;
    ComponentList list;
    QStringList warnings;
    const bool ok = LoadComponentList(device.xmit, folder + "firmware.cfg",
                                      folder + "extension.bin", list, &warnings);

    QCOMPARE(ok, !configError);
    QStringList warnedNow;
    for (const QString &w : warnings) {
        QVERIFY2(w.startsWith(QLatin1String("MD5 Error: ")), qPrintable(w));
        // Each warning must start with "MD5 Error: ". The file named is the text between the first
        // and second colons.
        warnedNow << w.section(u':', 1, 1).trimmed();
    }
    QCOMPARE(warnedNow, warned);
    QCOMPARE(alerts.warnings, QStringList());
    QCOMPARE(list.count, count);
    int refused = 0;
    for (int i = 0; i < list.count; ++i) {
        QCOMPARE(list.entries[i].needsWrite, quint8(0));
        refused += list.entries[i].refused;
    }
    QCOMPARE(refused, refusedLines);
    QStringList openedNow;
    for (const QString &r : device.Requests())
        if (r.startsWith(QLatin1String("0xC0 open-read ")))
            openedNow << r.section(u' ', 2);
    QCOMPARE(openedNow, opened);
    if (configError) {
        // A configuration error gives one beep and one status text shown for 3000 ms with waiting.
        // Success shows nothing.
        QCOMPARE(alerts.beeps, QStringList{"880/500"});
        QCOMPARE(status.shows.size(), 1);
        QCOMPARE(status.shows[0].text, QStringLiteral("Configuration Error"));
        QCOMPARE(status.shows[0].durationMs, 3000);
        QVERIFY(status.shows[0].wait);
    } else {
        QCOMPARE(alerts.beeps, QStringList());
        QCOMPARE(status.shows.size(), 0);
    }
}

// One component against the start of its device file.
void CatalogueTest::componentMarking_data()
{
    QTest::addColumn<QString>("fields");        // the first seven fields of the line
    QTest::addColumn<QByteArray>("deviceFile"); // empty: the device has no such file
    QTest::addColumn<bool>("marked");
    QTest::addColumn<QStringList>("requests");

    // Open, one read of three bytes, close: the requests several rows expect.
    const QStringList read3{"0xC0 open-read 700", "0xC0 read 3", "0xC0 close"};
    QTest::newRow("identity 50 49 matches, version at 1 reads 3 bytes")
        << "700 0 2 20553 1 12 -" << QByteArray("\x50\x49", 2) << false
        << QStringList{"0xC0 open-read 700", "0xC0 read 3", "0xC0 close"};
    QTest::newRow("same release") << "700 0 2 20553 2 12 -" << QByteArray("\x50\x49\x0C", 3)
                                  << false << read3;
    QTest::newRow("older release")
        << "700 0 2 20553 2 12 -" << QByteArray("\x50\x49\x0B", 3) << true << read3;
    // A device release above the list's is not marked. Only an older release or a foreign identity
    // is.
    QTest::newRow("higher device release not marked")
        << "700 0 2 20553 2 12 -" << QByteArray("\x50\x49\x0D\x00", 4) << false << read3;
    QTest::newRow("foreign identity")
        << "700 0 2 20553 1 12 -" << QByteArray("\x50\x48\x0C", 3) << true << read3;
    // Release 200 against byte 0xC8 is equal, so the byte is not read as negative.
    QTest::newRow("release byte compared unsigned")
        << "700 0 0 0 0 200 -" << QByteArray("\xC8", 1) << false
        << QStringList{"0xC0 open-read 700", "0xC0 read 1", "0xC0 close"};
    QTest::newRow("the 7 0 0 0 4 12 L example reads 5 bytes")
        << "7 0 0 0 4 12 L" << QByteArray("\x05\x00\x00\x00\x0C", 5) << false
        << QStringList{"0xC0 open-read 7", "0xC0 read 5", "0xC0 close"};
    QTest::newRow("identity longer than four bytes keeps the last four")
        << "700 0 6 16909060 6 12 -" << QByteArray("\xFF\xFF\x01\x02\x03\x04\x0C", 7) << false
        << QStringList{"0xC0 open-read 700", "0xC0 read 7", "0xC0 close"};
    // A header of 512 bytes whose last byte holds release 12.
    QByteArray full(512, '\x01');
    full[511] = 12;
    QTest::newRow("release at byte 511 fills the 512-byte header")
        << "700 0 0 0 511 12 -" << full << false
        << QStringList{"0xC0 open-read 700", "0xC0 read 512", "0xC0 close"};
    QTest::newRow("device file missing: written")
        << "700 0 2 20553 1 12 -" << QByteArray() << true << read3;
    QTest::newRow("nothing to compare: a missing device file is left alone")
        << "700 0 0 0 3 0 -" << QByteArray() << false
        << QStringList{"0xC0 open-read 700", "0xC0 read 4", "0xC0 close"};
    QTest::newRow("release 0: identity alone decides on a short file")
        << "700 0 2 20553 4 0 -" << QByteArray("\x50\x49", 2) << false
        << QStringList{"0xC0 open-read 700", "0xC0 read 5", "0xC0 close"};
    QTest::newRow("device file shorter than the header: written")
        << "700 0 2 20553 4 12 -" << QByteArray("\x50\x49\x0C", 3) << true
        << QStringList{"0xC0 open-read 700", "0xC0 read 5", "0xC0 close"};
}

void CatalogueTest::componentMarking()
{
    QFETCH(QString, fields);
    QFETCH(QByteArray, deviceFile);
    QFETCH(bool, marked);
    QFETCH(QStringList, requests);

    const QString folder = FirmwareFolderForHardware(m_firmware, 1);
    const QByteArray component = "component";
    QVERIFY(fwtest::WriteFile(folder + "c.bin", component));
    // A single-line list: the row's seven fields, then name, file and c.bin's digest.
    const QByteArray list =
        QStringLiteral("%1 C c.bin %2\n").arg(fields, fwtest::Md5Of(component)).toLatin1();
    QVERIFY(fwtest::WriteFile(folder + "firmware.cfg", list));
    // The digest file holds just the digest, with no line end.
    QVERIFY(fwtest::WriteFile(folder + "extension.bin", fwtest::Md5Of(list).toLatin1()));

    QMap<QString, QByteArray> state;
    if (!deviceFile.isEmpty())
        state.insert(QStringLiteral("files/%1.bin").arg(ParseComponentLine(fields).fileNumber),
                     deviceFile);
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x78"}, state));
    fwtest::RecordingStatus status;
    ComponentList cl;
    QVERIFY(LoadComponentList(device.xmit, folder + "firmware.cfg", folder + "extension.bin", cl));
    QCOMPARE(cl.count, 1);
    QCOMPARE(cl.entries[0].needsWrite, quint8(marked ? 1 : 0));
    // The exact request sequence, so no extra reads or writes may happen.
    QCOMPARE(device.Requests(), requests);
}

// A package name that is a pipe, or a link out of the firmware folder, is no
// package: the newest regular one inside is taken instead.
void CatalogueTest::packagesOnlyRegularInside_data()
{
    QTest::addColumn<QString>("kind"); // what stands under the name of release 13
    QTest::addColumn<int>("release");
    QTest::newRow("pipe") << "pipe" << 12;
    QTest::newRow("link out of the folder") << "link out" << 12;
    QTest::newRow("dangling link") << "dangling" << 12;
    // A link to a regular file inside the firmware folder is used, so release 13 is taken.
    QTest::newRow("link to a file inside") << "link in" << 13;
}

void CatalogueTest::packagesOnlyRegularInside()
{
    QFETCH(QString, kind);
    QFETCH(int, release);
    const QString p12 = QStringLiteral("VX360SDH1_12_{md5}.bin");
    QVERIFY(fwtest::WriteFile(m_firmware + PackageName(p12, Content(p12)), Content(p12)));
    const QString p13 = QStringLiteral("VX360SDH1_13_{md5}.bin");
    const QString name13 = m_firmware + PackageName(p13, Content(p13));
    const QString outside = m_dir->filePath(QStringLiteral("elsewhere.bin"));
    const QString inside = m_firmware + QStringLiteral("archive/thirteen");
    // The targets hold release 13's exact content, so only the kind of file can keep it from being
    // chosen.
    QVERIFY(fwtest::WriteFile(outside, Content(p13)));
    QVERIFY(QDir().mkpath(m_firmware + QStringLiteral("archive")));
    QVERIFY(fwtest::WriteFile(inside, Content(p13)));
    if (kind == "pipe")
        QVERIFY(specialfiles::MakePipe(name13));
    else if (kind == "link out")
        QVERIFY(QFile::link(outside, name13));
    else if (kind == "dangling")
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("gone.bin")), name13));
    else
        QVERIFY(QFile::link(inside, name13));

    specialfiles::PipeWatchdog watchdog({name13});
    fwtest::RecordingAlerts alerts;
    fwtest::RecordingStatus status;
    int r = -1;
    QByteArray image;
    QStringList warnings;
    FindFirmwarePackage(m_firmware, kDevice, &r, &image, &warnings);
    // The watchdog on name13 must not have fired.
    QVERIFY(!watchdog.Fired());
    QCOMPARE(r, release);
    QCOMPARE(image, Content(release == 13 ? p13 : p12));
    // An unusable name is passed over without any warning.
    QCOMPARE(warnings, QStringList());
}

// The list, its digest file and the component files are read only as
// regular files of the hardware folder. Linked or not, the bytes are the
// right ones, so that nothing but the kind of file keeps a reader away.
void CatalogueTest::listFilesOnlyRegularInside_data()
{
    QTest::addColumn<QString>("file"); // the one replaced
    QTest::addColumn<QString>("kind"); // "pipe", "link out", "link in"
    QTest::addColumn<bool>("configError");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("refusedLines");
    QTest::addColumn<QStringList>("opened");
    // For both list files, a pipe or a link out of the folder is a configuration error with no
    // entries, while a link inside is read normally.
    for (const char *file : {"extension.bin", "firmware.cfg"}) {
        QTest::addRow("%s as a pipe", file) << file << "pipe" << true << 0 << 0 << QStringList();
        QTest::addRow("%s linked out of the folder", file)
            << file << "link out" << true << 0 << 0 << QStringList();
        QTest::addRow("%s linked inside", file)
            << file << "link in" << false << 2 << 0 << QStringList{"700", "701"};
    }
    // A component that is a pipe or linked outside gives one refused entry and a configuration
    // error. 701 is still opened.
    QTest::newRow("component as a pipe") << "a.bin"
                                         << "pipe" << true << 2 << 1 << QStringList{"701"};
    QTest::newRow("component linked out of the folder")
        << "a.bin"
        << "link out" << true << 2 << 1 << QStringList{"701"};
    QTest::newRow("component linked inside")
        << "a.bin"
        << "link in" << false << 2 << 0 << QStringList{"700", "701"};
}

void CatalogueTest::listFilesOnlyRegularInside()
{
    QFETCH(QString, file);
    QFETCH(QString, kind);
    QFETCH(bool, configError);
    QFETCH(int, count);
    QFETCH(int, refusedLines);
    QFETCH(QStringList, opened);

    const QString folder = FirmwareFolderForHardware(m_firmware, 1);
    // Links "inside" point into this subfolder of the hardware folder.
    QVERIFY(QDir().mkpath(folder + QStringLiteral("kept")));
    const QByteArray aBytes = "A\x0C component a";
    const QByteArray bBytes = "A\x0C component b";
    const QByteArray list = QStringLiteral("700 0 1 65 1 12 - A a.bin %1\n"
                                           "701 0 1 65 1 12 - B b.bin %2\n")
                                .arg(fwtest::Md5Of(aBytes), fwtest::Md5Of(bBytes))
                                .toLatin1();
    const QMap<QString, QByteArray> contents{{"a.bin", aBytes},
                                             {"b.bin", bBytes},
                                             {"firmware.cfg", list},
                                             {"extension.bin", fwtest::Md5Of(list).toLatin1()}};
    for (auto it = contents.begin(); it != contents.end(); ++it) {
        const QString path = folder + it.key();
        // Every file but the chosen one is written plainly. The chosen one becomes a pipe or a
        // link to the same bytes.
        if (it.key() != file) {
            QVERIFY(fwtest::WriteFile(path, it.value()));
        } else if (kind == "pipe") {
            QVERIFY(specialfiles::MakePipe(path));
        } else {
            // The very same bytes, kept elsewhere.
            const QString target =
                kind == "link in" ? folder + "kept/" + it.key() : m_dir->filePath(it.key());
            QVERIFY(fwtest::WriteFile(target, it.value()));
            QVERIFY(QFile::link(target, path));
        }
    }

    fwtest::Device device;
    QVERIFY(
        device.Start({"--type", "0x78"}, {{"files/700.bin", aBytes}, {"files/701.bin", bBytes}}));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;
    // Watches the replaced path. It must not have fired once the list is read.
    specialfiles::PipeWatchdog watchdog({folder + file});
    ComponentList cl;
    const bool ok =
        LoadComponentList(device.xmit, folder + "firmware.cfg", folder + "extension.bin", cl);
    QVERIFY(!watchdog.Fired());
    QCOMPARE(ok, !configError);
    QCOMPARE(cl.count, count);
    int refused = 0;
    for (int i = 0; i < cl.count; ++i)
        refused += cl.entries[i].refused;
    QCOMPARE(refused, refusedLines);
    QStringList openedNow;
    for (const QString &r : device.Requests())
        if (r.startsWith(QLatin1String("0xC0 open-read ")))
            openedNow << r.section(u' ', 2);
    QCOMPARE(openedNow, opened);
}

QTEST_GUILESS_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
