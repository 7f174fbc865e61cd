#pragma once

// Named pipes in place of the files a reader expects, and a watchdog that
// frees a reader stuck on one: a test of "a pipe counts as missing" then
// fails instead of hanging the whole run.

#include <QFile>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace specialfiles {

inline bool MakePipe(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

class PipeWatchdog
{
public:
    // After ms, opens each pipe for writing and closes it again, over and
    // over until destroyed: a reader blocked opening one gets in and then
    // reads its end.
    explicit PipeWatchdog(const QStringList &pipes, int ms = 10000)
        : m_thread([this, pipes, ms] {
              std::unique_lock<std::mutex> lock(m_mutex);
              if (m_cancel.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_done; }))
                  return;
              while (!m_done) {
                  for (const QString &pipe : pipes) {
                      const int fd =
                          ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
                      if (fd >= 0) {
                          m_fired = true;
                          ::close(fd);
                      }
                  }
                  m_cancel.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_done; });
              }
          })
    {
    }
    ~PipeWatchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cancel.notify_all();
        m_thread.join();
    }
    PipeWatchdog(const PipeWatchdog &) = delete;
    PipeWatchdog &operator=(const PipeWatchdog &) = delete;

    // True when a reader was found stuck on one of the pipes.
    bool Fired() const { return m_fired; }

private:
    std::mutex m_mutex;
    std::condition_variable m_cancel;
    bool m_done = false;
    std::atomic<bool> m_fired{false};
    std::thread m_thread;
};

} // namespace specialfiles
