/*
 * Turns the session's status texts, progress and warnings into lines on the CommandOutput's
 * standard error. On a terminal progress is a bar redrawn in place with a carriage return; any
 * other line first ends the bar with a newline so text never follows a half-drawn bar. Without a
 * terminal progress comes out as lines in steps of ten percent.
 */
#include "cli/TerminalStatus.h"

#include "cli/CommandLineOutput.h"

#include <QStringList>
#include <algorithm>

namespace {
constexpr int kBarWidth = 40;
}

TerminalStatus::TerminalStatus(CommandOutput &output, bool terminal)
    : m_output(output), m_terminal(terminal)
{
}

void TerminalStatus::Line(const QString &text)
{
    Finish();
    m_output.Err(text);
}

void TerminalStatus::ShowStatus(const QString &text, int, bool)
{
    if (text.isEmpty() || text == m_lastText)
        return;
    m_lastText = text;
    // At most the first 1000 texts are kept for Showed.
    if (m_shown.size() < 1000)
        m_shown.append(text);
    Line(text);
}

bool TerminalStatus::Showed(const QString &needle) const
{
    for (const QString &text : m_shown) {
        if (text.contains(needle, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void TerminalStatus::SetProgress(int range, int position)
{
    // A zero range or position clears the last step, so the next bar starts afresh.
    if (range <= 0 || position <= 0) {
        // The bar is cleared: a new one may follow.
        m_lastTenth = -1;
        m_lastPercent = -1;
        return;
    }
    // Widened so position times 100 cannot overflow; a position past the range counts as 100%: 150
    // of 100 gives 100.
    const int percent = int(qint64(std::min(position, range)) * 100 / range);
    if (m_terminal) {
        if (percent == m_lastPercent)
            return;
        m_lastPercent = percent;
        // 37% fills 37*40/100 = 14 cells and leaves 26 blank.
        const int filled = percent * kBarWidth / 100;
        const QString bar = QStringLiteral("\r[%1%2] %3%")
                                .arg(QString(filled, QLatin1Char('#')),
                                     QString(kBarWidth - filled, QLatin1Char(' ')))
                                .arg(percent, 3);
        m_output.WriteErr(bar);
        m_barDrawn = true;
        return;
    }
    // Off a terminal 37% falls in tenth 3 and prints "30 %" once.
    const int tenth = percent / 10;
    if (tenth == m_lastTenth)
        return;
    m_lastTenth = tenth;
    Line(QStringLiteral("%1 %").arg(tenth * 10));
}

void TerminalStatus::Warning(const QString &caption, const QString &text)
{
    ++m_warnings;
    Line(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
}

void TerminalStatus::Finish()
{
    if (m_barDrawn) {
        m_output.WriteErr(QStringLiteral("\n"));
        m_barDrawn = false;
    }
}
