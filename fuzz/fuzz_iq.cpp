// The I/Q calibration table from an .iqc file (first byte even) or from the
// device's file 600 (first byte 1 modulo 4: the next byte sets how much of
// the rest is the 5-byte head's reply, the remainder the rows' reply).
// Whatever is taken holds at most 100 rows, is written back in its own
// format, and reads back as the same table.
//
// First byte 3 modulo 4: a table written to a device that answers each of
// the four exchanges (open, data, close, apply) as the next byte says: taken,
// refused or silent. The outcome and the frames sent are judged on what the
// device answered: done only when all four were taken, nothing sent after
// the first failure but the close that follows a refused data write, and the
// data frame carries the table's image.
#include "FuzzSupport.h"
#include "config/ConfigFiles.h"
#include "iq/IqCalibration.h"
#include "session/IqSequences.h"

#include <QFile>
#include <algorithm>

namespace {

IqCalibrationTable Sentinel()
{
    IqCalibrationTable t;
    t.rowCount = 3;
    for (int i = 0; i < kIqMaxRows; ++i)
        t.rows[size_t(i)] = {470 + i, -i, 2 * i};
    return t;
}

bool Same(const IqCalibrationTable &a, const IqCalibrationTable &b)
{
    if (a.rowCount != b.rowCount)
        return false;
    return std::equal(a.rows.begin(), a.rows.begin() + a.rowCount, b.rows.begin());
}

void CheckFile(const QByteArray &bytes)
{
    const IqCalibrationTable before = Sentinel();
    IqCalibrationTable table = before;
    const bool ok = DecodeIqFile(bytes, table);

    const QString path = fuzz::ScratchFolder() + QStringLiteral("table.iqc");
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(bytes) == bytes.size(),
                   "scratch file");
    }
    IqCalibrationTable fromFile = before;
    const IqFileRead read = ReadIqFile(path, fromFile);
    FUZZ_CHECK((read == IqFileRead::Ok) == ok, "file reader and decoder disagree");
    FUZZ_CHECK(Same(fromFile, table) && fromFile.rows == table.rows,
               "file reader and decoder read different tables");
    if (!ok) {
        FUZZ_CHECK(Same(table, before) && table.rows == before.rows,
                   "a refused file changed the table");
        return;
    }
    FUZZ_CHECK(table.rowCount >= 0 && table.rowCount <= kIqMaxRows, "row count out of bounds");
    const QByteArray written = EncodeIqFile(table);
    FUZZ_CHECK(written == bytes.left(1 + kIqRowBytes * table.rowCount),
               "a table does not write back as the bytes it came from");
    IqCalibrationTable again = Sentinel();
    FUZZ_CHECK(DecodeIqFile(written, again) && Same(again, table),
               "written file reads back different");
}

// Reads file 600 from a device that answers the open, the head, the rows
// and the close with the given replies.
IqCalibrationTable ReadFromDevice(const QList<QByteArray> &replies)
{
    fuzz::Link rig;
    rig.xmit.m_deviceType = kDeviceType78;
    rig.xmit.m_hardware = 3;
    rig.line->replies = replies;
    IqCalibrationTable table = Sentinel();
    FUZZ_CHECK(ReadIqTableFromDevice(rig.xmit, true, table) != IqTransfer::NotAllowed,
               "device access refused");
    return table;
}

void CheckDevice(const QByteArray &head, const QByteArray &rows)
{
    const IqCalibrationTable table = ReadFromDevice(
        {fuzz::OkReply({}), fuzz::OkReply(head), fuzz::OkReply(rows), fuzz::OkReply({})});
    FUZZ_CHECK(table.rowCount >= 0 && table.rowCount <= kIqMaxRows, "row count out of bounds");
    if (table.rowCount > 0) {
        FUZZ_CHECK(head.size() >= 5 && head.startsWith("PFZJ"), "rows taken without the magic");
        FUZZ_CHECK(table.rowCount <= quint8(head.at(4)), "more rows than announced");
        FUZZ_CHECK(EncodeIqFile(table).mid(1) == rows.left(kIqRowBytes * table.rowCount),
                   "rows decoded from other bytes");
    }

    // Written back as the device image, and read from a device holding it.
    const QByteArray image = EncodeIqImage(table);
    FUZZ_CHECK(image.size() == 5 + kIqRowBytes * table.rowCount, "image of another size");
    fuzz::Link writer;
    writer.xmit.m_deviceType = kDeviceType78;
    writer.xmit.m_hardware = 3;
    writer.line->replies = QList<QByteArray>(4, fuzz::OkReply({}));
    FUZZ_CHECK(WriteIqTableToDevice(writer.xmit, true, table) == IqTransfer::Done,
               "a device that takes every exchange did not take the table");
    const IqCalibrationTable again =
        ReadFromDevice({fuzz::OkReply({}), fuzz::OkReply(image.left(5)),
                        fuzz::OkReply(image.mid(5)), fuzz::OkReply({})});
    FUZZ_CHECK(Same(again, table), "a written image reads back different");
}

// The device's word on one exchange.
enum class Answer { Taken, Refused, Silent };

QByteArray Reply(Answer answer)
{
    switch (answer) {
    case Answer::Taken:
        return fuzz::OkReply({});
    case Answer::Refused:
        return fuzz::RefusedReply();
    case Answer::Silent:
        break;
    }
    return {};
}

void CheckWrite(quint8 script, const QByteArray &rows)
{
    IqCalibrationTable table = Sentinel();
    const int count = std::min<int>(int(rows.size() / kIqRowBytes), kIqMaxRows);
    if (!DecodeIqFile(QByteArray(1, char(count)) + rows.left(count * kIqRowBytes), table))
        table = Sentinel();

    Answer answers[4];
    for (int i = 0; i < 4; ++i) {
        const int code = (script >> (2 * i)) & 3;
        answers[i] = code == 1 ? Answer::Refused : code == 2 ? Answer::Silent : Answer::Taken;
    }
    int firstFailure = 4;
    for (int i = 3; i >= 0; --i)
        if (answers[i] != Answer::Taken)
            firstFailure = i;
    QList<QByteArray> replies;
    for (Answer a : answers)
        replies << Reply(a);
    // The close after a refused data write is answered.
    if (firstFailure == 1 && answers[1] == Answer::Refused)
        replies.insert(2, fuzz::OkReply({}));

    fuzz::Link rig;
    rig.xmit.m_deviceType = kDeviceType78;
    rig.xmit.m_hardware = 3;
    rig.line->replies = replies;
    SequenceResult detail;
    const IqTransfer outcome = WriteIqTableToDevice(rig.xmit, true, table, &detail);

    FUZZ_CHECK((outcome == IqTransfer::Done) == (firstFailure == 4),
               "the outcome does not follow the device's answers");
    FUZZ_CHECK(detail.Ok() == (firstFailure == 4), "the detail does not follow the outcome");
    int expectedFrames = std::min(firstFailure + 1, 4);
    if (firstFailure == 1 && answers[1] == Answer::Refused)
        ++expectedFrames; // the file is closed again
    FUZZ_CHECK(rig.xmit.m_framesSent == quint64(expectedFrames),
               "frames sent after a failed exchange");
    if (firstFailure >= 1) {
        const QByteArray data = QByteArray(1, '\x04') + EncodeIqImage(table);
        FUZZ_CHECK(rig.line->written.contains(fuzz::Escaped(data)),
                   "the data frame does not carry the table's image");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    if ((data[0] & 1) == 0) {
        CheckFile(rest);
        return 0;
    }
    if (rest.isEmpty())
        return 0;
    if ((data[0] & 3) == 3) {
        CheckWrite(quint8(rest.at(0)), rest.mid(1));
        return 0;
    }
    // 0..255 head bytes, stretched so that a long head (up to a whole
    // reply) can be reached too.
    const int headSize = std::min<int>(quint8(rest.at(0)) * 17 / 16, kReplyCapacity);
    const QByteArray body = rest.mid(1);
    CheckDevice(body.left(headSize), body.mid(headSize).left(kReplyCapacity));
    return 0;
}
