#include "firmware/FirmwareCatalogue.h"

#include "common/DecimalText.h"
#include "common/FolderFiles.h"
#include "common/Md5.h"
#include "common/StatusSink.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "link/DeviceLink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstring>
#include <limits>

namespace {

constexpr int kRowConfigurationError = 2;
constexpr int kConfigErrorBeepHz = 880;
constexpr int kConfigErrorBeepMs = 500;
constexpr int kConfigErrorHoldMs = 3000;
constexpr int kFields = 10;

// Longest list or digest line taken; the rest of a longer line is dropped,
// so a damaged file cannot make one line take all the memory there is.
constexpr qint64 kMaxLineBytes = 4096;

// One text line of an 8-bit file without its line end; false at the end.
bool ReadTextLine(QFile &file, QString *line)
{
    if (file.atEnd())
        return false;
    QByteArray bytes = file.readLine(kMaxLineBytes + 1); // gives at most kMaxLineBytes
    if (!bytes.endsWith('\n')) {
        for (QByteArray rest = bytes; !rest.endsWith('\n') && !file.atEnd();)
            rest = file.readLine(kMaxLineBytes);
    }
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    *line = QString::fromLatin1(bytes);
    return true;
}

// A component file name must stay inside the hardware folder.
bool NameStaysInFolder(const QString &name)
{
    return !name.contains(u'/') && !name.contains(u'\\') && name != QLatin1String("..") &&
           name != QLatin1String(".");
}

// Missing (a folder reads as nothing too), or a regular file of the folder.
bool MissingOrReadable(const QString &path, const QString &folder)
{
    const QFileInfo info(path);
    return (!info.exists() && !info.isSymLink()) || info.isDir() ||
           IsRegularFileInside(path, folder);
}

} // namespace

qint32 ReadDecimal(const QString &text)
{
    qint32 value = 0;
    ScanDecimal(text, &value);
    return value;
}

QString FirmwareFolderForHardware(const QString &firmwareFolder, quint8 hardware)
{
    return firmwareFolder + QStringLiteral("H%1/").arg(int(hardware));
}

QString Md5ErrorText(const QString &fileName, const QString &actual, const QString &expected,
                     const QString &expectedFrom)
{
    const QString found = actual.isEmpty() ? QStringLiteral("the file cannot be read")
                                           : QStringLiteral("the file's MD5 is %1").arg(actual);
    // What a list or a name says is shown in part only: a line may be long.
    constexpr int kShownDigest = 32;
    const QString said = expected.isEmpty()                ? QStringLiteral("nothing")
                         : expected.size() <= kShownDigest ? expected
                                                           : expected.left(kShownDigest) + "...";
    return QStringLiteral("MD5 Error: %1: %2, %3 says %4").arg(fileName, found, expectedFrom, said);
}

QString FindFirmwarePackage(const QString &firmwareFolder, const QString &deviceName, int *release,
                            QByteArray *image, QStringList *warnings)
{
    *release = 0;
    image->clear();
    if (firmwareFolder.isEmpty())
        return QString(); // no working folder, no catalogue

    QString path;
    int best = 0;
    const QDir folder(firmwareFolder);
    const QStringList names =
        folder.entryList({QStringLiteral("*.bin")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        const qsizetype underscore = name.indexOf(u'_');
        if (underscore < 0 || name.left(underscore) != deviceName)
            continue;
        // A link out of the firmware folder (or to anything but a regular
        // file) is no package of ours.
        if (!IsRegularFileInside(folder.filePath(name), firmwareFolder))
            continue;
        const int r = ReadDecimal(name.mid(underscore + 1, 2));
        if (r > best) {
            best = r;
            path = folder.filePath(name);
        }
    }
    if (best == 0)
        return path;

    const QString fileName = QFileInfo(path).fileName();
    // Offsets are 24 bits: a larger image would land on top of its own start.
    const qint64 size = QFileInfo(path).size();
    if (size > kMaxImageSize) {
        if (warnings)
            warnings->append(QStringLiteral("Firmware package %1 is %2 bytes; at most %3 bytes "
                                            "can be sent to the device. It was not used.")
                                 .arg(fileName)
                                 .arg(size)
                                 .arg(kMaxImageSize));
        return path;
    }

    // Release 99 is exempt from the check of the digest in its name; a
    // reload request changes nothing to that.
    const QString expected = path.left(path.size() - 4).right(32).toUpper();
    const QString actual = FileFingerprint(path).toUpper();
    if (actual != expected && best != 99) {
        if (warnings)
            warnings->append(Md5ErrorText(fileName, actual, expected, QStringLiteral("its name")));
        return path;
    }

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return path;
    *image = file.readAll();
    Status().SetProgress(int(image->size()), 0);
    if (image->size() != size || file.error() != QFileDevice::NoError)
        return path; // read short: release stays 0
    *release = best;
    return path;
}

ComponentEntry ParseComponentLine(const QString &line)
{
    QString rest = line + u' ';
    QString fields[kFields];
    for (QString &field : fields) {
        qsizetype start = 0;
        while (start < rest.size() && rest.at(start) == u' ')
            ++start;
        qsizetype end = rest.indexOf(u' ', start);
        if (end < 0)
            end = rest.size();
        field = rest.mid(start, end - start);
        rest = rest.mid(end);
    }
    ComponentEntry e;
    e.fileNumber = ReadDecimal(fields[0]);
    e.identityOffset = ReadDecimal(fields[1]);
    e.identityLength = quint8(ReadDecimal(fields[2]));
    e.identityValue = ReadDecimal(fields[3]);
    e.versionOffset = ReadDecimal(fields[4]);
    e.release = quint8(ReadDecimal(fields[5]));
    e.lengthPrefix = fields[6].contains(u'L') ? 1 : 0;
    e.name = fields[7];
    e.file = fields[8];
    e.digest = fields[9].toUpper();
    e.needsWrite = 0;
    return e;
}

bool LoadComponentList(DeviceLink &link, const QString &listPath, const QString &digestPath,
                       ComponentList &list, QStringList *warnings)
{
    list.count = 0;
    bool error = true;
    const QString folder = QFileInfo(listPath).path() + u'/';
    const QString listName = QFileInfo(listPath).fileName();
    const auto warn = [warnings](const QString &text) {
        if (warnings)
            warnings->append(text);
    };

    // The list, its digest and the components are read only as regular files
    // of the hardware folder; anything else counts as missing.
    const auto readable = [&folder](const QString &path) {
        return IsRegularFileInside(path, folder);
    };
    QFile digestFile(digestPath);
    if (readable(digestPath) && readable(listPath) && digestFile.open(QIODevice::ReadOnly)) {
        QString expected;
        ReadTextLine(digestFile, &expected);
        digestFile.close();
        expected = expected.toUpper();
        const QString actual = FileFingerprint(listPath);
        if (!actual.isEmpty() && expected == actual) {
            QFile listFile(listPath);
            if (listFile.open(QIODevice::ReadOnly)) {
                error = false;
                QString line;
                while (list.count < kMaxComponents && ReadTextLine(listFile, &line) &&
                       !line.isEmpty())
                    list.entries[list.count++] = ParseComponentLine(line);
            }
        } else {
            warn(Md5ErrorText(listName, actual, expected, QFileInfo(digestPath).fileName()));
        }
    }

    // The exchange just made got no good reply, or a stop cut it short:
    // nothing more goes out.
    const auto cut = [&link] {
        return link.m_linkError || link.m_lastFailure == DeviceLink::TransactFailure::Stopped;
    };

    for (int i = 0; i < list.count; ++i) {
        ComponentEntry &e = list.entries[i];
        // The header buffer bounds what is read: a line asking for more is
        // refused rather than read past, as is a file outside the folder or
        // one that is there but is no regular file of the folder (a reload
        // would write it: a pipe blocks the writer, a link brings in a file
        // from anywhere). A missing file is only a wrong digest.
        const qint64 identityEnd = qint64(e.identityOffset) + e.identityLength;
        const qint64 need = qMax<qint64>(identityEnd, e.versionOffset) + 1;
        if (!NameStaysInFolder(e.file) || !MissingOrReadable(folder + e.file, folder) ||
            e.identityOffset < 0 || e.versionOffset < 0 || need > kHeaderBufferSize) {
            e.refused = 1;
            error = true;
            continue;
        }
        // A named file that cannot be read matches no digest, not even an
        // empty one. A line without a file (a line of blanks) has nothing to
        // compare and nothing to write.
        const QString actual = FileFingerprint(folder + e.file);
        if (actual != e.digest || (actual.isEmpty() && !e.file.isEmpty())) {
            error = true;
            warn(Md5ErrorText(e.file, actual, e.digest, listName));
            continue;
        }

        quint8 header[kHeaderBufferSize] = {};
        const quint16 number = quint16(e.fileNumber);
        const quint8 open[3] = {0x01, quint8(number & 0xFF), quint8(number >> 8)};
        // A refusal (no such file) is an answer: the copy is then marked
        // below. No answer at all says nothing about the copy, and nothing
        // more goes out on a link that failed.
        e.checked = 1;
        link.Transact(kCmdFile, open, 3, 500);
        if (cut())
            return false;
        const bool read = link.ReadFileData(quint16(need), header, kHeaderBufferSize);
        if (cut())
            return false;
        const int got = read ? qMin(link.m_replyLength, kHeaderBufferSize) : 0;
        const quint8 close[1] = {0x02};
        link.Transact(kCmdFile, close, 1, 5000);
        if (cut())
            return false;

        // A device file that could not be read, or is too short to hold the
        // bytes the checks below compare, is not a current copy: write it. A
        // line without identity and with release 0 compares nothing, so a
        // missing device file leaves it alone (and a line of blanks never
        // restarts the device).
        const qint64 used =
            qMax<qint64>(e.identityLength ? identityEnd : 0, e.release ? e.versionOffset + 1 : 0);
        if (got < used) {
            e.needsWrite = 1;
            continue;
        }
        if (e.identityLength != 0) {
            quint32 v = 0;
            for (int k = 0; k < e.identityLength; ++k)
                v = v * 256 + header[e.identityOffset + k];
            if (qint32(v) != e.identityValue)
                e.needsWrite = 1;
        }
        if (e.release > header[e.versionOffset])
            e.needsWrite = 1;
    }

    if (error) {
        PlayBeep(kConfigErrorBeepHz, kConfigErrorBeepMs);
        Status().ShowStatus(GetText(kRowConfigurationError), kConfigErrorHoldMs, true);
    }
    return !error;
}
