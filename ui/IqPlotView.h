#pragma once

#include "iq/IqCalibration.h"

#include <QtCharts/QChartView>

class QLineSeries;
class QValueAxis;

// The I/Q calibration table as a picture: dAmp and dPhi against frequency,
// one point per row, redrawn whenever the table is shown again. Rows out of
// order or out of range are drawn larger and in red; hovering one, and the
// plot's accessible description, say why.
//
// One point is selected at a time, of one series. A click selects the point
// nearest to it (and so its series); with the plot focused, Left and Right
// select the previous and next row, Space switches between the dAmp and the
// dPhi series, and Up and Down ask for the selected value to move by one
// (moveRequested: the owner changes the table and shows it again). The plot
// never changes the table itself.
class IqPlotView : public QChartView
{
    Q_OBJECT

public:
    enum class Series { Amp, Phi };

    explicit IqPlotView(QWidget *parent = nullptr);

    // Shows table; the selection stays on its row when the row is still there.
    void SetTable(const IqCalibrationTable &table);
    // Selects a point without saying so (the list selected its row).
    void SelectPoint(int row, Series series);

    int SelectedRow() const { return m_row; }
    Series SelectedSeries() const { return m_series; }
    QLineSeries *AmpSeries() const { return m_amp; }
    QLineSeries *PhiSeries() const { return m_phi; }
    // Where a point is drawn, in the viewport; for the tool tips and tests.
    QPoint PointPosition(int row, Series series) const;
    // Whether the point of row is drawn marked.
    bool IsMarked(int row) const;

    static QString SeriesName(Series series);

signals:
    // The user selected a point (click or Left, Right, Space).
    void pointSelected(int row, IqPlotView::Series series);
    // Up (+1) or Down (-1) on the selected point.
    void moveRequested(int row, IqPlotView::Series series, int delta);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    // Tool tips: the row under the pointer, and why it is marked.
    bool viewportEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void ShowSelection();
    void UpdateDescription();
    void Select(int row, Series series, bool report);
    int NearestRow(const QPoint &at, Series *series) const;
    QLineSeries *SeriesOf(Series series) const;
    QString RowText(int row) const;

    IqCalibrationTable m_table;
    QStringList m_problems; // per row; empty: fine
    QLineSeries *m_amp = nullptr;
    QLineSeries *m_phi = nullptr;
    QValueAxis *m_frequencyAxis = nullptr;
    QValueAxis *m_valueAxis = nullptr;
    int m_row = -1;
    Series m_series = Series::Amp;
};
