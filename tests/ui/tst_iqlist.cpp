// The I/Q list and its in-place editor, driven by mouse and key events as a
// technician would, with the table written to a simulated device after every
// edit.
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "link/DeviceLink.h"
#include "startup/SimulatorProcess.h"
#include "tests/support/CalibRecorders.h"
#include "tests/support/SessionTestSupport.h"
#include "ui/IqCellEditor.h"
#include "ui/IqTableView.h"
#include "ui/ManufacturerTools.h"

#include <QtTest>
#include <QtWidgets>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// A form like the settings form: a default button Enter would press, an
// Escape shortcut that would close it, the list and another control.
class Form : public QDialog
{
public:
    Form()
    {
        // Top to bottom the form holds the list, then the other line edit, then OK.
        auto *layout = new QVBoxLayout(this);
        list = new IqTableView(this);
        other = new QLineEdit(this);
        other->setObjectName("other");
        okButton = new QPushButton("OK", this);
        // OK is the default button, so an Enter that reached the dialog would click it; okClicks
        // counts every click.
        okButton->setDefault(true);
        layout->addWidget(list);
        layout->addWidget(other);
        layout->addWidget(okButton);
        // The Escape and Delete shortcuts only count activations. A key the editor lets through to
        // the dialog raises these counters.
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(escape, &QShortcut::activated, this, [this] { ++escapeShortcuts; });
        auto *del = new QShortcut(QKeySequence(Qt::Key_Delete), this);
        connect(del, &QShortcut::activated, this, [this] { ++deleteShortcuts; });
        connect(okButton, &QPushButton::clicked, this, [this] { ++okClicks; });
        // A fixed size gives the list a known viewport, which editorWidensButStaysInsideTheList
        // measures against.
        resize(260, 300);
    }
    IqTableView *list;
    QLineEdit *other;
    QPushButton *okButton;
    int escapeShortcuts = 0;
    int deleteShortcuts = 0;
    int okClicks = 0;
};

// The table most tests start from. Each row's values show in Freq., dAmp and dPhi in that order,
// as the list's row 0 reads "474", "-35", "120".
IqCalibrationTable ThreeRows()
{
    IqCalibrationTable t;
    t.rowCount = 3;
    t.rows[0] = {474, -35, 120};
    t.rows[1] = {594, 12, -8};
    t.rows[2] = {858, 0, 0};
    return t;
}

QStringList RowTexts(const QTreeWidget *list, int row)
{
    // All four columns are returned, including hidden column 0, whose text the tests expect to be
    // empty.
    const QTreeWidgetItem *item = list->topLevelItem(row);
    return {item->text(0), item->text(1), item->text(2), item->text(3)};
}

} // namespace

// Each test gets a fresh form, table, session and ManufacturerTools from init. The list is filled
// from m_table and shown before the test starts.
class IqListTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void columnsAndStyle();
    void fillFollowsTheTable_data();
    void fillFollowsTheTable();
    void cellColours();

    void doubleClickOnFrequencyRetunes();
    void doubleClickOutsideTheRowsDoesNothing();
    void otherButtonsDoNotDoubleClick_data();
    void otherButtonsDoNotDoubleClick();
    void editorOpensOverTheCellWithTheValueSelected();
    void editEnds_data();
    void editEnds();
    void editorKeysNeverReachTheForm();
    void editorWidensButStaysInsideTheList();
    void f2EditsTheCurrentRow();
    void editsAreWrittenToTheDevice_data();
    void editsAreWrittenToTheDevice();

private:
    // Double-clicks the cell's centre and returns the editor the list opened, or null if none
    // opened.
    IqCellEditor *OpenEditor(int row, int column);

    std::unique_ptr<Form> m_form;
    // The table the tools were built with. Tests read it after an edit to see what was stored.
    IqCalibrationTable m_table;
    std::unique_ptr<DeviceSession> m_session;
    // Returned by the device hook. It is empty unless editsAreWrittenToTheDevice sets it from the
    // session.
    DeviceIdentity m_device;
    std::unique_ptr<ManufacturerTools> m_controller;
    // One entry per call of the retune hook; a double-click on the row showing 594 adds 594000.
    QList<int> m_retunes;
    QList<QPair<QPoint, QString>> m_reports; // (row, column), text or "<none>"
};

void IqListTest::init()
{
    g_settings.manufacturerMode = 0;
    // Every test starts from the same three rows, since edits change m_table in place.
    m_table = ThreeRows();
    m_retunes.clear();
    m_reports.clear();
    m_form = std::make_unique<Form>();
    m_session = std::make_unique<DeviceSession>(g_settings);
    m_device = {};
    FormHooks hooks;
    hooks.retune = [this](int khz) { m_retunes << khz; };
    hooks.device = [this] { return m_device; };
    // The tools get the session, the table, the list, the form and the hooks; FillIqList then
    // fills the list from m_table.
    m_controller = std::make_unique<ManufacturerTools>(g_settings, m_session.get(), m_table,
                                                       m_form->list, m_form.get(), hooks);
    m_controller->FillIqList();
    m_form->show();
    // Waiting for the window to become active lets the key and mouse events below reach the list
    // and the editor.
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void IqListTest::cleanup()
{
    // The tools were given the list, the form and the session, so they are destroyed before any of
    // those.
    m_controller.reset();
    m_form.reset();
    m_session.reset();
    g_settings.manufacturerMode = 0;
}

IqCellEditor *IqListTest::OpenEditor(int row, int column)
{
    QTreeWidget *list = m_form->list;
    const QRect cell = IqTableView::CellRect(list, row, column);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    // The editor is looked up as a child of the list's viewport, and the other tests use the same
    // lookup to tell whether one is open.
    auto *editor = list->viewport()->findChild<IqCellEditor *>();
    if (editor) {
        // Every end of the edit is recorded, so the tests can check there is exactly one report
        // per edit.
        connect(editor, &IqCellEditor::endLabelEdit, this,
                [this](int r, int c, const QString &text, bool hasText) {
                    m_reports.append({QPoint(r, c), hasText ? text : QString("<none>")});
                });
    }
    return editor;
}

void IqListTest::columnsAndStyle()
{
    IqTableView *list = m_form->list;
    QCOMPARE(list->objectName(), QString("iqList"));
    QCOMPARE(list->accessibleName(), QString("I/Q calibration"));
    QCOMPARE(list->columnCount(), 4);
    const QStringList titles{"", "Freq.", "dAmp", "dPhi"};
    // Column 0 has no width entry because it is hidden and skipped by the loop.
    const int widths[4] = {0, 66, 66, 68};
    for (int c = 0; c < 4; ++c) {
        QCOMPARE(list->headerItem()->text(c), titles[c]);
        if (c > 0) {
            QCOMPARE(list->columnWidth(c), widths[c]);
            // Both the header and the cells of the visible columns are centred.
            QCOMPARE(Qt::Alignment(list->headerItem()->textAlignment(c)),
                     Qt::Alignment(Qt::AlignCenter));
            QCOMPARE(Qt::Alignment(list->topLevelItem(0)->textAlignment(c)),
                     Qt::Alignment(Qt::AlignCenter));
        }
    }
    QVERIFY(list->isColumnHidden(0));
    // Nothing of the hidden column shows: the frequencies start at the left edge.
    QCOMPARE(IqTableView::CellRect(list, 0, IqTableView::FrequencyColumn).left(), 0);
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    // No built-in edit trigger is set, so editing starts only from the list's own double-click and
    // F2 handling.
    QCOMPARE(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    QVERIFY(!list->rootIsDecorated());
    // Rows and cells are there for accessibility tools, named by their values.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(list);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QString("I/Q calibration"));
    QVERIFY(iface->tableInterface());
    QCOMPARE(iface->tableInterface()->rowCount(), 3);
    // Cell (0, 2) is row 0's dAmp, which is -35 in ThreeRows.
    QAccessibleInterface *cell = iface->tableInterface()->cellAt(0, 2);
    QVERIFY(cell);
    QCOMPARE(cell->text(QAccessible::Name), QString("-35"));
}

void IqListTest::fillFollowsTheTable_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    // The rows cover growing from empty, shrinking, keeping the count, emptying, and going from 1
    // row to 100.
    QTest::newRow("grow from nothing") << 0 << 3;
    QTest::newRow("shrink") << 5 << 2;
    QTest::newRow("same count") << 3 << 3;
    QTest::newRow("to nothing") << 4 << 0;
    QTest::newRow("full table") << 1 << 100;
}

void IqListTest::fillFollowsTheTable()
{
    QFETCH(int, before);
    QFETCH(int, after);
    // A bare QTreeWidget set up with IqTableView::SetUp, not the form's list, so FillIqList is
    // tested on its own.
    QTreeWidget list;
    IqTableView::SetUp(&list);
    IqCalibrationTable t;
    t.rowCount = before;
    for (int i = 0; i < 100; ++i)
        t.rows[size_t(i)] = {i * 8 + 474, -i, i - 10000};
    FillIqList(&list, t);
    t.rowCount = after;
    // Only dAmp changes between the fills. A second fill that kept old text would show row 2's
    // dAmp as -2 instead of 6.
    for (int i = 0; i < 100; ++i)
        t.rows[size_t(i)].dAmp = i * 3;
    FillIqList(&list, t);
    // The item count follows the new rowCount, so rows beyond it are dropped.
    QCOMPARE(list.topLevelItemCount(), after);
    for (int i = 0; i < after; ++i)
        QCOMPARE(RowTexts(&list, i),
                 (QStringList{"", QString::number(i * 8 + 474), QString::number(i * 3),
                              QString::number(i - 10000)}));
}

void IqListTest::cellColours()
{
    IqTableView *list = m_form->list;
    // With no selection and no current item, no highlight changes the colours being checked.
    list->clearSelection();
    list->setCurrentItem(nullptr);
    const QImage image = list->viewport()->grab().toImage();
    const QRect freq = IqTableView::CellRect(list, 0, IqTableView::FrequencyColumn);
    const QRect amp = IqTableView::CellRect(list, 0, IqTableView::AmpColumn);
    // Corners are background; somewhere inside is the text.
    QCOMPARE(QColor(image.pixel(freq.topLeft() + QPoint(2, 2))), QColor(0xA0, 0xA0, 0xA0));
    QCOMPARE(QColor(image.pixel(amp.topLeft() + QPoint(2, 2))), QColor(0xFF, 0xFF, 0xFF));
    // Scans the rectangle, leaving out its first and last pixel columns, for any pixel of the
    // given colour.
    auto holds = [&](const QRect &r, QColor c) {
        for (int y = r.top(); y < r.bottom(); ++y)
            for (int x = r.left() + 1; x < r.right(); ++x)
                if (QColor(image.pixel(x, y)) == c)
                    return true;
        return false;
    };
    // The frequency text is white on grey; the dAmp text is dark grey on white.
    QVERIFY(holds(freq, Qt::white));
    QVERIFY(holds(amp, QColor(0x5C, 0x5C, 0x5C)));
}

void IqListTest::doubleClickOnFrequencyRetunes()
{
    QTreeWidget *list = m_form->list;
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {},
                       IqTableView::CellRect(list, 1, IqTableView::FrequencyColumn).center());
    // Row 1 shows 594 and the retune hook gets 594000. A double-click on Freq. retunes only and
    // opens no editor.
    QCOMPARE(m_retunes, QList<int>{594000});
    QVERIFY(!list->viewport()->findChild<IqCellEditor *>());
}

void IqListTest::doubleClickOutsideTheRowsDoesNothing()
{
    QTreeWidget *list = m_form->list;
    const QRect last = IqTableView::CellRect(list, 2, IqTableView::AmpColumn);
    // 60 pixels below the middle of the last row's dAmp cell is below the three rows, where
    // neither a retune nor an editor may follow.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, last.center() + QPoint(0, 60));
    QVERIFY(m_retunes.isEmpty());
    QVERIFY(!list->viewport()->findChild<IqCellEditor *>());
}

void IqListTest::otherButtonsDoNotDoubleClick_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("column");
    QTest::newRow("right on Freq.") << int(Qt::RightButton) << int(IqTableView::FrequencyColumn);
    QTest::newRow("right on dAmp") << int(Qt::RightButton) << int(IqTableView::AmpColumn);
    QTest::newRow("middle on Freq.") << int(Qt::MiddleButton) << int(IqTableView::FrequencyColumn);
    QTest::newRow("middle on dPhi") << int(Qt::MiddleButton) << int(IqTableView::PhiColumn);
}

void IqListTest::otherButtonsDoNotDoubleClick()
{
    // Only the left button retunes the modulator or opens an editor.
    QFETCH(int, button);
    QFETCH(int, column);
    QTreeWidget *list = m_form->list;
    QTest::mouseDClick(list->viewport(), Qt::MouseButton(button), {},
                       IqTableView::CellRect(list, 1, column).center());
    QVERIFY(m_retunes.isEmpty());
    QVERIFY(!list->viewport()->findChild<IqCellEditor *>());
}

void IqListTest::editorOpensOverTheCellWithTheValueSelected()
{
    IqCellEditor *editor = OpenEditor(0, IqTableView::AmpColumn);
    QVERIFY(editor);
    // The editor covers exactly the cell it edits.
    QCOMPARE(editor->geometry(), IqTableView::CellRect(m_form->list, 0, IqTableView::AmpColumn));
    QCOMPARE(editor->text(), QString("-35"));
    // The whole value starts selected, so the first key typed replaces it.
    QCOMPARE(editor->selectedText(), QString("-35"));
    QVERIFY(editor->hasFocus());
    QCOMPARE(editor->font(), m_form->list->font());
    // The editor's accessible name is the column's title.
    QCOMPARE(editor->accessibleName(), QString("dAmp"));
    // Typing replaces the whole value.
    QTest::keyClicks(editor, "7");
    QCOMPARE(editor->text(), QString("7"));
}

void IqListTest::editEnds_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("ending"); // enter, escape, click, tab
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("stored");

    const int amp = IqTableView::AmpColumn, phi = IqTableView::PhiColumn;
    // stored is the value m_table holds afterwards. Rows where the edit is not taken keep the old
    // value, -35 for row 0 dAmp and -8 for row 1 dPhi.
    QTest::newRow("enter commits") << 0 << amp << "25"
                                   << "enter"
                                   << "25" << 25;
    QTest::newRow("keypad enter commits") << 1 << phi << "-7"
                                          << "keypad"
                                          << "-7" << -7;
    QTest::newRow("escape cancels") << 0 << amp << "25"
                                    << "escape"
                                    << "<none>" << -35;
    QTest::newRow("click elsewhere commits") << 2 << phi << "300"
                                             << "click"
                                             << "300" << 300;
    QTest::newRow("tab away commits") << 1 << amp << "-10000"
                                      << "tab"
                                      << "-10000" << -10000;
    // The report carries the text as typed, but non-numbers store 0; " 12x", with a leading space
    // and trailing letters, stores 12.
    QTest::newRow("not a number is 0") << 0 << phi << "abc"
                                       << "enter"
                                       << "abc" << 0;
    QTest::newRow("nothing is 0") << 1 << amp << ""
                                  << "enter"
                                  << "" << 0;
    QTest::newRow("number then junk") << 2 << amp << " 12x"
                                      << "enter"
                                      << " 12x" << 12;
    // Only 16 bits travel: a value beyond the device's range is not taken.
    QTest::newRow("beyond 10000 is not taken") << 0 << amp << "12000"
                                               << "enter"
                                               << "12000" << -35;
    // The limit is symmetric: -10000 is taken in the tab row, while -10001 leaves row 1's dPhi at
    // -8.
    QTest::newRow("beyond -10000 is not taken") << 1 << phi << "-10001"
                                                << "enter"
                                                << "-10001" << -8;
}

void IqListTest::editEnds()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(QString, ending);
    QFETCH(QString, report);
    QFETCH(int, stored);

    IqCellEditor *editor = OpenEditor(row, column);
    QVERIFY(editor);
    // Because the value starts selected, one Backspace empties the editor.
    if (typed.isEmpty())
        QTest::keyClick(editor, Qt::Key_Backspace);
    else
        QTest::keyClicks(editor, typed);
    if (ending == "enter")
        QTest::keyClick(editor, Qt::Key_Return);
    else if (ending == "keypad")
        QTest::keyClick(editor, Qt::Key_Enter, Qt::KeypadModifier);
    else if (ending == "escape")
        QTest::keyClick(editor, Qt::Key_Escape);
    else if (ending == "tab")
        QTest::keyClick(editor, Qt::Key_Tab);
    else
        QTest::mouseClick(m_form->other, Qt::LeftButton);

    // QTRY_VERIFY polls until the editor is gone from the viewport.
    QTRY_VERIFY(!m_form->list->viewport()->findChild<IqCellEditor *>());
    // Every edit ends with exactly one report, cancelled edits included.
    QCOMPARE(m_reports.size(), 1);
    QCOMPARE(m_reports[0].first, QPoint(row, column));
    QCOMPARE(m_reports[0].second, report);
    const IqCalibrationRow &r = m_table.rows[size_t(row)];
    QCOMPARE(column == IqTableView::AmpColumn ? r.dAmp : r.dPhi, stored);
    // The cell is redrawn from the stored value, so "abc" shows as 0 and "12000" leaves -35.
    QCOMPARE(m_form->list->topLevelItem(row)->text(column), QString::number(stored));
    // Enter ends the edit without clicking the default OK button or closing the form.
    QCOMPARE(m_form->okClicks, 0);
    QVERIFY(m_form->isVisible());
}

void IqListTest::editorKeysNeverReachTheForm()
{
    IqCellEditor *editor = OpenEditor(0, IqTableView::AmpColumn);
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_End);
    QTest::keyClick(editor, Qt::Key_Left);
    QTest::keyClick(editor, Qt::Key_Delete);
    // End, Left and Delete remove the "5" of "-35", which shows that Delete edited the text
    // instead of reaching the form's shortcut.
    QCOMPARE(editor->text(), QString("-3"));
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    // Ctrl+A selects the editor's whole text.
    QCOMPARE(editor->selectedText(), QString("-3"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!m_form->list->viewport()->findChild<IqCellEditor *>());
    QCOMPARE(m_form->deleteShortcuts, 0);
    QCOMPARE(m_form->escapeShortcuts, 0);
    QCOMPARE(m_form->okClicks, 0);
    // The dialog was never accepted or rejected by a key, so it still has its initial result.
    QCOMPARE(m_form->result(), int(QDialog::Rejected));
    QVERIFY(m_form->isVisible());
    QCOMPARE(m_reports.size(), 1);
    // Escape leaves one report and the table's -35 untouched, even though the text had been
    // changed to "-3".
    QCOMPARE(m_table.rows[0].dAmp, -35);
    // Without an editor, the form's keys work as before.
    QTest::keyClick(m_form->list, Qt::Key_Delete);
    QCOMPARE(m_form->deleteShortcuts, 1);
}

void IqListTest::editorWidensButStaysInsideTheList()
{
    IqTableView *list = m_form->list;
    IqCellEditor *editor = OpenEditor(0, IqTableView::AmpColumn);
    QVERIFY(editor);
    const QRect cell = editor->geometry();
    const QFontMetrics metrics(editor->font());

    QTest::keyClicks(editor, "1");
    QCOMPARE(editor->geometry(), cell); // a short text needs no more room

    QString text = "1";
    // The text grows one '2' at a time until its advance plus 5 pixels exceeds the cell width plus
    // 20, so the editor has to widen.
    while (metrics.horizontalAdvance(text) + 5 <= cell.width() + 20)
        text += "2";
    // The leading '1' was already typed, so only the rest is typed.
    QTest::keyClicks(editor, text.mid(1));
    // The editor's width becomes the text's advance plus 5, while its position and height stay
    // those of the cell.
    QCOMPARE(editor->width(), metrics.horizontalAdvance(text) + 5);
    QCOMPARE(editor->x(), cell.x());
    QCOMPARE(editor->y(), cell.y());
    QCOMPARE(editor->height(), cell.height());

    // Deleting never narrows it.
    const int widened = editor->width();
    QTest::keyClick(editor, Qt::Key_Backspace);
    QTest::keyClick(editor, Qt::Key_Backspace);
    QCOMPARE(editor->width(), widened);

    // A long text stops at the list's right edge.
    QTest::keyClicks(editor, QString(60, '9'));
    // Sixty more nines would reach past the list, so the editor's right edge stops at the
    // viewport's width.
    QCOMPARE(editor->x() + editor->width(), list->viewport()->width());
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_VERIFY(!list->viewport()->findChild<IqCellEditor *>());
}

void IqListTest::f2EditsTheCurrentRow()
{
    IqTableView *list = m_form->list;
    list->setFocus();
    // Row 1 is made current with dPhi as the current column, so F2 opens the editor on that cell.
    list->setCurrentItem(list->topLevelItem(1), IqTableView::PhiColumn);
    QTest::keyClick(list, Qt::Key_F2);
    auto *editor = list->viewport()->findChild<IqCellEditor *>();
    QVERIFY(editor);
    QCOMPARE(editor->m_row, 1);
    // The editor records the row and column it edits; they are the values its endLabelEdit report
    // carries.
    QCOMPARE(editor->m_column, int(IqTableView::PhiColumn));
    QCOMPARE(editor->text(), QString("-8"));
    QTest::keyClick(editor, Qt::Key_Escape);
    QTRY_VERIFY(!list->viewport()->findChild<IqCellEditor *>());
}

void IqListTest::editsAreWrittenToTheDevice_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("escape");
    QTest::addColumn<QByteArray>("row0"); // the first row's bytes on the device
    // The expected bytes of the device's first row are compared as they are given.
    QTest::newRow("25 in dAmp") << "25" << false << QByteArray::fromHex("DA0129278827");
    QTest::newRow("-10000 in dAmp") << "-10000" << false << QByteArray::fromHex("DA0100008827");
    // Escape cancels the edit: nothing is written, the device keeps its row.
    QTest::newRow("escape writes nothing") << "25" << true << QByteArray::fromHex("DA01ED268827");
}

void IqListTest::editsAreWrittenToTheDevice()
{
    QFETCH(QString, typed);
    QFETCH(bool, escape);
    QFETCH(QByteArray, row0);

    SimulatorProcess sim;
    QTemporaryDir folder;
    QString why;
    // A simulator process for type 0x78, hardware 3, writing its transcript into the temporary
    // folder; on failure why says what went wrong.
    QVERIFY2(sim.Start(QStringLiteral(VXSIM_PATH), "0x78", &why,
                       {"--hw", "3", "--transcript", folder.filePath("t.txt")}),
             qPrintable(why));
    // The session and the tools are made with manufacturer mode on.
    g_settings.manufacturerMode = true;
    // The tools hold the old session, so they are destroyed before the session is replaced.
    m_controller.reset();
    m_session = std::make_unique<DeviceSession>(g_settings);
    FormHooks hooks;
    // No retune hook is set here, since this test double-clicks only dAmp cells.
    hooks.device = [this] { return m_device; };
    m_controller = std::make_unique<ManufacturerTools>(g_settings, m_session.get(), m_table,
                                                       m_form->list, m_form.get(), hooks);
    QVERIFY(sessiontest::Find(*m_session, {sim.LinkPath()}).found);
    // The device hook now returns the identity found by the session.
    m_device = m_session->Identity();
    // The table is emptied, so every row the list shows afterwards comes from the device.
    m_table = {};
    // The table as the set-up after a connection reads it.
    IqReadOutcome read;
    // Run takes the job to run on the link and the handler that receives its outcome; Settle waits
    // until both have finished.
    m_session->Run<IqReadOutcome>(
        [](DeviceLink &link) {
            IqReadOutcome outcome;
            outcome.transfer = ReadIqTableFromDevice(link, true, outcome.table, &outcome.failure);
            // The table counts as known only when the transfer reports Done.
            outcome.known = outcome.transfer == IqTransfer::Done;
            return outcome;
        },
        [&read](const IqReadOutcome &outcome) { read = outcome; });
    QVERIFY(sessiontest::Settle(*m_session));
    m_controller->ShowIqRead(read);
    QCOMPARE(m_form->list->topLevelItemCount(), 3);
    // The simulator's table reads back as the rows of ThreeRows.
    QCOMPARE(RowTexts(m_form->list, 0), (QStringList{"", "474", "-35", "120"}));

    IqCellEditor *editor = OpenEditor(0, IqTableView::AmpColumn);
    QVERIFY(editor);
    QTest::keyClicks(editor, typed);
    QTest::keyClick(editor, escape ? Qt::Key_Escape : Qt::Key_Return);
    QTRY_VERIFY(!m_form->list->viewport()->findChild<IqCellEditor *>());
    // Settling lets the write that follows the edit finish before the file is read.
    QVERIFY(sessiontest::Settle(*m_session));

    QFile file(sim.StateFolder() + "/files/600.bin");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray image = file.readAll();
    // 23 bytes: a 5-byte head and three rows of 6 bytes each.
    QCOMPARE(image.size(), 23);
    QCOMPARE(image.left(5), QByteArray::fromHex("50465A4A03"));
    // Row 0 occupies bytes 5 to 10 of the device file.
    QCOMPARE(image.mid(5, 6), row0);

    QFile transcript(folder.filePath("t.txt"));
    QVERIFY(transcript.open(QIODevice::ReadOnly));
    QStringList requests;
    // Request lines are those whose second space-separated field is ">"; the part after the first
    // " | " is kept.
    for (const QString &line : QString::fromLatin1(transcript.readAll()).split('\n'))
        if (line.section(' ', 1, 1) == ">")
            requests << line.section(" | ", 1);
    if (escape) {
        // An edit cancelled with Escape never opens file 600 for writing.
        QVERIFY(!requests.contains("0xC0 open-write 600"));
        return;
    }
    // A committed edit ends with the open, a 23-byte write equal to the file's size, the close,
    // and then the apply.
    QCOMPARE(requests.mid(requests.size() - 4),
             (QStringList{"0xC0 open-write 600", "0xC0 write 23", "0xC0 close", "0xB0 apply"}));
}

QTEST_MAIN(IqListTest)
#include "tst_iqlist.moc"
