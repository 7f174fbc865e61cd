#pragma once

#include "common/StatusSink.h"
#include "common/UserAlerts.h"

#include <QStringList>

class CommandOutput;

// The status line and the progress bar of one device's command, with its
// messages (standard error): a bar that redraws itself on a terminal, a line
// every 10 % when the stream goes to a file or a pipe (or is kept for
// --all). Messages that would be boxes in the window are lines too, and are
// counted.
class TerminalStatus final : public StatusSink, public MessageSink
{
public:
    TerminalStatus(CommandOutput &output, bool terminal);

    void ShowStatus(const QString &text, int durationMs, bool wait) override;
    void SetProgress(int range, int position) override;
    void Warning(const QString &caption, const QString &text) override;

    int Warnings() const { return m_warnings; }
    // Whether a status text containing needle was shown.
    bool Showed(const QString &needle) const;
    // Ends a bar that is still drawn.
    void Finish();

private:
    void Line(const QString &text);

    CommandOutput &m_output;
    bool m_terminal;
    bool m_barDrawn = false;
    int m_lastTenth = -1;
    int m_lastPercent = -1;
    int m_warnings = 0;
    QString m_lastText;
    QStringList m_shown;
};
