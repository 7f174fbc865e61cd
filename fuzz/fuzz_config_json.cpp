// The JSON form of a configuration (--load x.json, --diff): any document is
// either refused, leaving the record alone, or taken; a record taken is
// written out as JSON again and reads back unchanged, for both families.
#include "FuzzSupport.h"

#include "config/ConfigJson.h"
#include "link/DeviceLink.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const quint8 *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const quint8 type : {kDeviceType82, kDeviceType78}) {
        DeviceConfig record;
        const DeviceConfig untouched = record;
        const QString refusal = ConfigFromJson(text, type, record);
        if (!refusal.isEmpty()) {
            FUZZ_CHECK(record == untouched, "a refused document changed the record");
            continue;
        }
        const QByteArray written = QJsonDocument(ConfigToJson(type, record, {})).toJson();
        DeviceConfig again;
        FUZZ_CHECK(ConfigFromJson(written, type, again).isEmpty(), "a written document is refused");
        FUZZ_CHECK(again == record, "a written document reads back different");
    }
    return 0;
}
