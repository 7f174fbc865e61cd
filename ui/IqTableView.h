#pragma once

#include "iq/IqCalibration.h"

#include <QRect>
#include <QTreeWidget>

// The I/Q calibration list: one row per table row, a hidden first column,
// then "Freq.", "dAmp" and "dPhi", centred, with grid lines and whole-row
// selection. Frequencies are drawn white on grey, corrections dark grey on
// white; a row out of order or out of range is drawn in red, with a mark in
// its corner, and says why in its tool tip and accessible description. The list never edits by
// itself: a double-click is reported, and its owner decides (retune, or open an in-place editor).
class IqTableView : public QTreeWidget
{
    Q_OBJECT

public:
    enum Column { HiddenColumn = 0, FrequencyColumn = 1, AmpColumn = 2, PhiColumn = 3 };
    static constexpr int kColumnWidths[4] = {0, 66, 66, 68};
    // Item data: why the row is marked (IqRowProblem); empty when it is not.
    static constexpr int kProblemRole = Qt::UserRole + 1;

    explicit IqTableView(QWidget *parent = nullptr);

    // Sets columns, styles and the cell painter on any tree widget, so that
    // a list made elsewhere (a form's placeholder) can be adopted as it is.
    static void SetUp(QTreeWidget *list);

    // Bounds of a cell in the list's viewport (its client area).
    static QRect CellRect(const QTreeWidget *list, int row, int column);

    // A table that could not be read from the device: the list says so
    // instead of looking like a table of no rows.
    void SetNotRead(bool notRead);
    bool NotRead() const { return m_notRead; }
    static QString NotReadText();

signals:
    // A left double-click; row is -1 when it hit no row.
    void cellDoubleClicked(int row, int column);

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    // F2 edits the current row's correction (dAmp unless dPhi is current),
    // for those who do not use the mouse.
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_notRead = false;
};

// Makes the list show the table: items are removed or added at the top until
// the counts agree, then every row's three numbers are written, and the rows
// out of order or out of range marked.
void FillIqList(QTreeWidget *list, const IqCalibrationTable &table);
