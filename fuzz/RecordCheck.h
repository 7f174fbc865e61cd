#pragma once

// Parse a record, write it back, read it again: shared by the record and the
// configuration file targets.
#include "FuzzSupport.h"
#include "config/DeviceConfig.h"

namespace fuzz {

// A record whose fields are all set, so that a parse that forgets to replace
// a field, or touches one it should keep, shows.
inline DeviceConfig KeptRecord()
{
    DeviceConfig r;
    r.reference = QStringLiteral("KEPT");
    r.symbolRate = 6900;
    r.cableConstellation = 4;
    r.logoName = QStringLiteral("logo.dg1");
    r.eventName = QStringLiteral("News");
    r.eventText = QStringLiteral("Evening news");
    r.audioCoding = 1;
    r.videoCoding = 2;
    r.opaque23 = 0x1234;
    r.opaque37 = QStringLiteral("o37");
    r.opaque50 = QStringLiteral("o50");
    r.opaque61 = 61;
    r.deliverySystem = 2;
    r.headerByte = 0x5A;
    return r;
}

inline QList<const QString *> Texts(const DeviceConfig &r)
{
    return {&r.reference, &r.networkName, &r.serviceName, &r.opaque37,  &r.logoName,
            &r.opaque50,  &r.opaque51,    &r.opaque52,    &r.eventName, &r.eventText};
}

// The whole promise of a layout: whatever is read stays within its bounds;
// a record that was read whole is written back whole and reads back
// unchanged, and writing it again gives the same bytes.
inline void CheckRecord(const RecordBuffer &buffer, bool compact)
{
    const DeviceConfig base = KeptRecord();
    DeviceConfig record = base;
    const ParseStatus status =
        compact ? ParseCompactLayout(buffer, record) : ParseFullLayout(buffer, record);
    if (status == ParseStatus::WrongMagic) {
        FUZZ_CHECK(compact, "only the compact layout has a magic");
        FUZZ_CHECK(record == base, "a refused record is left alone");
        return;
    }
    for (const QString *text : Texts(record))
        FUZZ_CHECK(text->size() <= kRecordBufferSize, "a text longer than the buffer");
    // The texts the bytes carried share the one buffer.
    const QList<const QString *> carried =
        compact
            ? QList<const QString *>{&record.reference, &record.serviceName, &record.networkName}
            : Texts(record);
    qsizetype textTotal = 0;
    for (const QString *text : carried)
        textTotal += text->size();
    FUZZ_CHECK(textTotal <= kRecordBufferSize, "texts hold more than the buffer");
    if (compact) {
        FUZZ_CHECK(record.deliverySystem == 1, "a compact record is DVB-T");
        FUZZ_CHECK(record.symbolRate == base.symbolRate && record.logoName == base.logoName &&
                       record.eventText == base.eventText && record.opaque23 == base.opaque23 &&
                       record.videoCoding == base.videoCoding,
                   "a compact record changed a field it does not carry");
        FUZZ_CHECK(record.networkVersion >= 0 && record.networkVersion <= 31,
                   "network version beyond 5 bits");
        FUZZ_CHECK(record.attenuationDb >= 0 && record.attenuationDb <= kMaxAttenuationDb,
                   "attenuation outside the level table");
    }

    RecordBuffer written{};
    bool cut = true;
    const quint16 length = compact ? WriteCompactLayout(record, written, &cut)
                                   : WriteFullLayout(record, written, &cut);
    FUZZ_CHECK(length <= kRecordBufferSize, "written past the buffer");
    FUZZ_CHECK(length >= (compact ? kShortestCompactRecord - 4 : kShortestFullRecord),
               "written record shorter than its fixed fields");
    if (!compact && status == ParseStatus::Complete)
        FUZZ_CHECK(!cut, "texts of a whole full record were cut when written back");

    DeviceConfig again = base;
    const ParseStatus second =
        compact ? ParseCompactLayout(written, again) : ParseFullLayout(written, again);
    FUZZ_CHECK(second == ParseStatus::Complete, "a written record does not read back whole");
    if (status != ParseStatus::Complete || cut)
        return;
    FUZZ_CHECK(again == record, "a written record reads back different");

    RecordBuffer rewritten{};
    const quint16 relength = compact ? WriteCompactLayout(again, rewritten, &cut)
                                     : WriteFullLayout(again, rewritten, &cut);
    FUZZ_CHECK(relength == length && rewritten == written, "writing twice gives other bytes");
}

} // namespace fuzz
