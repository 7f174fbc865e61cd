// The I/Q table as CSV: what is written reads back the same; a file is taken
// whole or refused whole with its line named, the table then left alone;
// and the rows a table shows marked, with why.
#include "iq/IqCsv.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/TestFiles.h"

#include <QtTest>

namespace {

// Each listed row is written at index rowCount, which then grows by one, so the rows keep list
// order and the slots past the list keep their default values.
IqCalibrationTable Table(std::initializer_list<IqCalibrationRow> rows)
{
    IqCalibrationTable t;
    for (const IqCalibrationRow &r : rows)
        t.rows[size_t(t.rowCount++)] = r;
    return t;
}

// Rows a refused read must not touch, past the count too.
IqCalibrationTable Sentinel()
{
    // Each of the kIqMaxRows slots gets its own row (frequency 900+i, dAmp i, dPhi -i), so any
    // write to a slot beyond rowCount 2 shows up when refusals compares the whole array.
    IqCalibrationTable t;
    // A count of 2 matches none of the results the tests expect, so a read that forgets to set
    // rowCount fails, for example the "no rows" round trip, which must bring it to 0.
    t.rowCount = 2;
    for (int i = 0; i < kIqMaxRows; ++i)
        t.rows[size_t(i)] = {900 + i, i, -i};
    return t;
}

// Only the first rowCount rows are compared, so what a successful read leaves in later slots is
// not judged here; refusals compares the full array instead.
bool SameRows(const IqCalibrationTable &a, const IqCalibrationTable &b)
{
    return a.rowCount == b.rowCount &&
           std::equal(a.rows.begin(), a.rows.begin() + a.rowCount, b.rows.begin());
}

QByteArray Rows(int count)
{
    QByteArray out = "frequency,dAmp,dPhi\n";
    for (int i = 0; i < count; ++i)
        out += QByteArray::number(100 + i) + ",0,0\n";
    return out;
}

} // namespace

// Lets QTest::addColumn and QFETCH carry whole tables through the data rows.
Q_DECLARE_METATYPE(IqCalibrationTable)

class IqCsvTest : public QObject
{
    Q_OBJECT

private slots:
    void writesHeaderAndRows();
    void roundTrip_data();
    void roundTrip();
    void acceptedSpellings_data();
    void acceptedSpellings();
    void refusals_data();
    void refusals();
    void fileReading();
    void rowProblems_data();
    void rowProblems();
};

// The header is written even for an empty table, and each row ends with a line feed. ".csv" is
// appended only when it is missing, and "cal.CSV" comes back unchanged, so the suffix check
// ignores case.
void IqCsvTest::writesHeaderAndRows()
{
    QCOMPARE(EncodeIqCsv(Table({{474, -35, 120}, {594, 12, -8}})),
             QByteArray("frequency,dAmp,dPhi\n474,-35,120\n594,12,-8\n"));
    QCOMPARE(EncodeIqCsv({}), QByteArray("frequency,dAmp,dPhi\n"));
    QCOMPARE(IqCsvFilePath("/x/cal"), QString("/x/cal.csv"));
    QCOMPARE(IqCsvFilePath("/x/cal.CSV"), QString("/x/cal.CSV"));
}

void IqCsvTest::roundTrip_data()
{
    QTest::addColumn<IqCalibrationTable>("table");
    QTest::newRow("no rows") << IqCalibrationTable{};
    QTest::newRow("three rows") << Table({{474, -35, 120}, {594, 12, -8}, {858, 0, 0}});
    // The extremes the reader accepts: frequency 0 and 65535, corrections -10000 and 10000, the
    // same bounds the refusal messages quote.
    QTest::newRow("the edges") << Table({{0, -10000, 10000}, {65535, 10000, -10000}});
    // Order is shown, not refused: the table reads back as it was.
    QTest::newRow("out of order") << Table({{858, 1, 2}, {474, 3, 4}, {474, 5, 6}});
    // A full table with five-digit frequencies and long signed corrections; the size check in
    // roundTrip then shows that even this fits within kIqCsvMaxBytes, so anything EncodeIqCsv
    // writes can be read back.
    IqCalibrationTable full;
    full.rowCount = kIqMaxRows;
    for (int i = 0; i < kIqMaxRows; ++i)
        full.rows[size_t(i)] = {60000 + i, -10000 + i, 10000 - i};
    QTest::newRow("100 widest rows") << full;
}

void IqCsvTest::roundTrip()
{
    QFETCH(IqCalibrationTable, table);
    const QByteArray text = EncodeIqCsv(table);
    QVERIFY(text.size() <= kIqCsvMaxBytes);
    // The read starts from Sentinel, not an empty table, so it must overwrite both rowCount and
    // the leading rows to pass.
    IqCalibrationTable back = Sentinel();
    const IqCsvRead read = DecodeIqCsv(text, back);
    QVERIFY2(read.Ok(), qPrintable(read.Text()));
    QVERIFY(SameRows(back, table));
}

void IqCsvTest::acceptedSpellings_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("no last line feed") << QByteArray("frequency,dAmp,dPhi\n474,-35,120");
    QTest::newRow("CR LF") << QByteArray("frequency,dAmp,dPhi\r\n474,-35,120\r\n");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "frequency,dAmp,dPhi\n474,-35,120\n");
    // Spaces and tabs around a value are trimmed; a carriage return inside a line is still refused
    // (see "carriage return inside").
    QTest::newRow("blanks around numbers") << QByteArray("frequency,dAmp,dPhi\n 474 ,\t-35, 120\n");
    // Trailing lines are ignored even when they hold only blanks, while an empty line between rows
    // is refused.
    QTest::newRow("blank lines at the end")
        << QByteArray("frequency,dAmp,dPhi\n474,-35,120\n\n \n");
    QTest::newRow("plus sign") << QByteArray("frequency,dAmp,dPhi\n+474,-35,+120\n");
}

void IqCsvTest::acceptedSpellings()
{
    QFETCH(QByteArray, text);
    IqCalibrationTable table = Sentinel();
    const IqCsvRead read = DecodeIqCsv(text, table);
    QVERIFY2(read.Ok(), qPrintable(read.Text()));
    QVERIFY(SameRows(table, Table({{474, -35, 120}})));
}

void IqCsvTest::refusals_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("says");

    const QByteArray head = "frequency,dAmp,dPhi\n";
    QTest::newRow("empty file") << QByteArray() << 1 << "the first line must be";
    QTest::newRow("no header") << QByteArray("474,-35,120\n") << 1 << "the first line must be";
    // The header is compared case-sensitively, and the message quotes the header it expects.
    QTest::newRow("header spelled otherwise")
        << QByteArray("Frequency,dAmp,dPhi\n474,1,2\n") << 1 << "\"frequency,dAmp,dPhi\"";
    QTest::newRow("two values") << head + "474,1,2\n594,3\n" << 3 << "2 values, 3 expected";
    QTest::newRow("four values") << head + "474,1,2,3\n" << 2 << "4 values, 3 expected";
    QTest::newRow("empty value") << head + "474,,2\n" << 2 << "dAmp \"\" is not a whole number";
    QTest::newRow("a word") << head + "474,1,abc\n" << 2 << "dPhi \"abc\" is not a whole number";
    QTest::newRow("exponent") << head + "4e2,1,2\n" << 2 << "frequency \"4e2\" is not";
    QTest::newRow("fraction") << head + "474,1.5,2\n" << 2 << "dAmp \"1.5\" is not";
    QTest::newRow("hexadecimal") << head + "0x1DA,1,2\n" << 2 << "frequency \"0x1DA\" is not";
    // A ten-digit value is reported as not a whole number rather than as out of range.
    QTest::newRow("ten digits") << head + "474,1000000000,2\n" << 2 << "is not a whole number";
    // The 60-character word is quoted cut to 16 characters followed by "...".
    QTest::newRow("long word cut in the message") << head + "474," + QByteArray(60, 'x') + ",2\n"
                                                  << 2 << "\"xxxxxxxxxxxxxxxx...\"";
    QTest::newRow("dAmp above 10000") << head + "474,10001,0\n"
                                      << 2 << "dAmp 10001 is out of range (-10000 to 10000)";
    QTest::newRow("dPhi below -10000") << head + "474,0,-10001\n"
                                       << 2 << "dPhi -10001 is out of range (-10000 to 10000)";
    QTest::newRow("frequency above 16 bits") << head + "474,0,0\n65536,0,0\n"
                                             << 3 << "frequency 65536 is out of range (0 to 65535)";
    QTest::newRow("negative frequency") << head + "-1,0,0\n" << 2 << "frequency -1 is out of range";
    QTest::newRow("101 rows") << Rows(101) << 102 << "more than 100 rows";
    QTest::newRow("blank line between rows") << head + "474,1,2\n\n594,3,4\n"
                                             << 3 << "empty line between rows";
    // The explicit length 8 keeps the zero byte, which a plain literal would end at. Bad bytes are
    // named in lowercase hex, as "0xc3" shows.
    QTest::newRow("zero byte") << head + QByteArray("474,1,2\0", 8) + "\n" << 2 << "byte 0x00";
    QTest::newRow("not ASCII") << head + "474,1,2\n594,3,\xC3\xA9\n" << 3 << "byte 0xc3";
    QTest::newRow("carriage return inside") << head + "474,1\r,2\n" << 2 << "byte 0x0d";
    // Only commas split values, so the whole line counts as 1 value.
    QTest::newRow("semicolons") << head + "474;1;2\n" << 2 << "1 values, 3 expected";
    QTest::newRow("longer than 4096 bytes")
        << Rows(10) + QByteArray(kIqCsvMaxBytes, '\n') << 0 << "longer than 4096 bytes";
}

void IqCsvTest::refusals()
{
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, says);
    IqCalibrationTable table = Sentinel();
    const IqCsvRead read = DecodeIqCsv(text, table);
    QCOMPARE(read.status, IqCsvRead::Status::Refused);
    QCOMPARE(read.line, line);
    QVERIFY2(read.Text().contains(says), qPrintable(read.Text()));
    if (line > 0)
        QVERIFY(read.Text().startsWith(QStringLiteral("line %1: ").arg(line)));
    // Nothing changes on refusal, rows past the count included.
    const IqCalibrationTable sentinel = Sentinel();
    QCOMPARE(table.rowCount, sentinel.rowCount);
    // The full arrays are compared, so slots past rowCount must be untouched too.
    QVERIFY(table.rows == sentinel.rows);
}

void IqCsvTest::fileReading()
{
    // A missing file and a directory both give CannotOpen, not Refused.
    QTemporaryDir dir;
    IqCalibrationTable table = Sentinel();
    QCOMPARE(ReadIqCsvFile(dir.filePath("missing.csv"), table).status,
             IqCsvRead::Status::CannotOpen);
    QCOMPARE(ReadIqCsvFile(dir.path(), table).status, IqCsvRead::Status::CannotOpen);

    // A pipe is no table, and must not hold the reader.
    const QString pipe = dir.filePath("pipe.csv");
    QVERIFY(specialfiles::MakePipe(pipe));
    {
        specialfiles::PipeWatchdog watchdog({pipe}, 3000);
        // The pipe must give CannotOpen, and the watchdog, set with the pipe and 3000 ms, must not
        // have fired by the time the read returns.
        QCOMPARE(ReadIqCsvFile(pipe, table).status, IqCsvRead::Status::CannotOpen);
        QVERIFY(!watchdog.Fired());
    }

    // One byte past the limit is refused whole, though its start is a table.
    QVERIFY(WriteFile(dir.filePath("long.csv"),
                      Rows(1) + QByteArray(kIqCsvMaxBytes + 1 - Rows(1).size(), '\n')));
    // The file is kIqCsvMaxBytes + 1 bytes: 28 bytes of table plus kIqCsvMaxBytes + 1 - 28 line
    // feeds.
    const IqCsvRead longRead = ReadIqCsvFile(dir.filePath("long.csv"), table);
    QCOMPARE(longRead.status, IqCsvRead::Status::Refused);
    QCOMPARE(longRead.line, 0);
    // The table is still Sentinel even though the file starts with a valid row: nothing is taken
    // from a refused file.
    QVERIFY(SameRows(table, Sentinel()));

    // At exactly kIqCsvMaxBytes the file is read, the trailing line feeds are ignored, and one row
    // {100, 0, 0} results.
    QVERIFY(WriteFile(dir.filePath("good.csv"),
                      Rows(1) + QByteArray(kIqCsvMaxBytes - Rows(1).size(), '\n')));
    QVERIFY(ReadIqCsvFile(dir.filePath("good.csv"), table).Ok());
    QVERIFY(SameRows(table, Table({{100, 0, 0}})));
}

void IqCsvTest::rowProblems_data()
{
    QTest::addColumn<IqCalibrationTable>("table");
    QTest::addColumn<QStringList>("problems"); // one per row; "" when fine

    // Values at exactly ±10000 are not marked.
    QTest::newRow("in order and in range")
        << Table({{474, -35, 120}, {594, 10000, -10000}}) << QStringList{"", ""};
    // Frequencies must rise strictly, so an equal frequency counts as out of order. The first row
    // never gets an order problem.
    QTest::newRow("same frequency twice")
        << Table({{474, 0, 0}, {474, 0, 0}})
        << QStringList{"", "out of order: 474 MHz is not above 474 MHz of the row before"};
    // Each row is judged only against the one just before it, so 594 after 474 passes even though
    // 858 came earlier.
    QTest::newRow("falling, then rising again")
        << Table({{858, 0, 0}, {474, 0, 0}, {594, 0, 0}})
        << QStringList{"", "out of order: 474 MHz is not above 858 MHz of the row before", ""};
    QTest::newRow("correction out of range")
        << Table({{474, 10001, 0}, {594, 0, -20000}})
        << QStringList{"dAmp 10001 is out of range (-10000 to 10000)",
                       "dPhi -20000 is out of range (-10000 to 10000)"};
    // Range problems come first, then the order problem, joined by "; ". The out-of-range 70000
    // still serves as "the row before" for the next row.
    QTest::newRow("several reasons")
        << Table({{474, 0, 0}, {70000, 0, 0}, {100, 12000, 0}})
        << QStringList{"", "frequency 70000 is out of range (0 to 65535)",
                       "dAmp 12000 is out of range (-10000 to 10000); out of order: 100 MHz is "
                       "not above 70000 MHz of the row before"};
}

void IqCsvTest::rowProblems()
{
    QFETCH(IqCalibrationTable, table);
    QFETCH(QStringList, problems);
    // IqRowProblem marks in-memory tables holding values the reader would refuse, so it does not
    // rely on DecodeIqCsv having checked them.
    for (int i = 0; i < table.rowCount; ++i)
        QCOMPARE(IqRowProblem(table, i), problems[i]);
    // Past the rows there is nothing to mark.
    QCOMPARE(IqRowProblem(table, table.rowCount), QString());
    // An index of -1 or of rowCount gives an empty string rather than a problem.
    QCOMPARE(IqRowProblem(table, -1), QString());
}

QTEST_MAIN(IqCsvTest)
#include "tst_iqcsv.moc"
