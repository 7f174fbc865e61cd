// The station window as a screen reader sees it: one tile per device, named
// after its port, described by its step and outcome, kept up to date; every
// control reachable by its visible label or an accessible name. And the main
// window's way there, in manufacturer mode only.
#include "common/ProgramSettings.h"
#include "station/Station.h"
#include "tests/support/TestFiles.h"
#include "tests/support/VxsimHarness.h"
#include "ui/MainWindow.h"
#include "ui/StationWindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString Name(QObject *object)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Name) : QString();
}

QString Description(QObject *object)
{
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(object);
    return face ? face->text(QAccessible::Description) : QString();
}

// A widget that takes focus has a name of its own, or a label that names it.
bool Reachable(QWidget *widget)
{
    if (!Name(widget).trimmed().isEmpty())
        return true;
    const QList<QLabel *> labels = widget->window()->findChildren<QLabel *>();
    return std::any_of(labels.begin(), labels.end(),
                       [widget](QLabel *label) { return label->buddy() == widget; });
}

} // namespace

class TestStationWindow : public QObject
{
    Q_OBJECT

private slots:
    void tilesAsAScreenReaderSeesThem();
    void everyControlHasAName();
    void stationEntryInManufacturerModeOnly_data();
    void stationEntryInManufacturerModeOnly();
};

void TestStationWindow::tilesAsAScreenReaderSeesThem()
{
    QTemporaryDir dir;
    ProgramSettings settings;
    settings.workingFolder = dir.path();
    vxtest::Simulator a;
    vxtest::Simulator b;
    QVERIFY(a.Start({"--type", "0x82", "--restart-ms", "300"}));
    QVERIFY(b.Start({"--type", "0x78", "--fault", "refuse@cmd=0xC0/04", "--restart-ms", "300"}));
    // The 0x78's configuration file: its own record again, so that nothing
    // needs writing but the default, which it refuses.
    const QString file = dir.filePath("line.VXC");
    QVERIFY(WriteFile(file, b.StateFile("files/590.bin")));

    StationWindow window(settings, {a.LinkPath(), b.LinkPath()});
    StationRecipe recipe = window.Core().Recipe();
    recipe.restartHoldMs = 0;
    window.Core().SetRecipe(recipe);
    window.show();
    QVERIFY(QTest::qWaitFor([&] { return window.Tiles().size() == 2; }, 20000));
    StationTile *tileA = window.Tile(a.LinkPath());
    StationTile *tileB = window.Tile(b.LinkPath());
    QVERIFY(tileA && tileB);
    QCOMPARE(Name(tileA), a.LinkPath());
    QCOMPARE(Name(tileB), b.LinkPath());
    QCOMPARE(Description(tileA), QStringLiteral("step: ready; outcome: not run"));

    // Each device's file in its field; no firmware in the folder, so no upgrade.
    QVERIFY(!window.RunOnArrivalBox()->isChecked());
    window.ConfigFileEdit(kDeviceType78)->setText(file);
    QStringList descriptions;
    connect(&window.Core(), &Station::deviceChanged, this, [&](StationDevice *device) {
        if (device->Port() == a.LinkPath())
            descriptions << Description(tileA);
    });
    QTest::mouseClick(window.StartButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !window.Core().Running(); }, 120000));
    // The 0x82's folder holds no firmware for it: that is its outcome.
    QVERIFY2(Description(tileA).startsWith(QStringLiteral("step: ended at upgrading; outcome: "
                                                          "failed while upgrading: ")),
             qPrintable(Description(tileA)));
    QVERIFY(descriptions.contains(QStringLiteral("step: upgrading; outcome: running")));

    // Without the upgrade, both run to their ends: done, and the refusal.
    for (QCheckBox *box : window.findChildren<QCheckBox *>()) {
        if (box->text().startsWith(QStringLiteral("&Upgrade the firmware")))
            box->setChecked(false);
    }
    QTest::mouseClick(window.StartButton(), Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return !window.Core().Running(); }, 120000));
    QCOMPARE(Description(tileA), QStringLiteral("step: finished; outcome: done"));
    QCOMPARE(Description(tileB),
             QStringLiteral("step: ended at making default; outcome: failed while "
                            "making default: the write of file 595 was refused"));
    QVERIFY(tileB->RetryButton()->isEnabled());
    QCOMPARE(Name(tileB->RetryButton()), QStringLiteral("Retry %1").arg(b.LinkPath()));
    QVERIFY(QTest::qWaitFor([&] { return !window.Core().Saving(); }, 10000));
    QVERIFY(window.ResultsLabel()->text().startsWith(QStringLiteral("Results: ")));
}

void TestStationWindow::everyControlHasAName()
{
    QTemporaryDir dir;
    ProgramSettings settings;
    settings.workingFolder = dir.path();
    vxtest::Simulator a;
    QVERIFY(a.Start({"--type", "0x82"}));
    StationWindow window(settings, {a.LinkPath()});
    window.show();
    QVERIFY(QTest::qWaitFor([&] { return window.Tiles().size() == 1; }, 20000));
    int controls = 0;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (widget->focusPolicy() == Qt::NoFocus || !widget->isVisibleTo(&window) ||
            qobject_cast<QAbstractScrollArea *>(widget) || widget->objectName().startsWith("qt_"))
            continue;
        ++controls;
        QVERIFY2(Reachable(widget), qPrintable(widget->metaObject()->className()));
    }
    QVERIFY(controls >= 10);
}

void TestStationWindow::stationEntryInManufacturerModeOnly_data()
{
    QTest::addColumn<bool>("manufacturer");
    QTest::newRow("user") << false;
    QTest::newRow("manufacturer") << true;
}

// The single-device window stays as it was; in manufacturer mode it has one
// more entry (its context menu, with a shortcut) that hands over to the
// station, leaving the window's layout alone.
void TestStationWindow::stationEntryInManufacturerModeOnly()
{
    QFETCH(bool, manufacturer);
    QTemporaryDir dir;
    ProgramSettings settings;
    settings.workingFolder = dir.path();
    settings.manufacturerMode = manufacturer;
    MainWindow window(settings);
    window.Session().SetPortPaths({dir.filePath("none")});
    QCOMPARE(window.StationAction() != nullptr, manufacturer);
    if (!manufacturer) {
        QVERIFY(window.actions().isEmpty());
        return;
    }
    QCOMPARE(window.StationAction()->text(), QStringLiteral("Station mode..."));
    window.show();
    window.StationAction()->trigger();
    QCOMPARE(window.result(), int(MainWindow::kStationRequested));
    QVERIFY(!window.isVisible());
}

QTEST_MAIN(TestStationWindow)
#include "tst_stationwindow.moc"
