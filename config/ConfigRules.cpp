/*
 * Holds the one rule table and the two layouts, and joins them into each family's field list. Each
 * layout entry names a field and what its bytes hold. BuildFields looks up the rule of the same
 * name and makes a ConfigField, once per family, kept in a static Family with its check order. The
 * check functions then apply those rules with the form's messages: CheckNumber and CheckText for
 * one value, CheckRecord for a whole record in the form's order. Pointers to these fields are
 * handed out and stay valid for the program's run.
 */
#include "config/ConfigRules.h"

#include "link/DeviceLink.h"

#include <QLatin1String>
#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

using C = DeviceConfig;

// The rule of one field, whatever family carries it. Lists give their
// entries per family, as the form fills them for the connected device.
struct Rule
{
    // Matched against the layouts' names by RuleNamed.
    const char *name;
    // Layout means no rule beyond what the layout's bytes hold.
    RuleKind kind = RuleKind::Layout;
    // Range and Pid: inclusive bounds. List: the first code, with high set by BuildFields from the
    // entries.
    qint64 low = 0;
    qint64 high = 0;
    // Used by Length only: the most characters the form accepts.
    int maxChars = 0;
    // Position in the form's checks; -1 marks fields the form does not check, which CheckOrder
    // puts last.
    int formStep = -1;
    const char *unit = "";
    const char *description = "";
    QStringList entries82; // List: the 0x82 form's entries, code low first
    QStringList entries78; // List: the 0x78 form's entries; empty: as on 0x82
};

// A Layout rule has no bounds, so only the layout limits the value.
Rule Free(const char *name, const char *description, const char *unit = "")
{
    return {name, RuleKind::Layout, 0, 0, 0, -1, unit, description, {}, {}};
}

Rule Range(const char *name, qint64 low, qint64 high, int formStep, const char *unit,
           const char *description)
{
    return {name, RuleKind::Range, low, high, 0, formStep, unit, description, {}, {}};
}

// The bounds are shared by the three PIDs; clashes between them are checked by CheckNumber and
// CheckRecord.
Rule Pid(const char *name, int formStep, const char *description)
{
    return {name, RuleKind::Pid, kPidMin, kPidMax, 0, formStep, "", description, {}, {}};
}

Rule Length(const char *name, int maxChars, int formStep, const char *description)
{
    return {name, RuleKind::Length, 0, 0, maxChars, formStep, "", description, {}, {}};
}

// Codes start at firstCode: deliverySystem passes 1, so 1 is DVB-T and 2 is DVB-C, while the other
// lists start at 0.
Rule List(const char *name, const char *description, const QStringList &entries82,
          const QStringList &entries78 = {}, qint64 firstCode = 0, const char *unit = "")
{
    return {name, RuleKind::List, firstCode, 0, 0, -1, unit, description, entries82, entries78};
}

// The form reads its controls and checks them in this order (formStep).
enum FormStep {
    // Values run from 0 in this order; only the order matters, for the sort in CheckOrder.
    kStepFrequency,
    kStepTsId,
    kStepNetworkVersion,
    kStepLevel,
    kStepOriginalNetworkId,
    kStepNetworkId,
    kStepServiceId,
    kStepLcn,
    kStepPmtPid,
    kStepVideoPid,
    kStepVideoBitrate,
    kStepAudioPid,
    kStepNetworkName,
    kStepServiceName,
    kStepReference,
    kStepEventName,
    kStepEventText,
};

// The one table of rules.
const std::vector<Rule> &Rules()
{
    // Order here does not matter, since rules are found by name. Where a 0x78 list differs it is
    // given as a second list: its countries swap ESPANOL and POLSKI, its LCN flavours stop at ITC
    // and its picture formats are reversed.
    static const std::vector<Rule> rules{
        Length("reference", kMaxReferenceChars, kStepReference,
               "Free text identifying the unit (manufacturer tools)."),
        List("defaultCountry", "Country the unit starts in (manufacturer tools).",
             {"FRENCH", "ENGLISH", "ITALIAN", "DEUTSCH", "ESPANOL", "POLSKI"},
             {"FRENCH", "ENGLISH", "ITALIAN", "DEUTSCH", "POLSKI", "ESPANOL"}),
        Free("country", "Country in use, coded as defaultCountry; not shown by the form."),
        List("deliverySystem", "Delivery system.", {"DVB-T", "DVB-C"}, {}, 1),
        Range("frequencyKhz", kFrequencyMinKhz, kFrequencyMaxKhz, kStepFrequency, "kHz",
              "Output frequency."),
        List("bandwidth", "DVB-T channel bandwidth.", {"6 MHz", "7 MHz", "8 MHz"}),
        List("transmissionMode", "DVB-T transmission mode.", {"2K", "8K"}),
        List("constellation", "DVB-T constellation.", {"QPSK", "QAM16", "QAM64"}),
        List("codeRate", "DVB-T code rate.", {"1/2", "2/3", "3/4", "5/6", "7/8"}),
        List("guardInterval", "DVB-T guard interval.", {"1/32", "1/16", "1/8", "1/4"}),
        Range("attenuationDb", 0, kMaxAttenuationDb, kStepLevel, "dB",
              "Output level below full level (the form's level bar shows 29 minus it)."),
        List("cableConstellation", "DVB-C constellation.",
             {"QAM16", "QAM32", "QAM64", "QAM128", "QAM256"}),
        Free("symbolRate", "DVB-C symbol rate: the number typed in the form's field, kept as "
                           "it is (this program applies no unit to it)."),
        Range("networkVersion", 0, kNetworkVersionMax, kStepNetworkVersion, "",
              "Version of the network information."),
        Range("networkId", 0, 65535, kStepNetworkId, "", "Network id."),
        Range("originalNetworkId", 0, 65535, kStepOriginalNetworkId, "", "Original network id."),
        Length("networkName", kMaxNameChars, kStepNetworkName, "Network name."),
        Range("transportStreamId", 0, 65535, kStepTsId, "", "Transport stream id."),
        Range("serviceId", 0, 65535, kStepServiceId, "", "Service id."),
        List("lcnFlavour", "How the logical channel number is signalled.",
             {"EACEM", "ITC", "NORDIG"}, {"EACEM", "ITC"}),
        Range("logicalChannelNumber", 0, 65535, kStepLcn, "", "Logical channel number."),
        Length("serviceName", kMaxNameChars, kStepServiceName, "Service name."),
        Pid("pmtPid", kStepPmtPid, "PID of the programme map table."),
        Pid("videoPid", kStepVideoPid, "PID of the video stream."),
        Pid("audioPid", kStepAudioPid, "PID of the audio stream."),
        Range("videoBitrateKbps", kVideoBitrateMin, kVideoBitrateMax, kStepVideoBitrate, "kbit/s",
              "Video bit rate."),
        List("audioBitrate", "Audio bit rate.",
             {"128 kbit/s", "192 kbit/s", "256 kbit/s", "320 kbit/s", "384 kbit/s"}),
        List("videoStandard", "Video standard of the input.", {"PAL", "NTSC"}),
        Free("logoName", "Logo file in logos/ that making the configuration the default "
                         "sends to the device."),
        Length("eventName", kMaxEventNameChars, kStepEventName, "Name of the current event."),
        Length("eventText", kMaxEventTextChars, kStepEventText, "Text of the current event."),
        List("audioCoding", "Audio coding.", {"AAC-LC", "MPEG1-L2"}),
        List("videoCoding", "Video coding.", {"H264", "MPEG2-SD", "MPEG2"}),
        List("aspectRatio", "Picture format.", {"16/9", "4/3"}, {"4/3", "16/9"}),
        Free("brightness", "Picture brightness (the form's bar, 0 to 255)."),
        Free("contrast", "Picture contrast (the form's bar, 0 to 255)."),
        Free("saturation", "Picture saturation (the form's bar, 0 to 255)."),
        Free("headerByte", "The byte after the compact record's mark; carried unchanged."),
    };
    return rules;
}

// A linear search by name, returning a copy; it is called only while the families are built.
Rule RuleNamed(const char *name)
{
    for (const Rule &rule : Rules()) {
        if (qstrcmp(rule.name, name) == 0)
            return rule;
    }
    // The fields this program does not interpret.
    if (qstrncmp(name, "opaque", 6) == 0)
        return Free(name, "Not interpreted by this program; carried unchanged.");
    // Every field the layouts carry has a rule: a field without one is a
    // slip in the tables above, found by the first test that runs.
    std::abort();
}

// The largest values of one, two and four unsigned bytes.
constexpr qint64 U8 = 0xFF;
constexpr qint64 U16 = 0xFFFF;
constexpr qint64 U32 = 0xFFFFFFFFLL;

// One field as a layout stores it: exactly one of number and text is set, and high is the largest
// number its bytes hold, 0 for a text.
struct Layout
{
    const char *name;
    qint32 C::*number = nullptr;
    QString C::*text = nullptr;
    qint64 high = 0;
};

Layout Num(const char *name, qint32 C::*member, qint64 high)
{
    return {name, member, nullptr, high};
}

Layout Txt(const char *name, QString C::*member)
{
    return {name, nullptr, member, 0};
}

// The full layout's fields, in its order.
const std::vector<Layout> &FullLayout()
{
    // Its order is the order of the 0x82 field list, so comparison rows, changes, JSON keys and
    // the text-fit check follow it.
    static const std::vector<Layout> fields{
        Txt("reference", &C::reference),
        Num("defaultCountry", &C::defaultCountry, U8),
        Num("country", &C::country, U8),
        Num("deliverySystem", &C::deliverySystem, U8),
        Num("frequencyKhz", &C::frequencyKhz, U32),
        Num("bandwidth", &C::bandwidth, U8),
        Num("transmissionMode", &C::transmissionMode, U8),
        Num("constellation", &C::constellation, U8),
        Num("codeRate", &C::codeRate, U8),
        Num("guardInterval", &C::guardInterval, U8),
        Num("attenuationDb", &C::attenuationDb, U8),
        Num("cableConstellation", &C::cableConstellation, U8),
        Num("symbolRate", &C::symbolRate, U16),
        Num("networkVersion", &C::networkVersion, U8),
        Num("networkId", &C::networkId, U16),
        Num("originalNetworkId", &C::originalNetworkId, U16),
        Txt("networkName", &C::networkName),
        Num("transportStreamId", &C::transportStreamId, U16),
        Num("opaque19", &C::opaque19, U8),
        Num("serviceId", &C::serviceId, U16),
        Num("lcnFlavour", &C::lcnFlavour, U8),
        Num("logicalChannelNumber", &C::logicalChannelNumber, U16),
        Num("opaque23", &C::opaque23, U16),
        Txt("serviceName", &C::serviceName),
        Num("pmtPid", &C::pmtPid, U16),
        Num("videoPid", &C::videoPid, U16),
        Num("audioPid", &C::audioPid, U16),
        Num("videoBitrateKbps", &C::videoBitrateKbps, U16),
        Num("audioBitrate", &C::audioBitrate, U8),
        Num("opaque30", &C::opaque30, U8),
        Num("opaque31", &C::opaque31, U8),
        Num("videoStandard", &C::videoStandard, U8),
        Num("opaque33", &C::opaque33, U8),
        Num("opaque34", &C::opaque34, U8),
        Num("opaque35", &C::opaque35, U8),
        Num("opaque36", &C::opaque36, U8),
        Txt("opaque37", &C::opaque37),
        Num("opaque38", &C::opaque38, U16),
        Num("opaque39", &C::opaque39, U8),
        Num("opaque40", &C::opaque40, U8),
        Num("opaque41", &C::opaque41, U8),
        Txt("logoName", &C::logoName),
        Num("opaque43", &C::opaque43, U8),
        Num("opaque44", &C::opaque44, U8),
        Num("opaque45", &C::opaque45, U8),
        Num("opaque46", &C::opaque46, U8),
        Num("opaque47", &C::opaque47, U8),
        Num("opaque48", &C::opaque48, U8),
        Num("opaque49", &C::opaque49, U8),
        Txt("opaque50", &C::opaque50),
        Txt("opaque51", &C::opaque51),
        Txt("opaque52", &C::opaque52),
        Num("opaque53", &C::opaque53, U8),
        Num("opaque54", &C::opaque54, U8),
        Num("opaque55", &C::opaque55, U8),
        Txt("eventName", &C::eventName),
        Txt("eventText", &C::eventText),
        Num("audioCoding", &C::audioCoding, U8),
        Num("videoCoding", &C::videoCoding, U8),
        Num("opaque60", &C::opaque60, U8),
        Num("opaque61", &C::opaque61, U8),
        Num("aspectRatio", &C::aspectRatio, U8),
        Num("brightness", &C::brightness, U8),
        Num("contrast", &C::contrast, U8),
        Num("saturation", &C::saturation, U8),
    };
    return fields;
}

// The compact layout's fields, in its order; the header byte first.
const std::vector<Layout> &CompactLayout()
{
    // The compact layout gives tighter highs where its bytes hold less. The frequency's U16 * 1000
    // + 999 comes to 65535999 kHz. The aspect ratio's 254 leaves room for the stored code plus one
    // to fit in a byte.
    static const std::vector<Layout> fields{
        Num("headerByte", &C::headerByte, U8),
        Txt("reference", &C::reference),
        Num("transportStreamId", &C::transportStreamId, U16),
        Num("serviceId", &C::serviceId, U16),
        // Five bits.
        Num("networkVersion", &C::networkVersion, 0x1F),
        Num("opaque19", &C::opaque19, U8),
        Num("country", &C::country, U8),
        // Whole MHz in 16 bits, and 125 kHz steps in the tail below 8192 MHz:
        // what lies between is rounded down as the device does.
        Num("frequencyKhz", &C::frequencyKhz, U16 * 1000 + 999),
        Num("bandwidth", &C::bandwidth, U8),
        Num("transmissionMode", &C::transmissionMode, U8),
        Num("constellation", &C::constellation, U8),
        Num("codeRate", &C::codeRate, U8),
        Num("guardInterval", &C::guardInterval, U8),
        // One of the codes of the level table.
        Num("attenuationDb", &C::attenuationDb, kMaxAttenuationDb),
        Num("pmtPid", &C::pmtPid, U16),
        Num("videoPid", &C::videoPid, U16),
        Num("audioPid", &C::audioPid, U16),
        Num("videoBitrateKbps", &C::videoBitrateKbps, U16),
        Num("audioBitrate", &C::audioBitrate, U8),
        Num("logicalChannelNumber", &C::logicalChannelNumber, U16),
        Num("originalNetworkId", &C::originalNetworkId, U16),
        Txt("serviceName", &C::serviceName),
        Txt("networkName", &C::networkName),
        Num("videoStandard", &C::videoStandard, U8),
        // Kept as the code plus one.
        Num("aspectRatio", &C::aspectRatio, U8 - 1),
        Num("brightness", &C::brightness, U8),
        Num("contrast", &C::contrast, U8),
        Num("saturation", &C::saturation, U8),
        Num("networkId", &C::networkId, U16),
        Num("defaultCountry", &C::defaultCountry, U8),
        Num("lcnFlavour", &C::lcnFlavour, U8),
    };
    return fields;
}

// Joins each layout entry with its rule; a layout name without a rule aborts in RuleNamed, so a
// table slip stops the program when the family is first built.
std::vector<ConfigField> BuildFields(quint8 family, const std::vector<Layout> &layout)
{
    std::vector<ConfigField> fields;
    for (const Layout &l : layout) {
        const Rule rule = RuleNamed(l.name);
        ConfigField f;
        f.name = l.name;
        f.family = family;
        f.number = l.number;
        f.text = l.text;
        f.layoutHigh = l.high;
        // Only a four-byte field, the full layout's frequency, passes 0x7FFFFFFF; the compact
        // frequency, at most 65535999, stays signed.
        f.u32 = l.high > 0x7FFFFFFF;
        f.kind = rule.kind;
        f.low = rule.low;
        f.high = rule.high;
        f.maxChars = rule.maxChars;
        f.formStep = rule.formStep;
        f.unit = QString::fromLatin1(rule.unit);
        f.description = QString::fromLatin1(rule.description);
        if (rule.kind == RuleKind::List) {
            // The 0x78 family uses its own entries when the rule gives some, and otherwise the
            // 0x82 ones.
            f.meanings = family == kDeviceType78 && !rule.entries78.isEmpty() ? rule.entries78
                                                                              : rule.entries82;
            // high is the last code: deliverySystem gives 1 + 2 - 1 = 2, and bandwidth gives 0 + 3
            // - 1 = 2.
            f.high = f.low + f.meanings.size() - 1;
        }
        fields.push_back(f);
    }
    return fields;
}

// The order the checks run in: the form's, then the lists in the layout's.
std::vector<const ConfigField *> CheckOrder(const std::vector<ConfigField> &fields)
{
    // Layout fields have no rule to check and are left out.
    std::vector<const ConfigField *> order;
    for (const ConfigField &f : fields) {
        if (f.kind != RuleKind::Layout)
            order.push_back(&f);
    }
    // stable_sort keeps layout order among equal steps, so the lists, whose -1 is mapped to
    // INT_MAX, come after the form's fields in layout order.
    std::stable_sort(order.begin(), order.end(), [](const ConfigField *a, const ConfigField *b) {
        const int first = a->formStep < 0 ? INT_MAX : a->formStep;
        const int second = b->formStep < 0 ? INT_MAX : b->formStep;
        return first < second;
    });
    return order;
}

// A family's fields and its check order, whose pointers point into fields.
struct Family
{
    std::vector<ConfigField> fields;
    std::vector<const ConfigField *> order;
};

const Family &FamilyOf(quint8 deviceType)
{
    // Each family is built once, on the first call, by a function-local static, which C++
    // initialises once even across threads.
    static const Family full = [] {
        Family f;
        f.fields = BuildFields(kDeviceType82, FullLayout());
        f.order = CheckOrder(f.fields);
        return f;
    }();
    static const Family compact = [] {
        Family f;
        f.fields = BuildFields(kDeviceType78, CompactLayout());
        f.order = CheckOrder(f.fields);
        return f;
    }();
    // Any deviceType other than 0x82 gets the compact family.
    return deviceType == kDeviceType82 ? full : compact;
}

// The three PID members, for comparing one PID against the other two.
constexpr qint32 C::*kPids[] = {&C::pmtPid, &C::videoPid, &C::audioPid};

QString PidClashMessage()
{
    return QStringLiteral("The PMT, video and audio PIDs must differ.");
}

RuleRefusal Refuse(const ConfigField &field, const QString &message)
{
    return {&field, message};
}

// Both bounds are inclusive; an accepted value gives an empty refusal.
RuleRefusal CheckRange(const ConfigField &field, qint64 value)
{
    if (value < field.low || value > field.high)
        return Refuse(field, RangeMessage(field.low, field.high));
    return {};
}

// The later PID of the first pair of equal ones, in the form's order.
const ConfigField *LaterEqualPid(quint8 deviceType, const DeviceConfig &r)
{
    // The pairs are tried in the form's order: with PMT 100, video 200 and audio 100, audioPid is
    // named; with all three equal, videoPid is named.
    const char *name = nullptr;
    if (r.pmtPid == r.videoPid)
        name = "videoPid";
    else if (r.pmtPid == r.audioPid || r.videoPid == r.audioPid)
        name = "audioPid";
    // Null when no two PIDs are equal.
    return name ? FindConfigField(deviceType, QLatin1String(name)) : nullptr;
}

} // namespace

const std::vector<ConfigField> &ConfigFieldsOf(quint8 deviceType)
{
    return FamilyOf(deviceType).fields;
}

const ConfigField *FindConfigField(quint8 deviceType, const QString &name)
{
    // A linear search by exact name; the pointer points into the family's static table.
    for (const ConfigField &field : ConfigFieldsOf(deviceType)) {
        if (name == QLatin1String(field.name))
            return &field;
    }
    return nullptr;
}

// The room is shared by all of a family's texts; SetFieldFromText and TextsFitRefusal subtract
// what the others take.
int TextRoomOf(quint8 deviceType)
{
    // The shortest record is its fixed fields and one zero byte per text.
    return kRecordBufferSize -
           (deviceType == kDeviceType82 ? kShortestFullRecord : kShortestCompactRecord);
}

QString RangeMessage(qint64 low, qint64 high)
{
    return QStringLiteral("Enter an integer between %1 and %2.").arg(low).arg(high);
}

QString LengthMessage(qint64 maximum)
{
    return QStringLiteral("Enter no more than %1 characters.").arg(maximum);
}

QString RuleRefusal::Text() const
{
    // An accepted value has no field, so its text is empty.
    return field ? Name() + QStringLiteral(": ") + message : QString();
}

RuleRefusal CheckNumber(const ConfigField &field, qint64 value, const DeviceConfig &record)
{
    switch (field.kind) {
    case RuleKind::Range:
    case RuleKind::List:
        return CheckRange(field, value);
    // The range comes first, then the value against the other two PIDs as record holds them now.
    // The field's own member is skipped, so a PID does not clash with its old value.
    case RuleKind::Pid: {
        const RuleRefusal range = CheckRange(field, value);
        if (range.Refused())
            return range;
        for (qint32 C::*pid : kPids) {
            if (pid != field.number && record.*pid == value)
                return Refuse(field, PidClashMessage());
        }
        return {};
    }
    // Numbers of these kinds are not checked here; every Length field in the tables is a text.
    case RuleKind::Layout:
    case RuleKind::Length:
        break;
    }
    return {};
}

RuleRefusal CheckText(const ConfigField &field, const QString &value)
{
    // Counts QString characters; only Length fields have a maximum.
    if (field.kind == RuleKind::Length && value.size() > field.maxChars)
        return Refuse(field, LengthMessage(field.maxChars));
    return {};
}

RuleRefusal CheckField(const ConfigField &field, const DeviceConfig &record)
{
    // Numbers reach CheckNumber as the stored qint32, not the unsigned reading.
    return field.IsText() ? CheckText(field, record.*field.text)
                          : CheckNumber(field, record.*field.number, record);
}

RuleRefusal CheckRecord(quint8 deviceType, const DeviceConfig &record, RuleScope scope)
{
    // Checks follow the form's order, then the lists; only the first refusal is returned.
    const std::vector<const ConfigField *> &order = FamilyOf(deviceType).order;
    // The last PID in the check order, where the clash check runs once all three ranges have
    // passed.
    const ConfigField *lastPid = nullptr;
    for (const ConfigField *field : order) {
        if (field->kind == RuleKind::Pid)
            lastPid = field;
    }
    for (const ConfigField *field : order) {
        // Form scope skips every field the form does not check, the lists among them.
        if (scope == RuleScope::Form && field->formStep < 0)
            continue;
        if (field->kind == RuleKind::Pid) {
            // The ranges one by one; the PIDs against each other once all
            // three are in range.
            const RuleRefusal range = CheckRange(*field, record.*field->number);
            if (range.Refused())
                return range;
            if (field == lastPid) {
                // Unlike CheckNumber, which refuses the field being set, this names the later PID
                // of the first equal pair.
                if (const ConfigField *equal = LaterEqualPid(deviceType, record))
                    return Refuse(*equal, PidClashMessage());
            }
            continue;
        }
        const RuleRefusal refusal = CheckField(*field, record);
        if (refusal.Refused())
            return refusal;
    }
    return {};
}
