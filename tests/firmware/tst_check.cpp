// The check after each connection, end to end against vxsim: when a 0x82
// device gets a new image and a 0x78 device new components, what the user is
// shown, the restart, the reload request, stops, the journal it keeps and
// reads, and what the window makes of it.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "firmware/FirmwareCheck.h"
#include "link/Exchange.h"
#include "tests/support/FirmwareTestSupport.h"
#include "tests/support/SessionTestSupport.h"
#include "ui/MainWindow.h"
#include "ui/StatusPanel.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// An image the simulated device takes and that names its release: 5,000 pattern bytes, then
// "VXSIM-RELEASE=" and the number. For release 13 that is 5,000 + 16 = 5,016 bytes. At 2,048 bytes
// a block that needs three blocks, the count imagePath expects.
QByteArray ImageOfRelease(int release)
{
    return fwtest::Pattern(5000, release) + "VXSIM-RELEASE=" + QByteArray::number(release);
}

// An image the device takes but that names no release: it comes back at the
// release it had.
QByteArray ImageWithoutRelease(int release)
{
    // The same 5,000 pattern bytes that ImageOfRelease gives for this release, so the two images
    // differ only in the trailing release text.
    return fwtest::Pattern(5000, release);
}

// Package of that release for hardware 1, in the program's firmware folder unless folder
// is given.
QString AddPackage(int release, bool goodDigest = true, bool namesItsRelease = true,
                   const QString &folder = {})
{
    // A damaged package is one whose name and content disagree. With goodDigest false, 32 zeros go
    // into the name in place of the image's MD5.
    const QByteArray image =
        namesItsRelease ? ImageOfRelease(release) : ImageWithoutRelease(release);
    // The folder is joined without a separator, so it must end in one, as "/other/" does. Release
    // 9 would give VX360SDH1_09_ followed by the digest and ".bin".
    const QString path = (folder.isEmpty() ? g_settings.FirmwareFolder() : folder) +
                         QStringLiteral("VX360SDH1_%1_%2.bin")
                             .arg(release, 2, 10, QChar(u'0'))
                             .arg(goodDigest ? fwtest::Md5Of(image) : QString(32, u'0'));
    // An empty path means the write failed, and every caller asserts that the path is not empty.
    return fwtest::WriteFile(path, image) ? path : QString();
}

// A "firmware component" line as an earlier run would have left it in the
// journal, from another port and another software version.
QByteArray ComponentEntry(const QString &outcome, int hardware = 1, int deviceFile = 700,
                          const QString &family = QStringLiteral("0x78"),
                          const QString &action = QStringLiteral("firmware component"))
{
    // The time, port and software version are fixed and differ from the running device. Rows vary
    // only family, hardware, device file, action and outcome, so those are the fields that decide
    // a match.
    QJsonObject entry{{"time", "2024-01-01T00:00:00.000Z"},
                      {"port", "/dev/ttyUSB7"},
                      {"family", family},
                      {"software", "0.9"},
                      {"hardware", hardware},
                      {"action", action},
                      {"file", "m.bin"},
                      {"md5", QString(32, u'A')},
                      {"outcome", outcome},
                      {"frontEnd", "command line"}};
    // A negative deviceFile leaves the key out, which gives an entry that must not match device
    // file 700.
    if (deviceFile >= 0)
        entry.insert("deviceFile", deviceFile);
    // Compact output keeps each entry on one line, one entry per line of the .jsonl journal.
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

// Component A: device file 700, "VX" at 0, release byte at 2, stored as is.
// Component B: device file 701, length in front, "FP" at 4, release byte at 6.
QByteArray ComponentA(int release)
{
    // "VX", the release byte and 300 pattern bytes, 303 bytes in all. A whole write of it shows as
    // progress 303/303 in componentPath.
    return QByteArray("VX") + char(release) + fwtest::Pattern(300, 1);
}
QByteArray ComponentB(int release, int size = 450)
{
    // "FP", the release byte and size pattern bytes. That is 453 bytes at the default size and 253
    // at the 250 that everyFailedExchangeOfAnUpgrade uses.
    return QByteArray("FP") + char(release) + fwtest::Pattern(size, 2);
}
QByteArray WithLength(const QByteArray &content)
{
    // Puts the size in front as four little-endian bytes, low byte first. For 453 bytes the prefix
    // is C5 01 00 00 and the whole is 457 bytes; progress still counts 453.
    const quint32 n = quint32(content.size());
    // The top byte needs no mask, because shifting a 32-bit unsigned value right by 24 leaves only
    // that byte.
    return QByteArray(1, char(n & 0xFF)) + char((n >> 8) & 0xFF) + char((n >> 16) & 0xFF) +
           char(n >> 24) + content;
}

// Hardware folder H1 with A at release 12 and B at release 13.
bool WriteCatalogue(bool badDigestOfB, int sizeOfB = 450)
{
    // The hardware folder is "H1" under the firmware folder. A 0x78 device with --hw 3 finds
    // nothing here, as missingFirmware checks.
    const QString folder = g_settings.FirmwareFolder() + QStringLiteral("H1/");
    // Each line names the device file, the positions of the mark and of the release byte, the
    // release, "-" or "L" for a length in front, the name shown, the file and its MD5. A bad
    // digest for B puts 32 zeros in its MD5 field.
    const QByteArray list =
        QStringLiteral("700 0 2 22104 2 12 - VXMAIN a.bin %1\n"
                       "701 4 2 18000 6 13 L VXFPGA b.bin %2\n")
            .arg(fwtest::Md5Of(ComponentA(12)),
                 badDigestOfB ? QString(32, u'0') : fwtest::Md5Of(ComponentB(13, sizeOfB)))
            .toLatin1();
    // The && chain stops at the first failed write and returns false. extension.bin holds the MD5
    // of the catalogue text, here followed by CRLF, while WriteCatalogueOfM writes it without a
    // line end.
    return fwtest::WriteFile(folder + "a.bin", ComponentA(12)) &&
           fwtest::WriteFile(folder + "b.bin", ComponentB(13, sizeOfB)) &&
           fwtest::WriteFile(folder + "firmware.cfg", list) &&
           fwtest::WriteFile(folder + "extension.bin", fwtest::Md5Of(list).toLatin1() + "\r\n");
}

// Component M alone: device file 700, 1,203 bytes, "VX" at 0, release at 2.
QByteArray ComponentM(int release)
{
    // "VX", the release byte and 1,200 pattern bytes seeded by the release, 1,203 bytes. The
    // check's "read 3" fetches its first three bytes, "VX" and the release.
    return QByteArray("VX") + char(release) + fwtest::Pattern(1200, 3 + release);
}

// A catalogue of one line for M at release 13, with no line end after the digest in extension.bin.
bool WriteCatalogueOfM()
{
    const QString folder = g_settings.FirmwareFolder() + QStringLiteral("H1/");
    const QByteArray list = QStringLiteral("700 0 2 22104 2 13 - VXMAIN m.bin %1\n")
                                .arg(fwtest::Md5Of(ComponentM(13)))
                                .toLatin1();
    return fwtest::WriteFile(folder + "m.bin", ComponentM(13)) &&
           fwtest::WriteFile(folder + "firmware.cfg", list) &&
           fwtest::WriteFile(folder + "extension.bin", fwtest::Md5Of(list).toLatin1());
}

} // namespace

// Each slot runs between init and cleanup in a fresh temporary working folder, and each _data slot
// supplies the rows of the slot with the same name.
class CheckTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void imagePath_data();
    void imagePath();
    void upgradeOnceThenCurrent();
    void policyAloneDecides();
    void missingFirmware_data();
    void missingFirmware();
    void componentPath_data();
    void componentPath();
    void reloadNeverWritesARefusedLine();
    void failedComponentIsWrittenAgainUntilItVerifies_data();
    void failedComponentIsWrittenAgainUntilItVerifies();
    void journalDecidesRewrite_data();
    void journalDecidesRewrite();
    void stopEndsTheCheck_data();
    void stopEndsTheCheck();
    void linkFailureStopsTheCheck_data();
    void linkFailureStopsTheCheck();
    void imageTheDeviceDoesNotTakeIsGivenUp_data();
    void imageTheDeviceDoesNotTakeIsGivenUp();
    void everyFailedExchangeOfAnUpgrade_data();
    void everyFailedExchangeOfAnUpgrade();
    void windowRefusesInputWhileWriting_data();
    void windowRefusesInputWhileWriting();
    void supervisorUpgradesThenConnects();
    void supervisorKeepsWhatFailed_data();
    void supervisorKeepsWhatFailed();

private:
    // Works on a copy of m_policy, so the reload flag of one call never carries into the next.
    // m_memory is the same member across the calls of one test, which is how a second check in the
    // same process sees what the first noted.
    FirmwareCheckResult Check(DeviceLink &link, bool reload = false,
                              const FirmwareWriteWatch &watch = {})
    {
        FirmwarePolicy policy = m_policy;
        policy.reload = reload;
        return CheckFirmwareAfterConnect(link, m_memory, policy, watch);
    }
    // The journal lives in the temporary folder, so each test starts without one.
    QString JournalFile() const { return m_dir->filePath(QStringLiteral("journal.jsonl")); }

    // Created in init and deleted in cleanup; deleting the QTemporaryDir removes the folder and
    // every package and journal under it.
    QTemporaryDir *m_dir = nullptr;
    // What this process remembers between checks. init empties it, and tests empty it again to
    // play a new process that has only the journal.
    FirmwareCheckMemory m_memory;
    // The base policy. init points its folder at the program's firmware folder, and tests may
    // change the folder before calling Check.
    FirmwarePolicy m_policy;
};

void CheckTest::init()
{
    // The working folder is set first, so FirmwareFolder() is read below only once it lies under
    // the temporary folder.
    m_dir = new QTemporaryDir;
    g_settings.workingFolder = m_dir->path();
    QDir().mkpath(g_settings.FirmwareFolder());
    m_policy = {};
    m_policy.firmwareFolder = g_settings.FirmwareFolder();
    // Language 0 is the one whose texts the rows spell out; imagePath switches to language 1 for
    // one row.
    SetTextLanguage(0);
    m_memory = {};
    // Every test runs with a hold function that ignores its argument, and cleanup removes it.
    SetStatusHoldFunction([](int) {});
}

void CheckTest::cleanup()
{
    // Undoes init, and also clears the journal path, so no settings, texts or journal carry into
    // the next test.
    SetStatusHoldFunction(nullptr);
    SetTextLanguage(0);
    g_settings.workingFolder.clear();
    SetJournalPath(QString());
    // Deleting the folder removes everything the test wrote under it.
    delete m_dir;
    m_dir = nullptr;
}

// Rows for a 0x82 device given packages on disk. restart is the expected restart count, requests
// the non-block requests in order, blocks the number of block requests, texts the status lines,
// notice the failure handed back and journal the outcome lines.
void CheckTest::imagePath_data()
{
    QTest::addColumn<int>("deviceRelease");
    QTest::addColumn<QList<int>>("packages"); // negative: a damaged package of that release
    QTest::addColumn<bool>("force");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("restart");
    QTest::addColumn<QStringList>("requests"); // image blocks left out
    QTest::addColumn<int>("blocks");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("notice");
    QTest::addColumn<QStringList>("journal");

    // The full upload order: begin, the blocks (counted apart), end, then the restart.
    const QStringList full{"0xC0 image-begin", "0xC0 image-end", "0x20 restart"};
    const QStringList shown13{"upgrade to release  1.3", "Writing, wait...", "Rebooting..."};
    const QStringList upgraded{"firmware image taken", "restart taken"};
    const QStringList failed{"firmware image failed"};
    const QString failed13 = QStringLiteral("Upgrade to release 1.3 failed: ");
    // Of 11 and 13, only the newest, 13, goes out, since it is above the device's 12; 11 is never
    // tried.
    QTest::newRow("12 on the device, 13 in the folder: upgraded")
        << 12 << QList<int>{11, 13} << false << QStringList{} << 0 << 1 << full << 3 << shown13
        << QString() << upgraded;
    // Without a reload, a package at the device's release sends nothing.
    QTest::newRow("package 12: nothing written")
        << 12 << QList<int>{12} << false << QStringList{} << 0 << 0 << QStringList{} << 0
        << QStringList{} << QString() << QStringList{};
    // Nor does a package below it.
    QTest::newRow("package 11: nothing written")
        << 12 << QList<int>{11} << false << QStringList{} << 0 << 0 << QStringList{} << 0
        << QStringList{} << QString() << QStringList{};
    // A reload writes the newest package even when it is not newer: 12 over 12 here, and 11 over
    // 12 in the next row.
    QTest::newRow("reload: package 12 rewritten")
        << 12 << QList<int>{12} << true << QStringList{} << 0 << 1 << full << 3
        << QStringList{"upgrade to release  1.2", "Writing, wait...", "Rebooting..."} << QString()
        << upgraded;
    QTest::newRow("reload: older package 11 written")
        << 12 << QList<int>{11} << true << QStringList{} << 0 << 1 << full << 3
        << QStringList{"upgrade to release  1.1", "Writing, wait...", "Rebooting..."} << QString()
        << upgraded;
    // With no package at all, a reload still sends nothing and says so in the notice, and
    // noFirmware is true.
    QTest::newRow("reload without a package: nothing, and said")
        << 12 << QList<int>{} << true << QStringList{} << 0 << 0 << QStringList{} << 0
        << QStringList{} << "No firmware for hardware 1 in firmware/" << QStringList{};
    // The newest package, 14, is damaged, so nothing is written and 13 is not tried in its place;
    // the damage comes back as a warning.
    QTest::newRow("damaged newest package: nothing, older not tried")
        << 12 << QList<int>{13, -14} << false << QStringList{} << 0 << 0 << QStringList{} << 0
        << QStringList{} << QString() << QStringList{};
    // A reload checks the digest all the same.
    QTest::newRow("reload: a damaged package is not sent")
        << 12 << QList<int>{-14} << true << QStringList{} << 0 << 0 << QStringList{} << 0
        << QStringList{} << QString() << QStringList{};
    // Only image-begin went out, with no block or restart, and the journal records a failed image.
    QTest::newRow("start refused: no restart")
        << 12 << QList<int>{13} << false << QStringList{"refuse@cmd=0xC0/00"} << 0 << 0
        << QStringList{"0xC0 image-begin"} << 0 << QStringList{}
        << failed13 + "the image start was refused" << failed;
    // Frames: 1 identify, 2 start, 3 first block, 4 second block.
    QTest::newRow("second block refused: no more blocks, no end, no restart")
        << 12 << QList<int>{13} << false << QStringList{"refuse@frame=4"} << 0 << 0
        << QStringList{"0xC0 image-begin"} << 2 << QStringList{"upgrade to release  1.3"}
        << failed13 + "the block at offset 2048 was refused" << failed;
    // times=1 refuses only once, yet a refused block is not sent again: one block went out, and
    // the notice names offset 0.
    QTest::newRow("a block refused once: nothing after it")
        << 12 << QList<int>{13} << false << QStringList{"refuse@cmd=0xC0/01,times=1"} << 0 << 0
        << QStringList{"0xC0 image-begin"} << 1 << QStringList{"upgrade to release  1.3"}
        << failed13 + "the block at offset 0 was refused" << failed;
    // All three blocks and the end went out, but the end was refused, so there is no restart and
    // the texts stop at "Writing, wait...".
    QTest::newRow("image end refused once: not restarted")
        << 12 << QList<int>{13} << false << QStringList{"refuse@cmd=0xC0/02,times=1"} << 0 << 0
        << QStringList{"0xC0 image-begin", "0xC0 image-end"} << 3
        << QStringList{"upgrade to release  1.3", "Writing, wait..."}
        << failed13 + "the image end was refused" << failed;
    // In imagePath each {n} is replaced with GetText(n) of language 1, so this row does not depend
    // on that language's wording.
    QTest::newRow("texts in the current language")
        << 12 << QList<int>{13} << false << QStringList{} << 1 << 1 << full << 3
        << QStringList{"{3} 1.3", "{8}", "{7}"} << QString() << upgraded;
}

// Writes the packages, starts vxsim as a 0x82 device at the row's release with its faults, runs
// one check, then compares the result, requests, texts, port state, warnings and journal.
void CheckTest::imagePath()
{
    QFETCH(int, deviceRelease);
    QFETCH(QList<int>, packages);
    QFETCH(bool, force);
    QFETCH(QStringList, faults);
    QFETCH(int, language);
    QFETCH(int, restart);
    QFETCH(QStringList, requests);
    QFETCH(int, blocks);
    QFETCH(QStringList, texts);
    QFETCH(QString, notice);
    QFETCH(QStringList, journal);

    QStringList damaged;
    for (int p : packages) {
        // A negative entry asks for a damaged package of that release, and its file name is kept
        // to match against the warning.
        const QString path = AddPackage(qAbs(p), p > 0);
        QVERIFY(!path.isEmpty());
        if (p < 0)
            damaged << QFileInfo(path).fileName();
    }
    QStringList arguments{"--type", "0x82", "--sw", QString::number(deviceRelease)};
    for (const QString &f : faults)
        arguments << "--fault" << f;
    fwtest::Device device;
    QVERIFY(device.Start(arguments));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;
    fwtest::ScopedJournal journalFile(JournalFile());
    SetTextLanguage(language);
    // The replacements run after the language is set, so they take that language's rows 3, 7 and
    // 8.
    for (QString &t : texts) {
        for (int row : {3, 7, 8})
            t.replace(QStringLiteral("{%1}").arg(row), GetText(row));
    }

    const FirmwareCheckResult result = Check(device.xmit, force);
    QCOMPARE(result.restart, restart);
    QCOMPARE(result.notice, notice);
    QVERIFY(!result.linkLost);
    QVERIFY(!result.stopped);
    // noFirmware follows only from the package list being empty; a row with only a damaged package
    // still counts as having firmware.
    QCOMPARE(result.noFirmware, packages.isEmpty());

    const QStringList sent = device.Requests();
    // The negative lookahead drops block requests, which the next line counts, so rows need not
    // list each block.
    QCOMPARE(sent.filter(QRegularExpression("^(?!0xC0 image-block)")), requests);
    QCOMPARE(int(sent.filter(QStringLiteral("0xC0 image-block")).size()), blocks);
    QCOMPARE(status.Texts(), texts);
    // After a restart the link shows one reboot pending and has closed its port; without one the
    // port stays open.
    QCOMPARE(device.xmit.m_rebootPending, restart);
    QCOMPARE(device.xmit.IsPortOpen(), restart == 0);
    // Every row ends with the bar at 0 of 1, including those where nothing was written.
    QCOMPARE(status.progress.last(), QStringLiteral("0/1")); // the bar left empty
    // After a restart, the last status shown is held 1,000 ms and waited for.
    if (restart) {
        QCOMPARE(status.shows.last().durationMs, 1000);
        QVERIFY(status.shows.last().wait);
    }
    // A damaged package is named for the caller to show; nothing is shown
    // here, nothing waits.
    QCOMPARE(result.warnings.size(), damaged.size());
    for (int i = 0; i < damaged.size(); ++i)
        QVERIFY2(result.warnings.at(i).startsWith("MD5 Error: " + damaged.at(i) + ": "),
                 qPrintable(result.warnings.at(i)));
    QCOMPARE(alerts.warnings, QStringList());

    // The journal says what the device got, and where a failed upload ended.
    QCOMPARE(journalFile.Outcomes(), journal);
    // failedStep of the first entry is the notice after its first ": ". "Upgrade to release 1.3
    // failed: the image end was refused" gives "the image end was refused".
    if (!notice.isEmpty() && !journal.isEmpty())
        QCOMPARE(journalFile.Entries().first().value("failedStep").toString(),
                 notice.section(QStringLiteral(": "), 1));
}

// With 12 and 13 on disk and the device at 12, 13 is written once. After the restart vxsim runs
// the release its image names, so the next check sends nothing.
void CheckTest::upgradeOnceThenCurrent()
{
    QVERIFY(!AddPackage(12).isEmpty());
    QVERIFY(!AddPackage(13).isEmpty());
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x82", "--sw", "12", "--restart-ms", "300"}));
    fwtest::RecordingStatus status;

    QCOMPARE(Check(device.xmit).restart, 1);
    // The simulated device keeps the uploaded image whole in image.bin.
    QCOMPARE(device.sim.StateFile(QStringLiteral("image.bin")), ImageOfRelease(13));

    // Found again after the restart, now at release 13: left alone.
    QVERIFY(device.Reconnect());
    // 13, because the image carried "VXSIM-RELEASE=13".
    QCOMPARE(int(device.xmit.m_software), 13);
    QCOMPARE(Check(device.xmit).restart, 0);
    QCOMPARE(device.Requests(), QStringList());
    QVERIFY(device.xmit.IsPortOpen());
}

// The check takes its folder and the reload request from its caller alone:
// the program's folder and its reload flag are neither read nor cleared.
void CheckTest::policyAloneDecides()
{
    QVERIFY(!AddPackage(13).isEmpty()); // in the program's folder
    const QString other = m_dir->path() + QStringLiteral("/other/");
    QVERIFY(!AddPackage(12, true, true, other).isEmpty());
    // Only the policy's folder, which holds 12, is searched; the 13 in the program's folder would
    // have been an upgrade.
    m_policy.firmwareFolder = other;
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x82", "--sw", "12"}));
    fwtest::RecordingStatus status;

    // Without a reload, 12 over 12 is left alone.
    FirmwareCheckResult result = Check(device.xmit);
    QCOMPARE(result.restart, 0);
    QCOMPARE(device.Requests(), QStringList());

    // With a reload, 12 is written although the program's folder holds 13, which shows the package
    // is taken from the policy's folder alone.
    result = Check(device.xmit, true);
    QCOMPARE(result.restart, 1);
    QCOMPARE(device.sim.StateFile(QStringLiteral("image.bin")), ImageOfRelease(12));
}

// Nothing in the firmware folder for the device is told apart from a
// current device, and is no catalogue error.
void CheckTest::missingFirmware_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("hardware");
    // "missing" points the policy at a path never created; an empty value clears the policy's
    // folder.
    QTest::addColumn<QString>("folder"); // "firmware", "missing" (no such folder), "" (none given)
    QTest::addColumn<QStringList>("files"); // put in the firmware folder first
    QTest::addColumn<bool>("noFirmware");
    QTest::addColumn<QStringList>("texts");

    // Listing these files writes M's catalogue into H1, which only a 0x78 device with hardware 1
    // would use.
    const QStringList h1{"H1/firmware.cfg", "H1/extension.bin", "H1/m.bin"};
    const QStringList package{"VX360SDH1_12"};
    QTest::newRow("0x82, no package at all")
        << "0x82" << 1 << "firmware" << QStringList{} << true << QStringList{};
    // The only package is for hardware 1 and the device is hardware 2, so there is no firmware.
    QTest::newRow("0x82, packages for another hardware only")
        << "0x82" << 2 << "firmware" << package << true << QStringList{};
    QTest::newRow("0x82, no firmware folder")
        << "0x82" << 1 << "missing" << QStringList{} << true << QStringList{};
    QTest::newRow("0x82, no working folder")
        << "0x82" << 1 << "" << QStringList{} << true << QStringList{};
    // Package 12 on a device at 12 is found and current: noFirmware is false and there is no
    // notice.
    QTest::newRow("0x82, current: not missing")
        << "0x82" << 1 << "firmware" << package << false << QStringList{};
    QTest::newRow("0x78, no folder for its hardware")
        << "0x78" << 3 << "firmware" << h1 << true << QStringList{};
    QTest::newRow("0x78, no firmware folder")
        << "0x78" << 1 << "missing" << QStringList{} << true << QStringList{};
    // An H1 folder that exists but holds no catalogue is a catalogue error, not missing firmware.
    // It shows "Configuration Error" with one beep.
    QTest::newRow("0x78, an empty hardware folder is a catalogue error")
        << "0x78" << 1 << "firmware" << QStringList{"H1/"} << false
        << QStringList{"Configuration Error"};
}

void CheckTest::missingFirmware()
{
    QFETCH(QString, family);
    QFETCH(int, hardware);
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    QFETCH(bool, noFirmware);
    QFETCH(QStringList, texts);

    // Each entry is handled by kind: the package name, or a folder ending in "/". The catalogue
    // files are written together below, keyed on the first of them.
    for (const QString &file : files) {
        if (file == QLatin1String("VX360SDH1_12"))
            QVERIFY(!AddPackage(12).isEmpty());
        else if (file.endsWith(u'/'))
            QVERIFY(QDir().mkpath(g_settings.FirmwareFolder() + file));
    }
    if (files.contains(QStringLiteral("H1/firmware.cfg")))
        QVERIFY(WriteCatalogueOfM());
    if (folder == QLatin1String("missing"))
        m_policy.firmwareFolder = m_dir->path() + QStringLiteral("/nothing/");
    else if (folder.isEmpty())
        m_policy.firmwareFolder.clear();
    fwtest::Device device;
    // Device file 700 holds M at 12 in every row, so a 0x78 device that found the catalogue would
    // be out of date.
    QVERIFY(device.Start({"--type", family, "--sw", "12", "--hw", QString::number(hardware)},
                         {{QStringLiteral("files/700.bin"), ComponentM(12)}}));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;

    const FirmwareCheckResult result = Check(device.xmit);
    QCOMPARE(result.noFirmware, noFirmware);
    // The notice says "firmware/" whatever folder the policy named, including the missing and the
    // empty one.
    QCOMPARE(result.notice,
             noFirmware ? QStringLiteral("No firmware for hardware %1 in firmware/").arg(hardware)
                        : QString());
    QCOMPARE(result.restart, 0);
    QVERIFY(!result.linkLost);
    QVERIFY(result.warnings.isEmpty());
    QCOMPARE(status.Texts(), texts);
    // One beep for each text shown, so only the catalogue error row beeps.
    QCOMPARE(alerts.beeps.size(), texts.size());
    // Where nothing is found, not even the device's files are read.
    if (noFirmware)
        QCOMPARE(device.Requests(), QStringList()); // nothing asked of the device
    QVERIFY(device.xmit.IsPortOpen());
}

void CheckTest::componentPath_data()
{
    // The release bytes stored on the device, against the catalogue's A at 12 and B at 13.
    QTest::addColumn<int>("deviceA"); // release byte on the device; 0: no file
    QTest::addColumn<int>("deviceB");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("badDigestOfB");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("restart");
    QTest::addColumn<QStringList>("written"); // device files opened for writing
    QTest::addColumn<QStringList>("texts");

    // A at 12 matches and B at 12 is below 13, so only 701 is written. An empty status follows
    // each verification.
    QTest::newRow("second component older: only it written and verified")
        << 12 << 12 << false << false << QStringList{} << 1 << QStringList{"701"}
        << QStringList{"VXFPGA : upgrade to release  1.3", "VXFPGA : verifying...", "",
                       "Rebooting..."};
    // A at 12 and B at 13 both match the catalogue.
    QTest::newRow("everything current: no message, no restart")
        << 12 << 13 << false << false << QStringList{} << 0 << QStringList{} << QStringList{};
    // At 20, above the catalogue, nothing is written back without a reload.
    QTest::newRow("newer on the device: left alone")
        << 20 << 20 << false << false << QStringList{} << 0 << QStringList{} << QStringList{};
    // A reload writes both, A then B, with one restart at the end.
    QTest::newRow("reload: every component written")
        << 12 << 13 << true << false << QStringList{} << 1 << QStringList{"700", "701"}
        << QStringList{"VXMAIN : upgrade to release  1.2",
                       "VXMAIN : verifying...",
                       "",
                       "VXFPGA : upgrade to release  1.3",
                       "VXFPGA : verifying...",
                       "",
                       "Rebooting..."};
    // A reload checks digests all the same: the damaged file is named and
    // never sent; what matched is written.
    QTest::newRow("reload: a damaged component is never written")
        << 12 << 13 << true << true << QStringList{} << 1 << QStringList{"700"}
        << QStringList{"Configuration Error", "VXMAIN : upgrade to release  1.2",
                       "VXMAIN : verifying...", "", "Rebooting..."};
    // Without a reload, the bad digest only stops B: nothing is written and there is no restart.
    QTest::newRow("wrong digest without reload: error, not written")
        << 12 << 12 << false << true << QStringList{} << 0 << QStringList{}
        << QStringList{"Configuration Error"};
    // Every write is refused. 701 is opened twice, once more after the first error, then given up
    // without a read-back.
    QTest::newRow("write refused twice: no verification, no restart")
        << 12 << 12 << false << false << QStringList{"refuse@cmd=0xC0/04"} << 0
        << QStringList{"701", "701"}
        << QStringList{"VXFPGA : upgrade to release  1.3", "VXFPGA : write error !",
                       "VXFPGA : upgrade to release  1.3", "VXFPGA : write error !"};
    // A file missing on the device counts as older, so both are written, each to its catalogue
    // release.
    QTest::newRow("components missing on the device: both written")
        << 0 << 0 << false << false << QStringList{} << 1 << QStringList{"700", "701"}
        << QStringList{"VXMAIN : upgrade to release  1.2",
                       "VXMAIN : verifying...",
                       "",
                       "VXFPGA : upgrade to release  1.3",
                       "VXFPGA : verifying...",
                       "",
                       "Rebooting..."};
    // Refused reads mark both; the first fails its read-back twice and the
    // check stops there: the second is not written, the device not restarted.
    QTest::newRow("reads refused: written twice, verification errors, stop")
        << 12 << 13 << false << false << QStringList{"refuse@cmd=0xC0/03"} << 0
        << QStringList{"700", "700"} << QStringList{"VXMAIN : upgrade to release  1.2",
                                                    "VXMAIN : verifying...",
                                                    "",
                                                    "VXMAIN : verification error !",
                                                    "VXMAIN : upgrade to release  1.2",
                                                    "VXMAIN : verifying...",
                                                    "",
                                                    "VXMAIN : verification error !"};
    // Frames: 1 identify, 2-7 the two starts, 8 open, 9 length, 10 first piece.
    QTest::newRow("a piece refused once: written again at once, restart")
        << 12 << 12 << false << false << QStringList{"refuse@frame=10,times=1"} << 1
        << QStringList{"701", "701"}
        << QStringList{"VXFPGA : upgrade to release  1.3",
                       "VXFPGA : write error !",
                       "VXFPGA : upgrade to release  1.3",
                       "VXFPGA : verifying...",
                       "",
                       "Rebooting..."};
}

void CheckTest::componentPath()
{
    QFETCH(int, deviceA);
    QFETCH(int, deviceB);
    QFETCH(bool, force);
    QFETCH(bool, badDigestOfB);
    QFETCH(QStringList, faults);
    QFETCH(int, restart);
    QFETCH(QStringList, written);
    QFETCH(QStringList, texts);

    // A is stored as it is, and B with its length in front, as its catalogue line's "L" says.
    QVERIFY(WriteCatalogue(badDigestOfB));
    QMap<QString, QByteArray> state;
    if (deviceA)
        state.insert(QStringLiteral("files/700.bin"), ComponentA(deviceA));
    if (deviceB)
        state.insert(QStringLiteral("files/701.bin"), WithLength(ComponentB(deviceB)));
    QStringList arguments{"--type", "0x78", "--hw", "1"};
    for (const QString &f : faults)
        arguments << "--fault" << f;
    fwtest::Device device;
    QVERIFY(device.Start(arguments, state));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;
    fwtest::WatchRecorder watch;
    QList<bool> progressWhileWriting;
    // Each progress call records whether the watch was between "writing" and "ended" at that
    // moment.
    status.onProgress = [&](int, int) { progressWhileWriting << watch.writing; };

    const FirmwareCheckResult result = Check(device.xmit, force, watch.Watch());
    QCOMPARE(result.restart, restart);

    QCOMPARE(status.Texts(), texts);
    // A damaged file is named for the caller to show; nothing is shown here.
    if (badDigestOfB) {
        QCOMPARE(result.warnings.size(), 1);
        QVERIFY2(result.warnings.first().startsWith(
                     QStringLiteral("MD5 Error: b.bin: the file's MD5 is %1, firmware.cfg says %2")
                         .arg(fwtest::Md5Of(ComponentB(13)), QString(32, u'0'))),
                 qPrintable(result.warnings.first()));
    } else {
        QCOMPARE(result.warnings, QStringList());
    }
    QCOMPARE(alerts.warnings, QStringList());
    QVERIFY(!result.linkLost);
    QVERIFY(!result.stopped);
    QVERIFY(!result.noFirmware);
    // A failure that stands is handed back for the status line of the
    // connection; one that a second write mended is not.
    const QString lastError =
        texts.isEmpty() || !texts.last().endsWith(u'!') ? QString() : texts.last();
    QCOMPARE(result.notice, lastError);
    const QStringList requests = device.Requests();
    QStringList writtenNow;
    // The third word of each open-write is the device file, kept in order and with repeats.
    for (const QString &r : requests)
        if (r.startsWith(QLatin1String("0xC0 open-write ")))
            writtenNow << r.section(u' ', 2);
    QCOMPARE(writtenNow, written);
    // The restart goes out only in restart rows and is then the last request; after it the port is
    // closed and one reboot is pending.
    QCOMPARE(requests.contains(QStringLiteral("0xD0 restart")), restart == 1);
    if (restart) {
        QCOMPARE(requests.last(), QStringLiteral("0xD0 restart"));
        QVERIFY(!device.xmit.IsPortOpen());
        QCOMPARE(device.xmit.m_rebootPending, 1);
    }
    // The watch is told around every component write, the bar moves only
    // while one is under way, and a component that went whole fills it.
    QStringList aroundEach;
    for (int i = 0; i < written.size(); ++i)
        aroundEach << "writing"
                   << "ended";
    QCOMPARE(watch.events, aroundEach);
    // Every progress call but the last came while writing; the last, the reset to 0/1, came after.
    QVERIFY(!progressWhileWriting.isEmpty());
    QVERIFY(!progressWhileWriting.last()); // the bar emptied after the check
    QVERIFY(!progressWhileWriting.mid(0, progressWhileWriting.size() - 1).contains(false));
    QCOMPARE(status.progress.last(), QStringLiteral("0/1"));
    // A whole write shows 303/303 for A and 453/453 for B, the four length bytes not counted. This
    // is checked only where the write verified and the device restarted.
    if (written.contains(QStringLiteral("700")) && restart)
        QVERIFY(status.progress.contains(QStringLiteral("303/303")));
    if (written.contains(QStringLiteral("701")) && restart)
        QVERIFY(status.progress.contains(QStringLiteral("453/453")));
    // What was written and verified is now on the device; a damaged file
    // never went there.
    if (written.contains(QStringLiteral("701")) && restart)
        QCOMPARE(device.sim.StateFile(QStringLiteral("files/701.bin")), WithLength(ComponentB(13)));
    if (written.contains(QStringLiteral("700")) && restart)
        QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), ComponentA(12));
    // With B's digest bad, whatever B the device already had stays as it was.
    if (badDigestOfB && deviceB)
        QCOMPARE(device.sim.StateFile(QStringLiteral("files/701.bin")),
                 WithLength(ComponentB(deviceB)));
    // A write error is not followed by reading that component back.
    if (faults.contains(QStringLiteral("refuse@cmd=0xC0/04"))) {
        const qsizetype at = requests.indexOf(QStringLiteral("0xC0 open-write 701"));
        QVERIFY(!requests.mid(at).contains(QStringLiteral("0xC0 open-read 701")));
    }
}

void CheckTest::reloadNeverWritesARefusedLine()
{
    // Three lines share a.bin: 702 with its release byte at 600, past the 303 bytes of a.bin, and
    // 703 with ".." in its file path. A reload writes only 700.
    const QString folder = g_settings.FirmwareFolder() + QStringLiteral("H1/");
    const QString digest = fwtest::Md5Of(ComponentA(12));
    const QByteArray list = QStringLiteral("702 0 2 22104 600 12 - BIG a.bin %1\n"
                                           "703 0 2 22104 2 12 - OUT ../H1/a.bin %1\n"
                                           "700 0 2 22104 2 12 - VXMAIN a.bin %1\n")
                                .arg(digest)
                                .toLatin1();
    QVERIFY(fwtest::WriteFile(folder + "a.bin", ComponentA(12)));
    QVERIFY(fwtest::WriteFile(folder + "firmware.cfg", list));
    QVERIFY(fwtest::WriteFile(folder + "extension.bin", fwtest::Md5Of(list).toLatin1()));
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x78", "--hw", "1"},
                         {{QStringLiteral("files/700.bin"), ComponentA(12)}}));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;

    QCOMPARE(Check(device.xmit, true).restart, 1);
    const QStringList requests = device.Requests();
    // Only 700 is opened for writing, and 702 and 703 appear in no request at all, not even in a
    // read of their start.
    QCOMPARE(requests.filter(QStringLiteral("open-write")), QStringList{"0xC0 open-write 700"});
    QVERIFY(requests.filter(QStringLiteral("702")).isEmpty());
    QVERIFY(requests.filter(QStringLiteral("703")).isEmpty());
    // The refused lines are reported first as a catalogue error, with the one beep the alert
    // recorder writes as 880/500.
    QCOMPARE(status.Texts().first(), QStringLiteral("Configuration Error"));
    QCOMPARE(alerts.beeps, QStringList{"880/500"});
}

void CheckTest::failedComponentIsWrittenAgainUntilItVerifies_data()
{
    // The same failure is checked twice, once carried by this process's memory and once by the
    // journal alone.
    QTest::addColumn<bool>("newProcess"); // the next check runs in a new process
    QTest::newRow("remembered in this process") << false;
    QTest::newRow("remembered by the journal, in a new process") << true;
}

void CheckTest::failedComponentIsWrittenAgainUntilItVerifies()
{
    QFETCH(bool, newProcess);

    // Frames: 1 identify, 2-4 the start of 700, 5 open, 6-8 pieces at 0, 200
    // and 400, 9 close; written again at once: 10 open, 11-13 pieces, 14 close.
    QVERIFY(WriteCatalogueOfM());
    fwtest::Device device;
    // Frames 8 and 13 are the piece at 400 of the first and of the second write. Each is refused
    // once, so both writes fail.
    QVERIFY(device.Start({"--type", "0x78", "--hw", "1", "--restart-ms", "300", "--fault",
                          "refuse@frame=8,times=1", "--fault", "refuse@frame=13,times=1"},
                         {{QStringLiteral("files/700.bin"), ComponentM(12)}}));
    fwtest::RecordingStatus status;
    std::unique_ptr<fwtest::ScopedJournal> journal;
    // Only the journal row has a journal file; in the other row only m_memory can carry the
    // failure.
    if (newProcess)
        journal = std::make_unique<fwtest::ScopedJournal>(JournalFile());

    FirmwareCheckResult result = Check(device.xmit);
    // Refused twice: no restart, the error handed back for the status line.
    QCOMPARE(result.restart, 0);
    QVERIFY(!result.linkLost);
    QCOMPARE(result.notice, QStringLiteral("VXMAIN : write error !"));
    QCOMPARE(status.Texts(),
             (QStringList{"VXMAIN : upgrade to release  1.3", "VXMAIN : write error !",
                          "VXMAIN : upgrade to release  1.3", "VXMAIN : write error !"}));
    QVERIFY(!device.Requests().contains(QStringLiteral("0xD0 restart")));
    QVERIFY(device.xmit.IsPortOpen());
    QCOMPARE(device.xmit.m_rebootPending, 0);
    // Its start is already the new one: only what was remembered gets it
    // written at the next connection.
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), ComponentM(13).left(400));
    if (journal) {
        QCOMPARE(journal->Outcomes(),
                 (QStringList{"firmware component failed", "firmware component failed"}));
        // The newest entry names the refused piece of the second write.
        QCOMPARE(journal->Entries().last().value("failedStep").toString(),
                 QStringLiteral("the write of file 700 at offset 400 was refused"));
        // With memory emptied, the journal is the only record, as in a fresh process.
        m_memory = {}; // nothing of the first process is left but the journal
    }

    device.xmit.ClosePort();
    QVERIFY(device.Connect());
    status.shows.clear();
    // The second check writes 700 again, whole, and restarts.
    result = Check(device.xmit);
    QCOMPARE(result.restart, 1);
    QCOMPARE(result.notice, QString());
    QCOMPARE(device.Requests().filter(QStringLiteral("open-write")),
             QStringList{"0xC0 open-write 700"});
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), ComponentM(13));
    QCOMPARE(status.Texts().last(), QStringLiteral("Rebooting..."));

    // Verified: the next connection leaves it alone.
    QVERIFY(device.Reconnect());
    // Memory is emptied again where there is a journal, so the journal's new "taken" is what
    // leaves 700 alone.
    if (journal)
        m_memory = {};
    result = Check(device.xmit);
    QCOMPARE(result.restart, 0);
    // Open, a three-byte read and close: only the start of 700 is read, and nothing is written.
    QCOMPARE(device.Requests(), (QStringList{"0xC0 open-read 700", "0xC0 read 3", "0xC0 close"}));
}

// What earlier runs left in the journal decides for a component whose start
// looks current: the last entry for the same family, hardware version and
// device file, whatever port and software version it names.
void CheckTest::journalDecidesRewrite_data()
{
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<bool>("remembered"); // this process noted the write unverified
    QTest::addColumn<bool>("rewritten");

    QTest::newRow("no journal entry: left alone") << QByteArrayList{} << false << false;
    // A failure recorded from another port still counts, since the port plays no part in matching.
    QTest::newRow("last write failed, on another port: rewritten")
        << QByteArrayList{ComponentEntry("failed")} << false << true;
    QTest::newRow("read-back differed: rewritten")
        << QByteArrayList{ComponentEntry("read-back differs")} << false << true;
    QTest::newRow("stopped: rewritten")
        << QByteArrayList{ComponentEntry("stopped")} << false << true;
    QTest::newRow("taken: left alone") << QByteArrayList{ComponentEntry("taken")} << false << false;
    // The later entry decides, so "taken" after "failed" leaves 700 alone.
    QTest::newRow("failed, then taken: left alone")
        << QByteArrayList{ComponentEntry("failed"), ComponentEntry("taken")} << false << false;
    QTest::newRow("taken, then failed: rewritten")
        << QByteArrayList{ComponentEntry("taken"), ComponentEntry("failed")} << false << true;
    // The failure is for hardware 2, so the "taken" for hardware 1 decides.
    QTest::newRow("another hardware version: left alone")
        << QByteArrayList{ComponentEntry("taken"), ComponentEntry("failed", 2)} << false << false;
    QTest::newRow("another family: left alone")
        << QByteArrayList{ComponentEntry("failed", 1, 700, "0x82")} << false << false;
    QTest::newRow("another device file: left alone")
        << QByteArrayList{ComponentEntry("failed", 1, 701)} << false << false;
    // An entry with another action does not count, although it names file 700.
    QTest::newRow("another action on the same file: left alone")
        << QByteArrayList{ComponentEntry("failed", 1, 700, "0x78", "configuration write")} << false
        << false;
    QTest::newRow("an entry without a device file: left alone")
        << QByteArrayList{ComponentEntry("failed", 1, -1)} << false << false;
    // Only the newest part of a long journal is read: it holds the last word.
    QTest::newRow("a long journal: its end decides")
        << QByteArrayList{ComponentEntry("taken"), "<70 MiB of nothing>", ComponentEntry("failed")}
        << false << true;
    // A line that is not JSON, a cut-off object and an empty line are skipped, and the one
    // readable entry, "failed", decides.
    QTest::newRow("lines that are no entries are skipped")
        << QByteArrayList{"not json", ComponentEntry("failed"), "{\"action\":\"firmware comp", ""}
        << false << true;
    // Unsure (no readable journal), or the journal behind: this process's
    // memory still holds.
    QTest::newRow("journal unreadable, remembered here: rewritten")
        << QByteArrayList{"<folder>"} << true << true;
    QTest::newRow("journal unreadable, nothing remembered: left alone")
        << QByteArrayList{"<folder>"} << false << false;
    // This process's memory wins over a "taken" in the journal.
    QTest::newRow("journal says taken, remembered here: rewritten")
        << QByteArrayList{ComponentEntry("taken")} << true << true;
}

void CheckTest::journalDecidesRewrite()
{
    QFETCH(QByteArrayList, lines);
    QFETCH(bool, remembered);
    QFETCH(bool, rewritten);

    // The device holds M at 13 whole, so only the journal and memory can have it rewritten.
    QVERIFY(WriteCatalogueOfM());
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x78", "--hw", "1", "--sw", "13", "--restart-ms", "300"},
                         {{QStringLiteral("files/700.bin"), ComponentM(13)}}));
    fwtest::RecordingStatus status;
    fwtest::ScopedJournal journal(JournalFile());
    for (const QByteArray &line : lines) {
        if (line == "<folder>") {
            QVERIFY(QDir().mkpath(journal.Path()));
        } else if (line == "<70 MiB of nothing>") {
            // A hole: costs no disk, reads as zero bytes.
            QFile file(journal.Path());
            // Grows the file by 70 × 1,024 × 1,024 = 73,400,320 zero bytes, then appends an empty
            // line before the next entry.
            QVERIFY(file.resize(file.size() + 70 * 1024 * 1024));
            QVERIFY(journal.AppendLine({}));
        } else {
            QVERIFY(journal.AppendLine(line));
        }
    }
    if (remembered)
        m_memory.NoteUnverified(CurrentDevice(device.xmit), 700);

    FirmwareCheckResult result = Check(device.xmit);
    QCOMPARE(result.restart, rewritten ? 1 : 0);
    QCOMPARE(device.Requests().filter(QStringLiteral("open-write")),
             rewritten ? QStringList{"0xC0 open-write 700"} : QStringList{});
    // Rewritten or not, the file ends as M at 13, since a rewrite puts the same bytes back.
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), ComponentM(13));
    if (!rewritten)
        return;
    // Written and verified: this run's entry is now the last word, and the
    // next run leaves the component alone.
    if (!lines.contains("<folder>") && !lines.contains("<70 MiB of nothing>"))
        QCOMPARE(journal.Outcomes().mid(journal.Outcomes().size() - 2),
                 (QStringList{"firmware component taken", "restart taken"}));
    QVERIFY(device.Reconnect());
    // With memory emptied, only the journal decides: its new "taken" leaves 700 alone, and an
    // unreadable journal with nothing remembered does the same.
    m_memory = {};
    result = Check(device.xmit);
    QCOMPARE(result.restart, 0);
    QVERIFY(device.Requests().filter(QStringLiteral("open-write")).isEmpty());
}

// A stop is an outcome of its own: the component it cut is not written
// again, nothing more is journalled or sent, there is no restart and no
// "Rebooting...". The next run (a new process) writes what was cut.
void CheckTest::stopEndsTheCheck_data()
{
    QTest::addColumn<QString>("family");
    // The moment of the stop: after the first piece, as the read-back starts, or as the write
    // begins.
    QTest::addColumn<QString>("when"); // "first piece", "read-back", "write starts"
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<QString>("failedStep");
    QTest::addColumn<int>("opened"); // component writes or image starts sent

    const QString upgrade = QStringLiteral("VXMAIN : upgrade to release  1.3");
    // The stop came after the piece at 0, so the unfinished step is the write at offset 200.
    QTest::newRow("0x78, stop after the first piece")
        << "0x78"
        << "first piece" << QStringList{upgrade} << QStringList{"firmware component stopped"}
        << "the write of file 700 at offset 200 was not finished: stopped" << 1;
    // The stop came as "verifying..." was shown, so the read-back is the unfinished step.
    QTest::newRow("0x78, stop before the read-back")
        << "0x78"
        << "read-back" << QStringList{upgrade, "VXMAIN : verifying..."}
        << QStringList{"firmware component stopped"}
        << "the read-back of file 700 was not finished: stopped" << 1;
    // Nothing went out: nothing to journal.
    QTest::newRow("0x78, stop as the write starts")
        << "0x78"
        << "write starts" << QStringList{upgrade} << QStringList{} << QString() << 0;
    // For an image, the stop after the first block leaves the block at 2,048 unfinished.
    QTest::newRow("0x82, stop after the first block")
        << "0x82"
        << "first piece" << QStringList{"upgrade to release  1.3"}
        << QStringList{"firmware image stopped"}
        << "the block at offset 2048 was not finished: stopped" << 1;
}

void CheckTest::stopEndsTheCheck()
{
    QFETCH(QString, family);
    QFETCH(QString, when);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, journal);
    QFETCH(QString, failedStep);
    QFETCH(int, opened);

    const bool components = family == QLatin1String("0x78");
    if (components)
        QVERIFY(WriteCatalogueOfM());
    else
        QVERIFY(!AddPackage(13).isEmpty());
    fwtest::Device device;
    QVERIFY(device.Start({"--type", family, "--hw", "1", "--sw", "12", "--restart-ms", "300"},
                         {{QStringLiteral("files/700.bin"), ComponentM(12)}}));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;
    fwtest::ScopedJournal journalFile(JournalFile());
    fwtest::WatchRecorder watch;
    DeviceLink &link = device.xmit;
    // The stop is requested from the first progress call past 0 that comes while writing.
    if (when == QLatin1String("first piece"))
        status.onProgress = [&](int, int position) {
            if (position > 0 && watch.writing)
                link.RequestStop();
        };
    else if (when == QLatin1String("read-back"))
        status.onShow = [&](const QString &text) {
            if (text.endsWith(QLatin1String("verifying...")))
                link.RequestStop();
        };
    else
        watch.onWriting = [&] { link.RequestStop(); };

    const FirmwareCheckResult result = Check(link, false, watch.Watch());
    QVERIFY(result.stopped);
    QCOMPARE(result.restart, 0);
    QVERIFY(!result.linkLost);
    QCOMPARE(result.notice, QString());
    QCOMPARE(status.Texts(), texts); // no error, no "Rebooting..."
    QCOMPARE(alerts.beeps, QStringList());
    const QStringList requests = device.Requests();
    // Only the opening requests the row counts were sent, and never an end or a restart.
    QCOMPARE(int(requests.filter(QRegularExpression("open-write|image-begin")).size()), opened);
    QVERIFY(requests.filter(QRegularExpression("restart|image-end")).isEmpty());
    QCOMPARE(link.m_rebootPending, 0);
    QCOMPARE(link.m_linkError, 0);
    // The watch still gets its "ended" after a stop.
    QCOMPARE(watch.events, (QStringList{"writing", "ended"}));
    QCOMPARE(journalFile.Outcomes(), journal);
    if (!journal.isEmpty())
        QCOMPARE(journalFile.Entries().first().value("failedStep").toString(), failedStep);
    if (!components)
        return;

    // A new process, a new link: the component the stop cut is written
    // again, even where its start already names the new release.
    link.ClosePort();
    DeviceLink next;
    next.SetPortPaths({device.sim.LinkPath()});
    QVERIFY(next.FindDevice() != 0);
    m_memory = {};
    status.onProgress = nullptr;
    status.onShow = nullptr;
    const FirmwareCheckResult again = Check(next);
    QCOMPARE(again.restart, 1);
    QVERIFY(!again.stopped);
    QCOMPARE(device.Requests().filter(QStringLiteral("open-write")),
             QStringList{"0xC0 open-write 700"});
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), ComponentM(13));
    next.ClosePort();
}

void CheckTest::linkFailureStopsTheCheck_data()
{
    // Each fault hits one frame: "silent" leaves the device without a reply, and "badcheck" is the
    // fault its row names.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("requests"); // up to and with the failed one

    // Frames: 1 identify, 2-4 open, read and close of 700, 5-7 of 701.
    QTest::newRow("no reply to the open") << "silent@frame=2" << QStringList{"0xC0 open-read 700"};
    QTest::newRow("no reply to the read")
        << "silent@frame=3" << QStringList{"0xC0 open-read 700", "0xC0 read 3"};
    QTest::newRow("no reply to the close")
        << "silent@frame=4" << QStringList{"0xC0 open-read 700", "0xC0 read 3", "0xC0 close"};
    // "read 7" for 701 fetches its four length bytes, "FP" and the release byte.
    QTest::newRow("bad check on the second read")
        << "badcheck@frame=6"
        << QStringList{"0xC0 open-read 700", "0xC0 read 3", "0xC0 close", "0xC0 open-read 701",
                       "0xC0 read 7"};
}

void CheckTest::linkFailureStopsTheCheck()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, requests);

    // Both components are current on the device.
    QVERIFY(WriteCatalogue(false));
    const QByteArray a = ComponentA(12);
    const QByteArray b = WithLength(ComponentB(13));
    fwtest::Device device;
    // times=1 is added to each fault, so it hits only once and the reconnection runs clean.
    QVERIFY(
        device.Start({"--type", "0x78", "--hw", "1", "--fault", fault + ",times=1"},
                     {{QStringLiteral("files/700.bin"), a}, {QStringLiteral("files/701.bin"), b}}));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;

    FirmwareCheckResult result = Check(device.xmit);
    // A failed exchange ends the check as a lost link: the port is closed, nothing more is sent,
    // and no text or beep follows.
    QVERIFY(result.linkLost);
    QCOMPARE(result.restart, 0);
    QCOMPARE(result.notice, QString());
    QCOMPARE(device.Requests(), requests); // nothing after the failed exchange
    QVERIFY(!device.xmit.IsPortOpen());
    QCOMPARE(device.xmit.m_rebootPending, 0);
    QCOMPARE(status.Texts(), QStringList());
    QCOMPARE(alerts.beeps, QStringList());

    // Checked again on reconnection: current, nothing written.
    QVERIFY(device.Reconnect());
    // After reconnecting, both starts read as current and nothing is written.
    result = Check(device.xmit);
    QCOMPARE(result.restart, 0);
    QVERIFY(!result.linkLost);
    QVERIFY(device.Requests().filter(QStringLiteral("open-write")).isEmpty());
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), a);
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/701.bin")), b);
}

void CheckTest::imageTheDeviceDoesNotTakeIsGivenUp_data()
{
    QTest::addColumn<bool>("namesItsRelease");
    QTest::addColumn<QStringList>("faults");
    // Per upload: an image without its release is taken and restarted, yet the device returns at
    // 1.2; a refused end or block never restarts.
    QTest::addColumn<int>("restart");    // of each upload
    QTest::addColumn<QString>("notice"); // of each upload

    QTest::newRow("taken, but the device comes back at 1.2")
        << false << QStringList{} << 1 << QString();
    // The list goes into vxsim's arguments as it is, so it holds "--fault" and the rule.
    QTest::newRow("image end refused every time")
        << true << QStringList{"--fault", "refuse@cmd=0xC0/02"} << 0
        << "Upgrade to release 1.3 failed: the image end was refused";
    QTest::newRow("a block refused every time")
        << true << QStringList{"--fault", "refuse@cmd=0xC0/01"} << 0
        << "Upgrade to release 1.3 failed: the block at offset 0 was refused";
}

void CheckTest::imageTheDeviceDoesNotTakeIsGivenUp()
{
    QFETCH(bool, namesItsRelease);
    QFETCH(QStringList, faults);
    QFETCH(int, restart);
    QFETCH(QString, notice);

    // Uploads the device takes without running them, and uploads that fail,
    // count alike.
    QVERIFY(!AddPackage(13, true, namesItsRelease).isEmpty());
    fwtest::Device device;
    QVERIFY(
        device.Start(QStringList{"--type", "0x82", "--sw", "12", "--restart-ms", "300"} + faults));
    fwtest::RecordingStatus status;

    // Each of the first kUploadsBeforeGivingUp checks sends exactly one image-begin.
    for (int upload = 1; upload <= kUploadsBeforeGivingUp; ++upload) {
        const FirmwareCheckResult result = Check(device.xmit);
        QCOMPARE(result.restart, restart);
        QCOMPARE(result.notice, notice);
        QCOMPARE(device.Requests().filter(QStringLiteral("image-begin")).size(), 1);
        // After a restart the device is reconnected; otherwise the port is closed and opened
        // again.
        if (restart) {
            QVERIFY(device.Reconnect());
        } else {
            QVERIFY(device.Requests().filter(QStringLiteral("restart")).isEmpty());
            device.xmit.ClosePort();
            QVERIFY(device.Connect());
        }
        // The device still runs 12 after every upload.
        QCOMPARE(int(device.xmit.m_software), 12);
    }

    // Connected as it is, and told why, at this and every later connection.
    const QString failed =
        QStringLiteral("Upgrade to release 1.3 failed: the device still runs 1.2");
    // After giving up, two more connections send nothing and show nothing, and both hand back the
    // same notice.
    for (int connection = 0; connection < 2; ++connection) {
        status.shows.clear();
        const FirmwareCheckResult result = Check(device.xmit);
        QCOMPARE(result.restart, 0);
        QCOMPARE(result.notice, failed);
        QCOMPARE(device.Requests(), QStringList());
        QVERIFY(device.xmit.IsPortOpen());
        QCOMPARE(status.Texts(), QStringList());
        device.xmit.ClosePort();
        QVERIFY(device.Connect());
    }

    // A reload request tries again.
    const FirmwareCheckResult reload = Check(device.xmit, true);
    QCOMPARE(reload.restart, restart);
    QCOMPARE(device.Requests().filter(QStringLiteral("image-begin")).size(), 1);
}

void CheckTest::everyFailedExchangeOfAnUpgrade_data()
{
    QTest::addColumn<QString>("fault");

    // A current (three exchanges to read its start), B older, written in two
    // pieces behind its length and read back the same way, then the restart:
    // frames 2 to 18 after the identification.
    QTest::newRow("no fault") << QString();
    // One row without a fault, then a refuse row and a silent row for each of frames 2 to 18: 1 +
    // 17 × 2 = 35 rows.
    for (int frame = 2; frame <= 18; ++frame) {
        for (const char *kind : {"refuse", "silent"}) {
            // times=1 lets each fault happen once, so a later attempt can succeed.
            const QString rule = QStringLiteral("%1@frame=%2,times=1").arg(kind).arg(frame);
            QTest::newRow(qPrintable(rule)) << rule;
        }
    }
}

void CheckTest::everyFailedExchangeOfAnUpgrade()
{
    QFETCH(QString, fault);

    // Whatever exchange fails once, the device's files end up as the
    // catalogue has them, never emptied or cut short, and the device is
    // restarted only onto components that verified.
    constexpr int kSizeOfB = 250;
    QVERIFY(WriteCatalogue(false, kSizeOfB));
    const QByteArray a = ComponentA(12);
    const QByteArray newB = WithLength(ComponentB(13, kSizeOfB));
    QStringList arguments{"--type", "0x78", "--hw", "1", "--restart-ms", "300"};
    if (!fault.isEmpty())
        arguments << "--fault" << fault;
    fwtest::Device device;
    // A is current, and B is at 12, below the catalogue's 13.
    QVERIFY(device.Start(
        arguments, {{QStringLiteral("files/700.bin"), a},
                    {QStringLiteral("files/701.bin"), WithLength(ComponentB(12, kSizeOfB))}}));
    fwtest::RecordingStatus status;

    // A is current: only a refused read of its start (taken for a missing
    // file) has it written, with what it already holds.
    const bool mayWriteA = fault.startsWith(QLatin1String("refuse@frame=2,")) ||
                           fault.startsWith(QLatin1String("refuse@frame=3,"));
    bool settled = false;
    // Up to four connections. The loop ends once a check writes nothing, restarts nothing and
    // keeps the link.
    for (int connection = 1; connection <= 4 && !settled; ++connection) {
        status.shows.clear();
        const FirmwareCheckResult result = Check(device.xmit);
        const QStringList requests = device.Requests();
        // Every failure message carries vxsim's transcript.
        const QString where = QStringLiteral("connection %1: %2")
                                  .arg(connection)
                                  .arg(device.sim.Transcript().join(u'\n'));
        if (fault.isEmpty() && connection == 1)
            QCOMPARE(requests.size(), 17); // the table above covers every exchange
        // A single failure is mended within the same check, so no notice is ever handed back.
        QVERIFY2(result.notice.isEmpty(), qPrintable(where)); // one failure is mended at once
        if (!mayWriteA)
            QVERIFY2(!requests.contains(QStringLiteral("0xC0 open-write 700")), qPrintable(where));
        // A restart comes only with both files as the catalogue has them and "Rebooting..." shown
        // last.
        if (result.restart) {
            QVERIFY2(!result.linkLost, qPrintable(where));
            QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), a);
            QCOMPARE(device.sim.StateFile(QStringLiteral("files/701.bin")), newB);
            QCOMPARE(status.Texts().last(), QStringLiteral("Rebooting..."));
        } else {
            QVERIFY2(!requests.contains(QStringLiteral("0xD0 restart")), qPrintable(where));
            QVERIFY2(!status.Texts().contains(QStringLiteral("Rebooting...")), qPrintable(where));
        }
        if (result.linkLost) {
            QVERIFY(!device.xmit.IsPortOpen());
            QCOMPARE(device.xmit.m_rebootPending, 0);
        }
        // Settled means nothing was written, nothing restarted and the link was kept; otherwise
        // the device is reconnected and checked again.
        settled = !result.restart && !result.linkLost &&
                  requests.filter(QStringLiteral("open-write")).isEmpty();
        if (!settled) {
            device.xmit.ClosePort();
            QVERIFY(device.Reconnect());
        }
    }
    QVERIFY(settled);
    // Whichever frame failed, the device ends with A unchanged and B whole at 13.
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), a);
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/701.bin")), newB);
}

void CheckTest::windowRefusesInputWhileWriting_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QStringList>("shows");
    // Each status carries the window's state when it came; only the status after the last write
    // finds the window enabled.
    QTest::newRow("0x82 image") << "0x82"
                                << QStringList{"upgrade to release  1.3 [disabled]",
                                               "Writing, wait... [disabled]",
                                               "Rebooting... [enabled]"};
    QTest::newRow("0x78 component")
        << "0x78"
        << QStringList{"VXMAIN : upgrade to release  1.3 [disabled]",
                       "VXMAIN : verifying... [disabled]", " [disabled]", "Rebooting... [enabled]"};
}

void CheckTest::windowRefusesInputWhileWriting()
{
    QFETCH(QString, family);
    QFETCH(QStringList, shows);

    if (family == QLatin1String("0x82"))
        QVERIFY(!AddPackage(13).isEmpty());
    else
        QVERIFY(WriteCatalogueOfM());
    // The window is built but not shown.
    MainWindow window(g_settings);
    fwtest::Device device;
    QVERIFY(device.Start({"--type", family, "--sw", "12", "--hw", "1", "--finish-ms", "200"},
                         {{QStringLiteral("files/700.bin"), ComponentM(12)}}));
    // The link of the simulated device lets go of the port, so the session can open it.
    device.xmit.ClosePort(); // the window's check runs on its session's link
    // Not shown: its own search would start; the attempt is made here.
    QStringList said;
    // Whether the window took input at each piece written.
    QList<bool> enabledWhileWriting;
    // "Waiting connection..." is not recorded; every other status is recorded with the window's
    // state.
    connect(&window.Session(), &DeviceSession::status, this, [&said, &window](const QString &text) {
        if (text != QLatin1String("Waiting connection..."))
            said << text + (window.isEnabled() ? " [enabled]" : " [disabled]");
    });
    // Every progress call past 0 records whether the window took input at that moment.
    connect(&window.Session(), &DeviceSession::progress, this,
            [&enabledWhileWriting, &window](int, int position) {
                if (position > 0)
                    enabledWhileWriting << window.isEnabled();
            });
    window.Session().SetPortPaths({device.sim.LinkPath()});
    DeviceSession::ConnectOutcome attempt;
    window.Session().Connect(
        false, [&attempt](const DeviceSession::ConnectOutcome &outcome) { attempt = outcome; });
    // The outcome is read only after Settle returns true.
    QVERIFY(sessiontest::Settle(window.Session()));
    QVERIFY(attempt.found);
    QCOMPARE(attempt.firmware.restart, 1);
    QCOMPARE(said, shows);
    QVERIFY(!enabledWhileWriting.isEmpty());
    // No piece was written while the window was enabled, and afterwards it is enabled again with
    // no firmware write under way.
    QVERIFY(!enabledWhileWriting.contains(true));
    QVERIFY(window.isEnabled());
    QVERIFY(!window.Session().FirmwareWriting());
    window.done(0);
}

void CheckTest::supervisorUpgradesThenConnects()
{
    // The whole road through the main window: found at 1.2, upgraded,
    // restarted, found again at 1.3 and connected without a second upload.
    QVERIFY(!AddPackage(13).isEmpty());
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x82", "--sw", "12", "--restart-ms", "300"}));
    device.xmit.ClosePort();

    MainWindow window(g_settings);
    window.Session().SetPortPaths({device.sim.LinkPath()});
    // deviceConnected is awaited for up to 30 s, covering the upgrade, the restart and the second
    // search.
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    QVERIFY(connected.wait(30000));

    // The title names release 1.3, the one found after the restart.
    QCOMPARE(window.windowTitle(), QStringLiteral("ZEPHALINK 2.3 - MORVENTIQUE (S1.3H1)"));
    const QStringList all = device.sim.Transcript();
    // One image start and one restart in the transcript, so the second identification did not
    // upload again.
    QCOMPARE(all.filter(QStringLiteral("| 0xC0 image-begin")).size(), 1);
    QCOMPARE(all.filter(QStringLiteral("| 0x20 restart")).size(), 1);
    QVERIFY(window.isEnabled());
    window.done(0);
}

void CheckTest::supervisorKeepsWhatFailed_data()
{
    // Arguments for vxsim; --hw 1 and --restart-ms 300 are added to every row.
    QTest::addColumn<QStringList>("arguments");
    // 0x82: package 13; 0x83: package 13 that names no release; 0x84: a
    // damaged package 13; 0x78: component M; 0: nothing.
    QTest::addColumn<int>("catalogue");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("identifications"); // at least
    QTest::addColumn<int>("writes");          // image starts or component opens for writing
    QTest::addColumn<int>("restarts");
    QTest::addColumn<int>("warnings"); // boxes shown by the window

    // Frames 8 and 13 refused once fail both writes of M, as in
    // failedComponentIsWrittenAgainUntilItVerifies. The window connects with the error as its
    // status.
    QTest::newRow("component refused twice: connected, no restart, the error stays")
        << QStringList{"--type",  "0x78",
                       "--fault", "refuse@frame=8,times=1",
                       "--fault", "refuse@frame=13,times=1"}
        << 0x78 << "VXMAIN : write error !" << 1 << 2 << 0 << 0;
    // No reply at frame 3, the read of 700's start, loses the link. The window searches again,
    // finds M current and writes nothing.
    QTest::newRow("no reply to a start: searched again, nothing written")
        << QStringList{"--type", "0x78", "--fault", "silent@frame=3,times=1"} << 0x78
        << "Hardware connected" << 2 << 0 << 0 << 0;
    QTest::newRow("image end refused: connected without a restart, the failure stays")
        << QStringList{"--type", "0x82", "--sw", "12", "--fault", "refuse@cmd=0xC0/02"} << 0x82
        << "Upgrade to release 1.3 failed: the image end was refused" << 1 << 1 << 0 << 0;
    // The package names no release, so after two uploads the device still runs 1.2 and the window
    // connects with that failure.
    QTest::newRow("image not run: two uploads, then connected, the failure stays")
        << QStringList{"--type", "0x82", "--sw", "12"} << 0x83
        << "Upgrade to release 1.3 failed: the device still runs 1.2" << 3 << 2 << 2 << 0;
    // No firmware for the device is no failure for the window.
    QTest::newRow("0x78 without firmware: connected as usual")
        << QStringList{"--type", "0x78"} << 0 << "Hardware connected" << 1 << 0 << 0 << 0;
    QTest::newRow("0x82 without firmware: connected as usual")
        << QStringList{"--type", "0x82", "--sw", "12"} << 0 << "Hardware connected" << 1 << 0 << 0
        << 0;
    // The window shows the damaged package's MD5 warning once, then connects.
    QTest::newRow("damaged package: the window says so once, then connects")
        << QStringList{"--type", "0x82", "--sw", "12"} << 0x84 << "Hardware connected" << 1 << 0
        << 0 << 1;
}

void CheckTest::supervisorKeepsWhatFailed()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, catalogue);
    QFETCH(QString, status);
    QFETCH(int, identifications);
    QFETCH(int, writes);
    QFETCH(int, restarts);
    QFETCH(int, warnings);

    QMap<QString, QByteArray> state;
    // 0x82, 0x83 and 0x84 each write package 13: damaged only for 0x84, without its release only
    // for 0x83.
    if (catalogue == 0x82 || catalogue == 0x83 || catalogue == 0x84) {
        QVERIFY(!AddPackage(13, catalogue != 0x84, catalogue != 0x83).isEmpty());
    } else if (catalogue == 0x78) {
        QVERIFY(WriteCatalogueOfM());
        // Current for the silent row: only the fault could make it written.
        const bool current = arguments.contains(QStringLiteral("silent@frame=3,times=1"));
        state.insert(QStringLiteral("files/700.bin"), ComponentM(current ? 13 : 12));
    }
    fwtest::Device device;
    // Appends to the row's own arguments before passing them to vxsim.
    QVERIFY(device.Start(arguments << "--hw"
                                   << "1"
                                   << "--restart-ms"
                                   << "300",
                         state));
    device.xmit.ClosePort();
    fwtest::RecordingAlerts alerts;

    MainWindow window(g_settings);
    window.Session().SetPortPaths({device.sim.LinkPath()});
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    // deviceConnected is awaited for up to 60 s, enough for the searches and uploads of the
    // slowest row.
    QVERIFY(connected.wait(60000));

    // The panel shows the row's status, and FirmwareNotice holds the same text unless it is
    // "Hardware connected".
    QCOMPARE(window.Info()->m_text, status);
    QCOMPARE(window.FirmwareNotice(),
             status == QLatin1String("Hardware connected") ? QString() : status);
    const QStringList all = device.sim.Transcript();
    // Searches while the device restarts may ask more than once.
    QVERIFY(all.filter(QStringLiteral("| 0x10 identify")).size() >= identifications);
    QCOMPARE(all.filter(QRegularExpression("\\| 0xC0 (image-begin|open-write)")).size(), writes);
    QCOMPARE(all.filter(QRegularExpression("\\| 0x(20|D0) restart")).size(), restarts);
    // Every warning shown must be an MD5 error about package 13, and there must be exactly as many
    // as the row says.
    QCOMPARE(int(alerts.warnings.filter(QStringLiteral("MD5 Error: VX360SDH1_13_")).size()),
             warnings);
    QCOMPARE(alerts.warnings.size(), warnings);
    window.done(0);
}

// QTEST_MAIN builds the application and runs every private slot of CheckTest.
QTEST_MAIN(CheckTest)
#include "tst_check.moc"
