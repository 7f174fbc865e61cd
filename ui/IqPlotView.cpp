/*
 * Draws the I/Q calibration table as two line series, dAmp and dPhi against frequency, and keeps
 * one selected point of one series. SetTable copies and clamps the table, works out each row's
 * problem text, refills both series and resets the axis ranges; ShowSelection then restyles the
 * marked and selected points through per-point configurations and rebuilds the accessible
 * description. Clicks, keys and tool tips find points through PointPosition and NearestRow, which
 * map table values to viewport pixels through the chart's current layout. Value changes leave
 * through moveRequested for the owner to apply.
 */
#include "ui/IqPlotView.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>

namespace {

const QColor kAmpColour(0x1F, 0x5F, 0xB4);
const QColor kPhiColour(0x2E, 0x8B, 0x3C);
const QColor kMarkedColour(0xD0, 0x10, 0x10);
// The selection is drawn through the point's configuration alone: the
// series' own selection would draw it half as large again.
const QColor kSelectedColour(0x00, 0x00, 0x00);
// Marker sizes as Qt Charts takes them (about half the width drawn): plain
// points smallest, marked ones larger, the selected one largest.
constexpr qreal kPointSize = 4;
constexpr qreal kMarkedRadius = 5;
constexpr qreal kSelectedRadius = 6;
// How far from a point a click or the pointer still means that point.
constexpr int kPickDistance = 14;

using Config = QHash<QXYSeries::PointConfiguration, QVariant>;

// A range with some room around the values, never empty.
void SetRange(QValueAxis *axis, qreal low, qreal high, qreal emptyLow, qreal emptyHigh, bool any)
{
    // With no rows the axes fall back to the given defaults, 400 to 900 MHz and -100 to 100, so
    // the plot never shows an empty range.
    if (!any) {
        low = emptyLow;
        high = emptyHigh;
    }
    // The room is 8% of the span but at least 5: 400 to 900 gives 40, so 360 to 940 before nice
    // numbers; a single point at 500 has span 0 and gets 495 to 505.
    const qreal room = std::max<qreal>((high - low) * 0.08, 5);
    axis->setRange(low - room, high + room);
    axis->applyNiceNumbers();
}

} // namespace

IqPlotView::IqPlotView(QWidget *parent) : QChartView(parent)
{
    setObjectName(QStringLiteral("iqPlot"));
    setAccessibleName(QStringLiteral("I/Q calibration plot"));
    setFocusPolicy(Qt::StrongFocus);
    setRenderHint(QPainter::Antialiasing);
    setMinimumSize(120, 100);

    auto *chart = new QChart;
    chart->setMargins(QMargins(2, 2, 2, 2));
    chart->setBackgroundRoundness(0);
    chart->legend()->setAlignment(Qt::AlignTop);
    QFont small = font();
    // The legend and axis text use 85% of the widget's font size, never below 6 points.
    small.setPointSizeF(std::max<qreal>(small.pointSizeF() * 0.85, 6));
    chart->legend()->setFont(small);

    m_amp = new QLineSeries(chart);
    m_amp->setName(SeriesName(Series::Amp));
    m_amp->setColor(kAmpColour);
    m_phi = new QLineSeries(chart);
    m_phi->setName(SeriesName(Series::Phi));
    m_phi->setColor(kPhiColour);
    for (QLineSeries *series : {m_amp, m_phi}) {
        series->setPointsVisible(true);
        series->setMarkerSize(kPointSize);
        chart->addSeries(series);
    }

    m_frequencyAxis = new QValueAxis(chart);
    m_frequencyAxis->setLabelFormat(QStringLiteral("%d"));
    m_frequencyAxis->setTitleText(QStringLiteral("MHz"));
    m_valueAxis = new QValueAxis(chart);
    m_valueAxis->setLabelFormat(QStringLiteral("%d"));
    for (QValueAxis *axis : {m_frequencyAxis, m_valueAxis}) {
        axis->setLabelsFont(small);
        axis->setTitleFont(small);
    }
    chart->addAxis(m_frequencyAxis, Qt::AlignBottom);
    chart->addAxis(m_valueAxis, Qt::AlignLeft);
    for (QLineSeries *series : {m_amp, m_phi}) {
        series->attachAxis(m_frequencyAxis);
        series->attachAxis(m_valueAxis);
    }
    setChart(chart);
    // An empty table sets up the default axis ranges and the accessible description before any
    // real table arrives.
    SetTable({});
}

QString IqPlotView::SeriesName(Series series)
{
    return series == Series::Amp ? QStringLiteral("dAmp") : QStringLiteral("dPhi");
}

QLineSeries *IqPlotView::SeriesOf(Series series) const
{
    return series == Series::Amp ? m_amp : m_phi;
}

void IqPlotView::SetTable(const IqCalibrationTable &table)
{
    m_table = table;
    // The stored count is clamped too, so every later loop and index check uses the same 0 to
    // kIqMaxRows range; a negative count shows as an empty table.
    const int rows = std::clamp(table.rowCount, 0, kIqMaxRows);
    m_table.rowCount = rows;
    m_problems.clear();
    QList<QPointF> amp;
    QList<QPointF> phi;
    qreal lowFrequency = 0, highFrequency = 0, lowValue = 0, highValue = 0;
    for (int i = 0; i < rows; ++i) {
        const IqCalibrationRow &r = table.rows[size_t(i)];
        m_problems << IqRowProblem(table, i);
        amp << QPointF(r.frequencyMHz, r.dAmp);
        phi << QPointF(r.frequencyMHz, r.dPhi);
        const qreal f = r.frequencyMHz;
        const qreal least = std::min(r.dAmp, r.dPhi);
        const qreal most = std::max(r.dAmp, r.dPhi);
        // The first row seeds the lows and highs; later rows only widen them.
        lowFrequency = i == 0 ? f : std::min(lowFrequency, f);
        highFrequency = i == 0 ? f : std::max(highFrequency, f);
        lowValue = i == 0 ? least : std::min(lowValue, least);
        highValue = i == 0 ? most : std::max(highValue, most);
    }
    m_amp->replace(amp);
    m_phi->replace(phi);
    SetRange(m_frequencyAxis, lowFrequency, highFrequency, 400, 900, rows > 0);
    SetRange(m_valueAxis, lowValue, highValue, -100, 100, rows > 0);
    // A selection past the new last row moves to the last row; with no rows it becomes -1, meaning
    // nothing is selected.
    if (m_row >= rows)
        m_row = rows - 1;
    ShowSelection();
}

bool IqPlotView::IsMarked(int row) const
{
    return row >= 0 && row < m_problems.size() && !m_problems[row].isEmpty();
}

void IqPlotView::SelectPoint(int row, Series series)
{
    Select(row, series, false);
}

void IqPlotView::Select(int row, Series series, bool report)
{
    // Row -1 is accepted and clears the selection; any other row outside the table is ignored
    // without a change.
    if (row < -1 || row >= m_table.rowCount)
        return;
    // The points are restyled only on a change, but a report is still sent when the same point is
    // chosen again, so a repeated click still reaches the owner.
    const bool changed = row != m_row || series != m_series;
    m_row = row;
    m_series = series;
    if (changed)
        ShowSelection();
    if (report && row >= 0)
        emit pointSelected(row, series);
}

void IqPlotView::ShowSelection()
{
    for (QLineSeries *series : {m_amp, m_phi}) {
        // Every configuration is cleared first so a previous selection leaves no trace; marked
        // rows are then styled on both series.
        series->clearPointsConfiguration();
        for (int i = 0; i < m_problems.size(); ++i) {
            if (!m_problems[i].isEmpty())
                series->setPointConfiguration(
                    i, Config{{QXYSeries::PointConfiguration::Color, kMarkedColour},
                              {QXYSeries::PointConfiguration::Size, kMarkedRadius}});
        }
    }
    // The selected point's configuration replaces its marked one; a selected marked point is shown
    // in a darker red rather than black, so it still reads as marked.
    if (m_row >= 0) {
        QLineSeries *series = SeriesOf(m_series);
        series->setPointConfiguration(
            m_row, Config{{QXYSeries::PointConfiguration::Color,
                           IsMarked(m_row) ? kMarkedColour.darker(150) : kSelectedColour},
                          {QXYSeries::PointConfiguration::Size, kSelectedRadius}});
    }
    UpdateDescription();
}

QString IqPlotView::RowText(int row) const
{
    const IqCalibrationRow &r = m_table.rows[size_t(row)];
    return QStringLiteral("Row %1, %2 MHz: dAmp %3, dPhi %4")
        .arg(row + 1)
        .arg(r.frequencyMHz)
        .arg(r.dAmp)
        .arg(r.dPhi);
}

void IqPlotView::UpdateDescription()
{
    QStringList parts;
    if (m_row >= 0)
        parts << QStringLiteral("Selected: %1 of row %2 (%3 MHz), %4.")
                     .arg(SeriesName(m_series))
                     .arg(m_row + 1)
                     .arg(m_table.rows[size_t(m_row)].frequencyMHz)
                     .arg(m_series == Series::Amp ? m_table.rows[size_t(m_row)].dAmp
                                                  : m_table.rows[size_t(m_row)].dPhi);
    else
        parts << QStringLiteral("No point selected.");
    parts << QStringLiteral("Left and Right select a point, Space switches between dAmp and "
                            "dPhi, Up and Down change the selected value by one.");
    for (int i = 0; i < m_problems.size(); ++i) {
        if (!m_problems[i].isEmpty())
            parts << QStringLiteral("Marked: row %1 (%2 MHz): %3.")
                         .arg(i + 1)
                         .arg(m_table.rows[size_t(i)].frequencyMHz)
                         .arg(m_problems[i]);
    }
    setAccessibleDescription(parts.join(QLatin1Char(' ')));
}

QPoint IqPlotView::PointPosition(int row, Series series) const
{
    if (row < 0 || row >= m_table.rowCount)
        return {};
    const IqCalibrationRow &r = m_table.rows[size_t(row)];
    const QPointF value(r.frequencyMHz, series == Series::Amp ? r.dAmp : r.dPhi);
    const QPointF inScene = chart()->mapToPosition(value, SeriesOf(series));
    return mapFromScene(inScene);
}

int IqPlotView::NearestRow(const QPoint &at, Series *series) const
{
    int best = -1;
    // Starting at kPickDistance means only points within 14 pixels count; with ties allowed by <=,
    // a later row or the dPhi series wins over an equally close earlier one.
    double bestDistance = kPickDistance;
    for (Series s : {Series::Amp, Series::Phi}) {
        for (int i = 0; i < m_table.rowCount; ++i) {
            const QPoint p = PointPosition(i, s);
            const double distance = std::hypot(double(p.x() - at.x()), double(p.y() - at.y()));
            if (distance <= bestDistance) {
                best = i;
                bestDistance = distance;
                *series = s;
            }
        }
    }
    return best;
}

void IqPlotView::keyPressEvent(QKeyEvent *event)
{
    const int rows = m_table.rowCount;
    const int row = m_row;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End: {
        if (rows == 0)
            break;
        int next = row;
        // Home and End jump to the ends; Left or Right with no selection start at row 0, and at
        // either end the clamp keeps the row but still reports it.
        if (event->key() == Qt::Key_Home)
            next = 0;
        else if (event->key() == Qt::Key_End)
            next = rows - 1;
        else if (row < 0)
            next = 0;
        else
            next = std::clamp(row + (event->key() == Qt::Key_Left ? -1 : 1), 0, rows - 1);
        Select(next, m_series, true);
        event->accept();
        return;
    }
    case Qt::Key_Space:
        if (rows == 0)
            break;
        // Space with no selection starts at row 0 and selects the other series there.
        Select(row < 0 ? 0 : row, m_series == Series::Amp ? Series::Phi : Series::Amp, true);
        event->accept();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Up and Down are accepted even with no selection, so they never reach QChartView's own
        // key handling.
        if (row >= 0)
            emit moveRequested(row, m_series, event->key() == Qt::Key_Up ? 1 : -1);
        event->accept();
        return;
    default:
        break;
    }
    QChartView::keyPressEvent(event);
}

void IqPlotView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        Series series = m_series;
        // The series stays the current one unless NearestRow finds a point and sets it.
        const int row = NearestRow(event->position().toPoint(), &series);
        if (row >= 0)
            Select(row, series, true);
    }
    QChartView::mousePressEvent(event);
}

bool IqPlotView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        Series series = m_series;
        const int row = NearestRow(help->pos(), &series);
        // Nothing within reach of the pointer: any open tip is hidden and the event ends here.
        if (row < 0) {
            QToolTip::hideText();
            event->ignore();
            return true;
        }
        QString text = RowText(row);
        // A marked row's tip adds its problem text on a second line.
        if (IsMarked(row))
            text += QStringLiteral("\n") + m_problems[row];
        QToolTip::showText(help->globalPos(), text, viewport());
        return true;
    }
    return QChartView::viewportEvent(event);
}

void IqPlotView::focusInEvent(QFocusEvent *event)
{
    // The focus shows as a frame around the plot: the arrow keys act here.
    chart()->setBackgroundPen(QPen(palette().color(QPalette::Highlight), 2));
    QChartView::focusInEvent(event);
}

void IqPlotView::focusOutEvent(QFocusEvent *event)
{
    // Without the focus the frame goes back to a thin 1-pixel pen in the palette's Mid colour.
    chart()->setBackgroundPen(QPen(palette().color(QPalette::Mid), 1));
    QChartView::focusOutEvent(event);
}
