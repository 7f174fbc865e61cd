#pragma once

// What the benchmarks share: firmware-like bytes, their digest as the
// catalogue writes it, files written whole, and the calling thread's CPU
// clock.
#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <time.h>

namespace bench {

// size bytes that differ per seed and repeat no short run.
inline QByteArray Pattern(qint64 size, int seed)
{
    QByteArray out(qsizetype(size), '\0');
    for (qint64 i = 0; i < size; ++i)
        out[qsizetype(i)] = char((i * 7 + seed * 13) % 251);
    return out;
}

inline QString Md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex())
        .toUpper();
}

inline bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// CPU time of the calling thread: other processes on a shared machine
// cannot inflate it.
inline qint64 ThreadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

} // namespace bench
