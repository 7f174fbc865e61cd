/*
 * Runs the numbered-file command sequences that read and write the I/Q calibration table in file
 * 600 of a device, once IqDeviceAccessAllowed lets the device be asked. The read opens the file
 * and reads a five-byte header. The first four bytes must match kIqMagic and the fifth gives the
 * row count. It then reads that many rows, decodes at most kIqMaxRows of them, and closes the file
 * unless the link was lost. The write encodes the whole table into one image, then opens, writes,
 * closes and applies, stopping at the first failure. WriteIqTableToDevice journals the frames sent
 * and the image however the steps end.
 */
#include "session/IqSequences.h"

#include "journal/DeviceJournal.h"
#include "link/DeviceLink.h"

#include <algorithm>
#include <cstring>

namespace {

// Sub-commands of the numbered-file command.
constexpr quint8 kFileOpenWrite = 0x00;
constexpr quint8 kFileOpenRead = 0x01;
constexpr quint8 kFileClose = 0x02;
constexpr quint8 kFileRead = 0x03;

// Wait limits per exchange, in milliseconds: the open and the apply get 500, while data reads,
// data writes and the close get 5000.
constexpr int kOpenTimeoutMs = 500;
constexpr int kTransferTimeoutMs = 5000;
constexpr int kApplyTimeoutMs = 500;

} // namespace

// All three conditions must hold, so a device of any other family, or one with a hardware version
// below 3, is never asked, whatever the mode.
bool IqDeviceAccessAllowed(const DeviceIdentity &device, bool manufacturerMode)
{
    return manufacturerMode && device.hardware >= 3 && device.type == kDeviceType78;
}

IqTransfer ReadIqTableFromDevice(DeviceLink &xmit, bool manufacturerMode, IqCalibrationTable &table,
                                 SequenceResult *detail)
{
    // NotAllowed returns before anything is sent and before table is touched, so the caller's
    // table keeps its rows in that case only.
    if (!IqDeviceAccessAllowed(xmit.Identity(), manufacturerMode))
        return IqTransfer::NotAllowed;
    // Emptied up front so every Failed path leaves no stale rows; rowCount is set again only after
    // the body was read whole.
    table.rowCount = 0;
    SequenceResult result;
    // Only one branch below calls this for the read, and the close calls it only when the result
    // is still Ok, so the first failure is the one reported.
    auto fail = [&](StepOutcome outcome, const QString &step) {
        result = SequenceResult::Failed(outcome, step);
    };

    // The open request is the sub-command followed by the file number, low byte first.
    const quint8 open[3] = {kFileOpenRead, quint8(kIqDeviceFile & 0xFF),
                            quint8(kIqDeviceFile >> 8)};
    const StepOutcome opened = Exchange(xmit, kCmdFile, open, 3, kOpenTimeoutMs);
    // A failed open returns at once with its own detail: no file is open, so the shared close
    // below must not run.
    if (opened != StepOutcome::Ok) {
        if (detail)
            *detail = SequenceResult::Failed(opened, QStringLiteral("the opening of file 600"));
        return IqTransfer::Failed; // nothing to close
    }

    // Asks for the five header bytes: four compared with kIqMagic and one row count.
    const quint8 readHead[3] = {kFileRead, 5, 0};
    const StepOutcome head = Exchange(xmit, kCmdFile, readHead, 3, kTransferTimeoutMs);
    if (head != StepOutcome::Ok) {
        fail(head, QStringLiteral("the read of file 600"));
    } else if (xmit.m_replyLength < 5 || std::memcmp(xmit.m_reply, kIqMagic.data(), 4) != 0) {
        fail(StepOutcome::Refused, QStringLiteral("file 600, which holds no table"));
    } else {
        // announced is a single byte, 0 to 255, and rows is sized for 255 rows, so any announced
        // count fits the buffer.
        const int announced = xmit.m_reply[4];
        // The device is asked for all it announced, even rows beyond the
        // table's slots, so its file is read as it expects.
        quint8 rows[kIqRowBytes * 255] = {};
        const auto wanted = quint16(kIqRowBytes * announced);
        // The probe is set up before the data read and turns its result into a StepOutcome like
        // Exchange's, so the same checks apply.
        ExchangeProbe probe(xmit);
        const StepOutcome body = probe.Outcome(xmit.ReadFileData(wanted, rows, int(sizeof rows)));
        if (body != StepOutcome::Ok) {
            fail(body, QStringLiteral("the read of file 600"));
        } else if (xmit.m_replyLength < int(wanted)) {
            fail(StepOutcome::Refused, QStringLiteral("file 600, which is cut short"));
        } else {
            // Example: with 120 rows announced, all 120 are read, the first 100 are decoded and
            // rowCount becomes 100.
            const int kept = std::min(announced, kIqMaxRows);
            for (int i = 0; i < kept; ++i)
                table.rows[size_t(i)] = DecodeIqRow(rows + kIqRowBytes * i);
            table.rowCount = kept;
        }
    }

    // The file is closed whatever the read gave, unless the link is gone.
    if (result.outcome != StepOutcome::LinkFailed) {
        const quint8 close[1] = {kFileClose};
        const StepOutcome closed = Exchange(xmit, kCmdFile, close, 1, kTransferTimeoutMs);
        // A failing close changes the result only when the link was lost after a good read; a
        // refused close after a good read still ends as Done.
        if (closed == StepOutcome::LinkFailed && result.Ok())
            fail(closed, QStringLiteral("the closing of file 600"));
    }
    if (detail)
        *detail = result;
    // On any failure rowCount is forced back to 0, so an unknown table never looks like one that
    // was read.
    if (!result.Ok()) {
        table.rowCount = 0;
        return IqTransfer::Failed;
    }
    return IqTransfer::Done;
}

namespace {

IqTransfer WriteIqSteps(DeviceLink &xmit, const QByteArray &image, SequenceResult *detail);

} // namespace

IqTransfer WriteIqTableToDevice(DeviceLink &xmit, bool manufacturerMode,
                                const IqCalibrationTable &table, SequenceResult *detail)
{
    if (!IqDeviceAccessAllowed(xmit.Identity(), manufacturerMode))
        return IqTransfer::NotAllowed;
    const QByteArray image = EncodeIqImage(table);
    SequenceResult failure;
    // The link's frame count before the sequence marks where its frames start, so the journal
    // entry covers only this write.
    const quint64 framesBefore = xmit.m_framesSent;
    const IqTransfer written = WriteIqSteps(xmit, image, &failure);
    // The journal gets the image as encoded and the table's row count, on success and failure
    // alike.
    QJsonObject details = JournalFile(QStringLiteral("file %1").arg(kIqDeviceFile), image);
    details.insert(QStringLiteral("rows"), int(table.rowCount));
    JournalSequence(xmit, framesBefore, QStringLiteral("I/Q table"), failure, details);
    if (detail)
        *detail = failure;
    return written;
}

namespace {

IqTransfer WriteIqSteps(DeviceLink &xmit, const QByteArray &image, SequenceResult *detail)
{
    // Each failure returns Failed and, when detail is given, names the step that failed.
    auto fail = [&](StepOutcome outcome, const QString &step) {
        if (detail)
            *detail = SequenceResult::Failed(outcome, step);
        return IqTransfer::Failed;
    };

    // Opening empties the file: from there on, the first failure stops the
    // sequence and nothing is applied.
    const quint8 open[3] = {kFileOpenWrite, quint8(kIqDeviceFile & 0xFF),
                            quint8(kIqDeviceFile >> 8)};
    const StepOutcome opened = Exchange(xmit, kCmdFile, open, 3, kOpenTimeoutMs);
    if (opened != StepOutcome::Ok)
        return fail(opened, QStringLiteral("the opening of file 600"));
    ExchangeProbe probe(xmit);
    const StepOutcome written = probe.Outcome(xmit.WriteFileData(
        reinterpret_cast<const quint8 *>(image.constData()), quint16(image.size())));
    const quint8 close[1] = {kFileClose};
    // Only a refusal is followed by a close, since the link is still up; its own result is ignored
    // and the write failure is what is reported. After a lost link nothing more is sent.
    if (written != StepOutcome::Ok) {
        if (written == StepOutcome::Refused)
            Exchange(xmit, kCmdFile, close, 1, kTransferTimeoutMs);
        return fail(written, QStringLiteral("the write of file 600"));
    }
    // The close must succeed before the apply is sent; a failing close leaves the written table
    // unapplied.
    const StepOutcome closed = Exchange(xmit, kCmdFile, close, 1, kTransferTimeoutMs);
    if (closed != StepOutcome::Ok)
        return fail(closed, QStringLiteral("the closing of file 600"));
    // The apply command carries no payload.
    const StepOutcome applied = Exchange(xmit, kCmdApply, nullptr, 0, kApplyTimeoutMs);
    if (applied != StepOutcome::Ok)
        return fail(applied, QStringLiteral("the apply of file 600"));
    // Success resets detail, so a caller's earlier failure does not survive into this result.
    if (detail)
        *detail = {};
    return IqTransfer::Done;
}

} // namespace
