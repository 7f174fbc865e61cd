#pragma once

// The journal of every write to a device: one JSON line per write appended to
// journal.jsonl in the working folder, whichever front end made it. The
// device sequences write it themselves, so neither front end can forget one.
//
// Appending is safe from any thread and never holds up device work: each
// entry is one write() of one line to a file opened for appending; a journal
// that cannot be written is said once (status line) and then left alone.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>

class DeviceLink;
struct SequenceResult;

// Set once at start-up: "window" or "command line"; and the file, empty for
// no journal (tests of the sequences, unless they ask for one).
void SetJournalFrontEnd(const QString &name);
void SetJournalPath(const QString &path);
QString JournalPath();

inline const QString kJournalTaken = QStringLiteral("taken");
inline const QString kJournalDiffers = QStringLiteral("read-back differs");
inline const QString kJournalFailed = QStringLiteral("failed");
// The program was asked to end while the work was on the wire.
inline const QString kJournalStopped = QStringLiteral("stopped");

// One entry about the device connected on xmit. details adds what was done
// ("fields", "file", "md5", ...). The first entry written for a connection
// also carries "link": how fast its exchanges were up to then (ExchangeTimes)
// and the port's latency. Returns false when nothing was written.
bool AppendJournal(const DeviceLink &xmit, const QString &action, const QString &outcome,
                   const QJsonObject &details = {});

// The entry of one device sequence that began when the link had sent
// framesBefore frames: taken, failed (with the failed step) or stopped. A
// sequence a stop kept entirely off the line wrote nothing to the device and
// is not noted.
bool JournalSequence(const DeviceLink &xmit, quint64 framesBefore, const QString &action,
                     const SequenceResult &result, QJsonObject details = {});

// Name and MD5 of a file's content, for details.
QJsonObject JournalFile(const QString &name, const QByteArray &content);

// The entries of a journal, oldest first; lines that are not JSON objects are
// skipped and counted.
QList<QJsonObject> ReadJournal(const QString &path, int *skipped = nullptr);

// Calls visit with every entry of that action among the journal's newest
// lines, oldest first: at most as much as ReadJournal reads, taken from the
// end, one line at a time (a longer line than any entry is skipped). For
// decisions that need the latest word on something in a long journal. A
// journal that is missing or no regular file reads as empty.
void ScanRecentJournal(const QString &path, const QString &action,
                       const std::function<void(const QJsonObject &)> &visit);
