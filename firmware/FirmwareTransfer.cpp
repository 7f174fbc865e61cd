/*
 * Carries firmware over a DeviceLink in two ways: a whole image sent as a start, fixed-size blocks
 * at offsets and an end, and component files written into or read back from numbered device files.
 * Every step goes through Exchange or an ExchangeProbe, and its StepOutcome becomes a
 * SequenceResult naming the step that failed, so callers learn where a sequence stopped. A
 * component write opens the device file for writing, may send a length prefix, then sends the
 * pieces and closes the file. A verify opens the file for reading and reads in the same order and
 * piece size. Progress and status text go to Status() as bytes move.
 */
#include "firmware/FirmwareTransfer.h"

#include "common/StatusSink.h"
#include "common/TextTable.h"
#include "firmware/FirmwareCatalogue.h"
#include "link/DeviceLink.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

// Text rows fetched with GetText for the status line; each is shown for kUpgradeTextMs.
constexpr int kRowUpgradeTo = 3;
constexpr int kRowWritingWait = 8;
constexpr int kUpgradeTextMs = 10000;

// First request byte of the kCmdFile exchange that starts or ends an image; ending is given a much
// longer wait than starting.
constexpr quint8 kImageBegin = 0x00;
constexpr quint8 kImageEnd = 0x02;
constexpr int kImageBeginTimeoutMs = 1000;
constexpr int kImageEndTimeoutMs = 50000;

// First request byte of the kCmdFile exchanges that open a device file for writing or reading, or
// close it.
constexpr quint8 kOpenWrite = 0x00;
constexpr quint8 kOpenRead = 0x01;
constexpr quint8 kClose = 0x02;
constexpr int kOpenTimeoutMs = 500;
constexpr int kCloseTimeoutMs = 5000;

SequenceResult Fail(StepOutcome outcome, const QString &step)
{
    return SequenceResult::Failed(outcome, step);
}

StepOutcome OpenDeviceFileNumber(DeviceLink &link, quint8 how, quint16 number)
{
    // The file number follows as two little-endian bytes: number 0x1234 with kOpenRead gives
    // {0x01, 0x34, 0x12}.
    const quint8 request[3] = {how, quint8(number & 0xFF), quint8(number >> 8)};
    return Exchange(link, kCmdFile, request, 3, kOpenTimeoutMs);
}

StepOutcome CloseDeviceFile(DeviceLink &link)
{
    const quint8 request[1] = {kClose};
    return Exchange(link, kCmdFile, request, 1, kCloseTimeoutMs);
}

// Reads exactly n bytes from file (fewer only at a read error or its end).
qint64 ReadPiece(QFile &file, quint8 *into, qint64 n)
{
    return file.read(reinterpret_cast<char *>(into), n);
}

// Names the step by file name alone: "/data/pkg/x.bin" gives "the component file x.bin".
QString ComponentFileStep(const QString &path)
{
    return QStringLiteral("the component file %1").arg(QFileInfo(path).fileName());
}

SequenceResult UploadSteps(DeviceLink &link, const quint8 *image, qint64 size, int release)
{
    // An image the offsets cannot address is never started; the catalogue
    // refuses such packages already.
    if (size < 0 || size > kMaxImageSize || (size > 0 && image == nullptr))
        return Fail(StepOutcome::Refused, QStringLiteral("the image start"));
    const quint8 begin[1] = {kImageBegin};
    const StepOutcome started = Exchange(link, kCmdFile, begin, 1, kImageBeginTimeoutMs);
    if (started != StepOutcome::Ok)
        return Fail(started, QStringLiteral("the image start"));

    // The release is shown as tens and units: 23 gives " 2.3".
    Status().ShowStatus(GetText(kRowUpgradeTo) +
                            QStringLiteral(" %1.%2").arg(release / 10).arg(release % 10),
                        kUpgradeTextMs, false);

    for (qint64 offset = 0; offset != size;) {
        // Blocks are kImageBlockSize except the last: a 5000-byte image goes out as 2048, 2048 and
        // 904 bytes at offsets 0, 2048 and 4096, so offset lands exactly on size and the loop
        // ends; an empty image sends no block.
        const int n = int(qMin<qint64>(size - offset, kImageBlockSize));
        ExchangeProbe probe(link);
        const StepOutcome sent =
            probe.Outcome(link.SendImageBlock(quint32(offset), image + offset, quint16(n)));
        // A block the device did not take leaves a hole in the image: it is
        // not finished, and the device is not restarted onto it.
        if (sent != StepOutcome::Ok)
            return Fail(sent, QStringLiteral("the block at offset %1").arg(offset));
        offset += n;
        Status().SetProgress(int(size), int(offset));
    }

    // Fills the bar even when no block was sent, before the long wait for the end.
    Status().SetProgress(100, 100);
    Status().ShowStatus(GetText(kRowWritingWait), kUpgradeTextMs, false);
    const quint8 end[1] = {kImageEnd};
    const StepOutcome ended = Exchange(link, kCmdFile, end, 1, kImageEndTimeoutMs);
    if (ended != StepOutcome::Ok)
        return Fail(ended, QStringLiteral("the image end"));
    return {};
}

} // namespace

SequenceResult UploadImage(DeviceLink &link, const quint8 *image, qint64 size, int release,
                           const FirmwareWriteWatch &watch)
{
    // The watch sees true and then false around every upload, whether UploadSteps refused, failed
    // or succeeded.
    if (watch)
        watch(true);
    const SequenceResult result = UploadSteps(link, image, size, release);
    if (watch)
        watch(false);
    return result;
}

SequenceResult WriteComponent(DeviceLink &link, const QString &path, quint16 fileNumber,
                              bool lengthPrefix)
{
    // The local file is opened before anything is sent, so an unreadable file never opens a device
    // file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(StepOutcome::Refused, ComponentFileStep(path));
    const qint64 size = file.size();
    const QString number = QString::number(fileNumber);

    const StepOutcome opened = OpenDeviceFileNumber(link, kOpenWrite, fileNumber);
    if (opened != StepOutcome::Ok)
        return Fail(opened, QStringLiteral("the opening of file %1").arg(number));

    // After a refusal the file, opened and cut, is closed while the link is
    // up; after a lost link or a stop nothing more goes out.
    const auto failAfterOpen = [&link](StepOutcome outcome, const QString &step) {
        if (outcome == StepOutcome::Refused)
            CloseDeviceFile(link);
        return Fail(outcome, step);
    };

    if (lengthPrefix) {
        // The length goes first, least significant byte first: a 300-byte file sends {0x2C, 0x01,
        // 0x00, 0x00}.
        const quint32 stored = quint32(size);
        const quint8 length[4] = {quint8(stored), quint8(stored >> 8), quint8(stored >> 16),
                                  quint8(stored >> 24)};
        ExchangeProbe probe(link);
        const StepOutcome written = probe.Outcome(link.WriteFileData(length, 4));
        if (written != StepOutcome::Ok)
            return failAfterOpen(written, QStringLiteral("the length of file %1").arg(number));
    }

    quint8 piece[kComponentPieceSize];
    // Pieces are at most kComponentPieceSize: 450 bytes go as 200, 200 and 50; an empty file sends
    // no piece and is only closed.
    for (qint64 offset = 0; offset < size;) {
        const qint64 n = ReadPiece(file, piece, qMin<qint64>(size - offset, kComponentPieceSize));
        if (n <= 0) // the file went away or shrank under us
            return failAfterOpen(StepOutcome::Refused, ComponentFileStep(path));
        ExchangeProbe probe(link);
        const StepOutcome written = probe.Outcome(link.WriteFileData(piece, quint16(n)));
        if (written != StepOutcome::Ok)
            return failAfterOpen(
                written,
                QStringLiteral("the write of file %1 at offset %2").arg(number).arg(offset));
        offset += n;
        Status().SetProgress(int(size), int(offset));
    }

    // A failed close is reported as it came; no second close is tried.
    const StepOutcome closed = CloseDeviceFile(link);
    if (closed != StepOutcome::Ok)
        return Fail(closed, QStringLiteral("the closing of file %1").arg(number));
    return {};
}

SequenceResult VerifyComponent(DeviceLink &link, const QString &path, quint16 fileNumber,
                               bool lengthPrefix)
{
    const QString number = QString::number(fileNumber);
    const QString readBack = QStringLiteral("the read-back of file %1").arg(number);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(StepOutcome::Refused, ComponentFileStep(path));
    // The local file was opened first, so an unreadable one sends nothing.
    const StepOutcome opened = OpenDeviceFileNumber(link, kOpenRead, fileNumber);
    if (opened != StepOutcome::Ok)
        return Fail(opened, readBack);

    const qint64 size = file.size();
    quint8 devicePiece[kComponentPieceSize];
    quint8 filePiece[kComponentPieceSize];

    if (lengthPrefix) {
        // Zeroing the buffer keeps a short reply from leaving stale bytes in the decoded length.
        std::memset(devicePiece, 0, sizeof devicePiece);
        ExchangeProbe probe(link);
        const StepOutcome read =
            probe.Outcome(link.ReadFileData(4, devicePiece, kComponentPieceSize));
        // A lost link or a stop returns at once, without the close.
        if (read == StepOutcome::LinkFailed || read == StepOutcome::Stopped)
            return Fail(read, readBack);
        const quint32 stored = quint32(devicePiece[0]) | (quint32(devicePiece[1]) << 8) |
                               (quint32(devicePiece[2]) << 16) | (quint32(devicePiece[3]) << 24);
        // Any other failure, a reply under four bytes, or a stored length other than the local
        // file's size is Refused.
        if (read != StepOutcome::Ok || link.m_replyLength < 4 || qint64(stored) != size)
            return Fail(StepOutcome::Refused, readBack); // left open: the next open ends it
    }

    bool same = true;
    // The loop ends at the first mismatch because same turns false; progress then stays at the
    // last matching piece.
    for (qint64 offset = 0; offset < size && same; offset += kComponentPieceSize) {
        const int n = int(qMin<qint64>(size - offset, kComponentPieceSize));
        // What the device did not send cannot be taken for a match.
        ExchangeProbe probe(link);
        const StepOutcome read =
            probe.Outcome(link.ReadFileData(quint16(n), devicePiece, kComponentPieceSize));
        if (read == StepOutcome::LinkFailed || read == StepOutcome::Stopped)
            return Fail(read, readBack);
        // A piece counts only when the exchange was Ok and the reply held at least n bytes; a
        // short local read also fails the match.
        const bool full = read == StepOutcome::Ok && link.m_replyLength >= n;
        const qint64 fromFile = ReadPiece(file, filePiece, n);
        if (!full || fromFile != n || std::memcmp(devicePiece, filePiece, size_t(n)) != 0)
            same = false;
        else
            Status().SetProgress(int(size), int(offset + n));
    }

    // Clears the status text before the close.
    Status().ShowStatus(QString(), 1, false);
    // The close goes out even after a mismatch, so a differing copy still leaves the device file
    // closed; a refused close is reported as a Refused read-back.
    const StepOutcome closed = CloseDeviceFile(link);
    if (closed == StepOutcome::LinkFailed || closed == StepOutcome::Stopped)
        return Fail(closed, QStringLiteral("the closing of file %1").arg(number));
    if (!same || closed != StepOutcome::Ok)
        return Fail(StepOutcome::Refused, readBack);
    return {};
}
