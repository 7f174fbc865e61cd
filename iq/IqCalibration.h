#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <array>

// The modulator's I/Q corrections: for each output frequency an amplitude
// and a phase correction. The table mirrors the device's numbered file 600.
inline constexpr int kIqMaxRows = 100;
inline constexpr quint16 kIqDeviceFile = 600;
// Corrections travel as unsigned 16-bit values with this offset added.
inline constexpr int kIqCorrectionOffset = 10000;
// The first four bytes of the device image.
inline constexpr std::array<quint8, 4> kIqMagic = {0x50, 0x46, 0x5A, 0x4A};
// Bytes of one row in the device image and in .iqc files.
inline constexpr int kIqRowBytes = 6;

// What the row codec and the device hold: a frequency in 16 bits, and
// corrections of at most kIqCorrectionLimit either way (the offset above).
inline constexpr int kIqFrequencyMinMHz = 0;
inline constexpr int kIqFrequencyMaxMHz = 0xFFFF;
inline constexpr int kIqCorrectionLimit = 10000;

struct IqCalibrationRow
{
    qint32 frequencyMHz = 0;
    qint32 dAmp = 0;
    qint32 dPhi = 0;

    friend bool operator==(const IqCalibrationRow &, const IqCalibrationRow &) = default;
};

struct IqCalibrationTable
{
    qint32 rowCount = 0; // 0 to kIqMaxRows
    std::array<IqCalibrationRow, kIqMaxRows> rows{};
};

// Why a value is outside what the device holds ("dAmp 12000 is out of
// range (-10000 to 10000)"); empty when it fits. name: "frequency", "dAmp"
// or "dPhi".
QString IqValueProblem(const QString &name, qint64 value);
// Why row of table is marked: out of range, or out of order (its frequency
// is not above the row before it); empty when neither. Several reasons are
// joined by "; ".
QString IqRowProblem(const IqCalibrationTable &table, int row);

// Row codec shared by the device image and the files: frequency, dAmp + 10000
// and dPhi + 10000, each the low 16 bits, low byte first.
void EncodeIqRow(const IqCalibrationRow &row, quint8 *out);
IqCalibrationRow DecodeIqRow(const quint8 *in);

// "PFZJ", the row count and the rows: 5 + 6n bytes.
QByteArray EncodeIqImage(const IqCalibrationTable &table);
// The row count and the rows: 1 + 6n bytes.
QByteArray EncodeIqFile(const IqCalibrationTable &table);

// Largest .iqc content worth reading: a full table. Longer files keep their
// first rows; anything after the announced rows is ignored.
inline constexpr int kIqFileMaxBytes = 1 + kIqRowBytes * kIqMaxRows;

// Decodes an .iqc file into table. A count above 100, or fewer bytes than
// the count announces, is refused (false) and the table is left alone.
bool DecodeIqFile(const QByteArray &bytes, IqCalibrationTable &table);

// Reads a decimal integer from the start of text the way "%d" does: leading
// blanks skipped, an optional sign, then digits; 0 when there is no number.
// Values beyond 32 bits saturate.
qint32 ParseLeadingInt(const QString &text);

inline const QString kIqExtension = QStringLiteral(".iqc");
inline const QString kIqFileFilter = QStringLiteral("IQ-Table. (*.iqc)");
// Calibration files get ".iqc" in small letters.
QString IqFilePath(const QString &chosen);

enum class IqFileRead { Ok, CannotOpen, Refused };
// Reads an .iqc file into table; on anything but Ok the table is unchanged.
IqFileRead ReadIqFile(const QString &path, IqCalibrationTable &table);
