// The JSON form of a configuration (--load x.json, --diff): any document is
// either refused, leaving the record alone, or taken. Taken over a kept
// record, every field of the family holds the document's value and the other
// fields stay; the record then goes into the family's bytes whole, the bytes
// read back as the record (save what the compact layout rounds: its
// frequency) and write again as the same bytes; written out as JSON again it
// reads back unchanged. For both families.
#include "FuzzSupport.h"
#include "RecordCheck.h"

#include "config/ConfigFields.h"
#include "config/ConfigJson.h"
#include "link/DeviceLink.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// What the compact layout keeps of a record: the frequency in 125 kHz steps,
// or from 8192 MHz on in whole MHz without the tail after it (the country and
// the numbering kind then read as 0); the delivery system is DVB-T.
DeviceConfig CompactKeeps(DeviceConfig r)
{
    const qint64 steps = qint64(r.frequencyKhz) / 125;
    if (steps <= 0xFFFF) {
        r.frequencyKhz = qint32(steps * 125);
    } else {
        r.frequencyKhz = r.frequencyKhz / 1000 * 1000;
        r.defaultCountry = 0;
        r.lcnFlavour = 0;
    }
    r.deliverySystem = 1;
    return r;
}

void CheckTaken(quint8 type, const QJsonObject &config, const DeviceConfig &base,
                const DeviceConfig &record)
{
    // The family's fields hold the document's values, the others the base's.
    DeviceConfig others = record;
    for (const ConfigField &field : ConfigFieldsOf(type)) {
        FUZZ_CHECK(FieldJson(field, record) == config.value(field.Name()),
                   "a field taken differs from the document");
        if (field.IsText())
            others.*field.text = base.*field.text;
        else
            others.*field.number = base.*field.number;
    }
    FUZZ_CHECK(others == base, "a document changed a field its family does not carry");

    bool cut = true;
    const QByteArray bytes = RecordBytesRaw(type, record, &cut);
    FUZZ_CHECK(!cut, "a document taken does not fit in one record");
    DeviceConfig back = base;
    FUZZ_CHECK(ParseRecordRaw(type, bytes, back), "the record's bytes lost their mark");
    FUZZ_CHECK(back == (type == kDeviceType82 ? record : CompactKeeps(record)),
               "the record's bytes read back different");
    FUZZ_CHECK(RecordBytesRaw(type, back) == bytes, "the record written twice gives other bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const quint8 type : {kDeviceType82, kDeviceType78}) {
        const DeviceConfig base = fuzz::KeptRecord();
        DeviceConfig record = base;
        const QString refusal = ConfigFromJson(text, type, record);
        if (!refusal.isEmpty()) {
            FUZZ_CHECK(record == base, "a refused document changed the record");
            continue;
        }
        CheckTaken(
            type, QJsonDocument::fromJson(text).object().value(QStringLiteral("config")).toObject(),
            base, record);

        const QByteArray written = QJsonDocument(ConfigToJson(type, record, {})).toJson();
        DeviceConfig again = base;
        FUZZ_CHECK(ConfigFromJson(written, type, again).isEmpty(), "a written document is refused");
        FUZZ_CHECK(again == record, "a written document reads back different");
    }
    return 0;
}
