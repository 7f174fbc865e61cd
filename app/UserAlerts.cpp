/*
 * Sends beeps and warning or notice messages to replaceable global sinks, and skips both kinds of
 * message once a stop has been requested. By default beeps go to a beeper that does nothing and
 * messages go to a sink that prints warnings to stderr. Passing null to either setter puts that
 * default back, so the pointers are never null.
 */
#include "app/UserAlerts.h"

#include "app/StopRequest.h"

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
        // Flushed at once so that the line is out even if the program ends right after.
        std::fflush(stderr);
    }
};

SilentBeeper g_silentBeeper;
Beeper *g_beeper = &g_silentBeeper;
StderrMessages g_stderrMessages;
MessageSink *g_messages = &g_stderrMessages;

} // namespace

void PlayBeep(int frequencyHz, int durationMs)
{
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
    g_messages->Warning(caption, text);
}

void ShowNotice(const QString &caption, const QString &text)
{
    if (StopRequested())
        return;
    g_messages->Notice(caption, text);
}

void SetMessageSink(MessageSink *sink)
{
    g_messages = sink ? sink : &g_stderrMessages;
}
