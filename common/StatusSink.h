#pragma once

#include <QString>

// How core code talks to the user: the status line and the progress bar.
// The status panel implements it; without one, nothing is shown.
class StatusSink
{
public:
    virtual ~StatusSink() = default;
    virtual void ShowStatus(const QString &text, int durationMs, bool wait) = 0;
    virtual void SetProgress(int range, int position) = 0;
};

// The sink for the calling thread. On the window's thread, the installed one;
// on any other (the device worker), one that queues every call to the
// window's thread and holds the calling thread itself for a wait.
StatusSink &Status();
// Installed from the window's thread; nullptr restores the silent sink.
void SetStatusSink(StatusSink *sink);

// True on a thread other than the application's (the device worker).
bool OffWindowThread();
// Holds the calling thread for ms, or until the program is asked to end.
void HoldThisThread(int ms);
