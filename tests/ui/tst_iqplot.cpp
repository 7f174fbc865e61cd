// The I/Q table's plot beside its list: it follows the table, the selection
// goes both ways, its arrow keys change the table and write it to a
// simulated device as an edit would, and rows out of order or out of range
// are marked in the list and on the plot with the reason.
#include "common/ProgramSettings.h"
#include "link/DeviceLink.h"
#include "startup/SimulatorProcess.h"
#include "tests/support/CalibRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "tests/support/TestFiles.h"
#include "ui/IqPlotView.h"
#include "ui/IqTableView.h"
#include "ui/ManufacturerTools.h"

#include <QAccessible>
#include <QtCharts/QLineSeries>
#include <QtTest>
#include <QtWidgets>

namespace {

// Drives a window holding an IqTableView beside an IqPlotView, joined by ManufacturerTools over
// the fixture's m_table, and checks through both widgets that plot, list and table agree. init
// gives each test a fresh three-row table, a fresh session and recorders for status texts and
// beeps; cleanup destroys the objects in reverse and uninstalls the recorders. Each test adjusts
// m_table, m_session or m_device first and then calls Build, because Build hands those to
// ManufacturerTools and its device hook. g_settings is shared by every test, so manufacturerMode
// is put back to 0 in both init and cleanup.
ProgramSettings g_settings;

using Series = IqPlotView::Series;

// Test window with the list on the left and the plot on the right; the plot's stretch factor of 1
// gives it any width the list does not need.
class Strip : public QWidget
{
public:
    Strip()
    {
        auto *layout = new QHBoxLayout(this);
        list = new IqTableView(this);
        plot = new IqPlotView(this);
        layout->addWidget(list);
        layout->addWidget(plot, 1);
        resize(620, 260);
    }
    // Both widgets are children of the Strip, so Qt deletes them with it and these pointers are
    // valid only while m_strip lives.
    IqTableView *list;
    IqPlotView *plot;
};

// Copies the rows in order into the fixed rows storage, counting rowCount up from its default; the
// caller keeps the list within what rows can hold.
IqCalibrationTable Table(std::initializer_list<IqCalibrationRow> rows)
{
    IqCalibrationTable t;
    for (const IqCalibrationRow &r : rows)
        t.rows[size_t(t.rowCount++)] = r;
    return t;
}

QList<QPointF> Points(const QLineSeries *series)
{
    return series->points();
}

// The points drawn as selected (black).
QList<int> Selected(const QLineSeries *series)
{
    QList<int> out;
    // A point counts as selected only if its Color configuration equals black; points with no
    // configuration give an empty QVariant and are left out.
    for (int i = 0; i < series->count(); ++i)
        if (series->pointConfiguration(i).value(QXYSeries::PointConfiguration::Color) ==
            QVariant(QColor(Qt::black)))
            out << i;
    return out;
}

// Returns the requests sent to the device: for each transcript line whose second space-separated
// word is ">", the text after the first " | ", so a line such as "t > | 0xB0 apply" gives "0xB0
// apply". A transcript that cannot be opened gives an empty list.
QStringList Requests(const QString &transcriptPath)
{
    QFile transcript(transcriptPath);
    QStringList requests;
    if (!transcript.open(QIODevice::ReadOnly))
        return requests;
    for (const QString &line : QString::fromLatin1(transcript.readAll()).split('\n'))
        if (line.section(' ', 1, 1) == ">")
            requests << line.section(" | ", 1);
    return requests;
}

} // namespace

class IqPlotTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void plotFollowsTheTable();
    void listSelectsThePoint();
    void plotSelectsTheRow();
    void arrowKeysWriteTheTable();
    void arrowKeysStayInRange_data();
    void arrowKeysStayInRange();
    void badRowsAreMarked();

private:
    void Build();

    std::unique_ptr<Strip> m_strip;
    IqCalibrationTable m_table;
    std::unique_ptr<DeviceSession> m_session;
    DeviceIdentity m_device;
    std::unique_ptr<ManufacturerTools> m_tools;
    StatusRecorder m_status;
    BeepRecorder m_beeps;
};

void IqPlotTest::init()
{
    g_settings.manufacturerMode = 0;
    // Rows are frequency in MHz, dAmp and dPhi: the amplitude series is drawn as (frequency, dAmp)
    // and the phase series as (frequency, dPhi).
    m_table = Table({{474, -35, 120}, {594, 12, -8}, {858, 0, 0}});
    // A new session for each test, built from the settings as they are now; a test that needs
    // other settings makes its own after changing them.
    m_session = std::make_unique<DeviceSession>(g_settings);
    m_device = {};
    m_status = {};
    m_beeps = {};
    // From here status texts and beeps land in the recorders, which init has just emptied.
    SetStatusSink(&m_status);
    SetBeeper(&m_beeps);
}

void IqPlotTest::cleanup()
{
    // ManufacturerTools was given pointers to the list, the strip and the session, so it goes
    // first, then the widgets, and the session last.
    m_tools.reset();
    m_strip.reset();
    m_session.reset();
    SetStatusSink(nullptr);
    SetBeeper(nullptr);
    g_settings.manufacturerMode = 0;
}

void IqPlotTest::Build()
{
    m_strip = std::make_unique<Strip>();
    FormHooks hooks;
    // The hook reads m_device when called, not when set up, so the value assigned before Build is
    // what the tools see.
    hooks.device = [this] { return m_device; };
    m_tools = std::make_unique<ManufacturerTools>(g_settings, m_session.get(), m_table,
                                                  m_strip->list, m_strip.get(), hooks);
    m_tools->AttachPlot(m_strip->plot);
    m_strip->show();
    // Clicks and key presses below need the window active to reach the plot.
    QVERIFY(QTest::qWaitForWindowActive(m_strip.get()));
    // The chart lays itself out once shown.
    QTRY_VERIFY(m_strip->plot->PointPosition(0, Series::Amp) !=
                m_strip->plot->PointPosition(2, Series::Amp));
}

void IqPlotTest::plotFollowsTheTable()
{
    Build();
    IqPlotView *plot = m_strip->plot;
    QCOMPARE(Points(plot->AmpSeries()), (QList<QPointF>{{474, -35}, {594, 12}, {858, 0}}));
    QCOMPARE(Points(plot->PhiSeries()), (QList<QPointF>{{474, 120}, {594, -8}, {858, 0}}));
    // An edit in the list moves the point.
    const QString typed = "40";
    // Finishes an edit of row 1's dPhi column with the text "40", as the list would on leaving the
    // editor.
    m_tools->OnIqListEndLabelEdit(1, IqTableView::PhiColumn, &typed);
    QCOMPARE(Points(plot->PhiSeries())[1], QPointF(594, 40));
    // Lets the session finish what the edit started before the device read is shown.
    QVERIFY(sessiontest::Settle(*m_session));
    // So does a table read from the device, rows and all.
    IqReadOutcome read;
    read.transfer = IqTransfer::Done;
    read.known = true;
    read.table = Table({{500, 1, 2}});
    m_tools->ShowIqRead(read);
    QCOMPARE(Points(plot->AmpSeries()), (QList<QPointF>{{500, 1}}));
    // The read shrank the table to one row, so the selection is either row 0 or none.
    QCOMPARE(plot->SelectedRow() < 1, true);
}

void IqPlotTest::listSelectsThePoint()
{
    Build();
    IqTableView *list = m_strip->list;
    IqPlotView *plot = m_strip->plot;
    // Choosing a cell sets both the row and the series: the dPhi column selects the phase point of
    // row 1.
    list->setCurrentItem(list->topLevelItem(1), IqTableView::PhiColumn);
    QCOMPARE(plot->SelectedRow(), 1);
    QCOMPARE(plot->SelectedSeries(), Series::Phi);
    QCOMPARE(Selected(plot->PhiSeries()), QList<int>{1});
    QVERIFY(Selected(plot->AmpSeries()).isEmpty());
    // The frequency column keeps the series chosen.
    list->setCurrentItem(list->topLevelItem(2), IqTableView::FrequencyColumn);
    QCOMPARE(plot->SelectedRow(), 2);
    QCOMPARE(plot->SelectedSeries(), Series::Phi);
    list->setCurrentItem(list->topLevelItem(0), IqTableView::AmpColumn);
    QCOMPARE(plot->SelectedRow(), 0);
    QCOMPARE(plot->SelectedSeries(), Series::Amp);
    QCOMPARE(Selected(plot->AmpSeries()), QList<int>{0});
    // Rows are numbered from one for the reader: row index 0 is described as "row 1 (474 MHz)"
    // with its dAmp of -35.
    QVERIFY(plot->accessibleDescription().startsWith("Selected: dAmp of row 1 (474 MHz), -35."));
}

void IqPlotTest::plotSelectsTheRow()
{
    Build();
    IqTableView *list = m_strip->list;
    IqPlotView *plot = m_strip->plot;
    // A click near a point selects it, its series and its row.
    QTest::mouseClick(plot->viewport(), Qt::LeftButton, {},
                      plot->PointPosition(2, Series::Phi) + QPoint(2, -1));
    // The click lands two pixels right of and one above the point, so a near miss still selects
    // it.
    QCOMPARE(plot->SelectedRow(), 2);
    QCOMPARE(plot->SelectedSeries(), Series::Phi);
    QCOMPARE(list->currentIndex().row(), 2);
    QCOMPARE(list->currentIndex().column(), int(IqTableView::PhiColumn));
    QVERIFY(list->topLevelItem(2)->isSelected());
    QVERIFY(plot->hasFocus());

    // The keyboard: Left and Right walk the rows, Space the series.
    QTest::keyClick(plot, Qt::Key_Left);
    // Left from row 2 moves to row 1, and the list's current cell follows.
    QCOMPARE(list->currentIndex().row(), 1);
    QTest::keyClick(plot, Qt::Key_Space);
    QCOMPARE(plot->SelectedSeries(), Series::Amp);
    QCOMPARE(list->currentIndex().column(), int(IqTableView::AmpColumn));
    QTest::keyClick(plot, Qt::Key_Home);
    QCOMPARE(list->currentIndex().row(), 0);
    QTest::keyClick(plot, Qt::Key_Left);
    // Left on the first row stays on row 0 rather than wrapping round.
    QCOMPARE(plot->SelectedRow(), 0);
    QTest::keyClick(plot, Qt::Key_End);
    // End jumps to the last row, index 2 of three.
    QCOMPARE(list->currentIndex().row(), 2);
    // None of this changed the table.
    QCOMPARE(m_table.rows[0], (IqCalibrationRow{474, -35, 120}));
    // No write was queued: moving the selection alone never changes the table.
    QCOMPARE(m_session->Busy(), 0);
}

void IqPlotTest::arrowKeysWriteTheTable()
{
    // The simulator writes every request it sees to t.txt in the temporary folder, which Requests
    // reads back at the end.
    SimulatorProcess sim;
    QTemporaryDir folder;
    QString why;
    QVERIFY2(sim.Start(QStringLiteral(VXSIM_PATH), "0x78", &why,
                       {"--hw", "3", "--transcript", folder.filePath("t.txt")}),
             qPrintable(why));
    g_settings.manufacturerMode = 1;
    m_session = std::make_unique<DeviceSession>(g_settings); // a session keeps its settings
    QVERIFY(sessiontest::Find(*m_session, {sim.LinkPath()}).found);
    // Set before Build so the tools' device hook reports the simulated device.
    m_device = m_session->Identity();
    Build();
    IqPlotView *plot = m_strip->plot;
    // Emptied so that the three rows checked below can only have come from the device's read.
    m_table = {};
    const IqReadOutcome read = sessiontest::Wait<IqReadOutcome>(
        *m_session, [this](auto done) { m_session->ReadIqTable(done); });
    m_tools->ShowIqRead(read);
    QCOMPARE(m_table.rowCount, 3);

    // dAmp of the first row up by three, then dPhi of the second down by one,
    // typed faster than the device takes the table.
    QTest::mouseClick(plot->viewport(), Qt::LeftButton, {}, plot->PointPosition(0, Series::Amp));
    QCOMPARE(plot->SelectedRow(), 0);
    QVERIFY(plot->hasFocus());
    // Three Ups take row 0's dAmp from -35 to -32; Right moves to row 1 keeping the amplitude
    // series, Space switches to phase, and Down takes dPhi from -8 to -9.
    QTest::keyClick(plot, Qt::Key_Up);
    QTest::keyClick(plot, Qt::Key_Up);
    QTest::keyClick(plot, Qt::Key_Up);
    QTest::keyClick(plot, Qt::Key_Right);
    QTest::keyClick(plot, Qt::Key_Space);
    QTest::keyClick(plot, Qt::Key_Down);
    QVERIFY(plot->hasFocus());
    // The table, the list text and the plot change at once, without waiting for the device.
    QCOMPARE(m_table.rows[0], (IqCalibrationRow{474, -32, 120}));
    QCOMPARE(m_table.rows[1], (IqCalibrationRow{594, 12, -9}));
    QCOMPARE(m_strip->list->topLevelItem(0)->text(IqTableView::AmpColumn), QString("-32"));
    QCOMPARE(Points(plot->AmpSeries())[0], QPointF(474, -32));
    QVERIFY(sessiontest::Settle(*m_session));
    // The list is checked for being enabled again once the session has gone idle after the writes.
    QTRY_VERIFY(m_session->Busy() == 0 && m_strip->list->isEnabled());

    // The device holds the last table typed.
    QCOMPARE(ReadFile(sim.StateFolder() + "/files/600.bin"),
             QByteArray::fromHex("50465A4A03"
                                 "DA01F02688" // 474, -32 + 10000, 120 + 10000
                                 "27"
                                 "52021C270727"
                                 "5A0310271027"));
    const QStringList requests = Requests(folder.filePath("t.txt"));
    // The table was written by opening its file for writing, and the apply request came after
    // every other request.
    QVERIFY(requests.contains("0xC0 open-write 600"));
    QCOMPARE(requests.last(), QString("0xB0 apply"));
    // No key was refused, so nothing beeped.
    QVERIFY(m_beeps.beeps.isEmpty());
}

void IqPlotTest::arrowKeysStayInRange_data()
{
    QTest::addColumn<int>("value"); // dAmp of the first row
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("after");
    QTest::addColumn<QString>("status");
    // dAmp may range from -10000 to 10000; a step that would leave the range is refused with the
    // status text and the value stays as it was.
    QTest::newRow("up at the top") << 10000 << int(Qt::Key_Up) << 10000
                                   << "Not taken: dAmp 10001 is out of range (-10000 to 10000)";
    QTest::newRow("down at the bottom")
        << -10000 << int(Qt::Key_Down) << -10000
        << "Not taken: dAmp -10001 is out of range (-10000 to 10000)";
    // A value the device sent beyond the range may come back towards it.
    QTest::newRow("out of range, towards it") << 20000 << int(Qt::Key_Down) << 19999 << "";
    QTest::newRow("out of range, away from it")
        << 20000 << int(Qt::Key_Up) << 20000
        << "Not taken: dAmp 20001 is out of range (-10000 to 10000)";
}

void IqPlotTest::arrowKeysStayInRange()
{
    QFETCH(int, value);
    QFETCH(int, key);
    QFETCH(int, after);
    QFETCH(QString, status);
    // Set before Build so the list and plot start from this value.
    m_table.rows[0].dAmp = value;
    Build();
    IqPlotView *plot = m_strip->plot;
    plot->setFocus();
    // Selects row 0's dAmp cell so the key acts on that value.
    m_strip->list->setCurrentItem(m_strip->list->topLevelItem(0), IqTableView::AmpColumn);
    QTest::keyClick(plot, Qt::Key(key));
    QCOMPARE(m_table.rows[0].dAmp, after);
    QCOMPARE(m_strip->list->topLevelItem(0)->text(IqTableView::AmpColumn), QString::number(after));
    // A refused step reports exactly one status text; a step that is taken reports none.
    QCOMPARE(m_status.texts, status.isEmpty() ? QStringList{} : QStringList{status});
    if (!status.isEmpty()) {
        // A refusal also beeps exactly once, and since the table did not change nothing is queued
        // for the device.
        QCOMPARE(m_beeps.beeps, (QList<QPair<int, int>>{{440, 250}}));
        QCOMPARE(m_session->Busy(), 0); // nothing to write
    }
    QVERIFY(sessiontest::Settle(*m_session));
}

void IqPlotTest::badRowsAreMarked()
{
    // Row 1 fails twice, its dAmp beyond the range and 474 MHz not above the 474 of row 0; row 2
    // fails because 300 is not above 474; row 3 passes, since 858 is compared only with the row
    // directly before it, 300.
    m_table = Table({{474, 0, 0}, {474, 12000, 0}, {300, 0, 0}, {858, 0, 0}});
    Build();
    IqTableView *list = m_strip->list;
    IqPlotView *plot = m_strip->plot;
    // Two reasons in one row are joined with "; ", the range reason first and the order reason
    // after it.
    const QString second = "dAmp 12000 is out of range (-10000 to 10000); out of order: 474 MHz "
                           "is not above 474 MHz of the row before";
    const QString third = "out of order: 300 MHz is not above 474 MHz of the row before";

    // The list: the reason as tool tip and accessible description of the
    // row's cells, none on good rows.
    for (int c = IqTableView::FrequencyColumn; c <= IqTableView::PhiColumn; ++c) {
        QCOMPARE(list->topLevelItem(0)->toolTip(c), QString());
        QCOMPARE(list->topLevelItem(1)->toolTip(c), second);
        QCOMPARE(list->topLevelItem(2)->toolTip(c), third);
        QCOMPARE(list->topLevelItem(3)->toolTip(c), QString());
    }
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
    QVERIFY(iface && iface->tableInterface());
    // The same reason reaches screen readers through the accessible table cell, alongside the
    // cell's shown value.
    QAccessibleInterface *cell = iface->tableInterface()->cellAt(1, IqTableView::AmpColumn);
    QVERIFY(cell);
    QCOMPARE(cell->text(QAccessible::Name), QString("12000"));
    QCOMPARE(cell->text(QAccessible::Description), second);
    QCOMPARE(
        iface->tableInterface()->cellAt(0, IqTableView::AmpColumn)->text(QAccessible::Description),
        QString());
    // Drawn marked: a correction of a marked row on red, of a good one on white.
    list->clearSelection();
    // With no selection and no current cell, no highlight covers the colour being sampled.
    list->setCurrentItem(nullptr);
    const QImage image = list->viewport()->grab().toImage();
    // Samples a pixel two in from the top left of the row's dPhi cell, inside the cell's
    // background.
    auto corner = [&](int row) {
        return QColor(image.pixel(
            IqTableView::CellRect(list, row, IqTableView::PhiColumn).topLeft() + QPoint(2, 2)));
    };
    QCOMPARE(corner(0), QColor(0xFF, 0xFF, 0xFF));
    QCOMPARE(corner(1), QColor(0xFF, 0xD8, 0xD8));

    // The plot: the same rows marked, the reason in its description and
    // in the tool tip of the point.
    QVERIFY(!plot->IsMarked(0));
    QVERIFY(plot->IsMarked(1));
    QVERIFY(plot->IsMarked(2));
    QVERIFY(!plot->IsMarked(3));
    // Rows are numbered from one in the description: index 1 appears as "row 2".
    QVERIFY(plot->accessibleDescription().contains("Marked: row 2 (474 MHz): " + second + "."));
    QVERIFY(plot->accessibleDescription().contains("Marked: row 3 (300 MHz): " + third + "."));
    // A marked point carries a red point colour; a good point has no point configuration at all.
    QCOMPARE(plot->AmpSeries()->pointConfiguration(2).value(QXYSeries::PointConfiguration::Color),
             QVariant(QColor(0xD0, 0x10, 0x10)));
    QVERIFY(plot->AmpSeries()->pointConfiguration(3).isEmpty());
    const QPoint at = plot->PointPosition(2, Series::Phi);
    // A tool-tip event at the phase point of row index 2, sent to the viewport as the mouse would
    // produce it.
    QHelpEvent help(QEvent::ToolTip, at, plot->viewport()->mapToGlobal(at));
    QApplication::sendEvent(plot->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), "Row 3, 300 MHz: dAmp 0, dPhi 0\n" + third);

    // Put right, the marks go.
    m_table.rows[1].dAmp = 0;
    m_table.rows[1].frequencyMHz = 500;
    m_table.rows[2].frequencyMHz = 600;
    m_tools->FillIqList();
    QVERIFY(!plot->IsMarked(1) && !plot->IsMarked(2));
    QCOMPARE(list->topLevelItem(1)->toolTip(IqTableView::AmpColumn), QString());
    QVERIFY(!plot->accessibleDescription().contains("Marked"));
}

QTEST_MAIN(IqPlotTest)
#include "tst_iqplot.moc"
