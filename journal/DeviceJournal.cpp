/*
 * Writes and reads the device journal, a file of one compact JSON object per line. Process-wide
 * state (the front-end name, the path and whether a write failure was reported) sits behind one
 * mutex, which is held only while those values are read or set, so file access happens outside it.
 * AppendJournal builds an entry from the link's identity, the action, the caller's details and the
 * outcome, and adds link timing the first time a connection is journalled. JournalSequence maps a
 * sequence result onto AppendJournal. ReadJournal parses a bounded file from its start, while
 * ScanRecentJournal reads only its tail and filters the lines by action.
 */
#include "journal/DeviceJournal.h"

#include "common/Md5.h"
#include "common/StatusSink.h"
#include "link/DeviceLink.h"
#include "link/Exchange.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QMutex g_journalMutex;
QString g_frontEnd = QStringLiteral("window");
QString g_path;
// SetJournalPath resets this, so a new path gets its own failure notice.
bool g_failureSaid = false;

// Bounds what is read back: a journal is lines of a few hundred bytes.
constexpr qint64 kMaxJournalRead = 64LL * 1024 * 1024;
// Longest line taken when scanning; entries are a few hundred bytes.
constexpr qint64 kMaxScannedLine = 64 * 1024;

// Rounded(1.23456, 0.001) is round(1234.56) * 0.001, about 1.235.
double Rounded(double value, double unit)
{
    return std::round(value / unit) * unit;
}

// The figures of the connection's exchanges (ExchangeTimes), and the port's
// latency as its opening found it.
QJsonObject LinkFigures(const DeviceLink &xmit)
{
    const ExchangeTimes::Summary times = xmit.Times().Summarize();
    const PortLatency latency = xmit.Latency();
    QJsonObject link;
    link.insert(QStringLiteral("exchanges"), qint64(times.exchanges));
    link.insert(QStringLiteral("medianMs"), Rounded(times.medianMs, 0.001));
    link.insert(QStringLiteral("medianLineMs"), Rounded(times.medianLineMs, 0.001));
    link.insert(QStringLiteral("medianRatio"), Rounded(times.medianRatio, 0.01));
    link.insert(QStringLiteral("lowLatency"), latency.lowLatencyTaken);
    // A negative timer value is left out of the entry.
    if (latency.latencyTimerMs >= 0)
        link.insert(QStringLiteral("latencyTimerMs"), latency.latencyTimerMs);
    return link;
}

bool AppendLine(const QString &path, const QByteArray &line)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW refuses a symbolic link as the last component. O_NONBLOCK makes opening a FIFO
    // that has no reader fail instead of waiting. The mode 0644 applies only when the file is
    // created.
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return false;
    // One write of the whole line: entries of two threads or two processes
    // never interleave.
    ssize_t written;
    do {
        written = ::write(fd, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    // A short write counts as a failure and is not retried.
    return written == line.size();
}

} // namespace

void SetJournalFrontEnd(const QString &name)
{
    QMutexLocker lock(&g_journalMutex);
    g_frontEnd = name;
}

void SetJournalPath(const QString &path)
{
    QMutexLocker lock(&g_journalMutex);
    g_path = path;
    g_failureSaid = false;
}

QString JournalPath()
{
    QMutexLocker lock(&g_journalMutex);
    return g_path;
}

// The details are inserted after the fixed fields but before outcome, link and frontEnd. A detail
// key such as "time" or "action" therefore replaces that field, while those last three cannot be
// overridden.
bool AppendJournal(const DeviceLink &xmit, const QString &action, const QString &outcome,
                   const QJsonObject &details)
{
    const DeviceIdentity device = CurrentDevice(xmit);
    QJsonObject entry;
    entry.insert(QStringLiteral("time"),
                 QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    entry.insert(QStringLiteral("port"), device.port);
    entry.insert(QStringLiteral("family"),
                 QStringLiteral("0x%1").arg(device.type, 2, 16, QLatin1Char('0')));
    entry.insert(QStringLiteral("software"),
                 QStringLiteral("%1.%2").arg(device.software / 10).arg(device.software % 10));
    entry.insert(QStringLiteral("hardware"), int(device.hardware));
    entry.insert(QStringLiteral("action"), action);
    for (auto it = details.begin(); it != details.end(); ++it)
        entry.insert(it.key(), it.value());
    entry.insert(QStringLiteral("outcome"), outcome);
    // The first entry of a connection tells how fast its link was so far.
    const bool withFigures = !xmit.m_timesJournalled && xmit.Times().Count() > 0;
    if (withFigures)
        entry.insert(QStringLiteral("link"), LinkFigures(xmit));

    QString path;
    {
        QMutexLocker lock(&g_journalMutex);
        // With no path, nothing is written and no failure is reported.
        if (g_path.isEmpty())
            return false;
        path = g_path;
        entry.insert(QStringLiteral("frontEnd"), g_frontEnd);
    }
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    if (AppendLine(path, line)) {
        xmit.m_timesJournalled = xmit.m_timesJournalled || withFigures;
        return true;
    }
    // Only the first failure for a path reaches the status line. Later failures just return false.
    bool say = false;
    {
        QMutexLocker lock(&g_journalMutex);
        say = !g_failureSaid;
        g_failureSaid = true;
    }
    if (say)
        Status().ShowStatus(QStringLiteral("Journal not written: %1").arg(path), 3000, false);
    return false;
}

bool JournalSequence(const DeviceLink &xmit, quint64 framesBefore, const QString &action,
                     const SequenceResult &result, QJsonObject details)
{
    // A stopped sequence that did send frames still gets a "stopped" entry. details is taken by
    // value so failedStep can be added without touching the caller's object.
    if (result.Stopped() && xmit.m_framesSent == framesBefore)
        return false;
    if (!result.Ok())
        details.insert(QStringLiteral("failedStep"), DescribeFailure(result));
    const QString outcome = result.Ok()        ? kJournalTaken
                            : result.Stopped() ? kJournalStopped
                                               : kJournalFailed;
    return AppendJournal(xmit, action, outcome, details);
}

QJsonObject JournalFile(const QString &name, const QByteArray &content)
{
    Md5Context md5;
    md5.Add(content.constData(), std::size_t(content.size()));
    quint8 digest[16];
    md5.Finish(digest);
    QJsonObject file;
    file.insert(QStringLiteral("file"), name);
    file.insert(QStringLiteral("md5"), Md5Text(digest));
    return file;
}

QList<QJsonObject> ReadJournal(const QString &path, int *skipped)
{
    QList<QJsonObject> entries;
    int bad = 0;
    QFile file(path);
    // A file that cannot be opened yields no entries and zero skipped. Blank lines are neither
    // parsed nor counted.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray all = file.read(kMaxJournalRead);
        for (const QByteArray &line : all.split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject())
                entries.append(document.object());
            else
                ++bad;
        }
    }
    if (skipped)
        *skipped = bad;
    return entries;
}

void ScanRecentJournal(const QString &path, const QString &action,
                       const std::function<void(const QJsonObject &)> &visit)
{
    // A pipe or a device under the journal's name would block the read.
    if (!QFileInfo(path).isFile())
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const qint64 size = file.size();
    // Reading starts kMaxJournalRead before the end; the first line read is
    // then the end of a line cut there, unless a line ended just before.
    bool partial = false;
    // For a 70 MiB file, the seek goes to one byte before the 6 MiB mark, and reading that byte
    // leaves the position exactly kMaxJournalRead before the end. A file within the limit is read
    // from its start with no cut line.
    if (size > kMaxJournalRead) {
        char before = 0;
        if (!file.seek(size - kMaxJournalRead - 1) || !file.getChar(&before))
            return;
        partial = before != '\n';
    }
    // The action as it stands in a line, to parse only the lines that may be
    // of it.
    const QByteArray needle = QJsonDocument(QJsonObject{{QStringLiteral("action"), action}})
                                  .toJson(QJsonDocument::Compact)
                                  .mid(1)
                                  .chopped(1);
    qint64 read = 0;
    // read counts the bytes taken, so the scan stops near kMaxJournalRead even if the file grows
    // meanwhile.
    while (read < kMaxJournalRead && !file.atEnd()) {
        QByteArray line = file.readLine(kMaxScannedLine + 1);
        if (line.isEmpty())
            break;
        read += line.size();
        bool whole = line.endsWith('\n');
        if (!whole && line.size() > kMaxScannedLine) {
            // Too long for an entry: skipped to its end.
            while (!whole && !file.atEnd()) {
                const QByteArray rest = file.readLine(kMaxScannedLine + 1);
                if (rest.isEmpty())
                    break;
                read += rest.size();
                whole = rest.endsWith('\n');
            }
            // The drained long line also covers a cut first line, so nothing more needs skipping.
            partial = false;
            continue;
        }
        // Only the first line read can be cut, and it is dropped unparsed.
        if (partial) {
            partial = false;
            continue;
        }
        if (!line.contains(needle))
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        if (document.isObject() && document.object().value(QStringLiteral("action")) == action)
            visit(document.object());
    }
}
