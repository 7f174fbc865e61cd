#pragma once

// The I/Q calibration table as CSV, for spreadsheets: a header line
// "frequency,dAmp,dPhi", then one row per line, whole numbers only.
//
// Reading is as strict as for .iqc files: the file is bounded, holds at most
// kIqMaxRows rows, every value is a whole number within what the device
// holds (IqRowProblem's ranges), and the first malformed line refuses the
// whole file, named by its number; the table is then left alone. The order
// of the rows is not checked here: a table out of order is marked where it
// is shown, as one read from the device or an .iqc file is.

#include "iq/IqCalibration.h"

#include <QByteArray>
#include <QString>

inline const QString kIqCsvHeader = QStringLiteral("frequency,dAmp,dPhi");
inline const QString kIqCsvExtension = QStringLiteral(".csv");
inline const QString kIqCsvFilter = QStringLiteral("IQ-Table CSV (*.csv)");
// A full table of the widest rows ("65535,-10000,-10000\r\n") is about 2 KiB;
// anything longer than this is no table.
inline constexpr int kIqCsvMaxBytes = 4096;

// Header line and rows, each line ended by a line feed. Rows are written as
// the table holds them, whatever their range.
QByteArray EncodeIqCsv(const IqCalibrationTable &table);

struct IqCsvRead
{
    enum class Status { Ok, CannotOpen, Refused };
    Status status = Status::CannotOpen;
    // Refused: the line (1 = the header; 0 = the file as a whole) and why.
    int line = 0;
    QString reason;

    bool Ok() const { return status == Status::Ok; }
    // "line 4: dAmp 12000 is out of range (-10000 to 10000)".
    QString Text() const;
};

// Decodes CSV text into table; on anything but Ok the table is unchanged.
// Lines may end in CR LF, the text may start with a UTF-8 byte order mark
// (spreadsheets write both) and blank lines may follow the last row; blanks
// around a number are allowed. Anything else is refused.
IqCsvRead DecodeIqCsv(const QByteArray &bytes, IqCalibrationTable &table);

// Reads a regular file of at most kIqCsvMaxBytes into table, as above.
IqCsvRead ReadIqCsvFile(const QString &path, IqCalibrationTable &table);

// CSV files get ".csv" unless the name ends in it already.
QString IqCsvFilePath(const QString &chosen);
