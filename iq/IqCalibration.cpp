/*
 * Turns I/Q calibration tables into bytes and back, and checks their values. Each row travels as
 * three 16-bit little-endian values. A file is a count byte followed by the rows, and the device
 * image puts the 4-byte magic before that same layout. ReadIqFile reads a capped number of bytes
 * and hands them to DecodeIqFile, which changes the table only when it accepts the bytes.
 */
#include "iq/IqCalibration.h"

#include "common/DecimalText.h"
#include "common/SafeFile.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Writes the low byte first and drops every bit above the sixteenth, so 0x12345 is written as
// 0x45, 0x23.
void PutU16(quint8 *out, qint32 value)
{
    out[0] = static_cast<quint8>(value & 0xFF);
    out[1] = static_cast<quint8>((value >> 8) & 0xFF);
}

qint32 GetU16(const quint8 *in)
{
    return qint32(in[0]) | (qint32(in[1]) << 8);
}

// Clamped so that a negative or oversized rowCount never indexes past rows.
int ShownRows(const IqCalibrationTable &table)
{
    return std::clamp(table.rowCount, 0, kIqMaxRows);
}

void AppendRows(QByteArray &out, const IqCalibrationTable &table)
{
    // The count byte carries only the low 8 bits of rowCount.
    out.append(char(quint8(table.rowCount & 0xFF)));
    for (int i = 0; i < ShownRows(table); ++i) {
        quint8 row[kIqRowBytes];
        EncodeIqRow(table.rows[size_t(i)], row);
        out.append(reinterpret_cast<const char *>(row), kIqRowBytes);
    }
}

} // namespace

// Any name other than "frequency" is checked against ±kIqCorrectionLimit. An empty result means
// the value is in range.
QString IqValueProblem(const QString &name, qint64 value)
{
    const bool frequency = name == QLatin1String("frequency");
    const qint64 low = frequency ? kIqFrequencyMinMHz : -kIqCorrectionLimit;
    const qint64 high = frequency ? kIqFrequencyMaxMHz : kIqCorrectionLimit;
    if (value >= low && value <= high)
        return {};
    return QStringLiteral("%1 %2 is out of range (%3 to %4)")
        .arg(name)
        .arg(value)
        .arg(low)
        .arg(high);
}

QString IqRowProblem(const IqCalibrationTable &table, int row)
{
    // Rows outside the shown range report no problem.
    if (row < 0 || row >= ShownRows(table))
        return {};
    const IqCalibrationRow &r = table.rows[size_t(row)];
    QStringList reasons;
    for (const QString &why : {IqValueProblem(QStringLiteral("frequency"), r.frequencyMHz),
                               IqValueProblem(QStringLiteral("dAmp"), r.dAmp),
                               IqValueProblem(QStringLiteral("dPhi"), r.dPhi)}) {
        if (!why.isEmpty())
            reasons << why;
    }
    // A frequency equal to the row before's counts as out of order, so frequencies must rise
    // strictly.
    if (row > 0) {
        const qint32 before = table.rows[size_t(row - 1)].frequencyMHz;
        if (r.frequencyMHz <= before)
            reasons << QStringLiteral("out of order: %1 MHz is not above %2 MHz of the row before")
                           .arg(r.frequencyMHz)
                           .arg(before);
    }
    return reasons.join(QStringLiteral("; "));
}

void EncodeIqRow(const IqCalibrationRow &row, quint8 *out)
{
    // Wrap-around is part of the format: only the low 16 bits travel.
    PutU16(out, row.frequencyMHz);
    // The offset is added in unsigned arithmetic, so negative corrections wrap. DecodeIqRow
    // subtracts the offset from a 0..65535 value.
    PutU16(out + 2, qint32(quint32(row.dAmp) + kIqCorrectionOffset));
    PutU16(out + 4, qint32(quint32(row.dPhi) + kIqCorrectionOffset));
}

IqCalibrationRow DecodeIqRow(const quint8 *in)
{
    return {GetU16(in), GetU16(in + 2) - kIqCorrectionOffset, GetU16(in + 4) - kIqCorrectionOffset};
}

QByteArray EncodeIqImage(const IqCalibrationTable &table)
{
    QByteArray out(reinterpret_cast<const char *>(kIqMagic.data()), 4);
    AppendRows(out, table);
    return out;
}

QByteArray EncodeIqFile(const IqCalibrationTable &table)
{
    QByteArray out;
    AppendRows(out, table);
    return out;
}

bool DecodeIqFile(const QByteArray &bytes, IqCalibrationTable &table)
{
    if (bytes.isEmpty())
        return false;
    const auto *data = reinterpret_cast<const quint8 *>(bytes.constData());
    // The count comes from the first byte. A larger count or too few bytes refuses without
    // touching the table, and bytes past the last row are ignored.
    const int count = data[0];
    if (count > kIqMaxRows || bytes.size() < 1 + qsizetype(kIqRowBytes) * count)
        return false;
    table.rowCount = count;
    for (int i = 0; i < count; ++i)
        table.rows[size_t(i)] = DecodeIqRow(data + 1 + kIqRowBytes * i);
    return true;
}

// Gives 0 when the text has no digits.
qint32 ParseLeadingInt(const QString &text)
{
    qint32 value = 0;
    ScanDecimal(text, &value);
    return value;
}

QString IqFilePath(const QString &chosen)
{
    return WithExtension(chosen, kIqExtension);
}

IqFileRead ReadIqFile(const QString &path, IqCalibrationTable &table)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return IqFileRead::CannotOpen;
    // Bytes past kIqFileMaxBytes are never read. A read error gives Refused, while a failure to
    // open gives CannotOpen.
    const QByteArray bytes = file.read(kIqFileMaxBytes);
    if (file.error() != QFileDevice::NoError)
        return IqFileRead::Refused;
    return DecodeIqFile(bytes, table) ? IqFileRead::Ok : IqFileRead::Refused;
}
