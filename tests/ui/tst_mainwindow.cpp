/*
 * Tests the main window against a device simulator process and a fake port. It covers the title
 * and layout while searching and when connected, how a lost link, a reload request or a pending
 * restart drops and restores the connection, a refused port, keys that close the window, letting
 * go of the port on close, and the desktop message boxes. Every test builds a MainWindow from the
 * shared g_settings and points its session at m_ports through Aim. init sets m_ports to an absent
 * path in a temporary folder, and tests that need a device replace it with the simulator's link
 * path before calling Aim. init also installs a status hold function that returns at once; cleanup
 * removes it and resets the text language.
 */
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "link/DeviceLink.h"
#include "session/DeviceSession.h"
#include "startup/SimulatorProcess.h"
#include "ui/DesktopAlerts.h"
#include "ui/DialogUnits.h"
#include "ui/MainWindow.h"
#include "ui/SettingsForm.h"
#include "ui/StatusPanel.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <mutex>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// Upper bound in milliseconds for each wait on a connect or a drop; the QTRY macros poll and pass
// as soon as the condition holds.
constexpr int kConnectTimeoutMs = 20000;
// Title with no device. A connected device appends its versions, for example " (S2.3H1)" when the
// simulator runs with --sw 23 --hw 1, and " (S0.5H1)" with --sw 5.
const QString kPlainTitle = QStringLiteral("ZEPHALINK 2.3 - MORVENTIQUE");

// A port that exists but may not be opened.
class RefusingPort final : public SerialPort
{
public:
    // m_opens is borrowed, not owned; the test's counter is declared before its window, so it
    // outlives every port the factory makes.
    explicit RefusingPort(std::atomic<int> *opens) : m_opens(opens) {}
    OpenResult open(const QString &, QString *errorText) override
    {
        // Counted atomically because attempts may come from the session's thread while the test
        // thread reads the count.
        ++*m_opens;
        if (errorText)
            *errorText = QStringLiteral("permission denied");
        // The test expects this error text to appear inside the panel's "Cannot open" message.
        return OpenResult::PermissionDenied;
    }
    void close() override {}
    // Never open: reads return -1 and writes fail, so nothing can be exchanged through this port.
    bool isOpen() const override { return false; }
    int readByte(quint8 *, int) override { return -1; }
    bool write(const quint8 *, int) override { return false; }

private:
    std::atomic<int> *m_opens;
};

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsSearchingWithPlainTitle();
    void layoutFollowsManufacturerMode_data();
    void layoutFollowsManufacturerMode();
    void connectShowsDeviceVersions_data();
    void connectShowsDeviceVersions();
    void linkLossReturnsToSearching_data();
    void linkLossReturnsToSearching();
    void reloadRequestDropsConnectionOnce();
    void rebootPendingHoldsBeforeSearching();
    void refusedPortIsReportedAndSearchGoesOn();
    void enterAndEscape_data();
    void enterAndEscape();
    void closingLetsGoOfThePort_data();
    void closingLetsGoOfThePort();
    void desktopMessageBoxes_data();
    void desktopMessageBoxes();

private:
    // On success, points m_ports at the simulator's link path, so it must run before Aim. On
    // failure, it logs the reason and returns false.
    bool StartSimulator(SimulatorProcess &simulator, const QString &type,
                        const QStringList &extra = {});

    // Where the window's session looks for the device.
    void Aim(MainWindow &window) { window.Session().SetPortPaths(m_ports); }

    // Lives as long as the test object, so paths inside it stay valid but never exist as ports.
    QTemporaryDir m_dir;
    // Port paths that Aim hands to each window's session. init resets them; StartSimulator or a
    // test may replace them.
    QStringList m_ports;
};

void TestMainWindow::init()
{
    // g_settings is shared by all tests, so the mode that layoutFollowsManufacturerMode sets must
    // be reset here.
    g_settings.manufacturerMode = 0;
    // Language 0 gives the English texts most tests compare against; the French row sets 1.
    SetTextLanguage(0);
    // Never the machine's own ports.
    m_ports = {m_dir.filePath(QStringLiteral("no-such-port"))};
    SetStatusHoldFunction([](int) {});
}

void TestMainWindow::cleanup()
{
    // Removes the hold function, which in rebootPendingHoldsBeforeSearching captures locals that
    // are gone once that test returns.
    SetStatusHoldFunction(nullptr);
    SetTextLanguage(0);
}

bool TestMainWindow::StartSimulator(SimulatorProcess &simulator, const QString &type,
                                    const QStringList &extra)
{
    QString why;
    // VXSIM_PATH must be a string literal supplied by the build, since QStringLiteral needs one.
    if (!simulator.Start(QStringLiteral(VXSIM_PATH), type, &why, extra)) {
        qWarning("%s", qPrintable(why));
        return false;
    }
    m_ports = {simulator.LinkPath()};
    return true;
}

void TestMainWindow::startsSearchingWithPlainTitle()
{
    MainWindow window(g_settings);
    Aim(window);
    window.show();

    // Before any device is found, the title has no version suffix and the form stays hidden.
    QCOMPARE(window.windowTitle(), kPlainTitle);
    QVERIFY(!window.Form()->isVisible());
    QVERIFY(!window.windowIcon().availableSizes().isEmpty()); // the embedded icon was found

    // Waits for the first search to post its status. The panel at the origin with progress range 1
    // then fills the window alone.
    QTRY_COMPARE_WITH_TIMEOUT(window.Info()->m_text, QStringLiteral("Waiting connection..."), 5000);
    QVERIFY(window.Info()->isVisible());
    QCOMPARE(window.Info()->pos(), QPoint(0, 0));
    QCOMPARE(window.Info()->m_progressRange, 1);
    // Disconnected height is the panel plus 20 pixels; the connected checks use the same 20-pixel
    // margin below the form.
    QCOMPARE(window.height(), window.Info()->height() + 20);

    // Placed so that the window still fits on the screen once it has grown
    // downwards for a connected device.
    const int connectedHeight =
        DluToPixels(QSize(349, 252), window.Form()->font()).height() + window.Info()->height() + 20;
    // availableGeometry leaves out task bars. bottom() is top plus height minus 1, hence the +1 in
    // the check.
    const QRect available = window.screen()->availableGeometry();
    QVERIFY(connectedHeight <= available.height());
    QVERIFY2(window.geometry().top() + connectedHeight <= available.bottom() + 1,
             qPrintable(QStringLiteral("top %1, screen %2")
                            .arg(window.geometry().top())
                            .arg(available.height())));

    // With nothing to find it keeps searching, the form out of sight.
    auto *connectTimer = window.findChild<QTimer *>(QStringLiteral("connectTimer"));
    // Found by object name, so the window must keep naming its timer "connectTimer".
    QVERIFY(connectTimer);
    QTRY_VERIFY_WITH_TIMEOUT(connectTimer->isActive(), 5000);
    QVERIFY(!window.Form()->isVisible());
    QCOMPARE(window.windowTitle(), kPlainTitle);
}

void TestMainWindow::layoutFollowsManufacturerMode_data()
{
    QTest::addColumn<int>("manufacturer");
    QTest::addColumn<QSize>("formDlu");

    // Technician mode uses 252 DLU of form height and manufacturer mode 456; the width checked
    // below is 350 DLU in both rows.
    QTest::newRow("technician: upper frame only") << 0 << QSize(349, 252);
    QTest::newRow("manufacturer: whole form") << 1 << QSize(350, 456);
}

void TestMainWindow::layoutFollowsManufacturerMode()
{
    QFETCH(int, manufacturer);
    QFETCH(QSize, formDlu);

    // Set before the window is made from g_settings; init resets it for the next test.
    g_settings.manufacturerMode = manufacturer;
    MainWindow window(g_settings);
    Aim(window);
    // A known position, to show that UpdateLayout grows and shrinks the window downwards only,
    // keeping its top-left corner and width.
    window.move(40, 30);
    const QRect before = window.geometry();
    SettingsForm *form = window.Form();
    // With 23 and 1 in these fields, the title below gains " (S2.3H1)".
    form->SetDevice({QString(), 0x82, 23, 1});
    const int formHeight = DluToPixels(formDlu, form->font()).height();
    const int panelHeight = window.Info()->height();

    // Laid out with the form: form at the origin, panel right under it at formHeight, window
    // height formHeight plus panel plus 20.
    window.UpdateLayout(form);
    QCOMPARE(window.windowTitle(), kPlainTitle + QStringLiteral(" (S2.3H1)"));
    QCOMPARE(form->geometry(),
             QRect(0, 0, DluToPixels(QSize(350, 456), form->font()).width(), formHeight));
    QCOMPARE(window.Info()->pos(), QPoint(0, formHeight));
    QVERIFY(window.Info()->isVisibleTo(&window));
    QCOMPARE(window.height(), formHeight + panelHeight + 20);
    QCOMPARE(window.geometry().topLeft(), before.topLeft());
    QCOMPARE(window.width(), before.width());

    // nullptr gives the disconnected layout: form hidden, panel back at the origin, plain title.
    window.UpdateLayout(nullptr);
    QCOMPARE(window.windowTitle(), kPlainTitle);
    QVERIFY(!form->isVisibleTo(&window));
    QCOMPARE(window.Info()->pos(), QPoint(0, 0));
    QCOMPARE(window.height(), panelHeight + 20);
    QCOMPARE(window.geometry().topLeft(), before.topLeft());
    QCOMPARE(window.width(), before.width());
}

void TestMainWindow::connectShowsDeviceVersions_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("versions");
    QTest::addColumn<QString>("connectedText");

    QTest::newRow("0x82 2.3 H1") << "0x82" << QStringList{"--sw", "23", "--hw", "1"} << 0
                                 << " (S2.3H1)"
                                 << "Hardware connected";
    QTest::newRow("0x82 below 1.0")
        << "0x82" << QStringList{"--sw", "5", "--hw", "1"} << 0 << " (S0.5H1)"
        << "Hardware connected";
    QTest::newRow("0x78 3.1 H3") << "0x78" << QStringList{"--sw", "31", "--hw", "3"} << 0
                                 << " (S3.1H3)"
                                 << "Hardware connected";
    QTest::newRow("0x82 in French") << "0x82" << QStringList{"--sw", "23", "--hw", "1"} << 1
                                    << " (S2.3H1)" << QString::fromUtf8("Matériel connecté");
}

void TestMainWindow::connectShowsDeviceVersions()
{
    QFETCH(QString, type);
    QFETCH(QStringList, options);
    QFETCH(int, language);
    QFETCH(QString, versions);
    QFETCH(QString, connectedText);

    SimulatorProcess simulator;
    QVERIFY(StartSimulator(simulator, type, options));
    // Set before the window is built. The French row expects the panel text in French, while the
    // version suffix stays the same.
    SetTextLanguage(language);

    MainWindow window(g_settings);
    Aim(window);
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();

    // One deviceConnected signal once the session finds the simulator.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kConnectTimeoutMs);
    QCOMPARE(window.Info()->m_text, connectedText);
    QCOMPARE(window.windowTitle(), kPlainTitle + versions);
    QVERIFY(window.Form()->isVisible());
    // Both the form's timer and the link watch run while connected; the link watch is the timer
    // the loss tests rely on.
    QVERIFY(window.Form()->IsFormTimerActive());
    QVERIFY(window.findChild<QTimer *>(QStringLiteral("linkWatchTimer"))->isActive());
    // With technician mode from init, the form has the 252 DLU upper-frame height.
    const int upper = DluToPixels(QSize(349, 252), window.Form()->font()).height();
    QCOMPARE(window.Form()->height(), upper);
    QCOMPARE(window.height(), upper + window.Info()->height() + 20);

    // A good link keeps the connection through several watches.
    QTest::qWait(1500);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(window.windowTitle(), kPlainTitle + versions);
}

void TestMainWindow::linkLossReturnsToSearching_data()
{
    QTest::addColumn<QString>("lose");
    QTest::addColumn<QString>("restore"); // empty: it comes back by itself

    // "silent on" lasts until "silent off" is sent. The vanish row has no restore, so the test
    // only waits for the reconnect.
    QTest::newRow("device falls silent") << "silent on"
                                         << "silent off";
    QTest::newRow("port vanishes") << "vanish 1500"
                                   << "";
}

void TestMainWindow::linkLossReturnsToSearching()
{
    QFETCH(QString, lose);
    QFETCH(QString, restore);

    SimulatorProcess simulator;
    QVERIFY(StartSimulator(simulator, QStringLiteral("0x82"),
                           {QStringLiteral("--sw"), QStringLiteral("23"), QStringLiteral("--hw"),
                            QStringLiteral("1")}));

    MainWindow window(g_settings);
    Aim(window);
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    QSignalSpy dropped(&window, &MainWindow::connectionDropped);
    // What the window looks like the moment the connection is dropped.
    QString titleAtDrop;
    // Each flag starts opposite to the expected value, so the checks fail if the handler never
    // ran.
    bool formVisibleAtDrop = true;
    bool portOpenAtDrop = true;
    bool searchArmedAtDrop = false;
    auto *connectTimer = window.findChild<QTimer *>(QStringLiteral("connectTimer"));
    // Read inside the handler, because by the time the spy's wait returns, the window may already
    // be connected again.
    connect(&window, &MainWindow::connectionDropped, this, [&] {
        titleAtDrop = window.windowTitle();
        formVisibleAtDrop = window.Form()->isVisible();
        // An empty identity port means the session has already closed the port.
        portOpenAtDrop = !window.Session().Identity().port.isEmpty();
        // Armed means the connect timer is running and the form's own timer has stopped.
        searchArmedAtDrop = connectTimer->isActive() && !window.Form()->IsFormTimerActive();
    });
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kConnectTimeoutMs);

    simulator.SendControl(lose);
    QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, kConnectTimeoutMs);
    QCOMPARE(titleAtDrop, kPlainTitle);
    QVERIFY(!formVisibleAtDrop);
    QVERIFY(!portOpenAtDrop);
    QVERIFY(searchArmedAtDrop);
    // After the drop, the window has shrunk back to the panel plus 20.
    QCOMPARE(window.height(), window.Info()->height() + 20);

    if (!restore.isEmpty())
        simulator.SendControl(restore);
    // A count of 2 is the same device found again, with the same versions in the title.
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, kConnectTimeoutMs);
    QCOMPARE(window.windowTitle(), kPlainTitle + QStringLiteral(" (S2.3H1)"));
    QVERIFY(window.Form()->isVisible());
}

void TestMainWindow::reloadRequestDropsConnectionOnce()
{
    SimulatorProcess simulator;
    QVERIFY(StartSimulator(simulator, QStringLiteral("0x82")));

    MainWindow window(g_settings);
    Aim(window);
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    QSignalSpy dropped(&window, &MainWindow::connectionDropped);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kConnectTimeoutMs);

    // Clicking the form's reload button is expected to drop the connection once and then search
    // again.
    window.Form()->findChild<QPushButton *>(QStringLiteral("firmwareReloadButton"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, kConnectTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, kConnectTimeoutMs);
    // The request lasts for one check after reconnecting; it must not drop
    // every later connection as well.
    QTest::qWait(1500);
    QCOMPARE(dropped.count(), 1);
    QVERIFY(window.Form()->isVisible());
}

void TestMainWindow::rebootPendingHoldsBeforeSearching()
{
    SimulatorProcess simulator;
    QVERIFY(StartSimulator(simulator, QStringLiteral("0x82")));

    // Holds happen on the session's thread.
    std::mutex mutex;
    QList<int> holds;
    // Records each hold instead of waiting. The mutex is needed because the session's thread
    // appends while the test thread reads.
    SetStatusHoldFunction([&](int ms) {
        const std::lock_guard<std::mutex> lock(mutex);
        holds.append(ms);
    });
    // Returns a copy taken under the lock, so comparisons never read the list while it grows.
    auto holdsSoFar = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return holds;
    };
    MainWindow window(g_settings);
    Aim(window);
    QStringList said;
    // Collects each status as "text duration", for example "Rebooting, wait... 8000", to check the
    // order of messages.
    connect(&window.Session(), &DeviceSession::status, this, [&said](const QString &text, int ms) {
        said << QStringLiteral("%1 %2").arg(text).arg(ms);
    });
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    QSignalSpy dropped(&window, &MainWindow::connectionDropped);
    // A restart was sent just before.
    window.Session().Run<int>([](DeviceLink &link) { return link.m_rebootPending = 1; }, {});
    window.show();

    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kConnectTimeoutMs);
    // Exactly one hold of 8000 ms, taken before the first successful connect.
    QCOMPARE(holdsSoFar(), QList<int>{8000});
    // The hold comes before the search.
    QCOMPARE(said.mid(0, 2), (QStringList{"Rebooting, wait... 8000", "Waiting connection... 200"}));
    // The pending flag is cleared once its hold has been taken.
    QVERIFY(!window.Session().RebootPending());

    // Only the attempt right after a restart waits.
    window.Session().Run<int>([](DeviceLink &link) { return link.m_linkError = 1; }, {});
    QTRY_COMPARE_WITH_TIMEOUT(dropped.count(), 1, kConnectTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 2, kConnectTimeoutMs);
    QCOMPARE(holdsSoFar(), QList<int>{8000});
}

void TestMainWindow::refusedPortIsReportedAndSearchGoesOn()
{
    std::atomic<int> opens{0};
    // Never opened for real: the factory below gives a RefusingPort for it, and the path only
    // shows up in the message.
    m_ports = {QStringLiteral("/dev/ttyZL9")};

    MainWindow window(g_settings);
    Aim(window);
    // Each open attempt gets a fresh RefusingPort that shares the counter.
    window.Session().SetPortFactory([&opens] { return std::make_unique<RefusingPort>(&opens); });
    window.show();

    QTRY_COMPARE_WITH_TIMEOUT(window.Info()->m_text,
                              QStringLiteral("Cannot open /dev/ttyZL9: permission denied. Ask "
                                             "the administrator for access."),
                              5000);
    // Two or more opens show that the search keeps retrying after a refusal.
    QTRY_VERIFY_WITH_TIMEOUT(opens.load() >= 2, 10000);
    QVERIFY(!window.Form()->isVisible());
    QCOMPARE(window.windowTitle(), kPlainTitle);
}

void TestMainWindow::enterAndEscape_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("inForm");
    QTest::addColumn<bool>("closes");

    // On the window itself, Escape, Return and Enter all close it. Inside the shown form, Escape
    // and Return must leave the window open.
    QTest::newRow("Escape on the window") << int(Qt::Key_Escape) << false << true;
    QTest::newRow("Return on the window") << int(Qt::Key_Return) << false << true;
    QTest::newRow("Enter on the window") << int(Qt::Key_Enter) << false << true;
    QTest::newRow("Escape in the form") << int(Qt::Key_Escape) << true << false;
    QTest::newRow("Return in the form") << int(Qt::Key_Return) << true << false;
}

void TestMainWindow::enterAndEscape()
{
    QFETCH(int, key);
    QFETCH(bool, inForm);
    QFETCH(bool, closes);

    MainWindow window(g_settings);
    Aim(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    if (inForm) {
        // Laid out and shown as if connected, so the key reaches the form rather than the window.
        window.UpdateLayout(window.Form());
        window.Form()->show();
    }

    // Qt::Key(key) restores the enum from the int stored in the data row.
    QTest::keyClick(inForm ? static_cast<QWidget *>(window.Form()) : &window, Qt::Key(key));
    QCOMPARE(window.isVisible(), !closes);
    if (closes) {
        // Closed means no more searching in the background.
        QVERIFY(!window.findChild<QTimer *>(QStringLiteral("connectTimer"))->isActive());
        QVERIFY(!window.findChild<QTimer *>(QStringLiteral("linkWatchTimer"))->isActive());
    }
}

void TestMainWindow::closingLetsGoOfThePort_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close box") << "close";
    QTest::newRow("Escape") << "escape";
}

void TestMainWindow::closingLetsGoOfThePort()
{
    QFETCH(QString, how);

    // A folder of its own, so the transcript is removed when the test ends.
    QTemporaryDir folder;
    SimulatorProcess simulator;
    const QString transcript = folder.filePath(QStringLiteral("transcript.txt"));
    QVERIFY(StartSimulator(simulator, QStringLiteral("0x82"), {"--transcript", transcript}));

    MainWindow window(g_settings);
    Aim(window);
    QSignalSpy connected(&window, &MainWindow::deviceConnected);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(connected.count(), 1, kConnectTimeoutMs);
    QVERIFY(!window.Session().Identity().port.isEmpty());

    // Counts " > " in the transcript as the number of requests, or returns -1 if the file cannot
    // be opened.
    auto requests = [&transcript] {
        QFile file(transcript);
        return file.open(QIODevice::ReadOnly) ? file.readAll().count(" > ") : -1;
    };
    const qsizetype before = requests();
    // Above zero shows the connection really spoke to the device before closing.
    QVERIFY(before > 0);
    if (how == QLatin1String("close"))
        window.close();
    else
        QTest::keyClick(&window, Qt::Key_Escape);
    // Both ways hide the window at once.
    QVERIFY(!window.isVisible());
    // The port (and its lock) goes with the window, not at the program's end.
    QTRY_VERIFY(window.Session().Identity().port.isEmpty());

    // Nothing was said to the device on the way out, nor afterwards.
    QTest::qWait(500);
    // The same count 500 ms later means no request went out on closing.
    QCOMPARE(requests(), before);
}

// The boxes core code raises through the shared seam, as the desktop shows
// them: a warning with its icon, a plain notice (the "MD5 Error" of a damaged
// package) without one; both with OK only.
void TestMainWindow::desktopMessageBoxes_data()
{
    QTest::addColumn<bool>("plain");
    QTest::addColumn<int>("icon");

    QTest::newRow("warning") << false << int(QMessageBox::Warning);
    QTest::newRow("notice") << true << int(QMessageBox::NoIcon);
}

void TestMainWindow::desktopMessageBoxes()
{
    QFETCH(bool, plain);
    QFETCH(int, icon);

    DesktopAlerts alerts;
    QString caption, text;
    int shownIcon = -1;
    QMessageBox::StandardButtons buttons;
    // Looks for the box until it is up, reads it and closes it.
    QTimer closer;
    // Started before the show call, since the comparisons below run right after ShowNotice or
    // ShowWarning returns with the box already closed.
    closer.setInterval(10);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // activeModalWidget is null, or not a QMessageBox, until the box is up; such ticks do
        // nothing.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Stopped first, so a later tick cannot read a different box.
        closer.stop();
        caption = box->windowTitle();
        text = box->text();
        shownIcon = int(box->icon());
        buttons = box->standardButtons();
        // Accepting closes the box and lets the show call return.
        box->accept();
    });
    closer.start();
    // "MD5 Error" followed by 64 'A' characters; the whole text must come back unchanged.
    const QString message = QStringLiteral("MD5 Error") + QString(64, u'A');
    if (plain)
        ShowNotice(QStringLiteral("ZEPHALINK"), message);
    else
        ShowWarning(QStringLiteral("ZEPHALINK"), message);

    QCOMPARE(caption, QStringLiteral("ZEPHALINK"));
    QCOMPARE(text, message);
    QCOMPARE(shownIcon, icon);
    // OK is the only standard button.
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// QTEST_MAIN makes the QApplication the widgets need. It runs each slot with init and cleanup
// around it, and each _data row as its own run.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
