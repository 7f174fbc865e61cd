// Untrusted bytes in every reader: reply frames, configuration records, the
// form's loader, I/Q images and files, configuration files and the firmware
// catalogue. Each reader gets hand-picked hostile inputs as table rows, then a
// fixed number of seeded random mutations of a valid input. The checks are
// the promises that matter: lengths and counts stay within their bounds,
// refused input leaves the previous state alone, valid input round-trips.
// The sanitizer build turns any overrun or undefined behaviour into a failure.
#include "common/Md5.h"
#include "common/ProgramSettings.h"
#include "common/TextTable.h"
#include "config/ConfigFiles.h"
#include "config/DeviceConfig.h"
#include "firmware/FirmwareCatalogue.h"
#include "iq/IqCalibration.h"
#include "link/DeviceLink.h"
#include "session/IqSequences.h"
#include "tests/support/FakeSerialPort.h"
#include "tests/support/FormRecorders.h"
#include "tests/support/TestFiles.h"
#include "ui/SettingsForm.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <limits>
#include <random>

namespace {

// The program's settings the windows, forms and sessions of these tests are
// made with; each test sets what it needs.
ProgramSettings g_settings;

} // namespace

namespace {

// Same seed, same cases, on every run.
constexpr quint32 kSeed = 0x5EED2026;

// Deterministic pseudo-random source for the mutation tests. Each mutation test builds its own Rng
// from kSeed plus its own offset (0 to 5). A test's cases therefore depend neither on which other
// tests run nor on their order. Within one test, adding or removing a single draw shifts every
// case after it.
class Rng
{
public:
    // std::mt19937 yields the same sequence for the same seed on every conforming standard
    // library, so a failing case number names the same input on every machine.
    explicit Rng(quint32 seed) : m_engine(seed) {}
    // Takes the engine's output modulo n, so the result is in [0, n). A zero or negative n gives 0
    // instead of a division by zero, so Below(size + 1) is always valid. For example, Below(1) is
    // always 0.
    int Below(int n) { return n <= 0 ? 0 : int(m_engine() % quint32(n)); }
    // One engine draw per byte, keeping only its low eight bits.
    quint8 Byte() { return quint8(m_engine() & 0xFF); }
    // Draws n bytes, one engine call each. Used for random payloads, inserted runs in Mutate and
    // random device headers.
    QByteArray Bytes(int n)
    {
        QByteArray out(n, '\0');
        for (char &c : out)
            c = char(Byte());
        return out;
    }

private:
    std::mt19937 m_engine;
};

// Values that sit on a bound somewhere: frame markers and flags, counts
// around 100, the extremes.
constexpr quint8 kEdgeBytes[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x08, 0x0C, 0x0F,
                                 0x10, 0x20, 0x2E, 0x2F, 0x5C, 0x7F, 0x80, 0xE0,
                                 0xF0, 0xF8, 0xFF, 99,   100,  101,  0x4A, 0x50};

// One to four edits: flipped bits, edge values, inserted or removed runs, a
// cut end, a long run of one value. The result is at most maxSize bytes.
QByteArray Mutate(QByteArray bytes, Rng &rng, int maxSize)
{
    // Between one and four edits per call. Every step draws its position and an edge value before
    // choosing its case, so each step consumes at least three draws even when the edit does
    // nothing.
    const int steps = 1 + rng.Below(4);
    for (int s = 0; s < steps; ++s) {
        const int size = int(bytes.size());
        // The position runs from 0 to size inclusive, so an insert can land after the last byte.
        // The in-place edits take it modulo size, so position size wraps to byte 0.
        const int at = rng.Below(size + 1);
        // The edge value is drawn on every step but only cases 1, 2 and 6 use it.
        const char edge = char(kEdgeBytes[rng.Below(int(std::size(kEdgeBytes)))]);
        // Eight equally likely cases. Overwriting with an edge value has two of them (1 and 2), so
        // it happens twice as often as any other edit.
        switch (rng.Below(8)) {
        case 0:
            // An empty array has no byte to flip, and at % 0 would divide by zero, so the flip is
            // skipped.
            if (size > 0)
                bytes[at % size] = char(bytes[at % size] ^ char(1 << rng.Below(8)));
            break;
        case 1:
        case 2:
            if (size > 0)
                bytes[at % size] = edge;
            break;
        case 3:
            // Inserts a run of 1 to 8 random bytes at the position, growing the array by that
            // much.
            bytes.insert(at, rng.Bytes(1 + rng.Below(8)));
            break;
        case 4:
            // QByteArray::remove does nothing when the position equals the size and removes only
            // up to the end when the run reaches past it. At the last byte, at most one byte goes.
            bytes.remove(at, 1 + rng.Below(16));
            break;
        case 5:
            // Only a quarter of this case's draws cut the array. Cutting the end therefore happens
            // on about one step in 32 (1/8 × 1/4), which keeps most mutated inputs long.
            if (rng.Below(4) == 0)
                bytes.truncate(at);
            break;
        case 6:
            // A run of 1 to 300 copies of the edge value. It can push an input past a length
            // bound, for example a 4096-byte payload frame growing by up to 300 bytes.
            bytes.insert(at, QByteArray(1 + rng.Below(300), edge));
            break;
        default:
            if (size > 0)
                bytes[at % size] = char(rng.Byte());
            break;
        }
    }
    // The cap is applied once, after all edits. With maxSize 5000, a 4096-byte frame plus a
    // 300-byte run keeps its full length. With 4096 (I/Q images, catalogues) any growth past that
    // is cut.
    if (bytes.size() > maxSize)
        bytes.truncate(maxSize);
    return bytes;
}

// A reply the reader must not accept: replyFrames expects false for it. It also stands for a
// refused open in iqDeviceImages and a refusing first port in discoveryReplies.
QByteArray RefusedReply()
{
    return Hex("02E0E0");
}

// Copies exactly m_replyLength bytes from m_reply. Callers first check that the length lies within
// 0..kReplyCapacity, so the copy never reads past the reply array.
QByteArray Payload(const DeviceLink &x)
{
    return QByteArray(reinterpret_cast<const char *>(x.m_reply), x.m_replyLength);
}

// ---- configuration records -----------------------------------------------

QByteArray BufferBytes(const RecordBuffer &buffer, int length = kRecordBufferSize)
{
    // With the default length the whole buffer is copied. Callers that pass a writer's returned
    // length get just the written record.
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), length);
}

// A record with every field set and texts of their usual lengths.
DeviceConfig SampleRecord()
{
    // A fixed record of known values. The valid rows of fullRecords, compactRecords and
    // configFiles expect parsing its written bytes to give this record back field for field.
    // Fields not set here keep DeviceConfig's defaults, on both sides of those comparisons.
    DeviceConfig r;
    r.reference = QStringLiteral("UNIT-0042 rack 3");
    r.defaultCountry = 4;
    r.country = 4;
    r.deliverySystem = 1;
    r.frequencyKhz = 474000;
    r.bandwidth = 2;
    r.transmissionMode = 1;
    r.constellation = 2;
    r.codeRate = 1;
    r.guardInterval = 3;
    r.attenuationDb = 7;
    r.cableConstellation = 4;
    r.symbolRate = 6900;
    r.networkVersion = 5;
    r.networkId = 12;
    r.originalNetworkId = 8442;
    r.networkName = QStringLiteral("NETWORK");
    r.transportStreamId = 3;
    r.opaque19 = 9;
    r.serviceId = 300;
    r.lcnFlavour = 2;
    r.logicalChannelNumber = 21;
    r.serviceName = QStringLiteral("SERVICE ONE");
    r.pmtPid = 256;
    r.videoPid = 257;
    r.audioPid = 258;
    r.videoBitrateKbps = 6000;
    r.audioBitrate = 1;
    r.logoName = QStringLiteral("logo.dg1");
    r.eventName = QStringLiteral("News");
    r.eventText = QStringLiteral("Evening news");
    r.videoCoding = 1;
    r.aspectRatio = 1;
    r.brightness = 128;
    r.contrast = 120;
    r.saturation = 110;
    return r;
}

QList<QString> Texts(const DeviceConfig &r)
{
    // The ten text fields whose lengths CheckParsed bounds; the numeric fields have no length to
    // overrun.
    return {r.reference, r.networkName, r.serviceName, r.opaque37,  r.logoName,
            r.opaque50,  r.opaque51,    r.opaque52,    r.eventName, r.eventText};
}

// Empty when the parsed record keeps its bounds and, when it was read
// whole, comes back unchanged through the writer; else what went wrong.
QString CheckParsed(ParseStatus status, const DeviceConfig &parsed, bool compact,
                    const DeviceConfig &base)
{
    // The length bound is checked whatever the status, so even a truncated parse must leave every
    // text no longer than the buffer.
    for (const QString &text : Texts(parsed)) {
        if (text.size() > kRecordBufferSize)
            return QStringLiteral("text of %1 characters").arg(text.size());
    }
    // Only a complete parse goes on to the write-back; a truncated one passes once its texts are
    // within bounds.
    if (status != ParseStatus::Complete)
        return {};
    RecordBuffer written{};
    bool cut = true;
    // Writes back in the same layout that was parsed. The writer's report of whether it had to
    // shorten texts lands in cut.
    const quint16 length = compact ? WriteCompactLayout(parsed, written, &cut)
                                   : WriteFullLayout(parsed, written, &cut);
    // A written length past kRecordBufferSize would mean the writer claimed more bytes than the
    // buffer holds.
    if (length > kRecordBufferSize)
        return QStringLiteral("written length %1").arg(length);
    // A whole full record writes back at its own length. A compact one may
    // have come without its tail, which is always written: its texts may
    // then have to be cut to make room.
    if (cut && !compact)
        return QStringLiteral("texts of a whole record were cut when written back");
    // The second parse starts from base, as the first one did in every caller. Fields the layout
    // does not carry then hold the same values on both sides, and the equality below compares only
    // what went through the bytes.
    DeviceConfig again = base;
    const ParseStatus second =
        compact ? ParseCompactLayout(written, again) : ParseFullLayout(written, again);
    // Whatever the writer produced must parse to the end; a Truncated or WrongMagic result here
    // fails the record.
    if (second != ParseStatus::Complete)
        return QStringLiteral("written record does not read back whole");
    // Once texts were shortened on writing, the read-back record cannot equal the parsed one, so
    // only its completeness is required.
    if (cut)
        return {};
    if (!(again == parsed))
        return QStringLiteral("written record reads back different");
    return {};
}

// The form takes the codings and the event texts back from its own
// controls as soon as it has shown them (a coding the list does not hold
// comes back as no selection); everything else is the decoder's.
DeviceConfig WithFormHeldFields(DeviceConfig expected, const DeviceConfig &held)
{
    // Copies into expected the four fields the form sets from its own controls. Comparing the
    // form's record with this result then tests only the fields the decoder alone decides.
    expected.audioCoding = held.audioCoding;
    expected.videoCoding = held.videoCoding;
    expected.eventName = held.eventName;
    expected.eventText = held.eventText;
    return expected;
}

// ---- files ------------------------------------------------------------------

IqCalibrationTable SentinelTable()
{
    // rowCount is 3, but all kIqMaxRows rows hold distinct values (row 0 is {470, 0, 0}, row 2 is
    // {472, -2, 4}). A write to any row, even one beyond the count, therefore shows up in
    // SameTable.
    IqCalibrationTable t;
    t.rowCount = 3;
    for (int i = 0; i < kIqMaxRows; ++i)
        t.rows[size_t(i)] = {470 + i, -i, i * 2};
    return t;
}

bool SameTable(const IqCalibrationTable &a, const IqCalibrationTable &b)
{
    // Compares the count and the whole rows array, not only the first rowCount rows. A refused
    // decode that wrote rows it later dropped still fails this check.
    return a.rowCount == b.rowCount && a.rows == b.rows;
}

QByteArray IqRows(int count, quint8 fill = 0x11)
{
    // count rows of kIqRowBytes bytes, every byte the fill value. The default fill makes valid
    // rows; other fills vary their contents.
    return QByteArray(kIqRowBytes * count, char(fill));
}

QByteArray Magic()
{
    // The four-byte marker a compact record and an I/Q device image start with. Without it the
    // compact parser answers WrongMagic, and the type-78 form refuses the load.
    return Hex("50465A4A");
}

// ---- firmware catalogue -----------------------------------------------------

QString Flags(const ComponentList &list, quint8 ComponentEntry::*flag)
{
    // One number per entry, read through the pointer-to-member and joined with single blanks, for
    // example "0 1 1". An empty list gives an empty string, which compares equal to the QString()
    // of the table rows.
    QStringList out;
    for (int i = 0; i < list.count; ++i)
        out << QString::number(list.entries[i].*flag);
    return out.join(u' ');
}

bool LeavesFolder(const QString &name)
{
    // The names catalogueMutations requires to come back refused: any containing a slash or
    // backslash, and exactly "." or "..". Names such as "..f" stay inside the folder and are not
    // matched.
    return name.contains(u'/') || name.contains(u'\\') || name == QLatin1String("..") ||
           name == QLatin1String(".");
}

// Longest line of firmware.cfg the catalogue keeps.
constexpr int kMaxCatalogueLine = 4096;

// Content of every component file the catalogue tests write.
const QByteArray kComponentBytes("component bytes");

// cfg with the tenth field of each line (the digest) made that of
// kComponentBytes, and the file each line's ninth field names written with
// them where a folder can hold such a name: the lines, not the digests,
// decide what is read. Lines the reader would cut are left as they are.
QByteArray WithRightDigests(const QByteArray &cfg, const QString &folder)
{
    // The upper-case hex MD5 of kComponentBytes: the digest every component file written below
    // matches.
    const QByteArray digest =
        QCryptographicHash::hash(kComponentBytes, QCryptographicHash::Md5).toHex().toUpper();
    // The split is on '\n' only. A '\r' before it stays with its line and is dealt with below. An
    // empty piece after a trailing '\n' passes through unchanged, so the join restores it.
    QList<QByteArray> lines = cfg.split('\n');
    for (QByteArray &line : lines) {
        // The test is > rather than >=, so a line of exactly 4096 bytes still gets its digest and
        // its file.
        if (line.size() > kMaxCatalogueLine)
            continue;
        const bool cr = line.endsWith('\r');
        QByteArray body = cr ? line.chopped(1) : line;
        // Fields as the reader splits them: runs of blanks between.
        QList<QPair<qsizetype, qsizetype>> fields;
        // Collects at most ten fields as offset and length pairs. Anything after the tenth field
        // is left in the line untouched.
        for (qsizetype i = 0; fields.size() < 10;) {
            while (i < body.size() && body.at(i) == ' ')
                ++i;
            const qsizetype start = i;
            while (i < body.size() && body.at(i) != ' ')
                ++i;
            // Only blanks remained, so there are no more fields.
            if (start == i)
                break;
            fields.append({start, i - start});
        }
        // Fewer than nine fields means the line names no file, so it gets neither a digest nor a
        // file.
        if (fields.size() < 9)
            continue;
        const QByteArray name = body.mid(fields.at(8).first, fields.at(8).second);
        // With ten fields, the tenth is replaced in place: "1 0 0 0 0 0 L n f d" becomes "... f "
        // plus the digest. With exactly nine fields, the digest is appended after one blank.
        if (fields.size() == 10)
            body.replace(fields.at(9).first, fields.at(9).second, digest);
        else
            body += ' ' + digest;
        line = cr ? body + '\r' : body;
        // Files are written only for names a folder can hold: at most 100 bytes, no separator, no
        // NUL, not "." or "..". Other names still get the right digest but no file, so nothing on
        // disk can match them.
        if (name.size() <= 100 && !name.contains('/') && !name.contains('\\') &&
            !name.contains('\0') && name != "." && name != "..")
            WriteFile(folder + QString::fromLatin1(name), kComponentBytes);
    }
    // Joining with '\n' restores the separators split on above, including a trailing empty line.
    return lines.join('\n');
}

// Writes the list and its right digest.
bool WriteCatalogue(const QString &folder, const QString &cfgPath, const QByteArray &cfg)
{
    // The MD5 of the complete cfg bytes, in upper-case hex, is stored in extension.bin followed by
    // CRLF. The list loaded from cfgPath is then checked against its own digest.
    const QByteArray digest =
        QCryptographicHash::hash(cfg, QCryptographicHash::Md5).toHex().toUpper();
    // Short-circuit: if the list cannot be written, extension.bin is not touched and the call
    // returns false.
    return WriteFile(cfgPath, cfg) &&
           WriteFile(folder + QStringLiteral("extension.bin"), digest + "\r\n");
}

// Replies for a catalogue walk: each component opens, reads its header and
// closes, so every third reply carries the header.
void ScriptHeaders(FakeLine &line, const QList<QByteArray> &headers)
{
    for (const QByteArray &header : headers) {
        // Three replies per component, in the order they are used: an empty reply for the open,
        // the header for the read, an empty reply for the close. Replies are consumed only for
        // components actually read, which is what the chunk count checks in the catalogue tests
        // measure.
        line.replies << FakeLine::okReply({}) << FakeLine::okReply(header) << FakeLine::okReply({});
    }
}

} // namespace

// Table-driven checks pair each slot with its _data slot, and QtTest runs the slot once per row.
// The mutation slots each loop over a fixed number of Mutate outputs. Every slot gets a fresh
// temporary folder from init, and cleanup deletes it.
class MalformedInputTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void replyFrames_data();
    void replyFrames();
    void repliesIntoSmallBuffers_data();
    void repliesIntoSmallBuffers();
    void replyMutations();
    void discoveryReplies_data();
    void discoveryReplies();

    void deviceText_data();
    void deviceText();
    void fullRecords_data();
    void fullRecords();
    void compactRecords_data();
    void compactRecords();
    void recordMutations();

    void formLoad_data();
    void formLoad();
    void formLoadMutations();

    void iqFiles_data();
    void iqFiles();
    void iqFileMutations();
    void iqDeviceImages_data();
    void iqDeviceImages();
    void iqDeviceImageMutations();

    void configFiles_data();
    void configFiles();
    void unreadablePaths_data();
    void unreadablePaths();

    void leadingNumbers_data();
    void leadingNumbers();
    void componentLines_data();
    void componentLines();
    void catalogues_data();
    void catalogues();
    void catalogueMutations();
    void packageNames_data();
    void packageNames();

private:
    QString m_folder; // per test function, removed with it
    // Owns the temporary folder; resetting it in cleanup removes the folder and every file a test
    // wrote into it.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void MalformedInputTest::init()
{
    // A new folder for every run; QVERIFY fails the test if it could not be made.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Ends in a slash so that file names can be appended directly, as in m_folder +
    // "firmware.cfg".
    m_folder = m_dir->path() + u'/';
    // g_settings is shared by every form these tests build. manufacturerMode is reset before and
    // after each run, so no test sees another's setting.
    g_settings.manufacturerMode = 0;
}

void MalformedInputTest::cleanup()
{
    g_settings.manufacturerMode = 0;
    m_dir.reset();
}

// ---- reply frames -------------------------------------------------------------

void MalformedInputTest::replyFrames_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QByteArray>("payload");

    const QByteArray none;
    // Rows with accepted false expect no payload. The payload column is read only for accepted
    // rows, so their empty value is never compared.
    QTest::newRow("silence") << none << false << none;
    QTest::newRow("one start byte") << Hex("02") << false << none;
    QTest::newRow("doubled start byte only") << Hex("0202") << false << none;
    QTest::newRow("all FF") << QByteArray(64, char(0xFF)) << false << none;
    QTest::newRow("start then all FF") << Hex("02") + QByteArray(64, char(0xFF)) << false << none;
    QTest::newRow("empty good reply") << FakeLine::okReply({}) << true << none;
    QTest::newRow("refused reply") << RefusedReply() << false << none;
    QTest::newRow("bad check") << Hex("02F14100") << false << none;
    QTest::newRow("header only") << Hex("02F1") << false << none;
    QTest::newRow("255 bytes, short length form")
        << FakeLine::okReply(QByteArray(255, 'a')) << true << QByteArray(255, 'a');
    QTest::newRow("4095 bytes") << FakeLine::okReply(QByteArray(4095, 'b')) << true
                                << QByteArray(4095, 'b');
    // 4096 bytes are accepted and 4097 refused: these two rows fix the largest payload a reply may
    // carry at 4096 bytes.
    QTest::newRow("4096 bytes") << FakeLine::okReply(QByteArray(4096, 'c')) << true
                                << QByteArray(4096, 'c');
    QTest::newRow("4097 bytes") << FakeLine::okReply(QByteArray(4097, 'd')) << false << none;
    // A payload made entirely of start bytes must be read as payload, not as 4096 new frames.
    QTest::newRow("4096 of start bytes")
        << FakeLine::okReply(QByteArray(4096, '\x02')) << true << QByteArray(4096, '\x02');
    // The rows up to 552 announce a length and then deliver less than it or nothing. Each must end
    // in refusal within the 30 ms time-out, without the reader storing a length past its capacity.
    QTest::newRow("length 65535 announced")
        << Hex("02F8FFFF") + QByteArray(16, 'e') << false << none;
    QTest::newRow("high byte of 4096, then silence") << Hex("02F810") << false << none;
    QTest::newRow("high byte of 4352, then silence") << Hex("02F811") << false << none;
    QTest::newRow("high byte of 65280, then silence") << Hex("02F8FF") << false << none;
    QTest::newRow("4096 announced, 10 sent")
        << Hex("02F81000") + QByteArray(10, 'f') << false << none;
    // An over-long announcement followed by a good frame: the reader must drop the first and
    // deliver the second's two-byte payload.
    QTest::newRow("4097 announced, then a good frame")
        << Hex("02F81001") + FakeLine::okReply("ok") << true << QByteArray("ok");
    // A second frame begins inside the first frame's payload. The reader must return the inner
    // frame's payload "OK", not the outer one.
    QTest::newRow("new frame inside a payload")
        << Hex("02F4054142") + FakeLine::okReply("OK") << true << QByteArray("OK");
    // Leading bytes before the first frame are skipped, and the payload after them comes through
    // intact.
    QTest::newRow("noise before the frame")
        << Hex("FF0041E0F8") + FakeLine::okReply(Hex("8205")) << true << Hex("8205");
}

void MalformedInputTest::replyFrames()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, accepted);
    QFETCH(QByteArray, payload);

    // A link wired to a fake line; the line's replies list holds the bytes delivered for each
    // exchange, in order.
    FakeLink rig;
    rig.line->replies = {line};
    // A frame that ends early waits out its time-out: short for those,
    // generous for the ones that must come through on a loaded machine.
    const bool ok = rig.xmit.Transact(kCmdIdentify, nullptr, 0, accepted ? 5000 : 30);
    QCOMPARE(ok, accepted);
    // The length bound is checked after refusals too, so a frame abandoned part-way must not leave
    // a length past kReplyCapacity behind.
    QVERIFY2(rig.xmit.m_replyLength >= 0 && rig.xmit.m_replyLength <= kReplyCapacity,
             qPrintable(QString::number(rig.xmit.m_replyLength)));
    if (accepted) {
        // An accepted reply must carry the ok code, not merely a length.
        QCOMPARE(rig.xmit.m_replyCode, kReplyOk);
        QCOMPARE(Payload(rig.xmit), payload);
    }
}

void MalformedInputTest::repliesIntoSmallBuffers_data()
{
    QTest::addColumn<bool>("identity"); // PollIdentity, else ReadFileData
    QTest::addColumn<int>("requested");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<int>("kept"); // bytes copied; -1: a file read not even sent

    // The reply holds 4096 bytes but the buffer has 1: exactly one byte is copied and the rest of
    // the reply is dropped.
    QTest::newRow("4096 into 1") << false << 16 << QByteArray(4096, 'x') << 1 << 1;
    QTest::newRow("4096 into 512") << false << 512 << QByteArray(4096, 'x') << 512 << 512;
    // A zero-sized buffer is passed as a null pointer below, so nothing at all may be written.
    QTest::newRow("4096 into none") << false << 4096 << QByteArray(4096, 'x') << 0 << 0;
    QTest::newRow("nothing into 512") << false << 512 << QByteArray() << 512 << 0;
    // A request over 4096 bytes is refused before anything is sent, which the kept value of -1
    // marks.
    QTest::newRow("4097 asked") << false << 4097 << QByteArray(4096, 'x') << 4096 << -1;
    QTest::newRow("65535 asked") << false << 65535 << QByteArray(4096, 'x') << 4096 << -1;
    QTest::newRow("identity of 0 bytes") << true << 0 << QByteArray() << 4 << 0;
    QTest::newRow("identity of 1 byte") << true << 0 << Hex("78") << 4 << 1;
    QTest::newRow("identity of 4096 bytes into 4")
        << true << 0 << Hex("8207") + QByteArray(4094, char(0xFF)) << 4 << 4;
    // An identity reply of a type the reader does not take copies nothing into the buffer.
    QTest::newRow("identity of a foreign type") << true << 0 << Hex("5107") << 4 << 0;
}

void MalformedInputTest::repliesIntoSmallBuffers()
{
    QFETCH(bool, identity);
    QFETCH(int, requested);
    QFETCH(QByteArray, reply);
    QFETCH(int, bufferSize);
    QFETCH(int, kept);

    FakeLink rig;
    rig.line->replies = {FakeLine::okReply(reply)};
    // Exactly the size given, so the sanitizer sees one byte too many.
    std::vector<quint8> buffer(size_t(bufferSize), 0xA5);
    // A zero size goes with a null pointer, so a read that ignores the size would write through
    // null and fail under the sanitizer.
    quint8 *data = bufferSize > 0 ? buffer.data() : nullptr;
    if (identity) {
        // PollIdentity's result is not checked; only what it leaves in the buffer is.
        rig.xmit.PollIdentity(data, bufferSize);
    } else {
        const bool ok = rig.xmit.ReadFileData(quint16(requested), data, bufferSize);
        // ReadFileData succeeds exactly when the row expects bytes to be kept.
        QCOMPARE(ok, kept >= 0);
        if (kept < 0) {
            // A refused request must not reach the line at all; afterwards kept becomes 0, so the
            // whole buffer must still hold its fill.
            QVERIFY(rig.line->written.isEmpty());
            kept = 0;
        }
    }
    // The first kept bytes must equal the start of the reply.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(buffer.data()), kept), reply.left(kept));
    // Every byte after them must still be 0xA5. A write even one byte past kept shows here, and a
    // write past the vector's end shows to the sanitizer.
    QVERIFY(std::all_of(buffer.begin() + kept, buffer.end(), [](quint8 b) { return b == 0xA5; }));
}

void MalformedInputTest::replyMutations()
{
    Rng rng(kSeed);
    // Sizes on both sides of 255/256 and of 4095/4096, plus empty and small payloads.
    static const int kSizes[] = {0, 1, 2, 3, 4, 100, 254, 255, 256, 257, 600, 4095, 4096};
    int accepted = 0;
    // 2000 cases. Every tenth is the intact frame; most of the others are followed by a good
    // frame.
    for (int n = 0; n < 2000; ++n) {
        const int size = kSizes[rng.Below(int(std::size(kSizes)))];
        const QByteArray payload = rng.Bytes(size);
        const QByteArray frame = FakeLine::okReply(payload);
        // Every tenth case is the valid frame itself: it must come through.
        const bool intact = n % 10 == 0;
        // Mutated frames may grow to 5000 bytes, past any payload the reader accepts.
        QByteArray line = intact ? frame : Mutate(frame, rng, 5000);
        // Most broken frames are followed by a good one, as from a device
        // that answers again: the reader then usually finds its way back
        // instead of waiting out its time-out, which keeps the run short.
        if (!intact && n % 4 != 1)
            line += FakeLine::okReply("end");

        FakeLink rig;
        rig.line->replies = {line};
        // Broken frames get a 1 ms time-out so that silent cases end at once. Intact frames get
        // 5000 ms so that a loaded machine cannot fail them.
        const bool ok = rig.xmit.Transact(kCmdReadConfig, nullptr, 0, intact ? 5000 : 1);
        // The failure message carries the case number and the first 48 bytes of the line in hex,
        // enough to rebuild the case.
        const QString where =
            QStringLiteral("case %1: %2").arg(n).arg(QString::fromLatin1(line.left(48).toHex(' ')));
        QVERIFY2(rig.xmit.m_replyLength >= 0 && rig.xmit.m_replyLength <= kReplyCapacity,
                 qPrintable(where));
        if (ok) {
            ++accepted;
            // Whatever a mutated frame turns into, an accepted reply must carry the ok code.
            QVERIFY2(rig.xmit.m_replyCode == kReplyOk, qPrintable(where));
        }
        if (intact) {
            QVERIFY2(ok, qPrintable(where));
            QVERIFY2(Payload(rig.xmit) == payload, qPrintable(where));
        }
    }
    // The 200 intact frames (one in ten of 2000) must each be accepted, so they alone meet this
    // floor.
    QVERIFY(accepted >= 200);
}

// ---- configuration records ----------------------------------------------------

void MalformedInputTest::discoveryReplies_data()
{
    QTest::addColumn<QByteArray>("first"); // the first port's reply
    QTest::addColumn<int>("found");        // software version found

    const QByteArray device = FakeLine::okReply(Hex("820903"));
    // In every row but the last, port A's reply must be refused. The scan then moves on to port B
    // and finds version 9 there. In the last row A's long identity is taken, giving 5, and the
    // scan stays on A.
    QTest::newRow("first silent after a length high byte") << Hex("02F8FF") << 9;
    QTest::newRow("first sends a bad check") << Hex("02F14100") << 9;
    QTest::newRow("first refuses") << RefusedReply() << 9;
    QTest::newRow("first: identity of one byte") << FakeLine::okReply(Hex("82")) << 9;
    QTest::newRow("first: 4096 bytes of noise") << FakeLine::okReply(QByteArray(4096, 'n')) << 9;
    QTest::newRow("first: identity of 4096 bytes")
        << FakeLine::okReply(Hex("780504") + QByteArray(4093, char(0xFF))) << 5;
}

void MalformedInputTest::discoveryReplies()
{
    QFETCH(QByteArray, first);
    QFETCH(int, found);

    // A fake bus with two named ports, each holding its own reply queue.
    FakeBus bus;
    bus.add(QStringLiteral("A"))->replies = {first};
    bus.add(QStringLiteral("B"))->replies = {FakeLine::okReply(Hex("820903"))};
    DeviceLink xmit;
    xmit.SetPortPaths({QStringLiteral("A"), QStringLiteral("B")});
    // The factory's ports point at bus. bus is declared before xmit, so it is destroyed after it
    // and outlives every port xmit holds.
    xmit.SetPortFactory([&bus] { return std::make_unique<FakeBusPort>(&bus); });
    QCOMPARE(int(xmit.FindDevice()), found);
    // Even after A's broken or oversized replies, the stored reply length stays within capacity.
    QVERIFY(xmit.m_replyLength >= 0 && xmit.m_replyLength <= kReplyCapacity);
    // The link must stay on the port where it found the device: B for version 9, A for version 5.
    QCOMPARE(xmit.CurrentPortPath(), QString::fromLatin1(found == 9 ? "B" : "A"));
}

void MalformedInputTest::deviceText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("terminated");

    // Empty input reads at position 0 as a zero: an empty text, the position moved past the zero
    // to 1, and the text counted as terminated.
    QTest::newRow("zero first") << QByteArray() << 0 << 0 << 1 << true;
    // 4096 non-zero bytes: the whole buffer becomes the text, the position stops at 4096 and the
    // text is not terminated.
    QTest::newRow("whole buffer without a zero")
        << QByteArray(4096, 'A') << 0 << 4096 << 4096 << false;
    // A 4095-byte text whose zero is the buffer's last byte: the position ends at 4096 and the
    // text is terminated.
    QTest::newRow("zero in the last byte") << QByteArray(4095, 'A') << 0 << 4095 << 4096 << true;
    QTest::newRow("last byte, zero") << QByteArray() << 4095 << 0 << 4096 << true;
    QTest::newRow("last byte, not zero") << QByteArray(4096, 'A') << 4095 << 1 << 4096 << false;
    // At 4096, 4097 and 65535 the position lies at or past the end: nothing is read, and the
    // position comes back as 4096.
    QTest::newRow("at the end") << QByteArray(4096, 'A') << 4096 << 0 << 4096 << false;
    QTest::newRow("one past the end") << QByteArray(4096, 'A') << 4097 << 0 << 4096 << false;
    QTest::newRow("far beyond") << QByteArray(4096, 'A') << 65535 << 0 << 4096 << false;
    // Bytes 1 to 255 once each, then a zero at 255, so the position ends at 256. Every decoded
    // character must belong to the device character set.
    QTest::newRow("every byte value") << [] {
        QByteArray b;
        for (int i = 1; i < 256; ++i)
            b.append(char(i));
        return b;
    }() << 0 << 255 << 256 << true;
}

void MalformedInputTest::deviceText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, position);
    QFETCH(int, length);
    QFETCH(int, after);
    QFETCH(bool, terminated);

    const RecordBuffer buffer = RecordBufferFrom(bytes);
    quint16 at = quint16(position);
    // ended starts as the opposite of the expected answer, so the comparison below proves
    // DecodeDeviceText set it.
    bool ended = !terminated;
    const QString text = DecodeDeviceText(buffer, at, &ended);
    QCOMPARE(text.size(), length);
    QCOMPARE(int(at), after);
    QCOMPARE(ended, terminated);
    for (const QChar c : text)
        QVERIFY(DeviceCharset().contains(c));
}

void MalformedInputTest::fullRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const int complete = int(ParseStatus::Complete);
    const int truncated = int(ParseStatus::Truncated);
    RecordBuffer valid{};
    // The writer's own bytes for the sample, and their length, supply the valid rows.
    const quint16 validLength = WriteFullLayout(SampleRecord(), valid);

    // Empty input and input starting with zeros parse as a complete empty record: a run of zeros
    // ends every text at once.
    QTest::newRow("empty") << QByteArray() << complete;
    QTest::newRow("one byte") << QByteArray("A") << complete;
    // 4096 bytes of 0xFF or 'A' hold no zero, so the first text never ends and the parse is
    // truncated.
    QTest::newRow("all FF") << QByteArray(4096, char(0xFF)) << truncated;
    QTest::newRow("all NUL") << QByteArray(4096, '\0') << complete;
    QTest::newRow("first text fills the buffer") << QByteArray(4096, 'A') << truncated;
    QTest::newRow("first text ends in the last byte") << QByteArray(4095, 'A') << truncated;
    // 80 bytes of an empty record after a text of 4016 characters: exactly full.
    QTest::newRow("record ends in the last byte") << QByteArray(4016, 'A') << complete;
    // One more 'A' than the row above (4017 + 80 = 4097) puts the record's last byte past the
    // buffer, so the parse is truncated.
    QTest::newRow("record one byte too long") << QByteArray(4017, 'A') << truncated;
    QTest::newRow("valid record") << BufferBytes(valid, validLength) << complete;
    // 8000 bytes after a valid record must not change the parse: the same sample comes back,
    // complete.
    QTest::newRow("valid record, more than 4096 bytes")
        << BufferBytes(valid, validLength) + QByteArray(8000, 'z') << complete;
}

void MalformedInputTest::fullRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);

    // The parse writes over a copy of the sample, the same starting point CheckParsed uses for its
    // second parse.
    const DeviceConfig base = SampleRecord();
    DeviceConfig record = base;
    const ParseStatus got = ParseFullLayout(RecordBufferFrom(bytes), record);
    QCOMPARE(int(got), status);
    const QString problem = CheckParsed(got, record, false, base);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // Both valid rows, the plain one and the one with trailing bytes, must give back the sample
    // field for field.
    if (QByteArray(QTest::currentDataTag()).startsWith("valid record"))
        QCOMPARE(record, base);
}

void MalformedInputTest::compactRecords_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("status");

    const int complete = int(ParseStatus::Complete);
    const int truncated = int(ParseStatus::Truncated);
    const int wrong = int(ParseStatus::WrongMagic);
    // Header with a total length, then a reference of n characters; the
    // fixed fields after it read as zeros. The tail starts at n + 43.
    auto withReference = [](int length, int n) {
        // Bytes 0 to 3 are the magic, byte 4 is a flag, bytes 5 and 6 are the length with the low
        // byte first, and the reference starts at byte 7. For example, length 4097 is written as
        // 0x01, 0x10.
        QByteArray b = Magic();
        b.append('\x01');
        b.append(char(length & 0xFF));
        b.append(char((length >> 8) & 0xFF));
        b.append(QByteArray(n, 'R'));
        return b;
    };
    RecordBuffer valid{};
    DeviceConfig sample = SampleRecord();
    // headerByte is part of what the compact writer puts out, so the sample and the base in
    // compactRecords both carry 3 and compare equal.
    sample.headerByte = 3;
    const quint16 validLength = WriteCompactLayout(sample, valid);

    // Every input without the full four-byte magic at its start is WrongMagic, including the magic
    // written backwards.
    QTest::newRow("empty") << QByteArray() << wrong;
    QTest::newRow("one byte") << QByteArray("P") << wrong;
    QTest::newRow("three magic bytes") << Hex("50465A") << wrong;
    QTest::newRow("magic backwards") << Hex("4A5A4650") << wrong;
    QTest::newRow("all FF") << QByteArray(4096, char(0xFF)) << wrong;
    // Four magic bytes alone parse as a complete record, since the zeros after them end every
    // field.
    QTest::newRow("magic only") << Magic() << complete;
    QTest::newRow("magic then all FF") << Magic() + QByteArray(4092, char(0xFF)) << truncated;
    // An announced length of 65535 with empty fields still parses complete: the length alone does
    // not refuse a record.
    QTest::newRow("length 65535, empty fields") << withReference(65535, 0) << complete;
    QTest::newRow("length 0, tail absent") << withReference(0, 0) << complete;
    // The tail begins at 4051 + 43 = 4094, the buffer's last two bytes. A length of 4097 still
    // makes the parse truncated.
    QTest::newRow("tail in the last two bytes, length 4097")
        << withReference(4097, 4051) << truncated;
    // Here the tail starts at 4053 + 43 = 4096, the end of the buffer: length 4096 completes,
    // length 4097 does not.
    QTest::newRow("tail at the end, length 4096") << withReference(4096, 4053) << complete;
    QTest::newRow("tail at the end, length 4097") << withReference(4097, 4053) << truncated;
    // 7 header bytes plus 4089 'R's fill all 4096 bytes with no zero, so the reference never ends.
    QTest::newRow("reference without a zero") << withReference(100, 4089) << truncated;
    QTest::newRow("valid record") << BufferBytes(valid, validLength) << complete;
}

void MalformedInputTest::compactRecords()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, status);

    DeviceConfig base = SampleRecord();
    base.headerByte = 3;
    DeviceConfig record = base;
    const ParseStatus got = ParseCompactLayout(RecordBufferFrom(bytes), record);
    QCOMPARE(int(got), status);
    // A refused record must be left exactly as it was, with nothing partly written.
    if (got == ParseStatus::WrongMagic) {
        QCOMPARE(record, base); // refused: left as it was
        return;
    }
    const QString problem = CheckParsed(got, record, true, base);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    if (QByteArray(QTest::currentDataTag()) == "valid record")
        QCOMPARE(record, base);
}

void MalformedInputTest::recordMutations()
{
    Rng rng(kSeed + 1);
    const DeviceConfig base = SampleRecord();
    RecordBuffer full{};
    RecordBuffer compact{};
    // The full and compact images come from the same sample, and the cases alternate between them:
    // even n full, odd n compact.
    const QByteArray fullBytes = BufferBytes(full, WriteFullLayout(base, full));
    const QByteArray compactBytes = BufferBytes(compact, WriteCompactLayout(base, compact));
    int complete = 0;
    for (int n = 0; n < 3000; ++n) {
        const bool isCompact = n % 2 == 1;
        const QByteArray bytes = Mutate(isCompact ? compactBytes : fullBytes, rng, 5000);
        const RecordBuffer buffer = RecordBufferFrom(bytes);
        const QString where = QStringLiteral("case %1").arg(n);

        DeviceConfig record = base;
        const ParseStatus status =
            isCompact ? ParseCompactLayout(buffer, record) : ParseFullLayout(buffer, record);
        // Only the compact parser refuses for a wrong magic, and a refused record must still equal
        // the base.
        if (status == ParseStatus::WrongMagic) {
            QVERIFY2(isCompact && record == base, qPrintable(where));
            continue;
        }
        // Counts complete parses for the floor of 500 checked at the end.
        complete += status == ParseStatus::Complete ? 1 : 0;
        const QString problem = CheckParsed(status, record, isCompact, base);
        QVERIFY2(problem.isEmpty(), qPrintable(where + u' ' + problem));

        // A text read from anywhere in the buffer, even past its end.
        quint16 position = quint16(rng.Below(4200));
        // The start is clamped to the buffer size. For a draw of 4150, start is 4096, so the text
        // must be empty and the position must come back as no more than 4096.
        const int start = std::min<int>(position, kRecordBufferSize);
        const QString text = DecodeDeviceText(buffer, position);
        QVERIFY2(position <= kRecordBufferSize && text.size() <= kRecordBufferSize - start,
                 qPrintable(where));
    }
    // At least 500 of the 3000 mutated records must parse complete, so the round-trip checks in
    // CheckParsed actually run.
    QVERIFY(complete >= 500);
}

// ---- the form's loader --------------------------------------------------------

void MalformedInputTest::formLoad_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");

    RecordBuffer full{};
    RecordBuffer compact{};
    const QByteArray fullBytes = BufferBytes(full, WriteFullLayout(SampleRecord(), full));
    const QByteArray compactBytes =
        BufferBytes(compact, WriteCompactLayout(SampleRecord(), compact));

    // Type 82 loads the full layout and type 78 the compact one; each type gets the same six rows.
    for (const int type : {int(kDeviceType82), int(kDeviceType78)}) {
        const QByteArray valid = type == kDeviceType82 ? fullBytes : compactBytes;
        const QString prefix = QStringLiteral("%1: ").arg(type, 0, 16);
        // Returns the new row so that the bytes column can be added after the type, as in
        // row("empty") << QByteArray().
        auto row = [&](const char *name) -> QTestData & {
            return QTest::newRow(qPrintable(prefix + QLatin1String(name))) << type;
        };
        row("empty") << QByteArray();
        row("all FF") << QByteArray(4096, char(0xFF));
        row("magic then all FF") << Magic() + QByteArray(4092, char(0xFF));
        row("one unterminated text") << QByteArray(4096, 'N');
        row("valid record") << valid;
        // The first half of a valid record, cut at size / 2, so its end falls inside a field.
        row("valid record cut in half") << valid.left(valid.size() / 2);
    }
}

void MalformedInputTest::formLoad()
{
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);

    // Declared before the form, so it lives at least as long; its beeps list is read below.
    formtest::Recorders recorders;
    SettingsForm form(g_settings);
    form.SetDevice({QString(), quint8(type), 23, 0});
    const RecordBuffer buffer = RecordBufferFrom(bytes);
    // Only type 78 can refuse, and only for bytes that do not start with the magic. A refusal must
    // leave the form as it was.
    const bool refused = type == kDeviceType78 && !bytes.startsWith(Magic());

    RecordBuffer sample{};
    if (type == kDeviceType82)
        WriteFullLayout(SampleRecord(), sample);
    else
        WriteCompactLayout(SampleRecord(), sample);
    // Loads the sample first, so the form holds a known record and a known frequency text before
    // the row's bytes arrive.
    form.LoadFromBytes(sample);
    const DeviceConfig before = form.m_record;
    const QString frequencyShown = form.findChild<QLineEdit *>("frequencyEdit")->text();
    // Drops the beeps from the sample load, so that only the load under test is counted.
    recorders.beeps.clear();

    form.LoadFromBytes(buffer);
    if (refused) {
        // A refusal beeps once and changes neither the record nor the frequency text on screen.
        QCOMPARE(recorders.beeps.size(), 1);
        QCOMPARE(form.m_record, before);
        QCOMPARE(form.findChild<QLineEdit *>("frequencyEdit")->text(), frequencyShown);
        return;
    }
    // The form holds what the decoder makes of the bytes.
    DeviceConfig expected = before;
    // The expected record is what the same decoder makes of the bytes when starting from the
    // form's previous record.
    if (type == kDeviceType82)
        ParseFullLayout(buffer, expected);
    else
        ParseCompactLayout(buffer, expected);
    // Compares every field but the four the form takes back from its controls, which are copied
    // from the form itself.
    QCOMPARE(form.m_record, WithFormHeldFields(expected, form.m_record));
    // The event texts are held by the form, yet must still equal what the decoder read: showing
    // them and taking them back changes nothing.
    QCOMPARE(form.m_record.eventName, expected.eventName);
    QCOMPARE(form.m_record.eventText, expected.eventText);
    // Every list must show a valid entry, or -1 for no selection; an index at or past count would
    // point outside the list.
    for (QComboBox *list : form.findChildren<QComboBox *>())
        QVERIFY(list->currentIndex() >= -1 && list->currentIndex() < list->count());
    // A load must leave the change countdown at zero.
    QCOMPARE(form.m_changeCountdown, quint8(0));

    // Whatever was loaded, the record built from the form comes out whole.
    RecordBuffer rebuilt{};
    // The rebuilt record must have a length between 1 and kRecordBufferSize and parse complete in
    // the form's own layout, whatever state the load left.
    const quint16 length = form.BuildRecord(rebuilt);
    QVERIFY(length > 0 && length <= kRecordBufferSize);
    DeviceConfig reread;
    const ParseStatus status = type == kDeviceType82 ? ParseFullLayout(rebuilt, reread)
                                                     : ParseCompactLayout(rebuilt, reread);
    QCOMPARE(int(status), int(ParseStatus::Complete));
}

void MalformedInputTest::formLoadMutations()
{
    Rng rng(kSeed + 2);
    formtest::Recorders recorders;
    // Each type keeps one form through its 250 loads, so every load starts from what the previous
    // one left, refused or not.
    for (const quint8 type : {kDeviceType82, kDeviceType78}) {
        SettingsForm form(g_settings);
        form.SetDevice({QString(), type, 23, 0});
        RecordBuffer validBuffer{};
        const quint16 validLength = type == kDeviceType82
                                        ? WriteFullLayout(SampleRecord(), validBuffer)
                                        : WriteCompactLayout(SampleRecord(), validBuffer);
        const QByteArray valid = BufferBytes(validBuffer, validLength);
        for (int n = 0; n < 250; ++n) {
            const RecordBuffer buffer = RecordBufferFrom(Mutate(valid, rng, 5000));
            const DeviceConfig before = form.m_record;
            form.LoadFromBytes(buffer);
            DeviceConfig expected = before;
            const ParseStatus status = type == kDeviceType82 ? ParseFullLayout(buffer, expected)
                                                             : ParseCompactLayout(buffer, expected);
            const QString where = QStringLiteral("type %1 case %2").arg(type, 0, 16).arg(n);
            // A WrongMagic load leaves the form's record unchanged. Any other load gives the
            // decoder's result, apart from the fields the form holds.
            QVERIFY2(form.m_record == (status == ParseStatus::WrongMagic
                                           ? before
                                           : WithFormHeldFields(expected, form.m_record)),
                     qPrintable(where));
            QVERIFY2(form.m_record.eventName == expected.eventName &&
                         form.m_record.eventText == expected.eventText,
                     qPrintable(where));
            RecordBuffer rebuilt{};
            // Only the length bound is checked here; formLoad checks that a rebuilt record parses
            // complete.
            QVERIFY2(form.BuildRecord(rebuilt) <= kRecordBufferSize, qPrintable(where));
        }
    }
}

// ---- I/Q calibration ------------------------------------------------------------

void MalformedInputTest::iqFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows"); // -1: refused

    QTest::newRow("empty") << QByteArray() << -1;
    // A count byte of zero alone is a valid file with no rows.
    QTest::newRow("count 0") << Hex("00") << 0;
    // One row is five bytes where kIqRowBytes are needed, so the file is refused and the table
    // left alone.
    QTest::newRow("count 1, row one byte short") << Hex("01") + IqRows(1).left(5) << -1;
    QTest::newRow("count 1") << Hex("01") + IqRows(1) << 1;
    QTest::newRow("count 100") << Hex("64") + IqRows(100) << 100;
    QTest::newRow("count 100, one byte short") << Hex("64") + IqRows(100).left(599) << -1;
    // 100 rows is the most accepted; counts of 101 and 255 are refused even when every row is
    // present.
    QTest::newRow("count 101") << Hex("65") + IqRows(101) << -1;
    QTest::newRow("count 255") << Hex("FF") + IqRows(255) << -1;
    QTest::newRow("all FF") << QByteArray(4096, char(0xFF)) << -1;
    // Bytes after the counted rows are ignored, so a file with trailing junk still reads.
    QTest::newRow("count 2, junk after")
        << Hex("02") + IqRows(2, 0xFF) + QByteArray(4096, 'j') << 2;
    QTest::newRow("count 100, 4096 bytes of junk after")
        << Hex("64") + IqRows(100, 0x80) + QByteArray(4096, char(0xFF)) << 100;
}

void MalformedInputTest::iqFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);

    const IqCalibrationTable before = SentinelTable();
    IqCalibrationTable decoded = before;
    // The same bytes are read twice, once decoded from memory and once through a file, and both
    // results must agree with the row.
    QCOMPARE(DecodeIqFile(bytes, decoded), rows >= 0);

    const QString path = m_folder + QStringLiteral("t.iqc");
    QVERIFY(WriteFile(path, bytes));
    IqCalibrationTable read = before;
    QCOMPARE(int(ReadIqFile(path, read)), int(rows >= 0 ? IqFileRead::Ok : IqFileRead::Refused));

    for (const IqCalibrationTable *table : {&decoded, &read}) {
        if (rows < 0) {
            // A refused read must leave the sentinel table whole, every row included.
            QVERIFY(SameTable(*table, before));
        } else {
            QCOMPARE(table->rowCount, rows);
            // What was read writes back as the bytes it came from.
            QCOMPARE(EncodeIqFile(*table), bytes.left(1 + kIqRowBytes * rows));
        }
    }
}

void MalformedInputTest::iqFileMutations()
{
    Rng rng(kSeed + 3);
    IqCalibrationTable sample = SentinelTable();
    sample.rowCount = 100;
    // A valid file of 100 rows, the largest count accepted, is the source of every mutation.
    const QByteArray valid = EncodeIqFile(sample);
    int accepted = 0;
    for (int n = 0; n < 3000; ++n) {
        const QByteArray bytes = Mutate(valid, rng, 5000);
        const IqCalibrationTable before = SentinelTable();
        IqCalibrationTable table = before;
        const bool ok = DecodeIqFile(bytes, table);
        const QString where = QStringLiteral("case %1").arg(n);
        // Mutated files that are refused must leave the table untouched; accepted ones must encode
        // back to their own leading bytes.
        if (!ok) {
            QVERIFY2(SameTable(table, before), qPrintable(where));
            continue;
        }
        ++accepted;
        QVERIFY2(table.rowCount >= 0 && table.rowCount <= kIqMaxRows, qPrintable(where));
        // Encoding the accepted table must reproduce the count byte and its rows exactly: 1 +
        // kIqRowBytes × rowCount bytes.
        QVERIFY2(EncodeIqFile(table) == bytes.left(1 + kIqRowBytes * table.rowCount),
                 qPrintable(where));
    }
    // At least 300 of the 3000 mutated files must be accepted, so the round-trip check runs often.
    QVERIFY(accepted >= 300);
}

void MalformedInputTest::iqDeviceImages_data()
{
    QTest::addColumn<QByteArray>("openReply");
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("rowBytes");
    QTest::addColumn<int>("rows");

    const QByteArray ok = FakeLine::okReply({});
    // A refused open reads nothing: zero rows and a Failed transfer.
    QTest::newRow("open refused") << RefusedReply() << Magic() + Hex("01") << IqRows(1) << 0;
    QTest::newRow("empty head") << ok << QByteArray() << IqRows(1) << 0;
    QTest::newRow("head of 4 bytes") << ok << Magic() << IqRows(1) << 0;
    QTest::newRow("wrong magic") << ok << Hex("50465A4B01") << IqRows(1) << 0;
    QTest::newRow("all FF head") << ok << QByteArray(5, char(0xFF)) << IqRows(1) << 0;
    // A head announcing zero rows counts as done with an empty table.
    QTest::newRow("count 0") << ok << Magic() + Hex("00") << QByteArray() << 0;
    // A table cut short is not the device's table: not read at all.
    QTest::newRow("count 5, 29 bytes") << ok << Magic() + Hex("05") << IqRows(5).left(29) << 0;
    QTest::newRow("count 5, nothing") << ok << Magic() + Hex("05") << QByteArray() << 0;
    QTest::newRow("count 100") << ok << Magic() + Hex("64") << IqRows(100) << 100;
    // Counts of 101 and 255 are read as 100 rows: the device image is cut to the table's limit,
    // unlike a file, which is refused.
    QTest::newRow("count 101") << ok << Magic() + Hex("65") << IqRows(101) << 100;
    QTest::newRow("count 255") << ok << Magic() + Hex("FF") << IqRows(255) << 100;
    QTest::newRow("count 255, 4096 bytes")
        << ok << Magic() + Hex("FF") << QByteArray(4096, char(0xFF)) << 100;
    // 50 rows arrive but the head asks for 2, so only the first two rows are kept.
    QTest::newRow("count 2, rows longer than asked")
        << ok << Magic() + Hex("02") << IqRows(50) << 2;
    // A 4096-byte head still gives its count from the byte after the magic; the bytes after it are
    // ignored.
    QTest::newRow("head of 4096 bytes")
        << ok << Magic() + Hex("03") + QByteArray(4091, 'h') << IqRows(3) << 3;
}

void MalformedInputTest::iqDeviceImages()
{
    QFETCH(QByteArray, openReply);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, rowBytes);
    QFETCH(int, rows);

    FakeLink rig;
    // A type 78 device with hardware 3 is the setting under which the I/Q table is read.
    rig.xmit.m_deviceType = kDeviceType78;
    rig.xmit.m_hardware = 3;
    // Replies in the order the transfer uses them: open, head, rows, close.
    rig.line->replies = {openReply, FakeLine::okReply(head), FakeLine::okReply(rowBytes),
                         FakeLine::okReply({})};
    IqCalibrationTable table = SentinelTable();
    const IqTransfer read = ReadIqTableFromDevice(rig.xmit, true, table);
    // Done when any rows were read or the head rightly announced zero rows; every other row of the
    // table is a failure.
    QCOMPARE(read, rows > 0 || head == Magic() + Hex("00") ? IqTransfer::Done : IqTransfer::Failed);
    QCOMPARE(table.rowCount, rows);
    // The rows kept must be the first rowCount rows exactly as received.
    QCOMPARE(EncodeIqFile(table).mid(1), rowBytes.left(kIqRowBytes * rows));
}

void MalformedInputTest::iqDeviceImageMutations()
{
    Rng rng(kSeed + 4);
    IqCalibrationTable sample = SentinelTable();
    sample.rowCount = 100;
    // The image is a five-byte head followed by the rows; the mutations are cut into those two
    // parts below.
    const QByteArray image = EncodeIqImage(sample);
    for (int n = 0; n < 400; ++n) {
        // The frames stay whole (a broken frame is the reply reader's
        // business, above); what they carry is mutated.
        const QByteArray mutated = Mutate(image, rng, 4096);
        // Mutations can shorten the head below five bytes, and such a head must give no rows.
        const QByteArray head = mutated.left(5);
        // One case in eight replaces the rows with 4096 random bytes, however many the head
        // announces.
        const QByteArray rowBytes = rng.Below(8) == 0 ? rng.Bytes(4096) : mutated.mid(5);
        FakeLink rig;
        rig.xmit.m_deviceType = kDeviceType78;
        rig.xmit.m_hardware = 3;
        rig.line->replies = {FakeLine::okReply({}), FakeLine::okReply(head),
                             FakeLine::okReply(rowBytes), FakeLine::okReply({})};
        IqCalibrationTable table = SentinelTable();
        ReadIqTableFromDevice(rig.xmit, true, table);
        const QString where = QStringLiteral("case %1").arg(n);
        QVERIFY2(table.rowCount >= 0 && table.rowCount <= kIqMaxRows, qPrintable(where));
        QVERIFY2(head.size() == 5 || table.rowCount == 0, qPrintable(where));
        if (table.rowCount > 0) {
            // The table never holds more rows than the head's count byte, byte 4, announces.
            QVERIFY2(table.rowCount <= quint8(head.at(4)), qPrintable(where));
            QVERIFY2(EncodeIqFile(table).mid(1) == rowBytes.left(kIqRowBytes * table.rowCount),
                     qPrintable(where));
        }
    }
}

// ---- configuration files ----------------------------------------------------------

void MalformedInputTest::configFiles_data()
{
    using S = ConfigFileRead::Status;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("status");

    const int t82 = kDeviceType82;
    const int t78 = kDeviceType78;
    // Magic, a zero flag, a length of 12 with the low byte first, then five bytes: a 12-byte
    // record whose length matches its size.
    QByteArray compact = Magic() + Hex("00") + Hex("0C00") + QByteArray(5, 'c'); // 12 bytes
    RecordBuffer full{};
    const QByteArray fullRecord = BufferBytes(full, WriteFullLayout(SampleRecord(), full));

    // Empty input is too short for type 82 and lacks the magic for type 78.
    QTest::newRow("empty, 82") << QByteArray() << t82 << int(S::TooShort);
    QTest::newRow("empty, 78") << QByteArray() << t78 << int(S::NoCompactMagic);
    QTest::newRow("one byte, 78") << QByteArray("P") << t78 << int(S::NoCompactMagic);
    QTest::newRow("3 magic bytes, 78") << Hex("50465A") << t78 << int(S::NoCompactMagic);
    QTest::newRow("magic only, 78") << Magic() << t78 << int(S::Ok);
    // Sizes up to 4096 are read; 4097 bytes or a megabyte are refused as too long.
    QTest::newRow("4095 bytes") << QByteArray(4095, 'a') << t82 << int(S::Ok);
    QTest::newRow("4096 bytes") << QByteArray(4096, char(0xFF)) << t82 << int(S::Ok);
    QTest::newRow("4097 bytes") << QByteArray(4097, 'a') << t82 << int(S::TooLong);
    QTest::newRow("1 MB") << QByteArray(1 << 20, '\0') << t78 << int(S::TooLong);
    // Under type 82, the 12-byte compact record is reported as compact. With one byte more it is
    // too short, and with 80 more it reads as a plain record.
    QTest::newRow("compact record, 82") << compact << t82 << int(S::CompactUnder82);
    QTest::newRow("compact magic, length off by one, 82")
        << compact + "x" << t82 << int(S::TooShort);
    QTest::newRow("compact magic, other length, 82")
        << compact + QByteArray(80, 'x') << t82 << int(S::Ok);
    QTest::newRow("compact, length 65535, 78") << Magic() + Hex("00FFFF") << t78 << int(S::Ok);
    QTest::newRow("full record, 82") << fullRecord << t82 << int(S::Ok);
}

void MalformedInputTest::configFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, type);
    QFETCH(int, status);

    const QString path = m_folder + QStringLiteral("c.vxc");
    QVERIFY(WriteFile(path, bytes));
    const ConfigFileRead read = ReadConfigFile(path, quint8(type));
    QCOMPARE(int(read.status), status);
    // Ok and NoCompactMagic both return the file's bytes; every other status returns no record.
    const bool kept = read.status == ConfigFileRead::Status::Ok ||
                      read.status == ConfigFileRead::Status::NoCompactMagic;
    if (!kept) {
        QVERIFY(read.record.isEmpty());
        return;
    }
    // A kept record is padded to kConfigRecordCapacity: the file's bytes first, then zeros.
    QCOMPARE(read.record.size(), kConfigRecordCapacity);
    QCOMPARE(read.record.left(bytes.size()), bytes);
    QVERIFY(read.record.mid(bytes.size()).count('\0') == kConfigRecordCapacity - bytes.size());
    // A full record read from a file must parse back to the sample.
    if (QByteArray(QTest::currentDataTag()).startsWith("full record")) {
        DeviceConfig record;
        QCOMPARE(int(ParseFullLayout(RecordBufferFrom(read.record), record)),
                 int(ParseStatus::Complete));
        QCOMPARE(record, SampleRecord());
    }
}

void MalformedInputTest::unreadablePaths_data()
{
    using S = ConfigFileRead::Status;
    QTest::addColumn<QString>("path"); // relative: inside the test folder
    QTest::addColumn<int>("config");
    QTest::addColumn<int>("iq");

    QTest::newRow("missing") << "missing.vxc" << int(S::CannotOpen) << int(IqFileRead::CannotOpen);
    QTest::newRow("a folder") << "folder" << int(S::CannotOpen) << int(IqFileRead::CannotOpen);
    // /dev/zero never ends: the config reader stops at its limit with TooLong. The I/Q reader
    // reads a count of zero and stops there, reporting Ok.
    QTest::newRow("endless zeros") << "/dev/zero" << int(S::TooLong) << int(IqFileRead::Ok);
    QTest::newRow("empty name") << "" << int(S::CannotOpen) << int(IqFileRead::CannotOpen);
}

void MalformedInputTest::unreadablePaths()
{
    QFETCH(QString, path);
    QFETCH(int, config);
    QFETCH(int, iq);

    // The folder that the "a folder" row opens as a file.
    QVERIFY(QDir(m_folder).mkdir(QStringLiteral("folder")));
    if (path.isEmpty()) {
        // An empty name makes each of the two readers warn once; both warnings are declared
        // expected so they do not fail the run.
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("No file name")));
    }
    // An empty name stays empty and an absolute path stays as it is; any other path is put inside
    // the test folder.
    const QString full = path.isEmpty()               ? path
                         : QDir::isAbsolutePath(path) ? path
                                                      : m_folder + path;
    const ConfigFileRead read = ReadConfigFile(full, kDeviceType82);
    QCOMPARE(int(read.status), config);
    IqCalibrationTable table = SentinelTable();
    QCOMPARE(int(ReadIqFile(full, table)), iq);
    if (iq != int(IqFileRead::Ok))
        QVERIFY(SameTable(table, SentinelTable()));
    else
        QCOMPARE(table.rowCount, 0); // a count of zero, then nothing more is read
}

// ---- firmware catalogue -------------------------------------------------------------

void MalformedInputTest::leadingNumbers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("iq");      // ParseLeadingInt, for the I/Q cells
    QTest::addColumn<int>("catalog"); // ReadDecimal, for firmware.cfg and package names

    // Both readers clamp to these bounds instead of wrapping.
    const int max = std::numeric_limits<qint32>::max();
    const int min = std::numeric_limits<qint32>::min();
    QTest::newRow("empty") << QString() << 0 << 0;
    QTest::newRow("blanks only") << QString(1000, u' ') << 0 << 0;
    QTest::newRow("sign only") << QStringLiteral("-") << 0 << 0;
    QTest::newRow("two signs") << QStringLiteral("+-5") << 0 << 0;
    QTest::newRow("largest") << QStringLiteral("2147483647") << max << max;
    // One past either bound, and 100000 nines, give the bound itself.
    QTest::newRow("one past the largest") << QStringLiteral("2147483648") << max << max;
    QTest::newRow("smallest") << QStringLiteral("-2147483648") << min << min;
    QTest::newRow("one past the smallest") << QStringLiteral("-2147483649") << min << min;
    QTest::newRow("100000 nines") << QString(100000, u'9') << max << max;
    QTest::newRow("digits then letters") << QStringLiteral("12abc") << 12 << 12;
    // A leading line feed is skipped as a blank; a leading NUL is not, so that text reads as 0.
    QTest::newRow("line feed before") << QStringLiteral("\n7") << 7 << 7;
    QTest::newRow("NUL before") << QString::fromLatin1("\0"
                                                       "7",
                                                       2)
                                << 0 << 0;
    // A digit from another script counts as no digit: the result is 0.
    QTest::newRow("digits of another script") << QString::fromUtf8("\u0663") << 0 << 0;
}

void MalformedInputTest::leadingNumbers()
{
    QFETCH(QString, text);
    QFETCH(int, iq);
    QFETCH(int, catalog);

    QCOMPARE(ParseLeadingInt(text), iq);
    QCOMPARE(ReadDecimal(text), catalog);
}

void MalformedInputTest::componentLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("fileNumber");
    QTest::addColumn<int>("identityOffset");
    QTest::addColumn<int>("identityLength");
    QTest::addColumn<QString>("file");

    QTest::newRow("empty") << QString() << 0 << 0 << 0 << QString();
    QTest::newRow("one character") << QStringLiteral("7") << 7 << 0 << 0 << QString();
    QTest::newRow("only blanks") << QString(5000, u' ') << 0 << 0 << 0 << QString();
    // Numbers past 32 bits are clamped to the int range. The expected identity length of 44 is 300
    // modulo 256, the value the entry keeps.
    QTest::newRow("numbers beyond 32 bits")
        << QStringLiteral("99999999999 -99999999999 300 1 2 3 L n f d") << 2147483647
        << int(-2147483647 - 1) << 44 << QStringLiteral("f");
    // The ninth field is the file name, and ParseComponentLine keeps it whole at 100000
    // characters.
    QTest::newRow("very long name") << QStringLiteral("1 2 3 4 5 6 L n ") + QString(100000, u'x')
                                    << 1 << 2 << 3 << QString(100000, u'x');
    // A NUL inside a field does not split it: "n\0m" and "f\0le" each stay one field.
    QTest::newRow("NUL bytes") << QString::fromLatin1("1 2 3 4 5 6 L n\0m f\0le d", 24) << 1 << 2
                               << 3 << QString::fromLatin1("f\0le", 4);
    // The parser alone keeps names that leave the folder; the catalogue load decides whether to
    // refuse them.
    QTest::newRow("parent folder")
        << QStringLiteral("1 0 0 0 0 0 L n .. d") << 1 << 0 << 0 << QStringLiteral("..");
    QTest::newRow("absolute path") << QStringLiteral("1 0 0 0 0 0 L n /etc/passwd d") << 1 << 0 << 0
                                   << QStringLiteral("/etc/passwd");
}

void MalformedInputTest::componentLines()
{
    QFETCH(QString, line);
    QFETCH(int, fileNumber);
    QFETCH(int, identityOffset);
    QFETCH(int, identityLength);
    QFETCH(QString, file);

    const ComponentEntry e = ParseComponentLine(line);
    QCOMPARE(e.fileNumber, fileNumber);
    QCOMPARE(e.identityOffset, identityOffset);
    QCOMPARE(int(e.identityLength), identityLength);
    QCOMPARE(e.file, file);
    // Parsing a line never sets needsWrite or refused; only the catalogue load does.
    QCOMPARE(e.needsWrite, quint8(0));
    QCOMPARE(e.refused, quint8(0));
}

void MalformedInputTest::catalogues_data()
{
    QTest::addColumn<QByteArray>("cfg");
    QTest::addColumn<QByteArray>("header"); // the device file's start, for every component
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QString>("needsWrite");
    QTest::addColumn<QString>("checked"); // read from the device: its file matched its digest

    // A 512-byte header of zeros, used by most rows for every component.
    const QByteArray header(512, '\0');
    QTest::newRow("empty") << QByteArray() << header << QString() << QString() << QString();
    // A blank first line keeps no entries at all, even though a good line follows it.
    QTest::newRow("blank first line")
        << QByteArray("\n1 0 0 0 0 0 L n f d\n") << header << QString() << QString() << QString();
    // Six good lines give five entries, each read and checked.
    QTest::newRow("six lines, five kept")
        << QByteArray("1 0 0 0 0 0 L n f d\n").repeated(6) << header << "0 0 0 0 0"
        << "0 0 0 0 0"
        << "1 1 1 1 1";
    QTest::newRow("names outside the folder") << QByteArray("1 0 0 0 0 0 L n .. d\r\n"
                                                            "2 0 0 0 0 0 L n /etc/passwd d\r\n"
                                                            "3 0 0 0 0 0 L n sub/f d\r\n"
                                                            "4 0 0 0 0 0 L n ..\\up d\r\n"
                                                            "5 0 0 0 0 0 L n . d\r\n")
                                              << header << "1 1 1 1 1"
                                              << "0 0 0 0 0"
                                              << "0 0 0 0 0";
    QTest::newRow("names that only look odd")
        << QByteArray("1 0 0 0 0 0 L n ..f d\n2 0 0 0 0 0 L n f.. d\n") << header << "0 0"
        << "0 0"
        << "1 1";
    // With the 512-byte header, an identity at offset 509 of length 2 is kept, while offset 510 is
    // refused. A release field at 511 is kept, while 512 is refused.
    QTest::newRow("identity up to the last header byte")
        << QByteArray("1 509 2 0 0 0 L n f d\n") << header << "0"
        << "0"
        << "1";
    QTest::newRow("identity one past the header")
        << QByteArray("1 510 2 0 0 0 L n f d\n") << header << "1"
        << "0"
        << "0";
    QTest::newRow("release in the last header byte")
        << QByteArray("1 0 0 0 511 0 L n f d\n") << header << "0"
        << "0"
        << "1";
    QTest::newRow("release past the header")
        << QByteArray("1 0 0 0 512 0 L n f d\n") << header << "1"
        << "0"
        << "0";
    // Negative offsets and offsets past 32 bits are refused, so their components are never read.
    QTest::newRow("negative offsets")
        << QByteArray("1 -1 1 0 0 0 L n f d\n1 0 0 0 -1 0 L n f d\n") << header << "1 1"
        << "0 0"
        << "0 0";
    QTest::newRow("offsets beyond 32 bits")
        << QByteArray("1 99999999999 255 0 99999999999 0 L n f d\n") << header << "1"
        << "0"
        << "0";
    // A 255-byte identity in a 4096-byte header of 0xFF is not refused; that entry needs a write.
    QTest::newRow("255-byte identity, 4096-byte header")
        << QByteArray("1 0 255 0 0 0 L n f d\n") << QByteArray(4096, char(0xFF)) << "0"
        << "1"
        << "1";
    // A header of three bytes, or none, cannot hold the identity: the entry is not refused but
    // needs a write.
    QTest::newRow("header shorter than the identity")
        << QByteArray("1 8 4 305419896 0 0 L n f d\n") << QByteArray(3, '\x12') << "0"
        << "1"
        << "1";
    QTest::newRow("empty header") << QByteArray("1 0 0 0 0 1 L n f d\n") << QByteArray() << "0"
                                  << "1"
                                  << "1";
    // No file can have such a name: nothing to match its digest.
    QTest::newRow("NUL in the name") << QByteArray("1 0 0 0 0 0 L n f\0x d\n", 22) << header << "0"
                                     << "0"
                                     << "0";
    // An unterminated 100000-byte line is kept as one entry. No file matches it, so it is neither
    // read nor refused.
    QTest::newRow("very long line")
        << QByteArray("1 0 0 0 0 0 L n ") + QByteArray(100000, 'x') << header << "0"
        << "0"
        << "0";
    // An entry past 4096 bytes is kept unread, and the good line after it is still parsed and
    // read.
    QTest::newRow("line past 4096 bytes, then a good line")
        << QByteArray("1 0 0 0 0 0 L n ") + QByteArray(5000, 'x') + " d\r\n2 0 0 0 0 0 L n f d\n"
        << header << "0 0"
        << "0 0"
        << "0 1";
}

void MalformedInputTest::catalogues()
{
    QFETCH(QByteArray, cfg);
    QFETCH(QByteArray, header);
    QFETCH(QString, refused);
    QFETCH(QString, needsWrite);
    QFETCH(QString, checked);

    formtest::Recorders recorders;
    const QString cfgPath = m_folder + QStringLiteral("firmware.cfg");
    // Digests are made right and component files written before the list is stored, so only the
    // line shapes decide the flags.
    QVERIFY(WriteCatalogue(m_folder, cfgPath, WithRightDigests(cfg, m_folder)));
    FakeLink rig;
    // One header per component slot, each used only if that component is read.
    ScriptHeaders(*rig.line, QList<QByteArray>(kMaxComponents, header));

    ComponentList list;
    LoadComponentList(rig.xmit, cfgPath, m_folder + QStringLiteral("extension.bin"), list);
    QCOMPARE(Flags(list, &ComponentEntry::refused), refused);
    QCOMPARE(Flags(list, &ComponentEntry::needsWrite), needsWrite);
    QCOMPARE(Flags(list, &ComponentEntry::checked), checked);
    // No field of a line can outgrow the longest line kept.
    for (int i = 0; i < list.count; ++i) {
        const ComponentEntry &e = list.entries[i];
        // Each entry's file, name and digest together fit within the longest line the catalogue
        // keeps.
        QVERIFY(e.file.size() + e.name.size() + e.digest.size() <= kMaxCatalogueLine);
    }
    // A refused line, or one whose file does not match its digest, is never
    // read from the device: three exchanges (open, read, close) for each of
    // the others, none for it.
    const int taken = int(checked.count(u'1'));
    QCOMPARE(int(rig.line->chunkSizes.size()), 3 * taken);
}

void MalformedInputTest::catalogueMutations()
{
    Rng rng(kSeed + 5);
    formtest::Recorders recorders;
    // Three lines give the mutations a start: one with a full digest, one with a different flag
    // field, and one with zero offsets.
    const QByteArray valid("600 0 2 4660 2 12 L Logo logo.dg1 0123456789ABCDEF0123456789ABCDEF\n"
                           "601 4 1 7 5 3 - Font font.bin d\n"
                           "602 0 0 0 0 1 L Table table.bin d\n");
    for (int n = 0; n < 400; ++n) {
        // Mutated lists are capped at 4096 bytes.
        QByteArray cfg = Mutate(valid, rng, 4096);
        // Now and then a separator or a folder step where a name may be.
        if (rng.Below(3) == 0)
            cfg.insert(rng.Below(int(cfg.size()) + 1), rng.Below(2) ? "/" : " .. ");
        // A new file each time: overwriting one costs a flush on some file systems.
        const QString cfgPath = m_folder + QStringLiteral("firmware%1.cfg").arg(n);
        // Digests are put right after the mutation, so a mismatch can only come from a name no
        // file can carry.
        cfg = WithRightDigests(cfg, m_folder);
        QVERIFY(WriteCatalogue(m_folder, cfgPath, cfg));
        FakeLink rig;
        QList<QByteArray> headers;
        // Each component gets a random header of 0 to 599 bytes, so the identity and release
        // offsets fall both inside and outside it.
        for (int i = 0; i < kMaxComponents; ++i)
            headers << rng.Bytes(rng.Below(600));
        ScriptHeaders(*rig.line, headers);

        ComponentList list;
        LoadComponentList(rig.xmit, cfgPath, m_folder + QStringLiteral("extension.bin"), list);
        const QString where = QStringLiteral("case %1: %2").arg(n).arg(QString::fromLatin1(cfg));
        // However the lines are mangled, the list never holds more than kMaxComponents entries.
        QVERIFY2(list.count >= 0 && list.count <= kMaxComponents, qPrintable(where));
        int taken = 0;
        for (int i = 0; i < list.count; ++i) {
            const ComponentEntry &e = list.entries[i];
            if (LeavesFolder(e.file))
                QVERIFY2(e.refused == 1, qPrintable(where));
            if (e.refused) {
                // A refused entry is never marked for writing and never read.
                QVERIFY2(e.needsWrite == 0 && e.checked == 0, qPrintable(where));
                continue;
            }
            // Read only when its file matches its digest (a line without a
            // file has nothing to compare).
            const QString actual = FileFingerprint(m_folder + e.file);
            // A file name's fingerprint must equal its digest. An empty fingerprint matches only
            // when the entry names no file.
            const bool matches = actual == e.digest && (!actual.isEmpty() || e.file.isEmpty());
            QVERIFY2(e.checked == (matches ? 1 : 0), qPrintable(where));
            // An entry whose file does not match its digest is never marked for writing.
            if (!matches)
                QVERIFY2(e.needsWrite == 0, qPrintable(where));
            taken += e.checked;
        }
        // Three exchanges for each entry read, none for the others.
        QVERIFY2(rig.line->chunkSizes.size() == 3 * taken, qPrintable(where));
    }
}

void MalformedInputTest::packageNames_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("release");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("warnings");

    const QByteArray content("image bytes");
    // The upper-case hex MD5 of the bytes every package file is written with.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex().toUpper());

    QTest::newRow("no packages") << QStringList() << 0 << QString() << 0;
    // Names without a release, with a negative release, or for another device prefix are not
    // packages: nothing is chosen.
    QTest::newRow("nothing after the underscore") << QStringList{"VX_.bin"} << 0 << QString() << 0;
    QTest::newRow("letters for a release") << QStringList{"VX_ab.bin"} << 0 << QString() << 0;
    QTest::newRow("negative release") << QStringList{"VX_-5.bin"} << 0 << QString() << 0;
    QTest::newRow("other device") << QStringList{"VXY_20.bin", "V_20.bin", "_20.bin"} << 0
                                  << QString() << 0;
    // A name too short to carry a digest, or carrying a wrong one, is still chosen, with one
    // warning, and gives release 0.
    QTest::newRow("name shorter than a digest") << QStringList{"VX_1.bin"} << 0 << "VX_1.bin" << 1;
    QTest::newRow("wrong digest") << QStringList{"VX_12" + QString(32, u'0') + ".bin"} << 0
                                  << "VX_12" + QString(32, u'0') + ".bin" << 1;
    // A lower-case digest and a capital extension are accepted, giving release 12 and no warning.
    QTest::newRow("right digest, capital extension")
        << QStringList{"VX_12" + digest.toLower() + ".BIN"} << 12
        << "VX_12" + digest.toLower() + ".BIN" << 0;
    QTest::newRow("release 99 without a digest")
        << QStringList{"VX_99.bin"} << 99 << "VX_99.bin" << 0;
    // Two digits are read after the underscore, so "100" gives release 10 and is preferred over
    // 09.
    QTest::newRow("three digits read as two")
        << QStringList{"VX_100" + digest + ".bin", "VX_09" + digest + ".bin"} << 10
        << "VX_100" + digest + ".bin" << 0;
    // A folder named like a package is ignored.
    QTest::newRow("folder named like a package")
        << QStringList{"VX_50.bin/"} << 0 << QString() << 0;
}

void MalformedInputTest::packageNames()
{
    QFETCH(QStringList, names);
    QFETCH(int, release);
    QFETCH(QString, chosen);
    QFETCH(int, warnings);

    formtest::Recorders recorders;
    for (const QString &name : names) {
        // Names ending in a slash are made as folders; all others as files holding the package
        // bytes.
        if (name.endsWith(u'/'))
            QVERIFY(QDir(m_folder).mkdir(name.chopped(1)));
        else
            QVERIFY(WriteFile(m_folder + name, "image bytes"));
    }
    // Both outputs start with values the call must overwrite: -1 for the release and "stale" for
    // the image.
    int got = -1;
    QByteArray image("stale");
    QStringList messages;
    const QString path =
        FindFirmwarePackage(m_folder, QStringLiteral("VX"), &got, &image, &messages);
    QCOMPARE(got, release);
    QCOMPARE(QFileInfo(path).fileName(), chosen);
    QCOMPARE(int(messages.size()), warnings);
    // Warnings come back in the messages list; none are shown by the call itself.
    QCOMPARE(int(recorders.warnings.size()), 0); // the caller shows them
    // The image is read only when a release was found; otherwise it is emptied.
    QCOMPARE(image, release != 0 ? QByteArray("image bytes") : QByteArray());
}

// QTEST_MAIN, unlike the GUI-less main used for the serial port tests, creates an application
// object that can host the SettingsForm widgets built here.
QTEST_MAIN(MalformedInputTest)
#include "tst_malformed.moc"
