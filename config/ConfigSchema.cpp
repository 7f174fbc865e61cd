/*
 * Builds two JSON Schema documents as QJsonObjects: one for a configuration document and one for a
 * single journal line. The configuration schema is assembled from the rule table that
 * ConfigFieldsOf returns. FieldSchema turns each field into a schema, and FamilyConfigSchema
 * gathers those fields into one object per family under $defs. WhenFamily then ties each of these
 * objects to the document's "family" value. The journal schema reuses the same table only to list
 * the field names a write may report.
 */
#include "config/ConfigSchema.h"

#include "config/ConfigFields.h"
#include "config/ConfigRules.h"
#include "link/DeviceLink.h"

#include <QJsonArray>
#include <QStringList>

namespace {

// The draft both schemas name in $schema; the keywords used below ($defs, if/then, propertyNames)
// are that draft's.
const QString kDraft = QStringLiteral("https://json-schema.org/draft/2020-12/schema");

// The family's name in both documents and in the $defs keys. Any type but kDeviceType82 reads
// "0x78", the same split ConfigFieldsOf makes.
QString FamilyText(quint8 family)
{
    return family == kDeviceType82 ? QStringLiteral("0x82") : QStringLiteral("0x78");
}

// What the form takes, said as a sentence.
QString FormRuleText(const ConfigField &field)
{
    // One sentence per rule kind, built from the table's bounds: a Range field with low 47000 and
    // high 862000 gives "The form takes 47000 to 862000."
    switch (field.kind) {
    case RuleKind::Layout:
        return QStringLiteral("The form sets no limit of its own.");
    case RuleKind::Range:
        return QStringLiteral("The form takes %1 to %2.").arg(field.low).arg(field.high);
    case RuleKind::List:
        return QStringLiteral("The form takes the codes %1 to %2.").arg(field.low).arg(field.high);
    case RuleKind::Pid:
        return QStringLiteral("The form takes %1 to %2, unlike the other two PIDs.")
            .arg(field.low)
            .arg(field.high);
    case RuleKind::Length:
        return QStringLiteral("The form takes at most %1 characters.").arg(field.maxChars);
    }
    // Reached only for a value outside the enum; the description then gets an empty sentence.
    return {};
}

// The layout's bounds go into standard keywords, so a validator refuses only what no record can
// hold. The form's rule goes only into x- keys and the prose, because --load checks it itself
// afterwards.
QJsonObject FieldSchema(const ConfigField &field, quint8 family)
{
    QJsonObject schema;
    // Sentences are gathered in a fixed order: the table's description, what the record holds, the
    // codes, the form's rule, then the unit. They are joined with single spaces at the end.
    QStringList description{field.description};
    if (field.IsText()) {
        schema.insert(QStringLiteral("type"), QStringLiteral("string"));
        // One character per byte of the record, the zero byte excepted.
        schema.insert(QStringLiteral("pattern"), QStringLiteral("^[\\u0001-\\u00FF]*$"));
        // The limit is the room all texts of one record share, not a per-field room. One text
        // reaches it only when the others are empty, which the schema cannot express, so the
        // sharing is stated in the description instead.
        schema.insert(QStringLiteral("maxLength"), TextRoomOf(family));
        description << QStringLiteral("Characters U+0001 to U+00FF, one per byte of the "
                                      "record; all texts of a record share %1 bytes.")
                           .arg(TextRoomOf(family));
        if (field.kind == RuleKind::Length)
            schema.insert(QStringLiteral("x-formMaxLength"), field.maxChars);
    } else {
        schema.insert(QStringLiteral("type"), QStringLiteral("integer"));
        // The bounds go in as JSON numbers, that is as doubles. A double holds every integer up to
        // 2^53 exactly, which covers any 32-bit layout bound, 4294967295 included.
        schema.insert(QStringLiteral("minimum"), double(field.layoutLow));
        schema.insert(QStringLiteral("maximum"), double(field.layoutHigh));
        description << QStringLiteral("The record holds %1 to %2.")
                           .arg(field.layoutLow)
                           .arg(field.layoutHigh);
        // Range, List, Pid and Length fields carry x-formRange as [low, high]; a Layout field gets
        // no form range.
        if (field.kind != RuleKind::Layout)
            schema.insert(QStringLiteral("x-formRange"),
                          QJsonArray{double(field.low), double(field.high)});
    }
    if (field.kind == RuleKind::List) {
        QJsonObject codes;
        QStringList said;
        // Meaning i names code low + i. With low 1 and three meanings, the keys are "1", "2" and
        // "3". They are decimal strings because JSON object keys must be strings.
        for (int i = 0; i < field.meanings.size(); ++i) {
            const QString code = QString::number(field.low + i);
            codes.insert(code, field.meanings.at(i));
            said << code + QStringLiteral(" = ") + field.meanings.at(i);
        }
        schema.insert(QStringLiteral("x-codes"), codes);
        // The codes are said again in prose, e.g. "Codes on a 0x82: 1 = …, 2 = …."
        description << QStringLiteral("Codes on a %1: %2.")
                           .arg(FamilyText(family), said.join(QStringLiteral(", ")));
    }
    description << FormRuleText(field);
    if (!field.unit.isEmpty()) {
        schema.insert(QStringLiteral("x-unit"), field.unit);
        description << QStringLiteral("Unit: %1.").arg(field.unit);
    }
    schema.insert(QStringLiteral("description"), description.join(u' '));
    return schema;
}

// Every field of the family's table is both declared and required. additionalProperties false
// refuses any other name, including a field only the other family has, so a config object must
// carry exactly this family's set.
QJsonObject FamilyConfigSchema(quint8 family)
{
    QJsonObject properties;
    QJsonArray required;
    // The required array keeps the table's layout order. The properties object does not, because
    // QJsonObject keeps its keys sorted.
    for (const ConfigField &field : ConfigFieldsOf(family)) {
        properties.insert(field.Name(), FieldSchema(field, family));
        required.append(field.Name());
    }
    return QJsonObject{
        {QStringLiteral("description"),
         QStringLiteral("Every field of a %1 configuration, by name.").arg(FamilyText(family))},
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("required"), required},
        {QStringLiteral("additionalProperties"), false},
    };
}

// An if/then pair: when the document's family equals this family's name, config must also match
// the family's $defs entry. The "required" inside "if" is needed because without it a document
// with no family would satisfy the if vacuously and take every branch. The $ref is built as
// "config" + FamilyText, exactly like the $defs keys in ConfigDocumentSchema; changing one without
// the other leaves the reference unresolved.
QJsonObject WhenFamily(quint8 family)
{
    const QString name = FamilyText(family);
    return QJsonObject{
        {QStringLiteral("if"),
         QJsonObject{{QStringLiteral("properties"),
                      QJsonObject{{QStringLiteral("family"),
                                   QJsonObject{{QStringLiteral("const"), name}}}}},
                     {QStringLiteral("required"), QJsonArray{QStringLiteral("family")}}}},
        {QStringLiteral("then"),
         QJsonObject{{QStringLiteral("properties"),
                      QJsonObject{{QStringLiteral("config"),
                                   QJsonObject{{QStringLiteral("$ref"),
                                                QStringLiteral("#/$defs/config") + name}}}}}}},
    };
}

// A schema with only a JSON type and a description; the other three helpers start from it and add
// one keyword.
QJsonObject Typed(const QString &type, const QString &description)
{
    return QJsonObject{{QStringLiteral("type"), type},
                       {QStringLiteral("description"), description}};
}

// Bounds go in as doubles, as in FieldSchema.
QJsonObject Bounded(qint64 low, qint64 high, const QString &description)
{
    QJsonObject schema = Typed(QStringLiteral("integer"), description);
    schema.insert(QStringLiteral("minimum"), double(low));
    schema.insert(QStringLiteral("maximum"), double(high));
    return schema;
}

QJsonObject Patterned(const QString &pattern, const QString &description)
{
    QJsonObject schema = Typed(QStringLiteral("string"), description);
    schema.insert(QStringLiteral("pattern"), pattern);
    return schema;
}

QJsonObject Enumerated(const QStringList &values, const QString &description)
{
    QJsonObject schema = Typed(QStringLiteral("string"), description);
    schema.insert(QStringLiteral("enum"), QJsonArray::fromStringList(values));
    return schema;
}

} // namespace

// At the top level, config is checked only as an object. Its field set comes through allOf, with
// one WhenFamily per family. The family enum admits only the two names, so exactly one branch
// applies.
QJsonObject ConfigDocumentSchema()
{
    // The device object is optional and sets no additionalProperties, so extra keys inside it
    // pass.
    QJsonObject device{
        {QStringLiteral("description"),
         QStringLiteral("The device the record was read from; --load does not use it.")},
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject{
             {QStringLiteral("port"), Typed(QStringLiteral("string"), QStringLiteral("Its port."))},
             {QStringLiteral("software"),
              Patterned(QStringLiteral("^[0-9]+\\.[0-9]$"),
                        QStringLiteral("Its software version, \"2.3\"."))},
             {QStringLiteral("hardware"), Bounded(0, 255, QStringLiteral("Its hardware version."))},
         }},
    };
    // $schema may be absent; when present it must equal kConfigSchemaId exactly.
    QJsonObject properties{
        {QStringLiteral("$schema"),
         QJsonObject{{QStringLiteral("const"), kConfigSchemaId},
                     {QStringLiteral("description"),
                      QStringLiteral("Names this schema (docs/config.schema.json). Optional "
                                     "when loading.")}}},
        {QStringLiteral("format"),
         QJsonObject{{QStringLiteral("const"), 1},
                     {QStringLiteral("description"), QStringLiteral("The document's format.")}}},
        {QStringLiteral("family"),
         Enumerated({FamilyText(kDeviceType82), FamilyText(kDeviceType78)},
                    QStringLiteral("The device family whose fields config holds."))},
        {QStringLiteral("device"), device},
        {QStringLiteral("config"),
         Typed(QStringLiteral("object"),
               QStringLiteral("Every field of the family's record, by name (the names --read "
                              "prints). Values are bounded by what the record holds; --load "
                              "checks the form's rules (x-formRange, x-formMaxLength) "
                              "afterwards."))},
    };
    // Only format, family and config are required; additionalProperties false refuses any
    // top-level key not listed in properties.
    return QJsonObject{
        {QStringLiteral("$schema"), kDraft},
        {QStringLiteral("$id"), kConfigSchemaId},
        {QStringLiteral("title"), QStringLiteral("ZEPHALINK configuration")},
        {QStringLiteral("description"),
         QStringLiteral("A device's configuration as --read --json prints it, --save FILE.json "
                        "writes it and --load FILE.json reads it.")},
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("required"),
         QJsonArray{QStringLiteral("format"), QStringLiteral("family"), QStringLiteral("config")}},
        {QStringLiteral("additionalProperties"), false},
        {QStringLiteral("allOf"), QJsonArray{WhenFamily(kDeviceType82), WhenFamily(kDeviceType78)}},
        {QStringLiteral("$defs"),
         QJsonObject{
             {QStringLiteral("config") + FamilyText(kDeviceType82),
              FamilyConfigSchema(kDeviceType82)},
             {QStringLiteral("config") + FamilyText(kDeviceType78),
              FamilyConfigSchema(kDeviceType78)},
         }},
    };
}

// The entry's top keys are fixed. Under "fields", only configuration field names of either family
// may appear, each mapped to a before/after pair.
QJsonObject JournalLineSchema()
{
    // Each name is listed once, even when both families carry it; 0x82's fields come first, in
    // their table order.
    QStringList names;
    for (quint8 family : {kDeviceType82, kDeviceType78}) {
        for (const ConfigField &field : ConfigFieldsOf(family)) {
            if (!names.contains(field.Name()))
                names.append(field.Name());
        }
    }
    // Thirty-two hex digits in capitals only; a lower-case digest fails the pattern.
    const QJsonObject md5 = Patterned(QStringLiteral("^[0-9A-F]{32}$"),
                                      QStringLiteral("MD5 of the file's bytes, in capitals."));
    // latencyTimerMs is declared but not required, since it appears only when sysfs shows a timer;
    // the other five keys must all be present.
    QJsonObject link{
        {QStringLiteral("description"),
         QStringLiteral("How fast the connection's exchanges were up to this entry; on the "
                        "first entry of a connection only.")},
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject{
             {QStringLiteral("exchanges"),
              Bounded(0, 9007199254740991LL, QStringLiteral("Exchanges so far."))},
             {QStringLiteral("medianMs"),
              Typed(QStringLiteral("number"),
                    QStringLiteral("Median time of one exchange, request's first byte to "
                                   "reply's last. Unit: ms."))},
             {QStringLiteral("medianLineMs"),
              Typed(QStringLiteral("number"),
                    QStringLiteral("Median time the line needs for their bytes at 115200 "
                                   "baud. Unit: ms."))},
             {QStringLiteral("medianRatio"),
              Typed(QStringLiteral("number"),
                    QStringLiteral("Median of each exchange's time over its line time."))},
             {QStringLiteral("lowLatency"),
              Typed(QStringLiteral("boolean"),
                    QStringLiteral("Whether the driver took low-latency mode."))},
             {QStringLiteral("latencyTimerMs"),
              Bounded(0, 255,
                      QStringLiteral("The USB adapter's latency timer, when sysfs "
                                     "shows one. Unit: ms."))},
         }},
        {QStringLiteral("required"),
         QJsonArray{QStringLiteral("exchanges"), QStringLiteral("medianMs"),
                    QStringLiteral("medianLineMs"), QStringLiteral("medianRatio"),
                    QStringLiteral("lowLatency")}},
        {QStringLiteral("additionalProperties"), false},
    };
    // No properties are declared, so additionalProperties applies to every key that propertyNames
    // lets through. Each value must then be an array of exactly two items, integer or string,
    // since number fields and texts share this object. The two items are not required to have the
    // same type.
    QJsonObject fields{
        {QStringLiteral("description"),
         QStringLiteral("The configuration fields a write changed: name to [before, after] "
                        "(values as in the configuration document).")},
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("propertyNames"),
         QJsonObject{{QStringLiteral("enum"), QJsonArray::fromStringList(names)}}},
        {QStringLiteral("additionalProperties"),
         QJsonObject{
             {QStringLiteral("type"), QStringLiteral("array")},
             {QStringLiteral("minItems"), 2},
             {QStringLiteral("maxItems"), 2},
             {QStringLiteral("items"),
              QJsonObject{{QStringLiteral("type"),
                           QJsonArray{QStringLiteral("integer"), QStringLiteral("string")}}}}}},
    };
    // Most keys here are optional and apply only to some actions: file and md5 to uploads, rows to
    // the I/Q table, release to firmware, fields to configuration writes.
    QJsonObject properties{
        {QStringLiteral("time"),
         Patterned(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z$"),
                   QStringLiteral("When the entry was written, UTC, ISO 8601 with "
                                  "milliseconds."))},
        {QStringLiteral("frontEnd"),
         Enumerated({QStringLiteral("window"), QStringLiteral("command line")},
                    QStringLiteral("Which front end made the write."))},
        {QStringLiteral("port"), Typed(QStringLiteral("string"), QStringLiteral("The port."))},
        {QStringLiteral("family"),
         Enumerated({FamilyText(kDeviceType82), FamilyText(kDeviceType78)},
                    QStringLiteral("The device family."))},
        {QStringLiteral("software"),
         Patterned(QStringLiteral("^[0-9]+\\.[0-9]$"),
                   QStringLiteral("The device's software version when the entry was "
                                  "written, \"2.3\"."))},
        {QStringLiteral("hardware"), Bounded(0, 255, QStringLiteral("The hardware version."))},
        {QStringLiteral("action"),
         Enumerated({QStringLiteral("configuration write"), QStringLiteral("make-default"),
                     QStringLiteral("make-default and restart"),
                     QStringLiteral("configuration read-back"), QStringLiteral("file upload"),
                     QStringLiteral("I/Q table"), QStringLiteral("firmware image"),
                     QStringLiteral("firmware component"), QStringLiteral("restart")},
                    QStringLiteral("What was written."))},
        {QStringLiteral("outcome"),
         Enumerated({QStringLiteral("taken"), QStringLiteral("read-back differs"),
                     QStringLiteral("failed"), QStringLiteral("stopped")},
                    QStringLiteral("taken; read-back differs (the device kept other values); "
                                   "failed (failedStep says where); stopped (a stop signal "
                                   "ended it after the exchange on the wire)."))},
        {QStringLiteral("failedStep"),
         Typed(QStringLiteral("string"),
               QStringLiteral("The step that failed or was stopped, as the status line "
                              "said it."))},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("file"),
         Typed(QStringLiteral("string"),
               QStringLiteral("The file written: its name in the working folder (a package, "
                              "a component, a logo, the .iqc file chosen), or the device's "
                              "file."))},
        {QStringLiteral("md5"), md5},
        {QStringLiteral("imageMd5"),
         Patterned(QStringLiteral("^[0-9A-F]{32}$"),
                   QStringLiteral("MD5 of the bytes sent to the device, when they are not the "
                                  "file's (the I/Q table's image)."))},
        {QStringLiteral("deviceFile"),
         Bounded(0, 65535, QStringLiteral("The device's file number (0x78)."))},
        {QStringLiteral("release"),
         Patterned(QStringLiteral("^[0-9]+\\.[0-9]$"),
                   QStringLiteral("The release a firmware image or component carries."))},
        {QStringLiteral("rows"), Bounded(0, 100, QStringLiteral("Rows of the I/Q table."))},
        {QStringLiteral("devicePath"),
         Typed(QStringLiteral("string"),
               QStringLiteral("Where on the device a file was written (0x82: /mnt/logo.dg1)."))},
        {QStringLiteral("logo"),
         Typed(QStringLiteral("string"), QStringLiteral("The logo sent from logos/."))},
        {QStringLiteral("confirmedAfterReconnection"),
         Typed(QStringLiteral("boolean"),
               QStringLiteral("The device had taken a write whose answer was lost."))},
        {QStringLiteral("link"), link},
    };
    // Eight keys are required of every line; additionalProperties false refuses any key not
    // declared above.
    return QJsonObject{
        {QStringLiteral("$schema"), kDraft},
        {QStringLiteral("$id"), kJournalLineSchemaId},
        {QStringLiteral("title"), QStringLiteral("ZEPHALINK journal line")},
        {QStringLiteral("description"),
         QStringLiteral("One line of journal.jsonl: one write to a device.")},
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("required"),
         QJsonArray{QStringLiteral("time"), QStringLiteral("frontEnd"), QStringLiteral("port"),
                    QStringLiteral("family"), QStringLiteral("software"),
                    QStringLiteral("hardware"), QStringLiteral("action"),
                    QStringLiteral("outcome")}},
        {QStringLiteral("additionalProperties"), false},
    };
}
