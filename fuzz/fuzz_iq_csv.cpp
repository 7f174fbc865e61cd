// The I/Q calibration table from a CSV file: the whole input is the file.
// A refused file leaves the table as it was and names a line of the file;
// a taken one holds at most 100 rows, every value within what the device
// holds, is written back as CSV and reads back as the same table. The file
// reader agrees with the decoder.
#include "FuzzSupport.h"
#include "iq/IqCsv.h"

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
    return a.rowCount == b.rowCount && a.rows == b.rows;
}

int Lines(const QByteArray &bytes)
{
    return int(bytes.count('\n')) + 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const IqCalibrationTable before = Sentinel();
    IqCalibrationTable table = before;
    const IqCsvRead read = DecodeIqCsv(bytes, table);

    const QString path = fuzz::ScratchFolder() + QStringLiteral("table.csv");
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(bytes) == bytes.size(),
                   "scratch file");
    }
    IqCalibrationTable fromFile = before;
    const IqCsvRead fileRead = ReadIqCsvFile(path, fromFile);
    FUZZ_CHECK(fileRead.status == read.status && fileRead.line == read.line,
               "file reader and decoder disagree");
    FUZZ_CHECK(Same(fromFile, table), "file reader and decoder read different tables");

    if (!read.Ok()) {
        FUZZ_CHECK(read.status == IqCsvRead::Status::Refused, "refused without saying so");
        FUZZ_CHECK(Same(table, before), "a refused file changed the table");
        FUZZ_CHECK(!read.reason.isEmpty() && read.reason.size() < 200, "reason missing or long");
        FUZZ_CHECK(read.line >= 0 && read.line <= Lines(bytes),
                   "refusal names no line of the file");
        FUZZ_CHECK(read.line > 0 || bytes.size() > kIqCsvMaxBytes,
                   "only a long file is refused as a whole");
        return 0;
    }
    FUZZ_CHECK(bytes.size() <= kIqCsvMaxBytes, "a long file was taken");
    FUZZ_CHECK(table.rowCount >= 0 && table.rowCount <= kIqMaxRows, "row count out of bounds");
    for (int i = 0; i < table.rowCount; ++i) {
        const IqCalibrationRow &r = table.rows[size_t(i)];
        FUZZ_CHECK(IqValueProblem(QStringLiteral("frequency"), r.frequencyMHz).isEmpty() &&
                       IqValueProblem(QStringLiteral("dAmp"), r.dAmp).isEmpty() &&
                       IqValueProblem(QStringLiteral("dPhi"), r.dPhi).isEmpty(),
                   "a value out of range was taken");
    }
    FUZZ_CHECK(std::equal(table.rows.begin() + table.rowCount, table.rows.end(),
                          before.rows.begin() + table.rowCount),
               "rows past the file's were changed");

    const QByteArray written = EncodeIqCsv(table);
    FUZZ_CHECK(written.size() <= kIqCsvMaxBytes, "a table writes a file too long to read");
    IqCalibrationTable again = Sentinel();
    FUZZ_CHECK(DecodeIqCsv(written, again).Ok(), "a written file is refused");
    FUZZ_CHECK(
        again.rowCount == table.rowCount &&
            std::equal(again.rows.begin(), again.rows.begin() + again.rowCount, table.rows.begin()),
        "a written file reads back different");
    return 0;
}
