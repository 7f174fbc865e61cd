/*
 * Keeps a mutex-guarded first-in first-out queue of callbacks: PostToWindowThread appends one and
 * queues a wake-up on the application's thread, and RunPostedOnWindowThread pops and runs them one
 * at a time.
 */
#include "common/WindowThread.h"

#include <QCoreApplication>
#include <deque>
#include <mutex>

namespace {

std::mutex g_mutex;
std::deque<std::function<void()>> g_posted;

} // namespace

void PostToWindowThread(std::function<void()> fn)
{
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        g_posted.push_back(std::move(fn));
    }
    // Only a wake-up: whichever one arrives first runs everything posted.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &RunPostedOnWindowThread,
                              Qt::QueuedConnection);
}

void RunPostedOnWindowThread()
{
    for (;;) {
        std::function<void()> fn;
        {
            const std::lock_guard<std::mutex> lock(g_mutex);
            if (g_posted.empty())
                return;
            fn = std::move(g_posted.front());
            g_posted.pop_front();
        }
        // Run outside the lock, so a callback can post further calls; those run in this same loop.
        fn();
    }
}
