#include "common/UserAlerts.h"

#include "common/StatusSink.h"
#include "common/StopRequest.h"

#include <cstdio>

namespace {

class SilentBeeper final : public Beeper
{
public:
    void Beep(int, int) override {}
};

class StderrMessages final : public MessageSink
{
public:
    void Warning(const QString &caption, const QString &text) override
    {
        std::fprintf(stderr, "%s: %s\n", qPrintable(caption), qPrintable(text));
        std::fflush(stderr);
    }
};

SilentBeeper g_silentBeeper;
Beeper *g_beeper = &g_silentBeeper;
StderrMessages g_stderrMessages;
MessageSink *g_messages = &g_stderrMessages;

// A device session's thread has its own: what it says reaches its session's
// owner, and nothing on that thread ever waits for an answer.
thread_local Beeper *t_beeper = nullptr;
thread_local MessageSink *t_messages = nullptr;

} // namespace

void PlayBeep(int frequencyHz, int durationMs)
{
    if (t_beeper) {
        t_beeper->Beep(frequencyHz, durationMs);
        return;
    }
    if (OffWindowThread())
        return;
    g_beeper->Beep(frequencyHz, durationMs);
}

void SetBeeper(Beeper *beeper)
{
    g_beeper = beeper ? beeper : &g_silentBeeper;
}

// Once the program is asked to end, nobody is left to answer a message.
void ShowWarning(const QString &caption, const QString &text)
{
    if (StopRequested())
        return;
    if (t_messages) {
        t_messages->Warning(caption, text);
        return;
    }
    if (OffWindowThread())
        return;
    g_messages->Warning(caption, text);
}

void ShowNotice(const QString &caption, const QString &text)
{
    if (StopRequested())
        return;
    if (t_messages) {
        t_messages->Notice(caption, text);
        return;
    }
    if (OffWindowThread())
        return;
    g_messages->Notice(caption, text);
}

bool AskConfirmation(const QString &caption, const QString &text)
{
    if (StopRequested() || OffWindowThread())
        return false;
    return g_messages->Confirm(caption, text);
}

void SetMessageSink(MessageSink *sink)
{
    g_messages = sink ? sink : &g_stderrMessages;
}

void SetThreadAlerts(Beeper *beeper, MessageSink *messages)
{
    t_beeper = beeper;
    t_messages = messages;
}
