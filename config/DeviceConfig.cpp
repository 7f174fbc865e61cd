/*
 * Converts a DeviceConfig to and from the two byte layouts, always inside one RecordBuffer. The
 * full layout is a table of member pointers that a single Reader or Writer walks in order. The
 * compact layout is spelled out field by field, and its header is written last, once the length is
 * known. Reader keeps a position and a sticky truncation flag. Writer cuts each text to the cap
 * that TextCap works out beforehand, so every field still fits. Every text byte goes through
 * DeviceCharset, or keeps its own code when TextBytes is Raw.
 */
#include "config/DeviceConfig.h"

#include <algorithm>

namespace {

// One field of the full layout: a number of 1, 2 or 4 bytes, or a text.
struct FullField
{
    // Exactly one of number and text is set: number when width is 1, 2 or 4, text when width is 0.
    int width = 0; // 0 for a text
    qint32 DeviceConfig::*number = nullptr;
    QString DeviceConfig::*text = nullptr;
};

constexpr FullField u8(qint32 DeviceConfig::*m)
{
    return {1, m, nullptr};
}
constexpr FullField u16(qint32 DeviceConfig::*m)
{
    return {2, m, nullptr};
}
constexpr FullField u32(qint32 DeviceConfig::*m)
{
    return {4, m, nullptr};
}
constexpr FullField txt(QString DeviceConfig::*m)
{
    return {0, nullptr, m};
}

using C = DeviceConfig;

// The full layout, in order, with nothing between the fields.
constexpr FullField kFullLayout[] = {
    txt(&C::reference),       u8(&C::defaultCountry),
    u8(&C::country),          u8(&C::deliverySystem),
    u32(&C::frequencyKhz),    u8(&C::bandwidth),
    u8(&C::transmissionMode), u8(&C::constellation),
    u8(&C::codeRate),         u8(&C::guardInterval),
    u8(&C::attenuationDb),    u8(&C::cableConstellation),
    u16(&C::symbolRate),      u8(&C::networkVersion),
    u16(&C::networkId),       u16(&C::originalNetworkId),
    txt(&C::networkName),     u16(&C::transportStreamId),
    u8(&C::opaque19),         u16(&C::serviceId),
    u8(&C::lcnFlavour),       u16(&C::logicalChannelNumber),
    u16(&C::opaque23),        txt(&C::serviceName),
    u16(&C::pmtPid),          u16(&C::videoPid),
    u16(&C::audioPid),        u16(&C::videoBitrateKbps),
    u8(&C::audioBitrate),     u8(&C::opaque30),
    u8(&C::opaque31),         u8(&C::videoStandard),
    u8(&C::opaque33),         u8(&C::opaque34),
    u8(&C::opaque35),         u8(&C::opaque36),
    txt(&C::opaque37),        u16(&C::opaque38),
    u8(&C::opaque39),         u8(&C::opaque40),
    u8(&C::opaque41),         txt(&C::logoName),
    u8(&C::opaque43),         u8(&C::opaque44),
    u8(&C::opaque45),         u8(&C::opaque46),
    u8(&C::opaque47),         u8(&C::opaque48),
    u8(&C::opaque49),         txt(&C::opaque50),
    txt(&C::opaque51),        txt(&C::opaque52),
    u8(&C::opaque53),         u8(&C::opaque54),
    u8(&C::opaque55),         txt(&C::eventName),
    txt(&C::eventText),       u8(&C::audioCoding),
    u8(&C::videoCoding),      u8(&C::opaque60),
    u8(&C::opaque61),         u8(&C::aspectRatio),
    u8(&C::brightness),       u8(&C::contrast),
    u8(&C::saturation),
};
// One entry per DeviceConfig field 1 to 65, in wire order, so reordering the table changes the
// byte layout.
static_assert(std::size(kFullLayout) == 65);

// Texts add 0 here, so the sum is the bytes the numbers take whatever the texts hold;
// WriteFullLayout reuses it as TextCap's fixed bytes.
constexpr int FullFixedBytes()
{
    int n = 0;
    for (const FullField &f : kFullLayout) {
        n += f.width;
    }
    return n;
}
constexpr int FullTextCount()
{
    int n = 0;
    for (const FullField &f : kFullLayout) {
        n += f.width == 0 ? 1 : 0;
    }
    return n;
}
// 70 fixed bytes plus one zero byte for each of the 10 texts gives the 80 bytes of a record whose
// texts are all empty.
static_assert(FullFixedBytes() == 70 && FullTextCount() == 10);
static_assert(FullFixedBytes() + FullTextCount() == kShortestFullRecord);

// Fixed-width bytes of a compact record: header, body, tail.
constexpr int kCompactFixedBytes = kCompactHeaderSize + 33 + 6;
// 7 header bytes, 33 body bytes and a 6-byte tail (networkId 2, steps 2, two single bytes) give
// 46; the zero bytes of the 3 texts bring it to 49.
static_assert(kCompactFixedBytes == 46 && kCompactFixedBytes + 3 == kShortestCompactRecord);

// Reads fields one after the other; never past the buffer, whose missing
// bytes read as zero.
class Reader
{
public:
    Reader(const RecordBuffer &buffer, int position, TextBytes texts)
        : m_buffer(buffer), m_position(position), m_texts(texts)
    {
    }

    // Little-endian: byte i is shifted by 8*i, so 0x34 0x12 at width 2 reads 0x1234. A byte past
    // the buffer adds zero and marks truncation, and the position stops at the buffer's size.
    quint32 Number(int width)
    {
        quint32 value = 0;
        for (int i = 0; i < width; ++i) {
            if (m_position < kRecordBufferSize) {
                value |= quint32(m_buffer[m_position]) << (8 * i);
                ++m_position;
            } else {
                m_truncated = true;
            }
        }
        return value;
    }

    QString Text()
    {
        // A quint16 holds every position, since the buffer has 4096 bytes.
        quint16 position = quint16(m_position);
        bool terminated = true;
        QString text = DecodeDeviceText(m_buffer, position, &terminated, m_texts);
        m_position = position;
        // Once set, truncation stays set for the rest of the parse.
        m_truncated = m_truncated || !terminated;
        return text;
    }

    // Lets the compact tail tell a field that lies whole in the buffer from one that would read
    // zeros past its end.
    bool Fits(int width) const { return m_position + width <= kRecordBufferSize; }
    int Position() const { return m_position; }
    bool Truncated() const { return m_truncated; }

private:
    // Held by reference, so the buffer must outlive the Reader.
    const RecordBuffer &m_buffer;
    int m_position;
    TextBytes m_texts;
    bool m_truncated = false;
};

// Writes fields one after the other. The layouts size their texts beforehand
// so that everything fits; the checks here only keep a slip inside the buffer.
class Writer
{
public:
    // textCap limits each text in UTF-16 code units before encoding; the header writer passes 0
    // because it writes no text.
    Writer(RecordBuffer &buffer, int position, int textCap, TextBytes texts = TextBytes::Shown)
        : m_buffer(buffer), m_position(position), m_textCap(textCap), m_texts(texts)
    {
    }

    void Number(qint32 value, int width)
    {
        // Only the low width bytes of the two's complement are written, so -1 at width 1 becomes
        // 0xFF and reads back as 255.
        const quint32 v = quint32(value);
        for (int i = 0; i < width; ++i) {
            if (m_position < kRecordBufferSize) {
                m_buffer[m_position] = quint8(v >> (8 * i));
                ++m_position;
            }
        }
    }

    void Text(const QString &text)
    {
        quint16 position = quint16(m_position);
        // EncodeDeviceText's own cut and its result are ignored here, because TextCap has already
        // sized the texts to fit.
        EncodeDeviceText(text.size() > m_textCap ? text.left(m_textCap) : text, m_buffer, position,
                         m_texts);
        m_position = position;
    }

    int Position() const { return m_position; }

private:
    RecordBuffer &m_buffer;
    int m_position;
    int m_textCap;
    TextBytes m_texts;
};

// The longest a text may be so that all texts, with the fixed bytes and one
// zero byte each, fit the buffer: only the longest texts are cut, to one
// common length. Returns the largest text length when nothing needs cutting.
int TextCap(std::initializer_list<const QString *> texts, int fixedBytes, bool *cut)
{
    // Budget is what the texts' characters may use: the buffer less the fixed bytes and one zero
    // byte per text. The compact layout has 4096 - 46 - 3 = 4047.
    const int budget = kRecordBufferSize - fixedBytes - int(texts.size());
    qsizetype longest = 0;
    qsizetype total = 0;
    for (const QString *t : texts) {
        longest = std::max(longest, t->size());
        total += t->size();
    }
    // cut is set only when some text must be shortened.
    if (cut) {
        *cut = total > budget;
    }
    if (total <= budget) {
        // Nothing is cut: the longest length is returned, so the cap shortens no text.
        return int(std::min<qsizetype>(longest, kRecordBufferSize));
    }
    // Characters used when every text is cut to at most cap.
    auto usedWithCap = [&](qsizetype cap) {
        qsizetype used = 0;
        for (const QString *t : texts) {
            used += std::min(t->size(), cap);
        }
        return used;
    };
    // Largest cap whose total still fits; cap 0 always does.
    qsizetype low = 0;
    // Example, full layout (budget 4016): a logoName of 5000 and other texts totalling 16 give cap
    // 4000, since 4000 + 16 = 4016.
    qsizetype high = std::min<qsizetype>(longest, budget);
    while (low < high) {
        // mid rounds up, so low = mid always moves forward and the search ends.
        const qsizetype mid = (low + high + 1) / 2;
        if (usedWithCap(mid) <= budget) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return int(low);
}

} // namespace

const QString &DeviceCharset()
{
    // Built once, on the first call. Bytes 0x20..0x7E and 0xA1..0xFF map to the same code point
    // and the rest to '.'; 0xAD falls in the upper range and is then overridden.
    static const QString charset = [] {
        QString s(256, QChar(u'.'));
        for (int b = 0; b < 256; ++b) {
            if ((b >= 0x20 && b < 0x7F) || b > 0xA0) {
                s[b] = QChar(char16_t(b));
            }
        }
        s[0x22] = QChar(u'\'');
        s[0xAD] = QChar(u'-');
        return s;
    }();
    return charset;
}

int LevelCodeFromDb(int attenuationDb)
{
    // Out-of-range input is clamped, so -3 gives 255 and 40 gives 9.
    return LevelCodeTable[std::clamp(attenuationDb, 0, kMaxAttenuationDb)];
}

int DbFromLevelCode(int code)
{
    // The table falls from 255 to 9, so the first entry not above the code wins. Code 100 skips
    // 101 (8 dB) and stops at 90, giving 9 dB. Each table code maps back to its own dB.
    for (int i = 0; i < kMaxAttenuationDb; ++i) {
        if (LevelCodeTable[i] <= code) {
            return i;
        }
    }
    return kMaxAttenuationDb;
}

QString DecodeDeviceText(const RecordBuffer &buffer, quint16 &position, bool *terminated,
                         TextBytes texts)
{
    const QString &charset = DeviceCharset();
    const bool raw = texts == TextBytes::Raw;
    QString text;
    int p = position;
    // Stops at the first zero byte or at the end of the buffer; Raw gives each byte the character
    // of its own code.
    while (p < kRecordBufferSize && buffer[p] != 0) {
        text.append(raw ? QChar(char16_t(buffer[p])) : charset[buffer[p]]);
        ++p;
    }
    // ended is false only when no zero byte was found, and position then sits at the buffer's
    // size.
    const bool ended = p < kRecordBufferSize;
    position = quint16(ended ? p + 1 : kRecordBufferSize);
    if (terminated) {
        *terminated = ended;
    }
    return text;
}

bool EncodeDeviceText(const QString &text, RecordBuffer &buffer, quint16 &position, TextBytes texts)
{
    const bool raw = texts == TextBytes::Raw;
    int p = position;
    // At the end of the buffer not even the zero byte fits, so nothing is written.
    if (p >= kRecordBufferSize) {
        return false;
    }
    const QString &charset = DeviceCharset();
    // Room for the characters, keeping one byte for the zero.
    const qsizetype count = std::min<qsizetype>(text.size(), kRecordBufferSize - p - 1);
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t c = text[i].unicode();
        // Shown keeps a character only when the charset maps its byte back to it, so '"' (shown as
        // an apostrophe) and U+00AD become '.'. Raw turns U+0000 into '.' so it cannot end the
        // text early.
        const bool kept = raw ? (c > 0 && c < 256) : (c < 256 && charset[c] == QChar(c));
        buffer[p++] = kept ? quint8(c) : quint8('.');
    }
    buffer[p++] = 0;
    position = quint16(p);
    // True only when every character was written.
    return count == text.size();
}

QString ShownText(const QString &raw)
{
    const QString &charset = DeviceCharset();
    QString shown = raw;
    for (QChar &c : shown)
        c = c.unicode() < 256 ? charset[c.unicode()] : QChar(u'.');
    return shown;
}

ParseStatus ParseFullLayout(const RecordBuffer &buffer, DeviceConfig &record, TextBytes texts)
{
    // Every field is assigned; numbers past the end read as zero and texts come back cut.
    Reader r(buffer, 0, texts);
    for (const FullField &f : kFullLayout) {
        if (f.width == 0) {
            record.*f.text = r.Text();
        } else {
            record.*f.number = qint32(r.Number(f.width));
        }
    }
    return r.Truncated() ? ParseStatus::Truncated : ParseStatus::Complete;
}

ParseStatus ParseCompactLayout(const RecordBuffer &buffer, DeviceConfig &record, TextBytes texts)
{
    Reader r(buffer, 0, texts);
    // Returns before any field is assigned, so the record stays as it was.
    if (r.Number(4) != kCompactMagic) {
        return ParseStatus::WrongMagic;
    }
    record.headerByte = qint32(r.Number(1));
    // Only the tail is bounded by this length; the body is read whatever it says.
    const int totalLength = int(r.Number(2));

    record.reference = r.Text();
    record.transportStreamId = qint32(r.Number(2));
    record.serviceId = qint32(r.Number(2));
    record.networkVersion = qint32(r.Number(1) & 0x1F);
    record.opaque19 = qint32(r.Number(1));
    record.country = qint32(r.Number(1));
    // Whole MHz first, 474 giving 474000 kHz; a tail with 125 kHz steps overrides it.
    record.frequencyKhz = qint32(r.Number(2) * 1000);
    record.bandwidth = qint32(r.Number(1));
    record.transmissionMode = qint32(r.Number(1));
    record.constellation = qint32(r.Number(1));
    record.codeRate = qint32(r.Number(1));
    record.guardInterval = qint32(r.Number(1));
    record.attenuationDb = DbFromLevelCode(int(r.Number(1)));
    record.pmtPid = qint32(r.Number(2));
    record.videoPid = qint32(r.Number(2));
    record.audioPid = qint32(r.Number(2));
    record.videoBitrateKbps = qint32(r.Number(2));
    record.audioBitrate = qint32(r.Number(1));
    record.logicalChannelNumber = qint32(r.Number(2));
    record.originalNetworkId = qint32(r.Number(2));
    record.serviceName = r.Text();
    record.networkName = r.Text();
    record.videoStandard = qint32(r.Number(1));
    const qint32 storedFormat = qint32(r.Number(1));
    // The picture format is stored one higher; a stored 0 also gives aspectRatio 0.
    record.aspectRatio = storedFormat > 0 ? storedFormat - 1 : 0;
    record.brightness = qint32(r.Number(1));
    record.contrast = qint32(r.Number(1));
    record.saturation = qint32(r.Number(1));

    // The tail: each field only while its start lies inside the announced
    // length and the field lies whole inside the buffer; once one is absent,
    // so are the ones after it.
    bool tailEnded = false;
    bool tailCut = false;
    // The first absent field ends the tail. Only a field that starts inside the announced length
    // but runs past the buffer counts as a cut.
    auto present = [&](int width) {
        if (tailEnded || r.Position() >= totalLength) {
            tailEnded = true;
            return false;
        }
        if (!r.Fits(width)) {
            tailEnded = tailCut = true;
            return false;
        }
        return true;
    };
    // Without a tail networkId copies originalNetworkId; the two bytes after it default to 0.
    record.networkId = present(2) ? qint32(r.Number(2)) : record.originalNetworkId;
    if (present(2)) {
        record.frequencyKhz = qint32(r.Number(2) * 125);
    }
    record.defaultCountry = present(1) ? qint32(r.Number(1)) : 0;
    record.lcnFlavour = present(1) ? qint32(r.Number(1)) : 0;

    // Set whatever the bytes hold, since the compact layout carries no delivery system.
    record.deliverySystem = 1;
    return (r.Truncated() || tailCut) ? ParseStatus::Truncated : ParseStatus::Complete;
}

quint16 WriteFullLayout(const DeviceConfig &record, RecordBuffer &buffer, bool *textsCut,
                        TextBytes texts)
{
    // All ten texts share one cap, so a too-long logoName is cut without touching the short texts.
    const int cap = TextCap({&record.reference, &record.networkName, &record.serviceName,
                             &record.opaque37, &record.logoName, &record.opaque50, &record.opaque51,
                             &record.opaque52, &record.eventName, &record.eventText},
                            FullFixedBytes(), textsCut);
    Writer w(buffer, 0, cap, texts);
    for (const FullField &f : kFullLayout) {
        if (f.width == 0) {
            w.Text(record.*f.text);
        } else {
            w.Number(record.*f.number, f.width);
        }
    }
    return quint16(w.Position());
}

quint16 WriteCompactLayout(const DeviceConfig &record, RecordBuffer &buffer, bool *textsCut,
                           TextBytes texts)
{
    const int cap = TextCap({&record.reference, &record.serviceName, &record.networkName},
                            kCompactFixedBytes, textsCut);
    // The body starts after the 7 header bytes, which are filled last once the length is known.
    Writer w(buffer, kCompactHeaderSize, cap, texts);
    w.Text(record.reference);
    w.Number(record.transportStreamId, 2);
    w.Number(record.serviceId, 2);
    // The mask to 5 bits matches the read, so a value above 31 does not come back.
    w.Number(record.networkVersion & 0x1F, 1);
    w.Number(record.opaque19, 1);
    w.Number(record.country, 1);
    // Truncating division: 474166 kHz goes out as 474, and the tail's 3793 steps bring it back as
    // 474125 kHz, so anything finer than 125 kHz is lost.
    w.Number(record.frequencyKhz / 1000, 2);
    w.Number(record.bandwidth, 1);
    w.Number(record.transmissionMode, 1);
    w.Number(record.constellation, 1);
    w.Number(record.codeRate, 1);
    w.Number(record.guardInterval, 1);
    w.Number(LevelCodeFromDb(record.attenuationDb), 1);
    w.Number(record.pmtPid, 2);
    w.Number(record.videoPid, 2);
    w.Number(record.audioPid, 2);
    w.Number(record.videoBitrateKbps, 2);
    w.Number(record.audioBitrate, 1);
    w.Number(record.logicalChannelNumber, 2);
    w.Number(record.originalNetworkId, 2);
    w.Text(record.serviceName);
    w.Text(record.networkName);
    w.Number(record.videoStandard, 1);
    // One higher, to match the read's minus one.
    w.Number(record.aspectRatio + 1, 1);
    w.Number(record.brightness, 1);
    w.Number(record.contrast, 1);
    w.Number(record.saturation, 1);
    // Written always, so every compact record reaches at least this field.
    w.Number(record.networkId, 2);
    // The tail's 125 kHz steps end below 8192 MHz, the MHz field does not:
    // a record read without its tail may hold more. Writing the steps would
    // wrap them and the tail would then overrule the MHz field with a wrong
    // frequency, so the record ends before them and the MHz field keeps the
    // frequency. The country and the numbering kind after them are then
    // absent and read back as 0, as from any record without its tail.
    const qint64 steps = qint64(record.frequencyKhz) / 125;
    // A negative frequency also leaves out the steps and the two bytes after them.
    if (steps >= 0 && steps <= 0xFFFF) {
        w.Number(qint32(steps), 2);
        w.Number(record.defaultCountry, 1);
        w.Number(record.lcnFlavour, 1);
    }
    // Counted from offset 0, so the length includes the header.
    const int length = w.Position();

    // Overwrites only the first 7 bytes, leaving the body as written.
    Writer header(buffer, 0, 0);
    header.Number(qint32(kCompactMagic), 4);
    header.Number(record.headerByte, 1);
    header.Number(length, 2);
    return quint16(length);
}

RecordBuffer RecordBufferFrom(QByteArrayView bytes)
{
    // Starts all zero, so input shorter than the buffer reads as zeros after its end.
    RecordBuffer buffer{};
    const qsizetype n = std::min<qsizetype>(bytes.size(), kRecordBufferSize);
    std::copy_n(reinterpret_cast<const quint8 *>(bytes.data()), n, buffer.begin());
    return buffer;
}
