// Device texts and the decimal reader.
//
// First byte even: a device text. The next two bytes give the position in a
// record buffer holding the rest; the text read there stays in the buffer and
// in the device's character set, and written back and read again it is the
// same text.
// First byte odd: the rest as a number in a file, a list or a cell. The
// reader agrees with the C library's strtoll held to 32 bits, and the three
// callers (the I/Q cells, the firmware list, the form) read the same value.
#include "FuzzSupport.h"
#include "common/DecimalText.h"
#include "config/DeviceConfig.h"
#include "firmware/FirmwareCatalogue.h"
#include "iq/IqCalibration.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace {

void CheckDeviceText(const quint8 *data, size_t size)
{
    if (size < 2)
        return;
    const quint16 start = quint16(data[0] | (data[1] << 8));
    const RecordBuffer buffer = RecordBufferFrom(QByteArrayView(data + 2, qsizetype(size - 2)));
    quint16 position = start;
    bool terminated = false;
    const QString text = DecodeDeviceText(buffer, position, &terminated);
    const int from = std::min<int>(start, kRecordBufferSize);
    FUZZ_CHECK(position <= kRecordBufferSize, "position past the buffer");
    FUZZ_CHECK(text.size() <= kRecordBufferSize - from, "text longer than the buffer holds");
    FUZZ_CHECK(!terminated || position == from + text.size() + 1, "position not past the zero");
    for (const QChar c : text)
        FUZZ_CHECK(DeviceCharset().contains(c), "a character outside the device's set");

    RecordBuffer written{};
    written.fill(0xEE);
    quint16 at = 0;
    const bool whole = EncodeDeviceText(text, written, at);
    FUZZ_CHECK(at <= kRecordBufferSize, "written past the buffer");
    quint16 back = 0;
    const QString again = DecodeDeviceText(written, back);
    if (whole) {
        FUZZ_CHECK(at == text.size() + 1, "written length");
        FUZZ_CHECK(again == text, "a text reads back different");
    } else {
        FUZZ_CHECK(text.startsWith(again) && at == kRecordBufferSize, "a cut text");
    }
    for (qsizetype i = 0; i < again.size(); ++i) {
        const quint8 b = written[size_t(i)];
        FUZZ_CHECK(b != 0x22 && (b >= 0x20 && b != 0x7F) && !(b > 0x7F && b <= 0xA0) && b != 0xAD,
                   "a byte outside the device's set was written");
    }
}

void CheckDecimal(const quint8 *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromLatin1(bytes);

    // strtoll stops at a zero byte, and so must the reader: a zero byte is
    // neither a blank nor a digit.
    const std::string cText(bytes.constData(), size_t(bytes.size()));
    errno = 0;
    char *end = nullptr;
    const long long wide = std::strtoll(cText.c_str(), &end, 10);
    const bool digits = end != cText.c_str();
    const qint32 expected = qint32(std::clamp<long long>(wide, std::numeric_limits<qint32>::min(),
                                                         std::numeric_limits<qint32>::max()));

    qint32 value = 12345;
    const bool any = ScanDecimal(text, &value);
    FUZZ_CHECK(any == digits, "digits found differently from strtoll");
    FUZZ_CHECK(!any ? value == 12345 : value == expected, "value differs from strtoll");
    FUZZ_CHECK(ReadDecimal(text) == (any ? expected : 0), "the firmware list reads another value");
    FUZZ_CHECK(ParseLeadingInt(text) == (any ? expected : 0), "the I/Q cells read another value");

    // Any UTF-16, even broken: only the ASCII digits count.
    if (size >= 2) {
        QString wideText(qsizetype(size / 2), Qt::Uninitialized);
        std::memcpy(wideText.data(), data, size_t(wideText.size()) * 2);
        qint32 w = 0;
        if (ScanDecimal(wideText, &w)) {
            bool hasDigit = false;
            for (const QChar c : wideText)
                hasDigit = hasDigit || (c >= u'0' && c <= u'9');
            FUZZ_CHECK(hasDigit, "a number without an ASCII digit");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    if (size == 0)
        return 0;
    if ((data[0] & 1) == 0)
        CheckDeviceText(data + 1, size - 1);
    else
        CheckDecimal(data + 1, size - 1);
    return 0;
}
