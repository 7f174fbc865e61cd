/*
 * Turns the results of a station run into a CSV table and a JSON document, and saves both next to
 * one base name. Both formats list the same fields in the same order for each row. Times become
 * ISO 8601 text with milliseconds, or an empty field when the time was never set. The CSV gives
 * the duration in seconds with one decimal, while the JSON keeps the milliseconds.
 */
#include "station/StationResults.h"

#include "common/SafeFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

// A CSV field: quoted when it holds a separator, a quote or a line break;
// a leading =, +, - or @ is taken as text, not a formula, by spreadsheets.
QString CsvField(QString text)
{
    // The apostrophe goes in before the quoting check, so a field such as =1,2 becomes '=1,2 and
    // is then quoted as a whole, giving "'=1,2".
    if (!text.isEmpty() && QStringLiteral("=+-@").contains(text.front()))
        text.prepend(QLatin1Char('\''));
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) ||
        text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))) {
        // Inner quotes are doubled before the field is wrapped, so a"b comes out as "a""b".
        text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString Time(const QDateTime &time)
{
    // An invalid time, such as the end of a run still under way, gives an empty field in the CSV
    // and an empty string in the JSON.
    return time.isValid() ? time.toString(Qt::ISODateWithMs) : QString();
}

} // namespace

QByteArray StationResultsCsv(const QList<StationResult> &results)
{
    QString out = QStringLiteral("port,family,versions before,versions after,configuration,"
                                 "outcome,started,ended,seconds\n");
    for (const StationResult &r : results) {
        // The duration skips CsvField because a formatted number holds no separator, quote or
        // leading sign; 1234 ms is written as 1.2.
        const QStringList fields{CsvField(r.port),
                                 CsvField(r.family),
                                 CsvField(r.versionsBefore),
                                 CsvField(r.versionsAfter),
                                 CsvField(r.configuration),
                                 CsvField(r.outcome),
                                 CsvField(Time(r.started)),
                                 CsvField(Time(r.ended)),
                                 QString::number(r.durationMs / 1000.0, 'f', 1)};
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

QByteArray StationResultsJson(const QList<StationResult> &results)
{
    QJsonArray rows;
    for (const StationResult &r : results) {
        rows.append(QJsonObject{
            {QStringLiteral("port"), r.port},
            {QStringLiteral("family"), r.family},
            {QStringLiteral("versionsBefore"), r.versionsBefore},
            {QStringLiteral("versionsAfter"), r.versionsAfter},
            {QStringLiteral("configuration"), r.configuration},
            {QStringLiteral("outcome"), r.outcome},
            {QStringLiteral("started"), Time(r.started)},
            {QStringLiteral("ended"), Time(r.ended)},
            {QStringLiteral("durationMs"), r.durationMs},
        });
    }
    // The rows sit under the key "devices" in the top object, not as a bare array.
    return QJsonDocument(QJsonObject{{QStringLiteral("devices"), rows}}).toJson();
}

bool SaveStationResults(const QString &base, const QList<StationResult> &results)
{
    // Both files are written before the result is checked, so a failed CSV save does not stop the
    // JSON save.
    const bool csv = SaveFileSafely(base + QStringLiteral(".csv"), StationResultsCsv(results));
    const bool json = SaveFileSafely(base + QStringLiteral(".json"), StationResultsJson(results));
    return csv && json;
}
