// The check after each connection, end to end against vxsim: when a 0x82
// device gets a new image and a 0x78 device new components, what the user is
// shown, the restart, and the reload request.
#include "common/AppState.h"
#include "common/TextTable.h"
#include "firmware/FirmwareCheck.h"
#include "tests/support/FirmwareTestSupport.h"
#include "tests/support/SessionTestSupport.h"
#include "ui/MainWindow.h"
#include "ui/StatusPanel.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray ImageOfRelease(int release)
{
    return fwtest::Pattern(5000, release) + "VXSIM-RELEASE=" + QByteArray::number(release);
}

QString AddPackage(int release, bool goodDigest = true)
{
    const QByteArray image = ImageOfRelease(release);
    const QString path =
        g_firmwareFolder + QStringLiteral("VX360SDH1_%1_%2.bin")
                               .arg(release, 2, 10, QChar(u'0'))
                               .arg(goodDigest ? fwtest::Md5Of(image) : QString(32, u'0'));
    return fwtest::WriteFile(path, image) ? path : QString();
}

// Component A: device file 700, "VX" at 0, release byte at 2, stored as is.
// Component B: device file 701, length in front, "FP" at 4, release byte at 6.
QByteArray ComponentA(int release)
{
    return QByteArray("VX") + char(release) + fwtest::Pattern(300, 1);
}
QByteArray ComponentB(int release, int size = 450)
{
    return QByteArray("FP") + char(release) + fwtest::Pattern(size, 2);
}
QByteArray WithLength(const QByteArray &content)
{
    const quint32 n = quint32(content.size());
    return QByteArray(1, char(n & 0xFF)) + char((n >> 8) & 0xFF) + char((n >> 16) & 0xFF) +
           char(n >> 24) + content;
}

// Hardware folder H1 with A at release 12 and B at release 13.
bool WriteCatalogue(bool badDigestOfB, int sizeOfB = 450)
{
    const QString folder = g_firmwareFolder + QStringLiteral("H1/");
    const QByteArray list =
        QStringLiteral("700 0 2 22104 2 12 - VXMAIN a.bin %1\n"
                       "701 4 2 18000 6 13 L VXFPGA b.bin %2\n")
            .arg(fwtest::Md5Of(ComponentA(12)),
                 badDigestOfB ? QString(32, u'0') : fwtest::Md5Of(ComponentB(13, sizeOfB)))
            .toLatin1();
    return fwtest::WriteFile(folder + "a.bin", ComponentA(12)) &&
           fwtest::WriteFile(folder + "b.bin", ComponentB(13, sizeOfB)) &&
           fwtest::WriteFile(folder + "firmware.cfg", list) &&
           fwtest::WriteFile(folder + "extension.bin", fwtest::Md5Of(list).toLatin1() + "\r\n");
}

// Component M alone: device file 700, 1,203 bytes, "VX" at 0, release at 2.
QByteArray ComponentM(int release)
{
    return QByteArray("VX") + char(release) + fwtest::Pattern(1200, 3 + release);
}

bool WriteCatalogueOfM()
{
    const QString folder = g_firmwareFolder + QStringLiteral("H1/");
    const QByteArray list = QStringLiteral("700 0 2 22104 2 13 - VXMAIN m.bin %1\n")
                                .arg(fwtest::Md5Of(ComponentM(13)))
                                .toLatin1();
    return fwtest::WriteFile(folder + "m.bin", ComponentM(13)) &&
           fwtest::WriteFile(folder + "firmware.cfg", list) &&
           fwtest::WriteFile(folder + "extension.bin", fwtest::Md5Of(list).toLatin1());
}

} // namespace

class CheckTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void imagePath_data();
    void imagePath();
    void upgradeOnceThenCurrent();
    void componentPath_data();
    void componentPath();
    void reloadNeverWritesARefusedLine();
    void failedComponentIsWrittenAgainUntilItVerifies();
    void linkFailureStopsTheCheck_data();
    void linkFailureStopsTheCheck();
    void imageTheDeviceDoesNotTakeIsGivenUp();
    void everyFailedExchangeOfAnUpgrade_data();
    void everyFailedExchangeOfAnUpgrade();
    void windowRefusesInputDuringUpload();
    void supervisorUpgradesThenConnects();
    void supervisorKeepsWhatFailed_data();
    void supervisorKeepsWhatFailed();

private:
    QTemporaryDir *m_dir = nullptr;
    FirmwareCheckMemory m_memory;
};

void CheckTest::init()
{
    m_dir = new QTemporaryDir;
    g_firmwareFolder = m_dir->path() + QStringLiteral("/firmware/");
    QDir().mkpath(g_firmwareFolder);
    g_forceUpgrade = 0;
    g_relaxDigestChecks = 0;
    LanguageIndex = 0;
    m_memory = {};
    SetStatusHoldFunction([](int) {});
}

void CheckTest::cleanup()
{
    SetStatusHoldFunction(nullptr);
    g_forceUpgrade = 0;
    g_relaxDigestChecks = 0;
    LanguageIndex = 0;
    g_firmwareFolder.clear();
    delete m_dir;
    m_dir = nullptr;
}

void CheckTest::imagePath_data()
{
    QTest::addColumn<int>("deviceRelease");
    QTest::addColumn<QList<int>>("packages");
    QTest::addColumn<bool>("force");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("restart");
    QTest::addColumn<QStringList>("requests"); // image blocks left out
    QTest::addColumn<QStringList>("texts");

    const QStringList full{"0xC0 image-begin", "0xC0 image-end", "0x20 restart"};
    const QStringList shown13{"upgrade to release  1.3", "Writing, wait...", "Rebooting..."};
    QTest::newRow("12 on the device, 13 in the folder: upgraded")
        << 12 << QList<int>{11, 13} << false << QStringList{} << 0 << 1 << full << shown13;
    QTest::newRow("package 12: nothing written") << 12 << QList<int>{12} << false << QStringList{}
                                                 << 0 << 0 << QStringList{} << QStringList{};
    QTest::newRow("package 11: nothing written") << 12 << QList<int>{11} << false << QStringList{}
                                                 << 0 << 0 << QStringList{} << QStringList{};
    QTest::newRow("reload: package 12 rewritten")
        << 12 << QList<int>{12} << true << QStringList{} << 0 << 1 << full
        << QStringList{"upgrade to release  1.2", "Writing, wait...", "Rebooting..."};
    QTest::newRow("reload: older package 11 written")
        << 12 << QList<int>{11} << true << QStringList{} << 0 << 1 << full
        << QStringList{"upgrade to release  1.1", "Writing, wait...", "Rebooting..."};
    QTest::newRow("reload without a package: nothing")
        << 12 << QList<int>{} << true << QStringList{} << 0 << 0 << QStringList{} << QStringList{};
    QTest::newRow("damaged newest package: nothing, older not tried")
        << 12 << QList<int>{13, -14} << false << QStringList{} << 0 << 0 << QStringList{}
        << QStringList{};
    QTest::newRow("start refused: no restart")
        << 12 << QList<int>{13} << false << QStringList{"refuse@cmd=0xC0/00"} << 0 << 0
        << QStringList{"0xC0 image-begin"} << QStringList{};
    // Frames: 1 identify, 2 start, 3 first block, 4 second block.
    QTest::newRow("second block refused: restarted all the same")
        << 12 << QList<int>{13} << false << QStringList{"refuse@frame=4"} << 0 << 1
        << QStringList{"0xC0 image-begin", "0x20 restart"}
        << QStringList{"upgrade to release  1.3", "Rebooting..."};
    QTest::newRow("texts in the current language")
        << 12 << QList<int>{13} << false << QStringList{} << 1 << 1 << full
        << QStringList{"{3} 1.3", "{8}", "{7}"};
}

void CheckTest::imagePath()
{
    QFETCH(int, deviceRelease);
    QFETCH(QList<int>, packages);
    QFETCH(bool, force);
    QFETCH(QStringList, faults);
    QFETCH(int, language);
    QFETCH(int, restart);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, texts);

    for (int p : packages)
        QVERIFY(!AddPackage(qAbs(p), p > 0).isEmpty());
    QStringList arguments{"--type", "0x82", "--sw", QString::number(deviceRelease)};
    for (const QString &f : faults)
        arguments << "--fault" << f;
    fwtest::Device device;
    QVERIFY(device.Start(arguments));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;
    g_forceUpgrade = force ? 1 : 0;
    LanguageIndex = language;
    for (QString &t : texts) {
        for (int row : {3, 7, 8})
            t.replace(QStringLiteral("{%1}").arg(row), GetText(row));
    }

    QCOMPARE(CheckFirmwareAfterConnect(device.xmit, m_memory).restart, restart);

    QCOMPARE(g_forceUpgrade, 0);
    QCOMPARE(device.Requests().filter(QRegularExpression("^(?!0xC0 image-block)")), requests);
    QCOMPARE(status.Texts(), texts);
    QCOMPARE(device.xmit.m_rebootPending, restart);
    QCOMPARE(device.xmit.IsPortOpen(), restart == 0);
    QCOMPARE(status.progress.last(), QStringLiteral("0/1")); // the bar left empty
    if (restart) {
        QCOMPARE(status.shows.last().durationMs, 1000);
        QVERIFY(status.shows.last().wait);
    }
    QCOMPARE(alerts.warnings.size(), packages.contains(-14) ? 1 : 0);
}

void CheckTest::upgradeOnceThenCurrent()
{
    QVERIFY(!AddPackage(12).isEmpty());
    QVERIFY(!AddPackage(13).isEmpty());
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x82", "--sw", "12", "--restart-ms", "300"}));
    fwtest::RecordingStatus status;

    QCOMPARE(CheckFirmwareAfterConnect(device.xmit, m_memory).restart, 1);
    QCOMPARE(device.sim.StateFile(QStringLiteral("image.bin")), ImageOfRelease(13));

    // Found again after the restart, now at release 13: left alone.
    QVERIFY(device.Reconnect());
    QCOMPARE(int(device.xmit.m_software), 13);
    QCOMPARE(CheckFirmwareAfterConnect(device.xmit, m_memory).restart, 0);
    QCOMPARE(device.Requests(), QStringList());
    QVERIFY(device.xmit.IsPortOpen());
}

void CheckTest::componentPath_data()
{
    QTest::addColumn<int>("deviceA"); // release byte on the device; 0: no file
    QTest::addColumn<int>("deviceB");
    QTest::addColumn<bool>("force");
    QTest::addColumn<bool>("badDigestOfB");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("restart");
    QTest::addColumn<QStringList>("written"); // device files opened for writing
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("second component older: only it written and verified")
        << 12 << 12 << false << false << QStringList{} << 1 << QStringList{"701"}
        << QStringList{"VXFPGA : upgrade to release  1.3", "VXFPGA : verifying...", "",
                       "Rebooting..."};
    QTest::newRow("everything current: no message, no restart")
        << 12 << 13 << false << false << QStringList{} << 0 << QStringList{} << QStringList{};
    QTest::newRow("newer on the device: left alone")
        << 20 << 20 << false << false << QStringList{} << 0 << QStringList{} << QStringList{};
    QTest::newRow("reload: every component written, a wrong digest accepted")
        << 12 << 13 << true << true << QStringList{} << 1 << QStringList{"700", "701"}
        << QStringList{"VXMAIN : upgrade to release  1.2",
                       "VXMAIN : verifying...",
                       "",
                       "VXFPGA : upgrade to release  1.3",
                       "VXFPGA : verifying...",
                       "",
                       "Rebooting..."};
    QTest::newRow("wrong digest without reload: error, not written")
        << 12 << 12 << false << true << QStringList{} << 0 << QStringList{}
        << QStringList{"Configuration Error"};
    QTest::newRow("write refused twice: no verification, no restart")
        << 12 << 12 << false << false << QStringList{"refuse@cmd=0xC0/04"} << 0
        << QStringList{"701", "701"}
        << QStringList{"VXFPGA : upgrade to release  1.3", "VXFPGA : write error !",
                       "VXFPGA : upgrade to release  1.3", "VXFPGA : write error !"};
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
    g_forceUpgrade = force ? 1 : 0;
    g_relaxDigestChecks = force ? 1 : 0;

    const FirmwareCheckResult result = CheckFirmwareAfterConnect(device.xmit, m_memory);
    QCOMPARE(result.restart, restart);

    QCOMPARE(g_forceUpgrade, 0);
    QCOMPARE(status.Texts(), texts);
    QVERIFY(!result.linkLost);
    // A failure that stands is handed back for the status line of the
    // connection; one that a second write mended is not.
    const QString lastError =
        texts.isEmpty() || !texts.last().endsWith(u'!') ? QString() : texts.last();
    QCOMPARE(result.notice, lastError);
    const QStringList requests = device.Requests();
    QStringList writtenNow;
    for (const QString &r : requests)
        if (r.startsWith(QLatin1String("0xC0 open-write ")))
            writtenNow << r.section(u' ', 2);
    QCOMPARE(writtenNow, written);
    QCOMPARE(requests.contains(QStringLiteral("0xD0 restart")), restart == 1);
    if (restart) {
        QCOMPARE(requests.last(), QStringLiteral("0xD0 restart"));
        QVERIFY(!device.xmit.IsPortOpen());
        QCOMPARE(device.xmit.m_rebootPending, 1);
    }
    // What was written and verified is now on the device.
    if (written.contains(QStringLiteral("701")) && restart)
        QCOMPARE(device.sim.StateFile(QStringLiteral("files/701.bin")), WithLength(ComponentB(13)));
    if (written.contains(QStringLiteral("700")) && restart)
        QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), ComponentA(12));
    // A write error is not followed by reading that component back.
    if (faults.contains(QStringLiteral("refuse@cmd=0xC0/04"))) {
        const qsizetype at = requests.indexOf(QStringLiteral("0xC0 open-write 701"));
        QVERIFY(!requests.mid(at).contains(QStringLiteral("0xC0 open-read 701")));
    }
}

void CheckTest::reloadNeverWritesARefusedLine()
{
    const QString folder = g_firmwareFolder + QStringLiteral("H1/");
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
    g_forceUpgrade = 1;
    g_relaxDigestChecks = 1;

    QCOMPARE(CheckFirmwareAfterConnect(device.xmit, m_memory).restart, 1);
    const QStringList requests = device.Requests();
    QCOMPARE(requests.filter(QStringLiteral("open-write")), QStringList{"0xC0 open-write 700"});
    QVERIFY(requests.filter(QStringLiteral("702")).isEmpty());
    QVERIFY(requests.filter(QStringLiteral("703")).isEmpty());
    QCOMPARE(status.Texts().first(), QStringLiteral("Configuration Error"));
    QCOMPARE(alerts.beeps, QStringList{"880/500"});
}

void CheckTest::failedComponentIsWrittenAgainUntilItVerifies()
{
    // Frames: 1 identify, 2-4 the start of 700, 5 open, 6-8 pieces at 0, 200
    // and 400, 9 close; written again at once: 10 open, 11-13 pieces, 14 close.
    QVERIFY(WriteCatalogueOfM());
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x78", "--hw", "1", "--restart-ms", "300", "--fault",
                          "refuse@frame=8,times=1", "--fault", "refuse@frame=13,times=1"},
                         {{QStringLiteral("files/700.bin"), ComponentM(12)}}));
    fwtest::RecordingStatus status;

    FirmwareCheckResult result = CheckFirmwareAfterConnect(device.xmit, m_memory);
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

    device.xmit.ClosePort();
    QVERIFY(device.Connect());
    status.shows.clear();
    result = CheckFirmwareAfterConnect(device.xmit, m_memory);
    QCOMPARE(result.restart, 1);
    QCOMPARE(result.notice, QString());
    QCOMPARE(device.Requests().filter(QStringLiteral("open-write")),
             QStringList{"0xC0 open-write 700"});
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), ComponentM(13));
    QCOMPARE(status.Texts().last(), QStringLiteral("Rebooting..."));

    // Verified: the next connection leaves it alone.
    QVERIFY(device.Reconnect());
    result = CheckFirmwareAfterConnect(device.xmit, m_memory);
    QCOMPARE(result.restart, 0);
    QCOMPARE(device.Requests(), (QStringList{"0xC0 open-read 700", "0xC0 read 3", "0xC0 close"}));
}

void CheckTest::linkFailureStopsTheCheck_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("requests"); // up to and with the failed one

    // Frames: 1 identify, 2-4 open, read and close of 700, 5-7 of 701.
    QTest::newRow("no reply to the open") << "silent@frame=2" << QStringList{"0xC0 open-read 700"};
    QTest::newRow("no reply to the read")
        << "silent@frame=3" << QStringList{"0xC0 open-read 700", "0xC0 read 3"};
    QTest::newRow("no reply to the close")
        << "silent@frame=4" << QStringList{"0xC0 open-read 700", "0xC0 read 3", "0xC0 close"};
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
    QVERIFY(
        device.Start({"--type", "0x78", "--hw", "1", "--fault", fault + ",times=1"},
                     {{QStringLiteral("files/700.bin"), a}, {QStringLiteral("files/701.bin"), b}}));
    fwtest::RecordingStatus status;
    fwtest::RecordingAlerts alerts;

    FirmwareCheckResult result = CheckFirmwareAfterConnect(device.xmit, m_memory);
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
    result = CheckFirmwareAfterConnect(device.xmit, m_memory);
    QCOMPARE(result.restart, 0);
    QVERIFY(!result.linkLost);
    QVERIFY(device.Requests().filter(QStringLiteral("open-write")).isEmpty());
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), a);
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/701.bin")), b);
}

void CheckTest::imageTheDeviceDoesNotTakeIsGivenUp()
{
    // The device refuses to store the image at the end of every upload and
    // comes back at release 1.2.
    QVERIFY(!AddPackage(13).isEmpty());
    fwtest::Device device;
    QVERIFY(device.Start(
        {"--type", "0x82", "--sw", "12", "--restart-ms", "300", "--fault", "refuse@cmd=0xC0/02"}));
    fwtest::RecordingStatus status;

    for (int upload = 1; upload <= kUploadsBeforeGivingUp; ++upload) {
        const FirmwareCheckResult result = CheckFirmwareAfterConnect(device.xmit, m_memory);
        QCOMPARE(result.restart, 1);
        QCOMPARE(result.notice, QString());
        QVERIFY(device.Reconnect());
        QCOMPARE(int(device.xmit.m_software), 12);
    }

    // Connected as it is, and told why, at this and every later connection.
    const QString failed =
        QStringLiteral("Upgrade to release 1.3 failed: the device still runs 1.2");
    for (int connection = 0; connection < 2; ++connection) {
        status.shows.clear();
        const FirmwareCheckResult result = CheckFirmwareAfterConnect(device.xmit, m_memory);
        QCOMPARE(result.restart, 0);
        QCOMPARE(result.notice, failed);
        QCOMPARE(device.Requests(), QStringList());
        QVERIFY(device.xmit.IsPortOpen());
        QCOMPARE(status.Texts(), QStringList());
        device.xmit.ClosePort();
        QVERIFY(device.Connect());
    }

    // A reload request tries again.
    g_forceUpgrade = 1;
    const FirmwareCheckResult reload = CheckFirmwareAfterConnect(device.xmit, m_memory);
    QCOMPARE(reload.restart, 1);
    QCOMPARE(device.Requests().filter(QStringLiteral("image-begin")).size(), 1);
}

void CheckTest::everyFailedExchangeOfAnUpgrade_data()
{
    QTest::addColumn<QString>("fault");

    // A current (three exchanges to read its start), B older, written in two
    // pieces behind its length and read back the same way, then the restart:
    // frames 2 to 18 after the identification.
    QTest::newRow("no fault") << QString();
    for (int frame = 2; frame <= 18; ++frame) {
        for (const char *kind : {"refuse", "silent"}) {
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
    QVERIFY(device.Start(
        arguments, {{QStringLiteral("files/700.bin"), a},
                    {QStringLiteral("files/701.bin"), WithLength(ComponentB(12, kSizeOfB))}}));
    fwtest::RecordingStatus status;

    // A is current: only a refused read of its start (taken for a missing
    // file) has it written, with what it already holds.
    const bool mayWriteA = fault.startsWith(QLatin1String("refuse@frame=2,")) ||
                           fault.startsWith(QLatin1String("refuse@frame=3,"));
    bool settled = false;
    for (int connection = 1; connection <= 4 && !settled; ++connection) {
        status.shows.clear();
        const FirmwareCheckResult result = CheckFirmwareAfterConnect(device.xmit, m_memory);
        const QStringList requests = device.Requests();
        const QString where = QStringLiteral("connection %1: %2")
                                  .arg(connection)
                                  .arg(device.sim.Transcript().join(u'\n'));
        if (fault.isEmpty() && connection == 1)
            QCOMPARE(requests.size(), 17); // the table above covers every exchange
        QVERIFY2(result.notice.isEmpty(), qPrintable(where)); // one failure is mended at once
        if (!mayWriteA)
            QVERIFY2(!requests.contains(QStringLiteral("0xC0 open-write 700")), qPrintable(where));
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
        settled = !result.restart && !result.linkLost &&
                  requests.filter(QStringLiteral("open-write")).isEmpty();
        if (!settled) {
            device.xmit.ClosePort();
            QVERIFY(device.Reconnect());
        }
    }
    QVERIFY(settled);
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/700.bin")), a);
    QCOMPARE(device.sim.StateFile(QStringLiteral("files/701.bin")), newB);
}

void CheckTest::windowRefusesInputDuringUpload()
{
    QVERIFY(!AddPackage(13).isEmpty());
    MainWindow window;
    fwtest::Device device;
    QVERIFY(device.Start({"--type", "0x82", "--sw", "12", "--finish-ms", "200"}));
    device.xmit.ClosePort(); // the window's check runs on its session's link
    // Not shown: its own search would start; the attempt is made here.
    QStringList shows;
    connect(&window.Session(), &DeviceSession::status, this,
            [&shows, &window](const QString &text) {
                shows << text + (window.isEnabled() ? " [enabled]" : " [disabled]");
            });
    window.Session().SetPortPaths({device.sim.LinkPath()});
    DeviceSession::ConnectOutcome attempt;
    window.Session().Connect(
        false, [&attempt](const DeviceSession::ConnectOutcome &outcome) { attempt = outcome; });
    QVERIFY(sessiontest::Settle(window.Session()));
    QVERIFY(attempt.found);
    QCOMPARE(attempt.firmware.restart, 1);
    QCOMPARE(shows.filter(QRegularExpression("^(upgrade|Writing|Rebooting)")),
             (QStringList{"upgrade to release  1.3 [disabled]", "Writing, wait... [disabled]",
                          "Rebooting... [enabled]"}));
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

    MainWindow window;
    window.Session().SetPortPaths({device.sim.LinkPath()});
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    QVERIFY(connected.wait(30000));

    QCOMPARE(window.windowTitle(), QStringLiteral("ZEPHALINK 2.3 - MORVENTIQUE (S1.3H1)"));
    const QStringList all = device.sim.Transcript();
    QCOMPARE(all.filter(QStringLiteral("| 0xC0 image-begin")).size(), 1);
    QCOMPARE(all.filter(QStringLiteral("| 0x20 restart")).size(), 1);
    QVERIFY(window.isEnabled());
    window.done(0);
}

void CheckTest::supervisorKeepsWhatFailed_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("catalogue"); // 0x82: package 13; 0x78: component M
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("identifications"); // at least
    QTest::addColumn<int>("writes");          // image starts or component opens for writing
    QTest::addColumn<int>("restarts");

    QTest::newRow("component refused twice: connected, no restart, the error stays")
        << QStringList{"--type",  "0x78",
                       "--fault", "refuse@frame=8,times=1",
                       "--fault", "refuse@frame=13,times=1"}
        << 0x78 << "VXMAIN : write error !" << 1 << 2 << 0;
    QTest::newRow("no reply to a start: searched again, nothing written")
        << QStringList{"--type", "0x78", "--fault", "silent@frame=3,times=1"} << 0x78
        << "Hardware connected" << 2 << 0 << 0;
    QTest::newRow("image refused: two uploads, then connected, the failure stays")
        << QStringList{"--type", "0x82", "--sw", "12", "--fault", "refuse@cmd=0xC0/02"} << 0x82
        << "Upgrade to release 1.3 failed: the device still runs 1.2" << 3 << 2 << 2;
}

void CheckTest::supervisorKeepsWhatFailed()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, catalogue);
    QFETCH(QString, status);
    QFETCH(int, identifications);
    QFETCH(int, writes);
    QFETCH(int, restarts);

    QMap<QString, QByteArray> state;
    if (catalogue == 0x82) {
        QVERIFY(!AddPackage(13).isEmpty());
    } else {
        QVERIFY(WriteCatalogueOfM());
        // Current for the silent row: only the fault could make it written.
        const bool current = arguments.contains(QStringLiteral("silent@frame=3,times=1"));
        state.insert(QStringLiteral("files/700.bin"), ComponentM(current ? 13 : 12));
    }
    fwtest::Device device;
    QVERIFY(device.Start(arguments << "--hw"
                                   << "1"
                                   << "--restart-ms"
                                   << "300",
                         state));
    device.xmit.ClosePort();

    MainWindow window;
    window.Session().SetPortPaths({device.sim.LinkPath()});
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    QVERIFY(connected.wait(60000));

    QCOMPARE(window.Info()->m_text, status);
    QCOMPARE(window.FirmwareNotice(),
             status == QLatin1String("Hardware connected") ? QString() : status);
    const QStringList all = device.sim.Transcript();
    // Searches while the device restarts may ask more than once.
    QVERIFY(all.filter(QStringLiteral("| 0x10 identify")).size() >= identifications);
    QCOMPARE(all.filter(QRegularExpression("\\| 0xC0 (image-begin|open-write)")).size(), writes);
    QCOMPARE(all.filter(QRegularExpression("\\| 0x(20|D0) restart")).size(), restarts);
    window.done(0);
}

QTEST_MAIN(CheckTest)
#include "tst_check.moc"
