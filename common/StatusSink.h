#pragma once

#include <QString>
#include <functional>

// How core code talks to the user: the status line and the progress bar.
// The status panel implements it; without one, nothing is shown.
class StatusSink
{
public:
    virtual ~StatusSink() = default;
    virtual void ShowStatus(const QString &text, int durationMs, bool wait) = 0;
    virtual void SetProgress(int range, int position) = 0;
};

// The sink for the calling thread: the one installed for this thread (a
// device session's thread reports to its session), else, on the window's
// thread, the one installed there (the status panel), else a silent one.
StatusSink &Status();
// Installed from the window's thread; nullptr restores the silent sink.
void SetStatusSink(StatusSink *sink);
// For the calling thread only; nullptr removes it.
void SetThreadStatusSink(StatusSink *sink);

// True on a thread other than the application's (a device session's).
bool OffWindowThread();
// Holds the calling thread for ms, or until the program is asked to end.
void HoldThisThread(int ms);
// The same, ending early also when stopped() says so.
void HoldThisThread(int ms, bool (*stopped)(const void *), const void *context);
// The hold of a status text said with its wait flag (a restarting device is
// left alone for 8 s): HoldThisThread, unless tests put a hold of their own
// in its place (nullptr restores it). Any thread.
void HoldForStatus(int ms, bool (*stopped)(const void *), const void *context);
void SetStatusHoldFunction(std::function<void(int ms)> hold);
