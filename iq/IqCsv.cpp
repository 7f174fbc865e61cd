/*
 * Converts the I/Q calibration table to and from CSV text. EncodeIqCsv writes the header and one
 * line per row. DecodeIqCsv walks the text line by line: it checks the header, then each row's
 * bytes, its field count, the syntax of each number and its range. Rows are gathered in a local
 * array, so the caller's table changes only after the whole text has passed. ReadIqCsvFile bounds
 * what is taken from disk and hands the bytes to DecodeIqCsv; a refusal carries the line number
 * that Text() puts in front of the reason.
 */
#include "iq/IqCsv.h"

#include "common/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <algorithm>

namespace {

IqCsvRead Refuse(int line, const QString &reason)
{
    IqCsvRead read;
    read.status = IqCsvRead::Status::Refused;
    read.line = line;
    read.reason = reason;
    return read;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Only spaces and tabs are stripped. Any other control byte has already been refused by the
// per-line byte check.
QByteArrayView Trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && IsBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && IsBlank(text.back()))
        text.chop(1);
    return text;
}

// A whole number: an optional sign and at most nine digits (more cannot be
// in range anyway, and could not be held).
bool ParseWhole(QByteArrayView text, qint64 *value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const qsizetype digits = text.size() - i;
    if (digits < 1 || digits > 9)
        return false;
    qint64 number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        number = number * 10 + (text[i] - '0');
    }
    *value = negative ? -number : number;
    return true;
}

// The text of a value in a message: printable already (checked per line),
// and cut short so that a long line cannot make a long message.
QString Quoted(QByteArrayView text)
{
    constexpr int kMaxShown = 16;
    QString shown = QString::fromLatin1(text.first(std::min<qsizetype>(text.size(), kMaxShown)));
    if (text.size() > kMaxShown)
        shown += QStringLiteral("...");
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

} // namespace

QString IqCsvRead::Text() const
{
    if (line > 0)
        return QStringLiteral("line %1: %2").arg(line).arg(reason);
    return reason;
}

// rowCount is clamped, so a count above kIqMaxRows or below zero cannot index past the array.
QByteArray EncodeIqCsv(const IqCalibrationTable &table)
{
    QByteArray out = kIqCsvHeader.toLatin1() + '\n';
    const int rows = std::clamp(table.rowCount, 0, kIqMaxRows);
    for (int i = 0; i < rows; ++i) {
        const IqCalibrationRow &r = table.rows[size_t(i)];
        out += QByteArray::number(r.frequencyMHz) + ',' + QByteArray::number(r.dAmp) + ',' +
               QByteArray::number(r.dPhi) + '\n';
    }
    return out;
}

IqCsvRead DecodeIqCsv(const QByteArray &bytes, IqCalibrationTable &table)
{
    if (bytes.size() > kIqCsvMaxBytes)
        return Refuse(0, QStringLiteral("the file is longer than %1 bytes").arg(kIqCsvMaxBytes));
    QByteArrayView text(bytes);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);

    const QString names[3] = {QStringLiteral("frequency"), QStringLiteral("dAmp"),
                              QStringLiteral("dPhi")};
    std::array<IqCalibrationRow, kIqMaxRows> rows{};
    int count = 0;
    int blankLine = 0; // the first blank line after the rows, if any
    int lineNumber = 0;
    qsizetype start = 0;
    // The loop runs while start is at most the size, so the piece after the last line feed is also
    // visited. "h\n1,2,3\n" gives the lines "h", "1,2,3" and "", and the last one counts as a
    // trailing blank line.
    while (start <= text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        // The header is compared before the byte check, with blanks trimmed and the byte order
        // mark already gone.
        if (lineNumber == 1) {
            if (Trimmed(line) != kIqCsvHeader.toLatin1())
                return Refuse(1, QStringLiteral("the first line must be \"%1\"").arg(kIqCsvHeader));
            continue;
        }
        // Space lies in the printable range, so tab is the only control byte let through. A
        // carriage return anywhere but at the line's end is refused here.
        for (const char c : line) {
            if (quint8(c) < 0x20 || quint8(c) > 0x7E) {
                if (!IsBlank(c))
                    return Refuse(lineNumber, QStringLiteral("holds a character that is no part "
                                                             "of a number (byte 0x%1)")
                                                  .arg(quint8(c), 2, 16, QLatin1Char('0')));
            }
        }
        // Blank lines are only noted. They are refused later, and by the number of the first one,
        // only if a row follows them.
        if (Trimmed(line).isEmpty()) {
            if (blankLine == 0)
                blankLine = lineNumber;
            continue;
        }
        if (blankLine != 0)
            return Refuse(blankLine, QStringLiteral("empty line between rows"));
        // The count is checked before parsing, so the 101st row is refused at its own line.
        if (count == kIqMaxRows)
            return Refuse(lineNumber, QStringLiteral("more than %1 rows").arg(kIqMaxRows));

        // The line is split at every comma. "1,2,3," therefore gives four fields and is refused,
        // and an empty field fails ParseWhole.
        QList<QByteArrayView> fields;
        qsizetype from = 0;
        while (true) {
            const qsizetype comma = line.indexOf(',', from);
            fields << Trimmed(line.sliced(from, (comma < 0 ? line.size() : comma) - from));
            if (comma < 0)
                break;
            from = comma + 1;
        }
        if (fields.size() != 3)
            return Refuse(lineNumber, QStringLiteral("%1 values, 3 expected").arg(fields.size()));
        qint64 values[3] = {};
        for (int field = 0; field < 3; ++field) {
            if (!ParseWhole(fields[field], &values[field]))
                return Refuse(lineNumber, QStringLiteral("%1 %2 is not a whole number")
                                              .arg(names[field], Quoted(fields[field])));
            // IqValueProblem checks each value against the device's range for that field's name.
            // Fields are checked left to right, and the first problem ends the read.
            const QString problem = IqValueProblem(names[field], values[field]);
            if (!problem.isEmpty())
                return Refuse(lineNumber, problem);
        }
        rows[size_t(count)] = {qint32(values[0]), qint32(values[1]), qint32(values[2])};
        ++count;
    }
    // This is the only place the caller's table is written, after every line has passed.
    table.rowCount = count;
    std::copy(rows.begin(), rows.begin() + count, table.rows.begin());
    IqCsvRead read;
    read.status = IqCsvRead::Status::Ok;
    return read;
}

// A default IqCsvRead has CannotOpen status, which is what both early returns give.
IqCsvRead ReadIqCsvFile(const QString &path, IqCalibrationTable &table)
{
    // A named pipe or a device is no table: opening it could wait forever.
    if (!QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // One byte more than the limit tells a long file from a full one.
    const QByteArray bytes = file.read(kIqCsvMaxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        return Refuse(0, QStringLiteral("the file could not be read"));
    return DecodeIqCsv(bytes, table);
}

QString IqCsvFilePath(const QString &chosen)
{
    return WithExtension(chosen, kIqCsvExtension);
}
