#pragma once

#include <functional>

// Calls from the device worker to the window's thread (the application's).
// They run there in the order they were posted, one queue for all of them:
// a status text said before a sequence ended is shown before the window
// takes up its result. The queue is guarded by a plain mutex, so the hand-over
// is visible to the thread sanitizer too.
void PostToWindowThread(std::function<void()> fn);
// Runs, on the window's thread, whatever was posted so far.
void RunPostedOnWindowThread();
