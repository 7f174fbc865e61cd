/*
 * Builds the device sequences out of single exchanges on a DeviceLink: reading, closing and
 * writing the configuration record, the type-82 make-default with an optional logo and a restart,
 * path-based file upload, and the checks on a logo file. Type-82 devices have their own read,
 * write and restart commands. Other devices go through the numbered-file command, in the order
 * open, read or write, close, then apply. RecordsOf keeps the last record read and written for
 * each device, so writes and read-backs can be journalled as field differences. Each sequence
 * stops at its first failed step and names that step in its result.
 */
#include "session/ConfigSequences.h"

#include "common/FolderFiles.h"
#include "config/ConfigFields.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// Reply time-outs in ms. Data transfers and closes get 5000, single configuration, block and
// restart exchanges 500.
constexpr int kConfigTimeoutMs = 500;
constexpr int kFileTimeoutMs = 5000;
constexpr int kBlockTimeoutMs = 500;
constexpr int kClosePathTimeoutMs = 5000;
constexpr int kRestartTimeoutMs = 500;
// Sent low byte first: 256 goes out as 0x00, 0x01.
constexpr quint16 kConfigReadBytes = 256;

// Sub-commands of the numbered-file command (0x78) and the path command.
constexpr quint8 kOpenWrite = 0x00;
constexpr quint8 kOpenRead = 0x01;
constexpr quint8 kClose = 0x02;
constexpr quint8 kRead = 0x03;
constexpr quint8 kWrite = 0x04;

// The failed outcome together with the words naming the step that failed.
SequenceResult Fail(StepOutcome outcome, const QString &step)
{
    return SequenceResult::Failed(outcome, step);
}

// What the sequences last read from and wrote to the device on this link;
// forgotten when the link finds another device.
DeviceLink::RecordMemory &RecordsOf(DeviceLink &xmit)
{
    // When the link now talks to a different device, the memory is reset, so a record from the old
    // device is never compared with one from the new.
    const DeviceIdentity device = CurrentDevice(xmit);
    if (!(xmit.m_records.device == device))
        xmit.m_records = {device, {}, {}};
    return xmit.m_records;
}

// Returns an empty object when either record does not parse. A caller cannot tell that apart from
// "no field changed". Each changed field maps its name to [before, after].
QJsonObject FieldChanges(quint8 type, const QByteArray &before, const QByteArray &after)
{
    DeviceConfig a;
    DeviceConfig b;
    QJsonObject changes;
    if (!ParseRecordRaw(type, before, a) || !ParseRecordRaw(type, after, b))
        return changes;
    for (const FieldChange &change : ChangedFields(type, a, b))
        changes.insert(change.name, QJsonArray{change.before, change.after});
    return changes;
}

// The swap moves lastWritten out and leaves it empty. A written record is therefore compared only
// with the first read after it, and a second read journals nothing.
void NoteRecordRead(DeviceLink &xmit, const QByteArray &record)
{
    QByteArray written;
    DeviceLink::RecordMemory &entry = RecordsOf(xmit);
    entry.lastRead = record;
    written.swap(entry.lastWritten);
    if (written.isEmpty())
        return;
    const QJsonObject changes = FieldChanges(xmit.m_deviceType, written, record);
    if (!changes.isEmpty())
        AppendJournal(xmit, QStringLiteral("configuration read-back"), kJournalDiffers,
                      {{QStringLiteral("fields"), changes}});
}

SequenceResult WriteRecord(DeviceLink &xmit, const QByteArray &record, quint16 file);
SequenceResult RunMakeDefault82(DeviceLink &xmit, const QString &logoPath,
                                MakeDefault82Steps &steps);
SequenceResult UploadContent(DeviceLink &xmit, const QByteArray &content, const QString &devicePath,
                             const QString &step);

// Runs one shell line through RunCommandLine; the probe turns its result into a StepOutcome. On
// failure the step is the quoted line itself.
SequenceResult CommandLine(DeviceLink &xmit, const QString &line)
{
    ExchangeProbe probe(xmit);
    const StepOutcome outcome = probe.Outcome(xmit.RunCommandLine(line));
    if (outcome != StepOutcome::Ok)
        return Fail(outcome, QStringLiteral("\"%1\"").arg(line));
    return {};
}

} // namespace

// Type 82 reads with one command. Other devices open the current configuration file for reading
// and then ask for up to 256 bytes. The file is not closed here: CloseConfigFile sends the close.
// Only an Ok record is stored as lastRead.
ConfigRead ReadConfigRecord(DeviceLink &xmit)
{
    ConfigRead read;
    const bool type82 = xmit.m_deviceType == kDeviceType82;
    if (type82) {
        read.outcome = Exchange(xmit, kCmdReadConfig, nullptr, 0, kConfigTimeoutMs);
    } else {
        // The open is not looked at: a refused open shows in the read.
        const quint8 open[3] = {kOpenRead, quint8(kCurrentConfigFile & 0xFF),
                                quint8(kCurrentConfigFile >> 8)};
        const StepOutcome opened = Exchange(xmit, kCmdFile, open, 3, kConfigTimeoutMs);
        // Only a dead link or a stop ends the read here; any other open outcome is left to show in
        // the read's own reply.
        if (opened == StepOutcome::LinkFailed || opened == StepOutcome::Stopped) {
            read.outcome = opened;
            return read;
        }
        const quint8 request[3] = {kRead, quint8(kConfigReadBytes & 0xFF),
                                   quint8(kConfigReadBytes >> 8)};
        read.outcome = Exchange(xmit, kCmdFile, request, 3, kFileTimeoutMs);
    }
    if (read.outcome != StepOutcome::Ok)
        return read;
    // A reply longer than the buffer is cut to kRecordBufferSize bytes.
    read.length = std::min(xmit.m_replyLength, kRecordBufferSize);
    std::copy_n(xmit.m_reply, read.length, read.buffer.begin());
    const int shortest = type82 ? kShortestFullRecord : kShortestCompactRecord;
    // Too short for the family's smallest record: the bytes are still returned, but not remembered
    // as a record.
    read.status = read.length < shortest ? ConfigReadStatus::NotARecord : ConfigReadStatus::Ok;
    if (read.status == ConfigReadStatus::Ok)
        NoteRecordRead(xmit,
                       QByteArray(reinterpret_cast<const char *>(read.buffer.data()), read.length));
    return read;
}

SequenceResult CloseConfigFile(DeviceLink &xmit)
{
    // Type 82 has no file open after a read, so this succeeds without any traffic.
    if (xmit.m_deviceType == kDeviceType82)
        return {};
    const quint8 close[1] = {kClose};
    const StepOutcome closed = Exchange(xmit, kCmdFile, close, 1, kFileTimeoutMs);
    if (closed != StepOutcome::Ok)
        return Fail(closed, QStringLiteral("the closing of file %1").arg(kCurrentConfigFile));
    return {};
}

// A write to the default file on a non-82 device counts as make-default. It does not update the
// record memory, because the record did not go to the file that was read. It is also always
// journalled, even when nothing changed.
SequenceResult WriteConfigRecord(DeviceLink &xmit, const QByteArray &record, quint16 file)
{
    const bool asDefault = xmit.m_deviceType != kDeviceType82 && file == kDefaultConfigFile;
    QByteArray before = RecordsOf(xmit).lastRead;
    // A read that gave no record (a 0x78 file without its mark) tells
    // nothing of what the write changes: it is journalled as a whole.
    DeviceConfig known;
    if (!before.isEmpty() && !ParseRecordRaw(xmit.m_deviceType, before, known))
        before.clear();
    const QJsonObject changes =
        before.isEmpty() ? QJsonObject() : FieldChanges(xmit.m_deviceType, before, record);
    // The frame counter before the sequence, handed to JournalSequence along with the result.
    const quint64 framesBefore = xmit.m_framesSent;
    const SequenceResult result = WriteRecord(xmit, record, file);
    // After a successful ordinary write, lastRead and lastWritten both become the new record, so
    // the next read-back is compared with it.
    if (result.Ok() && !asDefault) {
        DeviceLink::RecordMemory &entry = RecordsOf(xmit);
        entry.lastRead = record;
        entry.lastWritten = record;
    }
    // A write that changed nothing the program knows of is not worth a line;
    // making a record the default always is.
    if (!asDefault && !before.isEmpty() && changes.isEmpty() && result.Ok())
        return result;
    QJsonObject details;
    if (!before.isEmpty() && !asDefault)
        details.insert(QStringLiteral("fields"), changes);
    if (xmit.m_deviceType != kDeviceType82)
        details.insert(QStringLiteral("deviceFile"), int(file));
    JournalSequence(xmit, framesBefore,
                    asDefault ? QStringLiteral("make-default")
                              : QStringLiteral("configuration write"),
                    result, details);
    return result;
}

namespace {

// For non-82 devices the file number goes out low byte first: file 0x0102 opens as 0x00, 0x02,
// 0x01. The record follows the write sub-command byte in one frame. Apply is sent only after a
// successful close.
SequenceResult WriteRecord(DeviceLink &xmit, const QByteArray &record, quint16 file)
{
    if (xmit.m_deviceType == kDeviceType82) {
        const StepOutcome written =
            Exchange(xmit, kCmdWriteConfig, reinterpret_cast<const quint8 *>(record.constData()),
                     int(record.size()), kConfigTimeoutMs);
        if (written != StepOutcome::Ok)
            return Fail(written, QStringLiteral("the configuration write"));
        return {};
    }

    const QString name = QString::number(file);
    const quint8 open[3] = {kOpenWrite, quint8(file & 0xFF), quint8(file >> 8)};
    const StepOutcome opened = Exchange(xmit, kCmdFile, open, 3, kConfigTimeoutMs);
    if (opened != StepOutcome::Ok)
        return Fail(opened, QStringLiteral("the opening of file %1").arg(name));

    QByteArray write(1, char(kWrite));
    write.append(record);
    const StepOutcome written =
        Exchange(xmit, kCmdFile, reinterpret_cast<const quint8 *>(write.constData()),
                 int(write.size()), kFileTimeoutMs);
    const quint8 close[1] = {kClose};
    // After a dead link or a stop no close is tried; only a refusal means the device is still
    // answering.
    if (written != StepOutcome::Ok) {
        // The file is open and already cut to nothing: close it while the
        // link is up, and apply nothing.
        if (written == StepOutcome::Refused)
            Exchange(xmit, kCmdFile, close, 1, kFileTimeoutMs);
        return Fail(written, QStringLiteral("the write of file %1").arg(name));
    }
    const StepOutcome closed = Exchange(xmit, kCmdFile, close, 1, kFileTimeoutMs);
    if (closed != StepOutcome::Ok)
        return Fail(closed, QStringLiteral("the closing of file %1").arg(name));
    const StepOutcome applied = Exchange(xmit, kCmdApply, nullptr, 0, kConfigTimeoutMs);
    if (applied != StepOutcome::Ok)
        return Fail(applied, QStringLiteral("the apply of file %1").arg(name));
    return {};
}

} // namespace

SequenceResult MakeDefault82(DeviceLink &xmit, const QString &logoPath, MakeDefault82Steps *steps)
{
    // The steps reached are passed out even when the sequence fails, so a caller can tell how far
    // it got.
    const quint64 framesBefore = xmit.m_framesSent;
    MakeDefault82Steps reached;
    const SequenceResult result = RunMakeDefault82(xmit, logoPath, reached);
    if (steps)
        *steps = reached;
    QJsonObject details;
    // Only the logo's file name is journalled, not its folder.
    if (!logoPath.isEmpty())
        details.insert(QStringLiteral("logo"), QFileInfo(logoPath).fileName());
    JournalSequence(xmit, framesBefore, QStringLiteral("make-default and restart"), result,
                    details);
    return result;
}

namespace {

SequenceResult RunMakeDefault82(DeviceLink &xmit, const QString &logoPath,
                                MakeDefault82Steps &steps)
{
    // In order: copy current to default, mount the card, optionally upload the logo, unmount,
    // sync, restart. Each failure returns at once with the steps reached so far.
    SequenceResult r = CommandLine(xmit, QStringLiteral("cp /VX360HD/current11.cfg "
                                                        "/VX360HD/default11.cfg"));
    if (!r.Ok())
        return r;
    steps.copied = true;
    r = CommandLine(xmit, QStringLiteral("mount /dev/mmcblk0p1 /mnt"));
    if (!r.Ok())
        return r;
    if (!logoPath.isEmpty()) {
        r = UploadFile(xmit, logoPath, QStringLiteral("/mnt/logo.dg1"));
        if (!r.Ok()) {
            // The device said no and is still there: its card is not left
            // mounted. Its own answer does not change what is reported.
            if (r.outcome == StepOutcome::Refused)
                CommandLine(xmit, QStringLiteral("umount /mnt"));
            return r;
        }
        steps.logoSent = true;
    }
    for (const QString &line : {QStringLiteral("umount /mnt"), QStringLiteral("sync")}) {
        r = CommandLine(xmit, line);
        if (!r.Ok())
            return r;
    }
    const StepOutcome restarted = Exchange(xmit, kCmdRestart82, nullptr, 0, kRestartTimeoutMs);
    if (restarted != StepOutcome::Ok)
        return Fail(restarted, QStringLiteral("the restart"));
    // Set only after the restart command was answered Ok.
    xmit.m_rebootPending = 1;
    return {};
}

} // namespace

// Every refusal before the upload (empty path, not a file, unreadable, larger than kMaxLogoBytes,
// empty) returns Refused without any traffic and without a journal entry.
SequenceResult UploadFile(DeviceLink &xmit, const QString &localPath, const QString &devicePath)
{
    const QString step = QStringLiteral("the upload of %1").arg(devicePath);
    // The whole file is read before the device's file is created: creating
    // it empties it, and a PC file that cannot be read must not do that.
    QFile file(localPath);
    if (localPath.isEmpty() || !QFileInfo(localPath).isFile() || !file.open(QIODevice::ReadOnly))
        return Fail(StepOutcome::Refused, step);
    if (file.size() > kMaxLogoBytes)
        return Fail(StepOutcome::Refused, step);
    // Reading at most kMaxLogoBytes also limits a file that grows after the size check.
    const QByteArray content = file.read(kMaxLogoBytes);
    file.close();
    if (content.isEmpty())
        return Fail(StepOutcome::Refused, step);
    const quint64 framesBefore = xmit.m_framesSent;
    const SequenceResult result = UploadContent(xmit, content, devicePath, step);
    QJsonObject details = JournalFile(QFileInfo(localPath).fileName(), content);
    details.insert(QStringLiteral("devicePath"), devicePath);
    JournalSequence(xmit, framesBefore, QStringLiteral("file upload"), result, details);
    return result;
}

namespace {

// The device file is opened by path, then the content goes out in blocks of kUploadBlockSize, each
// after the write sub-command byte. Content 2.5 blocks long sends three writes, the last half a
// block long. A failed block returns without a close. The close gets the longer time-out.
SequenceResult UploadContent(DeviceLink &xmit, const QByteArray &content, const QString &devicePath,
                             const QString &step)
{
    ExchangeProbe openProbe(xmit);
    const StepOutcome opened = openProbe.Outcome(xmit.OpenDeviceFile(devicePath));
    if (opened != StepOutcome::Ok)
        return Fail(opened, step);

    for (qsizetype offset = 0; offset < content.size(); offset += kUploadBlockSize) {
        QByteArray request(1, char(kWrite));
        request.append(content.mid(offset, kUploadBlockSize));
        const StepOutcome sent =
            Exchange(xmit, kCmdPathFile, reinterpret_cast<const quint8 *>(request.constData()),
                     int(request.size()), kBlockTimeoutMs);
        if (sent != StepOutcome::Ok)
            return Fail(sent, step);
    }
    const quint8 close[1] = {kClose};
    const StepOutcome closed = Exchange(xmit, kCmdPathFile, close, 1, kClosePathTimeoutMs);
    if (closed != StepOutcome::Ok)
        return Fail(closed, step);
    return {};
}

} // namespace

// Each character must be at most 0xFF and map to itself in DeviceCharset, which is indexed by
// code. The charset therefore needs at least 256 entries. Empty text passes.
bool IsDeviceStorable(const QString &text)
{
    const QString &charset = DeviceCharset();
    for (const QChar c : text) {
        if (c.unicode() > 0xFF || charset.at(c.unicode()) != c)
            return false;
    }
    return true;
}

// Checks in order: a name, a storable name, a plain name that is a regular file inside the folder,
// and a size from 1 to kMaxLogoBytes. The first failing check is reported, and path is set only
// when all pass.
LogoCheck CheckLogoFile(const QString &logosFolder, const QString &name)
{
    LogoCheck check;
    if (name.isEmpty()) {
        check.problem = LogoProblem::NoName;
        return check;
    }
    if (!IsDeviceStorable(name)) {
        check.problem = LogoProblem::NotStorable;
        return check;
    }
    const QString path = logosFolder + QLatin1Char('/') + name;
    // Only a plain name: "sub/x.dg1" or "../x" are not names of the folder.
    if (name.contains(u'/') || name.contains(u'\\') || name == QStringLiteral(".") ||
        name == QStringLiteral("..") || !IsRegularFileInside(path, logosFolder)) {
        check.problem = LogoProblem::NotInFolder;
        return check;
    }
    const qint64 size = QFileInfo(path).size();
    // A regular file of size 0 gives Empty; one byte over kMaxLogoBytes gives TooLarge.
    if (size <= 0 || size > kMaxLogoBytes) {
        check.problem = size <= 0 ? LogoProblem::Empty : LogoProblem::TooLarge;
        return check;
    }
    check.problem = LogoProblem::None;
    check.path = path;
    return check;
}

// The text shown to the user for a logo problem. None gives an empty string, and so does a value
// outside the switch.
QString DescribeLogoProblem(LogoProblem problem, const QString &name)
{
    switch (problem) {
    case LogoProblem::None:
        return {};
    case LogoProblem::NoName:
        return QStringLiteral("No logo chosen: the device keeps its logo");
    case LogoProblem::NotStorable:
        return QStringLiteral("Logo %1 not sent: the device cannot store its name").arg(name);
    case LogoProblem::NotInFolder:
        return QStringLiteral("Logo %1 not sent: no such file in logos").arg(name);
    case LogoProblem::Empty:
        return QStringLiteral("Logo %1 not sent: the file is empty").arg(name);
    case LogoProblem::TooLarge:
        return QStringLiteral("Logo %1 not sent: the file is too large").arg(name);
    }
    return {};
}
