/*
 * Turns a QTreeWidget into the four-column calibration grid and paints it. SetUp configures any
 * tree widget: columns, widths, whole-row single selection and no built-in editing. It also
 * installs a delegate that colours each cell from its column and its kProblemRole text. FillIqList
 * copies the table into the items and stores each row's problem text in every visible cell for the
 * delegate to read. Left double-clicks and F2 become cellDoubleClicked signals instead of edits,
 * and SetNotRead makes paintEvent show a placeholder over an empty list.
 */
#include "ui/IqTableView.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace {

const QColor kFrequencyText(0xFF, 0xFF, 0xFF);
const QColor kFrequencyBackground(0xA0, 0xA0, 0xA0);
const QColor kCorrectionText(0x5C, 0x5C, 0x5C);
const QColor kCorrectionBackground(0xFF, 0xFF, 0xFF);
const QColor kGridLine(0xC8, 0xC8, 0xC8);
const QColor kMarkedFrequencyBackground(0xC0, 0x40, 0x40);
const QColor kMarkedCorrectionText(0xA0, 0x00, 0x00);
const QColor kMarkedCorrectionBackground(0xFF, 0xD8, 0xD8);
const QColor kMark(0xD0, 0x10, 0x10);

// Paints a cell in its column's colours, with the grid line on its right and
// bottom edges. A selected row keeps the usual highlight so it can be seen.
class IqCellDelegate final : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Colours are chosen in layers: the column's base colours first, then the marked colours, then
    // the selection highlight over both. The corner triangle is drawn last, so a selected, marked
    // frequency cell gets the highlight background and still shows its red mark.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem o(option);
        initStyleOption(&o, index);
        const bool frequency = index.column() == IqTableView::FrequencyColumn;
        // Any non-empty problem text marks the cell, and FillIqList gives all three visible cells
        // of a row the same text, so a whole row is marked at once.
        const bool marked = !index.data(IqTableView::kProblemRole).toString().isEmpty();
        QColor text = frequency ? kFrequencyText : kCorrectionText;
        QColor background = frequency ? kFrequencyBackground : kCorrectionBackground;
        if (marked) {
            // A marked frequency cell keeps its usual text colour; only its background changes.
            text = frequency ? kFrequencyText : kMarkedCorrectionText;
            background = frequency ? kMarkedFrequencyBackground : kMarkedCorrectionBackground;
        }
        if (o.state & QStyle::State_Selected) {
            text = o.palette.color(QPalette::HighlightedText);
            background = o.palette.color(QPalette::Highlight);
        }
        // The pen, brush and font set below must not carry over to the next cell drawn with the
        // same painter.
        painter->save();
        painter->fillRect(o.rect, background);
        painter->setFont(o.font);
        painter->setPen(text);
        painter->drawText(o.rect.adjusted(2, 0, -2, 0), Qt::AlignCenter, o.text);
        painter->setPen(kGridLine);
        // Each cell draws only its right and bottom edges; the cells above and to its left supply
        // the other two.
        painter->drawLine(o.rect.topRight(), o.rect.bottomRight());
        painter->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
        if (marked && frequency) {
            // A corner mark that shows on a selected row too.
            const int side = std::max(4, o.rect.height() / 3);
            const QPointF corner[3] = {QPointF(o.rect.topLeft()),
                                       QPointF(o.rect.left() + side, o.rect.top()),
                                       QPointF(o.rect.left(), o.rect.top() + side)};
            painter->setPen(Qt::NoPen);
            painter->setBrush(kMark);
            painter->drawPolygon(corner, 3);
        }
        painter->restore();
    }
};

} // namespace

IqTableView::IqTableView(QWidget *parent) : QTreeWidget(parent)
{
    SetUp(this);
}

void IqTableView::SetUp(QTreeWidget *list)
{
    // An existing object name, such as one set by a form, is kept.
    if (list->objectName().isEmpty())
        list->setObjectName(QStringLiteral("iqList"));
    list->setAccessibleName(QStringLiteral("I/Q calibration"));
    list->setColumnCount(4);
    // The hidden first column must take no room at all; with the default
    // minimum the header still keeps a gap for it.
    list->header()->setMinimumSectionSize(0);
    list->setHeaderLabels(
        {QString(), QStringLiteral("Freq."), QStringLiteral("dAmp"), QStringLiteral("dPhi")});
    for (int c = 0; c < 4; ++c) {
        list->headerItem()->setTextAlignment(c, c == HiddenColumn ? Qt::AlignLeft | Qt::AlignVCenter
                                                                  : Qt::AlignCenter);
        // kColumnWidths is indexed by column; the hidden column's width is 0.
        list->setColumnWidth(c, kColumnWidths[c]);
    }
    list->setColumnHidden(HiddenColumn, true);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionsMovable(false);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFocusPolicy(Qt::StrongFocus);
    // The delegate is parented to the list, so it is deleted along with the list.
    list->setItemDelegate(new IqCellDelegate(list));
}

QRect IqTableView::CellRect(const QTreeWidget *list, int row, int column)
{
    // A row outside the list gives a null QRect instead of an index into the model.
    if (row < 0 || row >= list->topLevelItemCount())
        return {};
    return list->visualRect(list->model()->index(row, column));
}

void IqTableView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Only the left button acts: a right or middle double-click must neither
    // retune the modulator nor open an editor.
    if (event->button() != Qt::LeftButton) {
        QTreeWidget::mouseDoubleClickEvent(event);
        return;
    }
    // A click on blank space yields an invalid index, which is reported as row -1 and column -1.
    const QModelIndex index = indexAt(event->position().toPoint());
    emit cellDoubleClicked(index.isValid() ? index.row() : -1,
                           index.isValid() ? index.column() : -1);
    // The base handler is skipped for the left button, so itemDoubleClicked is not emitted and no
    // editor opens for it.
    event->accept();
}

void IqTableView::keyPressEvent(QKeyEvent *event)
{
    // Only a bare F2 acts; Shift+F2 and other combinations go to the base handler.
    if (event->key() == Qt::Key_F2 && event->modifiers() == Qt::NoModifier) {
        const QModelIndex current = currentIndex();
        if (current.isValid()) {
            // A current dPhi cell stays dPhi, and any other column (frequency or hidden) becomes
            // dAmp, so F2 never retunes.
            emit cellDoubleClicked(current.row(),
                                   current.column() == PhiColumn ? PhiColumn : AmpColumn);
            event->accept();
            return;
        }
    }
    QTreeWidget::keyPressEvent(event);
}

void FillIqList(QTreeWidget *list, const IqCalibrationTable &table)
{
    // A negative rowCount gives 0 rows, and a count above kIqMaxRows is capped.
    const int rows = std::clamp(table.rowCount, 0, kIqMaxRows);
    // Items are taken from or added at the top, and the remaining items are then rewritten, so an
    // item does not stay with a table row. With 5 items and 3 rows, the first two are deleted and
    // the last three are overwritten.
    while (list->topLevelItemCount() > rows)
        delete list->takeTopLevelItem(0);
    while (list->topLevelItemCount() < rows)
        list->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{QString()}));
    for (int i = 0; i < rows; ++i) {
        QTreeWidgetItem *item = list->topLevelItem(i);
        const IqCalibrationRow &row = table.rows[size_t(i)];
        const int values[3] = {row.frequencyMHz, row.dAmp, row.dPhi};
        const QString problem = IqRowProblem(table, i);
        for (int c = 0; c < 3; ++c) {
            // Value c goes to column c + 1, skipping the hidden column.
            item->setText(c + 1, QString::number(values[c]));
            item->setTextAlignment(c + 1, Qt::AlignCenter);
            item->setData(c + 1, IqTableView::kProblemRole, problem);
            item->setToolTip(c + 1, problem);
            item->setData(c + 1, Qt::AccessibleDescriptionRole, problem);
        }
    }
}

QString IqTableView::NotReadText()
{
    return QStringLiteral("Not read from the module");
}

void IqTableView::SetNotRead(bool notRead)
{
    // Setting the same value again causes no repaint.
    if (m_notRead == notRead)
        return;
    m_notRead = notRead;
    setAccessibleDescription(notRead ? NotReadText() : QString());
    viewport()->update();
}

void IqTableView::paintEvent(QPaintEvent *event)
{
    QTreeWidget::paintEvent(event);
    // The placeholder appears only when the list is flagged as not read and holds no rows.
    if (!m_notRead || topLevelItemCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
    painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, NotReadText());
}
