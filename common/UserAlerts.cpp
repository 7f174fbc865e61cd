#include "common/UserAlerts.h"

#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "common/WindowThread.h"

#include <atomic>
#include <cstdio>
#include <memory>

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

// A message asked for on the device worker is shown on the window's thread;
// the worker waits for the answer, in short slices so that a stop request
// ends the wait (the box then closes unanswered).
void AskOnWindowThread(bool warning, const QString &caption, const QString &text)
{
    auto answered = std::make_shared<std::atomic<bool>>(false);
    PostToWindowThread([warning, caption, text, answered] {
        if (!StopRequested()) {
            if (warning)
                g_messages->Warning(caption, text);
            else
                g_messages->Notice(caption, text);
        }
        answered->store(true, std::memory_order_release);
    });
    constexpr int kSliceMs = 20;
    while (!answered->load(std::memory_order_acquire) && !StopRequested())
        HoldThisThread(kSliceMs);
}

} // namespace

void PlayBeep(int frequencyHz, int durationMs)
{
    if (OffWindowThread()) {
        PostToWindowThread([frequencyHz, durationMs] { g_beeper->Beep(frequencyHz, durationMs); });
        return;
    }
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
    if (OffWindowThread()) {
        AskOnWindowThread(true, caption, text);
        return;
    }
    g_messages->Warning(caption, text);
}

void ShowNotice(const QString &caption, const QString &text)
{
    if (StopRequested())
        return;
    if (OffWindowThread()) {
        AskOnWindowThread(false, caption, text);
        return;
    }
    g_messages->Notice(caption, text);
}

bool AskConfirmation(const QString &caption, const QString &text)
{
    if (StopRequested())
        return false;
    return g_messages->Confirm(caption, text);
}

void SetMessageSink(MessageSink *sink)
{
    g_messages = sink ? sink : &g_stderrMessages;
}
