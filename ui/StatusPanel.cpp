#include "ui/StatusPanel.h"

#include "common/StopRequest.h"
#include "ui/DialogUnits.h"

#include <QAccessible>
#include <QColor>
#include <QElapsedTimer>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <utility>

namespace {

std::function<void(int)> &HoldFunction()
{
    static std::function<void(int)> hold;
    return hold;
}

// Holds are long (8 s while a device restarts) and the program must still
// end promptly when asked: the hold looks at the stop request between short
// sleeps.
constexpr int kHoldSliceMs = 20;

void Hold(int ms)
{
    if (ms <= 0)
        return;
    if (const auto &hold = HoldFunction()) {
        hold(ms);
        return;
    }
    QElapsedTimer clock;
    clock.start();
    for (qint64 left = ms; left > 0 && !StopRequested(); left = ms - clock.elapsed())
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, kHoldSliceMs)));
}

} // namespace

StatusPanel::StatusPanel(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusPanel"));
    setAccessibleName(QStringLiteral("Status"));
    setFixedSize(DluToPixels(QSize(349, 41), font()));

    // Every text of the panel is drawn in the same grey.
    QPalette grey = palette();
    const QColor textColour(96, 96, 96);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        grey.setColor(role, textColour);
    setPalette(grey);

    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("statusText"));
    // No accessible name of its own: a screen reader reads the message.
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label->setGeometry(DluToPixels(QRect(6, 6, 333, 11), font()));

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("progressBar"));
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setGeometry(DluToPixels(QRect(6, 17, 336, 11), font()));

    m_clearTimer = new QTimer(this);
    m_clearTimer->setObjectName(QStringLiteral("clearTimer"));
    m_clearTimer->setSingleShot(true);
    connect(m_clearTimer, &QTimer::timeout, this, &StatusPanel::ClearText);
}

StatusPanel::~StatusPanel()
{
    // Core code must not talk to a panel that is gone.
    if (&Status() == this)
        SetStatusSink(nullptr);
}

void StatusPanel::ShowStatus(const QString &text, int durationMs, bool wait)
{
    m_text = text;
    SetLabelText(m_text);

    // start() restarts a running timer: the latest message decides when the
    // text goes.
    m_clearTimer->start(qMax(0, durationMs));

    // Paint now: callers often go on working (or hold the thread) without
    // returning to the event loop.
    show();
    m_label->repaint();
    repaint();

    if (wait)
        Hold(durationMs);
}

void StatusPanel::SetProgress(int range, int position)
{
    if (range == 0) {
        m_progress->hide();
        m_progressRange = 0;
        return;
    }
    if (range != m_progressRange) {
        m_progress->setRange(0, range);
        m_progress->show();
    }
    // A position outside the range would be ignored by the bar and leave a
    // stale one showing; pin it to the nearest end instead.
    m_progress->setValue(qBound(m_progress->minimum(), position, m_progress->maximum()));
    m_progressRange = range;
    // Transfers move the bar without returning to the event loop.
    m_progress->repaint();
}

void StatusPanel::SetHoldFunction(std::function<void(int ms)> hold)
{
    HoldFunction() = std::move(hold);
}

void StatusPanel::ClearText()
{
    m_clearTimer->stop();
    m_text.clear();
    SetLabelText(m_text);
}

void StatusPanel::SetLabelText(const QString &text)
{
    const bool changed = m_label->text() != text;
    m_label->setText(text);
    // A message said again is news again; a label only reports a change of
    // its text.
    if (!changed && !text.isEmpty()) {
        QAccessibleEvent event(m_label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}
