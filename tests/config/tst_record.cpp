// The configuration record: device text coding, level codes and both byte
// layouts, byte for byte, and the bounds of the 4096-byte buffer.
#include "config/DeviceConfig.h"

#include <QtTest>
#include <cmath>
#include <memory>

// QFETCH and addColumn need both types registered with the meta-type system, because rows carry
// whole records and parse results as column values.
Q_DECLARE_METATYPE(DeviceConfig)
Q_DECLARE_METATYPE(ParseStatus)

namespace {

// Builds expected bytes field by field, independently of the code under test.
class Bytes
{
public:
    Bytes &u8(int v)
    {
        m_b.append(char(v & 0xFF));
        return *this;
    }
    // Little-endian, low byte first: u16(0x1234) appends 34 and then 12.
    Bytes &u16(int v) { return u8(v).u8(v >> 8); }
    // Two little-endian halves, low half first. The masks make a negative value such as -5 come
    // out as its 32-bit two's complement, FB FF FF FF.
    Bytes &u32(qint64 v) { return u16(int(v & 0xFFFF)).u16(int((v >> 16) & 0xFFFF)); }
    // Raw bytes of a text, then its zero byte.
    Bytes &text(const QByteArray &raw)
    {
        m_b.append(raw);
        m_b.append('\0');
        return *this;
    }
    Bytes &raw(const QByteArray &raw)
    {
        m_b.append(raw);
        return *this;
    }
    int size() const { return int(m_b.size()); }
    // Total length of a compact record at offsets 5 and 6.
    Bytes &patchLength(int length)
    {
        // Needs at least seven bytes already appended. The four magic bytes and the header byte
        // come first, so the length's low and high bytes land at offsets 5 and 6.
        m_b[5] = char(length & 0xFF);
        m_b[6] = char(length >> 8);
        return *this;
    }
    operator QByteArray() const { return m_b; }

private:
    QByteArray m_b;
};

// Every compact record starts with these four bytes. The wrongMagicLeavesTheRecord rows expect
// ParseCompactLayout to answer WrongMagic for any other start.
const QByteArray kMagicBytes = QByteArray::fromHex("50465A4A");

// u16 fields of the distinct record carry 0x10nn (n = their place in the full
// layout), so a swapped byte order or a misplaced field shows at once.
int u16Of(int n)
{
    // For example, u16Of(13) is 0x100D and is written as 0D 10. A field read with the wrong width
    // or byte order would not compare equal.
    return 0x1000 + n;
}

// A record whose every field holds its own value.
DeviceConfig distinctRecord()
{
    // Single-byte fields hold their place number and texts name theirs. A field read from a
    // neighbour's place therefore differs from what is expected.
    DeviceConfig c;
    c.reference = "REF-1";
    c.defaultCountry = 2;
    c.country = 3;
    c.deliverySystem = 4;
    c.frequencyKhz = 474125;
    c.bandwidth = 6;
    c.transmissionMode = 7;
    c.constellation = 8;
    c.codeRate = 9;
    c.guardInterval = 10;
    c.attenuationDb = 11;
    c.cableConstellation = 12;
    c.symbolRate = u16Of(13);
    c.networkVersion = 14;
    c.networkId = u16Of(15);
    c.originalNetworkId = u16Of(16);
    c.networkName = "NET 17";
    c.transportStreamId = u16Of(18);
    c.opaque19 = 19;
    c.serviceId = u16Of(20);
    c.lcnFlavour = 21;
    c.logicalChannelNumber = u16Of(22);
    c.opaque23 = u16Of(23);
    c.serviceName = "SVC 24";
    c.pmtPid = u16Of(25);
    c.videoPid = u16Of(26);
    c.audioPid = u16Of(27);
    c.videoBitrateKbps = u16Of(28);
    c.audioBitrate = 29;
    c.opaque30 = 30;
    c.opaque31 = 31;
    c.videoStandard = 32;
    c.opaque33 = 33;
    c.opaque34 = 34;
    c.opaque35 = 35;
    c.opaque36 = 36;
    c.opaque37 = "o37";
    c.opaque38 = u16Of(38);
    c.opaque39 = 39;
    c.opaque40 = 40;
    c.opaque41 = 41;
    c.logoName = "logo42.dg1";
    c.opaque43 = 43;
    c.opaque44 = 44;
    c.opaque45 = 45;
    c.opaque46 = 46;
    c.opaque47 = 47;
    c.opaque48 = 48;
    c.opaque49 = 49;
    c.opaque50 = "o50";
    c.opaque51 = "o51";
    c.opaque52 = "o52";
    c.opaque53 = 53;
    c.opaque54 = 54;
    c.opaque55 = 55;
    c.eventName = "Event 56";
    c.eventText = "Text 57";
    c.audioCoding = 58;
    c.videoCoding = 59;
    c.opaque60 = 60;
    c.opaque61 = 61;
    c.aspectRatio = 62;
    c.brightness = 63;
    c.contrast = 64;
    c.saturation = 65;
    return c;
}

// The full layout of distinctRecord in field order. Texts end with a zero byte, the frequency is a
// 32-bit little-endian value, and the attenuation is stored as its dB value 11 itself, unlike the
// compact layout's level code.
QByteArray distinctFullBytes()
{
    Bytes b;
    b.text("REF-1").u8(2).u8(3).u8(4).u32(474125);
    // Fields 6 to 12 are one byte each: bandwidth, transmission mode, constellation, code rate,
    // guard interval, attenuation and cable constellation.
    for (int n = 6; n <= 12; ++n) {
        b.u8(n);
    }
    b.u16(u16Of(13)).u8(14).u16(u16Of(15)).u16(u16Of(16)).text("NET 17");
    b.u16(u16Of(18)).u8(19).u16(u16Of(20)).u8(21).u16(u16Of(22)).u16(u16Of(23)).text("SVC 24");
    b.u16(u16Of(25)).u16(u16Of(26)).u16(u16Of(27)).u16(u16Of(28));
    // Fields 29 to 36 are one byte each: audio bitrate, two opaque bytes, video standard and four
    // more opaque bytes.
    for (int n = 29; n <= 36; ++n) {
        b.u8(n);
    }
    b.text("o37").u16(u16Of(38)).u8(39).u8(40).u8(41).text("logo42.dg1");
    for (int n = 43; n <= 49; ++n) {
        b.u8(n);
    }
    b.text("o50").text("o51").text("o52").u8(53).u8(54).u8(55);
    b.text("Event 56").text("Text 57");
    // Fields 58 to 65 are the two codings, two opaque bytes, aspect ratio, brightness, contrast
    // and saturation, which ends the record.
    for (int n = 58; n <= 65; ++n) {
        b.u8(n);
    }
    return b;
}

// The distinct record in the compact layout, written by hand.
QByteArray distinctCompactBytes(int headerByte)
{
    // The length is written as 0 first and patched once the record's size is known.
    Bytes b;
    b.raw(kMagicBytes).u8(headerByte).u16(0);
    // The compact order differs from the full one. Transport stream id and service id follow the
    // reference, then network version, opaque19 and country.
    b.text("REF-1").u16(u16Of(18)).u16(u16Of(20)).u8(14).u8(19).u8(3);
    // 474125 kHz is stored here as 474 whole MHz. The 11 dB attenuation becomes level code
    // floor(255 * 10^(-11/20)) = floor(71.86) = 71.
    b.u16(474).u8(6).u8(7).u8(8).u8(9).u8(10).u8(71); // 11 dB
    b.u16(u16Of(25)).u16(u16Of(26)).u16(u16Of(27)).u16(u16Of(28)).u8(29);
    // The service name comes before the network name, the reverse of the full layout.
    b.u16(u16Of(22)).u16(u16Of(16)).text("SVC 24").text("NET 17");
    // Video standard, then aspect ratio 62 stored plus one as 63, then brightness, contrast and
    // saturation.
    b.u8(32).u8(63).u8(63).u8(64).u8(65);
    // The tail holds the network id, the frequency in 125 kHz steps (474125 / 125 = 3793), the
    // default country and the LCN flavour.
    b.u16(u16Of(15)).u16(3793).u8(2).u8(21);
    // The length counts every byte from the magic on, here the whole record.
    return b.patchLength(b.size());
}

// What a compact record of c leaves in base: the fields it carries, and DVB-T.
DeviceConfig compactPart(const DeviceConfig &c, DeviceConfig base = DeviceConfig())
{
    // base is taken by value, so the caller's record is untouched. The result is that copy with
    // the carried fields overwritten.
    DeviceConfig &r = base;
    r.headerByte = c.headerByte;
    r.reference = c.reference;
    r.transportStreamId = c.transportStreamId;
    r.serviceId = c.serviceId;
    r.networkVersion = c.networkVersion;
    r.opaque19 = c.opaque19;
    r.country = c.country;
    r.frequencyKhz = c.frequencyKhz;
    r.bandwidth = c.bandwidth;
    r.transmissionMode = c.transmissionMode;
    r.constellation = c.constellation;
    r.codeRate = c.codeRate;
    r.guardInterval = c.guardInterval;
    r.attenuationDb = c.attenuationDb;
    r.pmtPid = c.pmtPid;
    r.videoPid = c.videoPid;
    r.audioPid = c.audioPid;
    r.videoBitrateKbps = c.videoBitrateKbps;
    r.audioBitrate = c.audioBitrate;
    r.logicalChannelNumber = c.logicalChannelNumber;
    r.originalNetworkId = c.originalNetworkId;
    r.serviceName = c.serviceName;
    r.networkName = c.networkName;
    r.videoStandard = c.videoStandard;
    r.aspectRatio = c.aspectRatio;
    r.brightness = c.brightness;
    r.contrast = c.contrast;
    r.saturation = c.saturation;
    r.networkId = c.networkId;
    r.defaultCountry = c.defaultCountry;
    r.lcnFlavour = c.lcnFlavour;
    // No compact byte carries the delivery system, yet the parse rows expect it to read 1 whatever
    // the record held before.
    r.deliverySystem = 1;
    return base;
}

// One compact record for the parse rows: everything fixed except what a row
// changes.
struct CompactRow
{
    QByteArray reference = "REF";
    QByteArray serviceName = "SVC";
    int networkVersion = 3;
    int mhz = 474;
    // 255 is the level code for 0 dB.
    int levelCode = 255;
    // The aspect ratio is stored plus one, so 2 reads back as aspect ratio 1.
    int pictureFormat = 2;
    int tailFields = 4; // how many of the four tail fields the length covers
    bool tailBytesBeyondLength = false;
};

// The original network id and the network id get different values, so each row shows which one the
// parser put into networkId.
constexpr int kOnid = 0x20FA;
constexpr int kNid = 0x0033;

// The body matches distinctCompactBytes with small values. The four tail fields are written and
// counted by the row's settings.
QByteArray compactBytes(const CompactRow &row)
{
    Bytes b;
    b.raw(kMagicBytes).u8(0).u16(0);
    b.text(row.reference).u16(1).u16(2).u8(row.networkVersion).u8(0).u8(1);
    b.u16(row.mhz).u8(2).u8(1).u8(2).u8(1).u8(0).u8(row.levelCode);
    b.u16(256).u16(257).u16(258).u16(6000).u8(1);
    b.u16(7).u16(kOnid).text(row.serviceName).text("NET");
    b.u8(0).u8(row.pictureFormat).u8(128).u8(129).u8(130);
    const int body = b.size();
    // Tail widths in order: network id, 125 kHz steps, default country and LCN flavour. The 3793
    // steps times 125 give 474125 kHz, which agrees with the 474 MHz in the body.
    static const int widths[] = {2, 2, 1, 1};
    const int values[] = {kNid, 3793, 3, 2};
    int length = body;
    for (int i = 0; i < 4; ++i) {
        // With tailBytesBeyondLength set, a tail field outside the length is still written. The
        // parser must then stop at the length, not at the end of the data.
        if (i < row.tailFields || row.tailBytesBeyondLength) {
            if (widths[i] == 2) {
                b.u16(values[i]);
            } else {
                b.u8(values[i]);
            }
        }
        // length ends after the last covered field. With tailFields 1 it is body + 2, which leaves
        // the steps and both single bytes outside.
        if (i < row.tailFields) {
            length = b.size();
        }
    }
    return b.patchLength(length);
}

QByteArray written(const RecordBuffer &buffer, int length)
{
    // Copies the first length bytes of the buffer so they can be compared with the expected bytes.
    return QByteArray(reinterpret_cast<const char *>(buffer.data()), length);
}

} // namespace

class RecordTest : public QObject
{
    Q_OBJECT

private slots:
    void charset_data();
    void charset();
    void encodeText_data();
    void encodeText();
    void decodeText_data();
    void decodeText();

    void levelTableFollowsTheAmplitudeRule();
    void dbFromLevelCode_data();
    void dbFromLevelCode();
    void levelCodeFromDb_data();
    void levelCodeFromDb();

    void fullLayout_data();
    void fullLayout();
    void compactLayout_data();
    void compactLayout();
    void compactParse_data();
    void compactParse();
    void compactNetworkVersion_data();
    void compactNetworkVersion();
    void compactKeepsWhatItDoesNotCarry();
    void wrongMagicLeavesTheRecord_data();
    void wrongMagicLeavesTheRecord();
    void compactRecordReadAsFullShowsTheMagic();

    void fullRecordAtTheEndOfTheBuffer_data();
    void fullRecordAtTheEndOfTheBuffer();
    void compactRecordAtTheEndOfTheBuffer_data();
    void compactRecordAtTheEndOfTheBuffer();
    void writersCutOverlongTexts_data();
    void writersCutOverlongTexts();
    void bufferFromBytes_data();
    void bufferFromBytes();
};

void RecordTest::charset_data()
{
    QTest::addColumn<int>("byte");
    QTest::addColumn<QChar>("shown");

    // Control bytes show as a full stop. The rows sample the ends of the ranges 00 to 1F and 7F to
    // A0.
    QTest::newRow("00") << 0x00 << QChar(u'.');
    QTest::newRow("1F") << 0x1F << QChar(u'.');
    QTest::newRow("20 blank") << 0x20 << QChar(u' ');
    // Both 22 and 27 show as an apostrophe, so decoding cannot tell them apart.
    QTest::newRow("22 apostrophe") << 0x22 << QChar(u'\'');
    QTest::newRow("27 apostrophe") << 0x27 << QChar(u'\'');
    QTest::newRow("7E") << 0x7E << QChar(u'~');
    QTest::newRow("7F") << 0x7F << QChar(u'.');
    QTest::newRow("9F") << 0x9F << QChar(u'.');
    QTest::newRow("A0") << 0xA0 << QChar(u'.');
    QTest::newRow("A1") << 0xA1 << QChar(u'\u00A1');
    // AD shows as a hyphen. A1, E9 and FF show as the Latin-1 character of the same code.
    QTest::newRow("AD hyphen") << 0xAD << QChar(u'-');
    QTest::newRow("E9") << 0xE9 << QChar(u'\u00E9');
    QTest::newRow("FF") << 0xFF << QChar(u'\u00FF');
}

void RecordTest::charset()
{
    QFETCH(int, byte);
    QFETCH(QChar, shown);
    // The charset has one entry per byte value.
    QCOMPARE(DeviceCharset().size(), 256);
    QCOMPARE(DeviceCharset().at(byte), shown);
}

void RecordTest::encodeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("bytes"); // written from position on
    QTest::addColumn<int>("endPosition");
    QTest::addColumn<bool>("whole");

    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    // Even an empty text writes its zero byte and moves the position by one.
    QTest::newRow("empty") << QString() << 0 << hex("00") << 1 << true;
    // Position 10, plus four text bytes and the zero, gives 15.
    QTest::newRow("plain") << QStringLiteral("Ab 1") << 10
                           << hex("41622031"
                                  "00")
                           << 15 << true;
    // A quotation mark has no byte of its own and is written as 2E, the full stop. An apostrophe
    // keeps 27.
    QTest::newRow("quotation mark") << QStringLiteral("a\"b") << 0 << hex("612E6200") << 4 << true;
    QTest::newRow("apostrophe") << QStringLiteral("a'b") << 0 << hex("61276200") << 4 << true;
    // ł lies above U+00FF, so it too is written as a full stop, one byte per character.
    QTest::newRow("l with stroke")
        << QStringLiteral("Wrocław") << 0 << hex("57726F632E617700") << 8 << true;
    QTest::newRow("latin-1 letters") << QStringLiteral("é¡ÿ") << 0 << hex("E9A1FF00") << 4 << true;
    // Characters that the charset shows as '.' or '-' are not written as those bytes. A0, AD, 7F
    // and the tab each become 2E.
    QTest::newRow("A0 AD 7F tab") << QStringLiteral("\u00A0\u00AD\u007F\t") << 0
                                  << hex("2E2E2E2E00") << 5 << true;
    QTest::newRow("full stop and hyphen")
        << QStringLiteral(".-") << 0 << hex("2E2D00") << 3 << true;
    // Two code units, two bytes: the form counts its limits the same way.
    QTest::newRow("outside the plane")
        << QString::fromUtf8("\xF0\x9F\x93\xBA") << 0 << hex("2E2E00") << 3 << true;
    // Position 4094 leaves two bytes, 'a' and the zero. The rest of the text is dropped and the
    // result is false.
    QTest::newRow("cut before the end")
        << QStringLiteral("abc") << 4094 << hex("6100") << 4096 << false;
    // With a single byte left, the zero byte takes it instead of a character.
    QTest::newRow("only the zero fits")
        << QStringLiteral("abc") << 4095 << hex("00") << 4096 << false;
    QTest::newRow("empty in the last byte") << QString() << 4095 << hex("00") << 4096 << true;
    // With no room at all, nothing is written, the position stays at 4096 and the result is false.
    QTest::newRow("at the end") << QStringLiteral("abc") << 4096 << QByteArray() << 4096 << false;
}

void RecordTest::encodeText()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(QByteArray, bytes);
    QFETCH(int, endPosition);
    QFETCH(bool, whole);

    // On the heap so that a write past the end is caught by the sanitizer.
    auto buffer = std::make_unique<RecordBuffer>();
    // 0xEE marks untouched bytes, so the check below catches a write beyond the expected range.
    buffer->fill(0xEE);
    quint16 p = quint16(position);
    // whole is true only when the text and its zero byte both fit.
    QCOMPARE(EncodeDeviceText(text, *buffer, p), whole);
    QCOMPARE(int(p), endPosition);
    QCOMPARE(written(*buffer, kRecordBufferSize).mid(position, bytes.size()), bytes);
    // Checks that the first byte after the expected range is still 0xEE. The check is skipped when
    // that range ends at the buffer's end.
    if (position + bytes.size() < kRecordBufferSize) {
        QCOMPARE(buffer->at(position + bytes.size()), quint8(0xEE));
    }
}

void RecordTest::decodeText_data()
{
    QTest::addColumn<QByteArray>("bytes"); // placed at position
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("endPosition");
    QTest::addColumn<bool>("terminated");

    const auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    QTest::newRow("empty") << hex("00") << 0 << QString() << 1 << true;
    // Decoding starts at 3 and stops at the zero, so the position ends after the zero at 6. The
    // byte 43 beyond it is not read.
    QTest::newRow("plain") << hex("41620043") << 3 << QStringLiteral("Ab") << 6 << true;
    QTest::newRow("22 shows as apostrophe")
        << hex("61226200") << 0 << QStringLiteral("a'b") << 4 << true;
    QTest::newRow("controls and AD")
        << hex("010A7F9FA0AD00") << 0 << QStringLiteral(".....-") << 7 << true;
    QTest::newRow("latin-1") << hex("E9B300") << 0 << QStringLiteral("é³") << 3 << true;
    // With no zero byte, decoding stops at the buffer's end, returns what it read and reports
    // false.
    QTest::newRow("unterminated at the end")
        << hex("6162") << 4094 << QStringLiteral("ab") << 4096 << false;
    QTest::newRow("zero in the last byte")
        << hex("6100") << 4094 << QStringLiteral("a") << 4096 << true;
    // A start at the end reads nothing and reports false.
    QTest::newRow("at the end") << QByteArray() << 4096 << QString() << 4096 << false;
}

void RecordTest::decodeText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, position);
    QFETCH(QString, text);
    QFETCH(int, endPosition);
    QFETCH(bool, terminated);

    auto buffer = std::make_unique<RecordBuffer>();
    std::copy(bytes.begin(), bytes.end(), buffer->begin() + position);
    quint16 p = quint16(position);
    // Preset to the opposite of the expected value, so the check proves that DecodeDeviceText sets
    // it.
    bool ended = !terminated;
    QCOMPARE(DecodeDeviceText(*buffer, p, &ended), text);
    QCOMPARE(int(p), endPosition);
    QCOMPARE(ended, terminated);
}

void RecordTest::levelTableFollowsTheAmplitudeRule()
{
    for (int i = 0; i <= kMaxAttenuationDb; ++i) {
        // Each code is the 8-bit amplitude for i dB, floor(255 * 10^(-i/20)). So 0 dB gives 255, 3
        // dB gives floor(180.5) = 180 and 29 dB gives floor(9.05) = 9.
        QCOMPARE(int(LevelCodeTable[i]), int(std::floor(255.0 * std::pow(10.0, -i / 20.0))));
    }
}

void RecordTest::dbFromLevelCode_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("db");

    QTest::newRow("255") << 255 << 0;
    // The rows expect the smallest dB whose table code does not exceed the given code. 254 is
    // below 255 (0 dB) but not below 227 (1 dB), so it maps to 1.
    QTest::newRow("254, between 0 and 1 dB") << 254 << 1;
    QTest::newRow("227") << 227 << 1;
    // 200 lies between 202 (2 dB) and 180 (3 dB), so it maps to 3.
    QTest::newRow("200") << 200 << 3;
    QTest::newRow("80") << 80 << 10;
    QTest::newRow("11") << 11 << 27;
    QTest::newRow("10") << 10 << 28;
    QTest::newRow("9") << 9 << 29;
    // Codes below the last entry, 9, match nothing and are held at 29.
    QTest::newRow("0") << 0 << 29;
}

void RecordTest::dbFromLevelCode()
{
    QFETCH(int, code);
    QFETCH(int, db);
    QCOMPARE(DbFromLevelCode(code), db);
}

void RecordTest::levelCodeFromDb_data()
{
    QTest::addColumn<int>("db");
    QTest::addColumn<int>("code");

    QTest::newRow("0 dB") << 0 << 255;
    // 3 dB reads its table entry, 180.
    QTest::newRow("3 dB") << 3 << 180;
    QTest::newRow("29 dB") << 29 << 9;
    // A record from a file can carry any byte there: held to the table.
    QTest::newRow("30 dB") << 30 << 9;
    QTest::newRow("200 dB") << 200 << 9;
    // A negative value is held at the 0 dB end, code 255.
    QTest::newRow("-1 dB") << -1 << 255;
}

void RecordTest::levelCodeFromDb()
{
    QFETCH(int, db);
    QFETCH(int, code);
    QCOMPARE(LevelCodeFromDb(db), code);
}

void RecordTest::fullLayout_data()
{
    QTest::addColumn<DeviceConfig>("record");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DeviceConfig>("readBack");

    const DeviceConfig distinct = distinctRecord();
    // Written and read back unchanged, so every field of this layout survives the round trip.
    QTest::newRow("every field its own value") << distinct << distinctFullBytes() << distinct;

    // With empty texts, each text is a single zero byte, so the whole record is zero bytes of the
    // shortest full length.
    QTest::newRow("shortest, all texts empty")
        << DeviceConfig() << QByteArray(kShortestFullRecord, '\0') << DeviceConfig();

    DeviceConfig quoted;
    quoted.reference = "say \"hi\"";
    quoted.serviceName = "it's Łódź";
    DeviceConfig quotedBack = quoted;
    // Characters that have no byte are written as full stops and come back as full stops.
    quotedBack.reference = "say .hi.";
    quotedBack.serviceName = "it's .ódź";
    quotedBack.serviceName[8] = u'.'; // ź is above U+00FF as well
    {
        Bytes b;
        // 21 fixed bytes up to the network name, 10 up to the service name,
        // then 39 fixed bytes and seven empty texts.
        b.text("say .hi.").raw(QByteArray(21, '\0')).text("");
        // ó keeps its Latin-1 byte F3 and the apostrophe keeps 27.
        b.raw(QByteArray(10, '\0'))
            .text("it's .\xF3"
                  "d.");
        // The seven empty texts are opaque37, the logo, opaque50 to 52, the event name and the
        // event text.
        b.raw(QByteArray(39 + 7, '\0'));
        QTest::newRow("quotation mark, apostrophe, letters above FF")
            << quoted << QByteArray(b) << quotedBack;
    }

    DeviceConfig wide;
    wide.symbolRate = 70000;
    // -1 keeps only its low byte, 255, which reads back unsigned.
    wide.cableConstellation = -1;
    // A negative frequency is written as 32-bit two's complement and reads back as -5, so the
    // field round-trips as signed.
    wide.frequencyKhz = -5;
    DeviceConfig wideBack = wide;
    // Only the low 16 bits are stored: 70000 - 65536 = 4464 comes back.
    wideBack.symbolRate = 70000 & 0xFFFF;
    wideBack.cableConstellation = 255;
    {
        Bytes b;
        // Empty reference, default country, country and delivery system, the frequency, the six
        // single bytes up to the attenuation, then cable constellation and symbol rate.
        b.text("").u8(0).u8(0).u8(0).u32(-5).raw(QByteArray(6, '\0')).u8(255).u16(70000);
        // Every later field is zero or empty, so zero bytes fill the record to its shortest
        // length.
        b.raw(QByteArray(kShortestFullRecord - b.size(), '\0'));
        QTest::newRow("low bits of wide values") << wide << QByteArray(b) << wideBack;
    }
}

void RecordTest::fullLayout()
{
    QFETCH(DeviceConfig, record);
    QFETCH(QByteArray, bytes);
    QFETCH(DeviceConfig, readBack);

    auto buffer = std::make_unique<RecordBuffer>();
    // Preset to true, so the check proves that the writer clears it when nothing was cut.
    bool cut = true;
    const quint16 length = WriteFullLayout(record, *buffer, &cut);
    QVERIFY(!cut);
    // Compared as spaced hex, so a failure shows which byte differs.
    QCOMPARE(written(*buffer, length).toHex(' '), bytes.toHex(' '));

    DeviceConfig parsed;
    parsed.headerByte = 7; // not a field of this layout
    QCOMPARE(ParseFullLayout(*buffer, parsed), ParseStatus::Complete);
    // The expected record gets the same header byte, because a full parse leaves that byte as it
    // was.
    readBack.headerByte = 7;
    QVERIFY(parsed == readBack);
}

void RecordTest::compactLayout_data()
{
    QTest::addColumn<DeviceConfig>("record");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DeviceConfig>("readBack"); // parsed into a fresh record

    DeviceConfig distinct = distinctRecord();
    // The compact layout carries the header byte, right after the magic.
    distinct.headerByte = 0xA5;
    QTest::newRow("every field its own value, 474.125 MHz")
        << distinct << distinctCompactBytes(0xA5) << compactPart(distinct);

    {
        Bytes b;
        // Shortest compact record: empty reference, 14 zero bytes, then level 255 for 0 dB, 13
        // more zeros, two empty texts, video standard 0, picture byte 1 for aspect ratio 0, three
        // zero levels and a zero tail.
        b.raw(kMagicBytes).u8(0).u16(kShortestCompactRecord).text("");
        b.raw(QByteArray(14, '\0')).u8(255).raw(QByteArray(13, '\0')).text("").text("");
        b.u8(0).u8(1).raw(QByteArray(3 + 6, '\0'));
        DeviceConfig back;
        // After reading back, only the delivery system differs from a default record.
        back.deliverySystem = 1;
        QTest::newRow("shortest, all texts empty") << DeviceConfig() << QByteArray(b) << back;
    }

    DeviceConfig coded;
    // The compactNetworkVersion rows expect only the low five bits to be kept: 0xEE & 0x1F = 0x0E.
    coded.networkVersion = 0xEE;
    coded.attenuationDb = 29;
    coded.aspectRatio = 1;
    // 858999 kHz is stored as 858 whole MHz and as 858999 / 125 = 6871 steps, which drops 124 kHz.
    // Reading the steps gives 6871 * 125 = 858875.
    coded.frequencyKhz = 858999;
    DeviceConfig codedBack = coded;
    codedBack.networkVersion = 0x0E;
    codedBack.frequencyKhz = 858875; // the 125 kHz step below
    codedBack.deliverySystem = 1;
    {
        Bytes b;
        b.raw(kMagicBytes).u8(0).u16(kShortestCompactRecord).text("").u16(0).u16(0).u8(0x0E);
        // The attenuation of 29 dB is written as level code 9.
        b.u8(0).u8(0).u16(858).raw(QByteArray(5, '\0')).u8(9).raw(QByteArray(13, '\0'));
        // Aspect ratio 1 is written as 2, and 6871 is the step count.
        b.text("").text("").u8(0).u8(2).raw(QByteArray(3, '\0')).u16(0).u16(6871).u8(0).u8(0);
        QTest::newRow("network version, 29 dB, 16/9, frequency steps")
            << coded << QByteArray(b) << codedBack;
    }

    // A record read without its tail may hold up to 65535 MHz; the tail's
    // 125 kHz steps end below 8192 MHz. Written with wrapped steps, the
    // frequency would come back as a few MHz: the record ends before them.
    struct High
    {
        const char *name;
        int khz;
        bool steps;
    };
    // 8191875 / 125 = 65535 is the largest count a u16 holds. 8192000 / 125 = 65536 would wrap to
    // 0.
    const High highs[] = {{"8191.875 MHz, the last in 125 kHz steps", 8191875, true},
                          {"8192 MHz, no room in the steps", 8192000, false},
                          {"65535 MHz, the largest in whole MHz", 65535000, false}};
    for (const High &h : highs) {
        DeviceConfig high;
        high.frequencyKhz = h.khz;
        high.networkId = kNid;
        DeviceConfig highBack = high;
        highBack.deliverySystem = 1;
        // Without steps, the writer leaves out the steps, default country and LCN flavour, four
        // bytes in all, but keeps the network id.
        const int length = h.steps ? kShortestCompactRecord : kShortestCompactRecord - 4;
        Bytes b;
        b.raw(kMagicBytes).u8(0).u16(length).text("").u16(0).u16(0).u8(0).u8(0).u8(0);
        // The whole-MHz field holds khz / 1000. For 65535000 that is 65535, the u16 maximum, and
        // it reads back as the exact kHz.
        b.u16(h.khz / 1000).raw(QByteArray(5, '\0')).u8(255).raw(QByteArray(13, '\0'));
        b.text("").text("").u8(0).u8(1).raw(QByteArray(3, '\0')).u16(kNid);
        if (h.steps)
            b.u16(h.khz / 125).u8(0).u8(0);
        QTest::newRow(h.name) << high << QByteArray(b) << highBack;
    }
}

void RecordTest::compactLayout()
{
    QFETCH(DeviceConfig, record);
    QFETCH(QByteArray, bytes);
    QFETCH(DeviceConfig, readBack);

    auto buffer = std::make_unique<RecordBuffer>();
    bool cut = true;
    const quint16 length = WriteCompactLayout(record, *buffer, &cut);
    QVERIFY(!cut);
    QCOMPARE(written(*buffer, length).toHex(' '), bytes.toHex(' '));

    DeviceConfig parsed;
    // Parsed into a fresh record, so fields the layout does not carry stay at their defaults.
    QCOMPARE(ParseCompactLayout(*buffer, parsed), ParseStatus::Complete);
    QVERIFY(parsed == readBack);
}

void RecordTest::compactParse_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("frequencyKhz");
    QTest::addColumn<int>("networkId");
    QTest::addColumn<int>("defaultCountry");
    QTest::addColumn<int>("lcnFlavour");
    QTest::addColumn<int>("attenuationDb");
    QTest::addColumn<int>("aspectRatio");
    QTest::addColumn<QString>("serviceName");

    const CompactRow base;
    // With the whole tail, the frequency comes from 3793 steps. networkId, default country and LCN
    // flavour come from the tail.
    QTest::newRow("whole tail") << compactBytes(base) << 474125 << kNid << 3 << 2 << 0 << 1
                                << "SVC";

    CompactRow noTail;
    noTail.tailFields = 0;
    // Without a tail, the frequency falls back to 474 * 1000 and networkId takes the original
    // network id. Default country and LCN flavour become 0 rather than keeping the record's
    // values.
    QTest::newRow("ends after saturation")
        << compactBytes(noTail) << 474000 << kOnid << 0 << 0 << 0 << 1 << "SVC";
    noTail.tailBytesBeyondLength = true;
    // The same expectations hold with the tail bytes present past the length, because those bytes
    // are ignored.
    QTest::newRow("tail bytes beyond the length are not read")
        << compactBytes(noTail) << 474000 << kOnid << 0 << 0 << 0 << 1 << "SVC";

    CompactRow someTail;
    someTail.tailFields = 1;
    // Only the network id is covered, so it is read while the frequency still comes from whole
    // MHz.
    QTest::newRow("network id only")
        << compactBytes(someTail) << 474000 << kNid << 0 << 0 << 0 << 1 << "SVC";
    someTail.tailFields = 3;
    // Steps and default country are covered but the LCN flavour is not, so it reads 0.
    QTest::newRow("all but the LCN flavour")
        << compactBytes(someTail) << 474125 << kNid << 3 << 0 << 0 << 1 << "SVC";

    const struct
    {
        const char *name;
        int code;
        int db;
    } levels[] = {{"level 255", 255, 0},
                  {"level 200", 200, 3},
                  {"level 10", 10, 28},
                  {"level 9", 9, 29},
                  {"level 0", 0, 29}};
    for (const auto &l : levels) {
        CompactRow row;
        row.levelCode = l.code;
        // The compact parse turns level codes into dB with the same rule as DbFromLevelCode.
        QTest::newRow(l.name) << compactBytes(row) << 474125 << kNid << 3 << 2 << l.db << 1
                              << "SVC";
    }

    // Picture bytes 0 and 1 both read as aspect ratio 0 and byte 2 as 1: the stored value minus
    // one, held at zero.
    for (int stored : {0, 1, 2}) {
        CompactRow row;
        row.pictureFormat = stored;
        QTest::addRow("picture format byte %d", stored)
            << compactBytes(row) << 474125 << kNid << 3 << 2 << 0 << std::max(stored - 1, 0)
            << "SVC";
    }

    CompactRow quoted;
    // Compact texts use the device charset too, so 22 reads as an apostrophe and 2D as a hyphen.
    quoted.serviceName = QByteArray::fromHex("6122622D");
    QTest::newRow("byte 22 in a text")
        << compactBytes(quoted) << 474125 << kNid << 3 << 2 << 0 << 1 << "a'b-";
}

void RecordTest::compactParse()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, frequencyKhz);
    QFETCH(int, networkId);
    QFETCH(int, defaultCountry);
    QFETCH(int, lcnFlavour);
    QFETCH(int, attenuationDb);
    QFETCH(int, aspectRatio);
    QFETCH(QString, serviceName);

    const RecordBuffer buffer = RecordBufferFrom(bytes);
    DeviceConfig record;
    // Preset to values no row expects, so every check shows that the parser wrote the field even
    // where the tail is absent.
    record.networkId = 999;
    record.defaultCountry = 5;
    record.lcnFlavour = 1;
    QCOMPARE(ParseCompactLayout(buffer, record), ParseStatus::Complete);
    QCOMPARE(record.frequencyKhz, frequencyKhz);
    QCOMPARE(record.networkId, networkId);
    QCOMPARE(record.defaultCountry, defaultCountry);
    QCOMPARE(record.lcnFlavour, lcnFlavour);
    QCOMPARE(record.attenuationDb, attenuationDb);
    QCOMPARE(record.aspectRatio, aspectRatio);
    QCOMPARE(record.serviceName, serviceName);
    // Fields of the fixed body must read the same whatever the tail holds.
    QCOMPARE(record.originalNetworkId, kOnid);
    QCOMPARE(record.saturation, 130);
    QCOMPARE(record.networkName, QStringLiteral("NET"));
    QCOMPARE(record.deliverySystem, 1);
}

void RecordTest::compactNetworkVersion_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("networkVersion");

    QTest::newRow("31") << 31 << 31;
    // 32 has only bit 5 set, so nothing is left in the low five bits.
    QTest::newRow("32") << 32 << 0;
    QTest::newRow("EE") << 0xEE << 14;
}

void RecordTest::compactNetworkVersion()
{
    QFETCH(int, stored);
    QFETCH(int, networkVersion);

    CompactRow row;
    row.networkVersion = stored;
    DeviceConfig record;
    QCOMPARE(ParseCompactLayout(RecordBufferFrom(compactBytes(row)), record),
             ParseStatus::Complete);
    QCOMPARE(record.networkVersion, networkVersion);
}

void RecordTest::compactKeepsWhatItDoesNotCarry()
{
    // Parsing into a default record yields the carried values alone.
    const RecordBuffer buffer = RecordBufferFrom(compactBytes(CompactRow()));
    DeviceConfig fresh;
    QCOMPARE(ParseCompactLayout(buffer, fresh), ParseStatus::Complete);

    const DeviceConfig before = distinctRecord();
    DeviceConfig record = before;
    QCOMPARE(ParseCompactLayout(buffer, record), ParseStatus::Complete);
    // The carried fields come from the bytes, every other field (symbol rate,
    // cable constellation, logo, event, codings, opaque ones) stays.
    QVERIFY(record == compactPart(fresh, before));
    QCOMPARE(record.deliverySystem, 1);
    QCOMPARE(record.logoName, before.logoName);
}

void RecordTest::wrongMagicLeavesTheRecord_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QByteArray letters = compactBytes(CompactRow());
    // The same record with only its magic replaced.
    letters.replace(0, 4, "ZUDE");
    QTest::newRow("the letters ZUDE") << letters;
    // An empty array gives an all-zero buffer through RecordBufferFrom.
    QTest::newRow("cleared buffer") << QByteArray();
    QByteArray reversed = compactBytes(CompactRow());
    reversed.replace(0, 4, QByteArray::fromHex("4A5A4650"));
    QTest::newRow("magic in the wrong byte order") << reversed;
    // A full record starts with its reference text, not the magic.
    QTest::newRow("a full record") << distinctFullBytes();
}

void RecordTest::wrongMagicLeavesTheRecord()
{
    QFETCH(QByteArray, bytes);
    DeviceConfig record = distinctRecord();
    QCOMPARE(ParseCompactLayout(RecordBufferFrom(bytes), record), ParseStatus::WrongMagic);
    // WrongMagic leaves every field as it was.
    QVERIFY(record == distinctRecord());
}

void RecordTest::compactRecordReadAsFullShowsTheMagic()
{
    // A compact file loaded while a 0x82 device is connected decodes without
    // any check; its reference is the magic's letters.
    DeviceConfig record;
    // The zero header byte after the four magic bytes ends the reference, so the text is exactly
    // the magic.
    QCOMPARE(ParseFullLayout(RecordBufferFrom(compactBytes(CompactRow())), record),
             ParseStatus::Complete);
    QCOMPARE(record.reference, QStringLiteral("PFZJ"));
}

void RecordTest::fullRecordAtTheEndOfTheBuffer_data()
{
    QTest::addColumn<int>("referenceLength");
    QTest::addColumn<ParseStatus>("status");
    QTest::addColumn<int>("saturation");

    // A reference of this length plus the record's fixed bytes adds up to exactly
    // kRecordBufferSize.
    const int fits = kRecordBufferSize - kShortestFullRecord;
    QTest::newRow("fills the buffer exactly") << fits << ParseStatus::Complete << 0x5A;
    // One byte over, the saturation byte falls beyond the buffer. It reads 0 and the status is
    // Truncated.
    QTest::newRow("one byte too long") << fits + 1 << ParseStatus::Truncated << 0;
    // The zero lands on the buffer's last byte. The reference ends there, but nothing after it
    // fits.
    QTest::newRow("zero byte in the last place")
        << kRecordBufferSize - 1 << ParseStatus::Truncated << 0;
    // RecordBufferFrom keeps only the buffer's size of 'R's, so no zero byte is found and the
    // reference is cut at the end.
    QTest::newRow("reference without its zero byte")
        << kRecordBufferSize + 100 << ParseStatus::Truncated << 0;
}

void RecordTest::fullRecordAtTheEndOfTheBuffer()
{
    QFETCH(int, referenceLength);
    QFETCH(ParseStatus, status);
    QFETCH(int, saturation);

    Bytes b;
    // Default country 1 and country 2 follow the reference.
    b.text(QByteArray(referenceLength, 'R')).u8(1).u8(2);
    // Zero bytes run up to the last byte, which is saturation 0x5A. The record is referenceLength
    // + kShortestFullRecord bytes long.
    b.raw(QByteArray(kShortestFullRecord - 1 - 2 - 1, '\0')).u8(0x5A);
    const RecordBuffer buffer = RecordBufferFrom(QByteArray(b));

    DeviceConfig record = distinctRecord();
    QCOMPARE(ParseFullLayout(buffer, record), status);
    // The reference keeps at most the buffer's size in characters.
    QCOMPARE(record.reference, QString(std::min(referenceLength, kRecordBufferSize), u'R'));
    QCOMPARE(record.saturation, saturation);
    // Every field is replaced, whatever was cut.
    QCOMPARE(record.eventText, QString());
    QCOMPARE(record.frequencyKhz, 0);
    // Checked only for rows whose reference leaves room in the buffer for both bytes.
    if (referenceLength < kRecordBufferSize - 1) {
        QCOMPARE(record.defaultCountry, 1);
        QCOMPARE(record.country, 2);
    }
}

void RecordTest::compactRecordAtTheEndOfTheBuffer_data()
{
    QTest::addColumn<int>("referenceLength");
    QTest::addColumn<ParseStatus>("status");
    QTest::addColumn<int>("referenceKept");
    QTest::addColumn<int>("saturation");
    QTest::addColumn<int>("frequencyKhz");
    QTest::addColumn<int>("networkId");
    QTest::addColumn<int>("defaultCountry");
    QTest::addColumn<int>("lcnFlavour");

    // The parse rows' record carries "SVC" and "NET" besides the reference.
    const int fits = kRecordBufferSize - kShortestCompactRecord - 6;
    // With a reference of fits characters, the compact record ends exactly on the buffer's last
    // byte.
    QTest::newRow("fills the buffer exactly")
        << fits << ParseStatus::Complete << fits << 130 << 474125 << kNid << 3 << 2;
    // One byte over drops only the last tail byte, the LCN flavour, which reads 0.
    QTest::newRow("LCN flavour past the end")
        << fits + 1 << ParseStatus::Truncated << fits + 1 << 130 << 474125 << kNid << 3 << 0;
    // The 125 kHz field starts in the last byte: it and what follows are absent.
    QTest::newRow("frequency step across the end")
        << fits + 3 << ParseStatus::Truncated << fits + 3 << 130 << 474000 << kNid << 0 << 0;
    // Six bytes over push the whole tail out. networkId falls back to the original network id and
    // the frequency to whole MHz.
    QTest::newRow("whole tail past the end")
        << fits + 6 << ParseStatus::Truncated << fits + 6 << 130 << 474000 << kOnid << 0 << 0;
    // With no zero byte, the reference runs from the header's end to the buffer's end. Nothing
    // after it is read, so every checked field stays 0.
    QTest::newRow("reference without its zero byte")
        << kRecordBufferSize << ParseStatus::Truncated << kRecordBufferSize - kCompactHeaderSize
        << 0 << 0 << 0 << 0 << 0;
}

void RecordTest::compactRecordAtTheEndOfTheBuffer()
{
    QFETCH(int, referenceLength);
    QFETCH(ParseStatus, status);
    QFETCH(int, referenceKept);
    QFETCH(int, saturation);
    QFETCH(int, frequencyKhz);
    QFETCH(int, networkId);
    QFETCH(int, defaultCountry);
    QFETCH(int, lcnFlavour);

    CompactRow row;
    // Only the reference length varies, which moves the tail toward and past the buffer's end.
    row.reference = QByteArray(referenceLength, 'R');
    const RecordBuffer buffer = RecordBufferFrom(compactBytes(row));
    DeviceConfig record;
    QCOMPARE(ParseCompactLayout(buffer, record), status);
    QCOMPARE(record.reference, QString(referenceKept, u'R'));
    QCOMPARE(record.saturation, saturation);
    QCOMPARE(record.frequencyKhz, frequencyKhz);
    QCOMPARE(record.networkId, networkId);
    QCOMPARE(record.defaultCountry, defaultCountry);
    QCOMPARE(record.lcnFlavour, lcnFlavour);
}

void RecordTest::writersCutOverlongTexts_data()
{
    QTest::addColumn<bool>("compact");
    QTest::addColumn<int>("referenceLength");
    QTest::addColumn<int>("logoLength");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<int>("referenceKept");
    QTest::addColumn<int>("logoKept");

    // Room for the two texts' characters in a full record. Their zero bytes are already counted in
    // kShortestFullRecord.
    const int fullRoom = kRecordBufferSize - kShortestFullRecord;
    QTest::newRow("full, ordinary")
        << false << 3 << 100 << kShortestFullRecord + 103 << false << 3 << 100;
    QTest::newRow("full, logo fills the buffer")
        << false << 3 << fullRoom - 3 << kRecordBufferSize << false << 3 << fullRoom - 3;
    // One character too many: the logo is cut back until the record fills the buffer exactly, and
    // cut reports true.
    QTest::newRow("full, logo one too long")
        << false << 3 << fullRoom - 2 << kRecordBufferSize << true << 3 << fullRoom - 3;
    QTest::newRow("full, very long logo")
        << false << 3 << 70000 << kRecordBufferSize << true << 3 << fullRoom - 3;
    // When both texts are too long, the rows expect the room to be split evenly between them.
    QTest::newRow("full, two long texts share the room")
        << false << 3000 << 3000 << kRecordBufferSize << true << fullRoom / 2 << fullRoom / 2;

    // The compact layout has no logo, so only the reference can take the room.
    const int compactRoom = kRecordBufferSize - kShortestCompactRecord;
    QTest::newRow("compact, reference fills the buffer")
        << true << compactRoom << 0 << kRecordBufferSize << false << compactRoom << 0;
    QTest::newRow("compact, very long reference")
        << true << 9000 << 0 << kRecordBufferSize << true << compactRoom << 0;
}

void RecordTest::writersCutOverlongTexts()
{
    QFETCH(bool, compact);
    QFETCH(int, referenceLength);
    QFETCH(int, logoLength);
    QFETCH(int, length);
    QFETCH(bool, cut);
    QFETCH(int, referenceKept);
    QFETCH(int, logoKept);

    DeviceConfig record;
    record.reference = QString(referenceLength, u'r');
    record.logoName = QString(logoLength, u'l');
    // Saturation and the LCN flavour are the last fields of the full and the compact layout.
    // Reading them back shows the end of the record survived the cut.
    record.saturation = 77;
    record.lcnFlavour = 2;

    auto buffer = std::make_unique<RecordBuffer>();
    // Preset to the opposite of the expected value, so the check proves the writer sets it.
    bool textsCut = !cut;
    const quint16 size = compact ? WriteCompactLayout(record, *buffer, &textsCut)
                                 : WriteFullLayout(record, *buffer, &textsCut);
    QCOMPARE(int(size), length);
    QCOMPARE(textsCut, cut);

    // What was written is a whole record again.
    DeviceConfig back;
    // A record with cut texts must still parse as Complete.
    const ParseStatus status =
        compact ? ParseCompactLayout(*buffer, back) : ParseFullLayout(*buffer, back);
    QCOMPARE(status, ParseStatus::Complete);
    QCOMPARE(back.reference, QString(referenceKept, u'r'));
    QCOMPARE(back.saturation, 77);
    QCOMPARE(back.lcnFlavour, 2);
    // Only the full layout carries the logo name.
    if (!compact) {
        QCOMPARE(back.logoName, QString(logoKept, u'l'));
    }
}

void RecordTest::bufferFromBytes_data()
{
    QTest::addColumn<int>("size");

    QTest::newRow("empty") << 0;
    QTest::newRow("short") << 10;
    QTest::newRow("exactly the buffer") << kRecordBufferSize;
    QTest::newRow("longer than the buffer") << kRecordBufferSize + 500;
}

void RecordTest::bufferFromBytes()
{
    QFETCH(int, size);
    const QByteArray bytes(size, '\x5A');
    const RecordBuffer buffer = RecordBufferFrom(bytes);
    // Input beyond the buffer's size is dropped. After shorter input, the rest of the buffer is
    // zero.
    const int kept = std::min(size, kRecordBufferSize);
    QCOMPARE(written(buffer, kRecordBufferSize),
             bytes.left(kept) + QByteArray(kRecordBufferSize - kept, '\0'));
}

// Runs the test class without creating an application object.
QTEST_APPLESS_MAIN(RecordTest)
#include "tst_record.moc"
