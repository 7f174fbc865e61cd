#include "cli/CommandLineOutput.h"

#include "cli/DeviceCommand.h"
#include "common/ProgramSettings.h"
#include "journal/DeviceJournal.h"
#include "link/DeviceIdentity.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

void Write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void Out(const QString &line)
{
    Write(stdout, line + QLatin1Char('\n'));
}

void Err(const QString &line)
{
    Write(stderr, line + QLatin1Char('\n'));
}

void CommandOutput::WriteOut(const QString &text)
{
    if (m_mode == Mode::Direct)
        Write(stdout, text);
    else
        m_out += text;
}

void CommandOutput::WriteErr(const QString &text)
{
    if (m_mode == Mode::Direct)
        Write(stderr, text);
    else
        m_err += text;
}

namespace {

QString JsonText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

// Control characters of a text never reach the terminal as they are.
QString Printable(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            c = QChar(u'.');
    }
    return text;
}

} // namespace

int PrintJournal(const QString &path, bool json)
{
    const QString refusal = JournalReadRefusal(path);
    if (!refusal.isEmpty()) {
        Err(refusal);
        return kExitRefused;
    }
    int skipped = 0;
    const QList<QJsonObject> entries = ReadJournal(path, &skipped);
    if (skipped > 0)
        Err(QStringLiteral("%1 damaged line(s) of %2 left out").arg(skipped).arg(path));
    if (json) {
        QJsonArray all;
        for (const QJsonObject &entry : entries)
            all.append(entry);
        Write(stdout, QString::fromUtf8(QJsonDocument(all).toJson()));
        return 0;
    }
    static const QStringList kPlain{"time",     "frontEnd", "port",   "family",
                                    "software", "hardware", "action", "outcome"};
    QList<QStringList> rows{
        {"time (UTC)", "front end", "port", "family", "sw", "hw", "action", "outcome", "details"}};
    for (const QJsonObject &entry : entries) {
        QStringList row;
        for (const QString &key : kPlain)
            row.append(Printable(JsonText(entry.value(key))));
        QStringList details;
        for (auto it = entry.begin(); it != entry.end(); ++it) {
            if (kPlain.contains(it.key()))
                continue;
            if (it.key() == QLatin1String("fields") && it.value().isObject()) {
                const QJsonObject fields = it.value().toObject();
                for (auto f = fields.begin(); f != fields.end(); ++f) {
                    const QJsonArray pair = f.value().toArray();
                    details.append(QStringLiteral("%1 %2\u2192%3")
                                       .arg(f.key(), JsonText(pair.at(0)), JsonText(pair.at(1))));
                }
                continue;
            }
            details.append(it.key() + QLatin1Char('=') + JsonText(it.value()));
        }
        row.append(Printable(details.join(QStringLiteral(", "))));
        rows.append(row);
    }
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size() - 1; ++i)
            widths[i] = std::max(widths[i], int(row.at(i).size()));
    for (const QStringList &row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        Out(line.trimmed());
    }
    return 0;
}

int WorstExitCode(const QList<PortReport> &reports, bool diff)
{
    int worst = kExitOk;
    for (const PortReport &report : reports) {
        if (OutcomeRank(report.exitCode, diff) > OutcomeRank(worst, diff))
            worst = report.exitCode;
    }
    return worst;
}

namespace {

void PrintMessages(const PortReport &report)
{
    for (const QString &line : report.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        Err(report.port + QStringLiteral(": ") + line);
}

} // namespace

void PrintEveryPort(const QList<PortReport> &reports)
{
    for (const PortReport &report : reports) {
        if (!report.out.isEmpty()) {
            Out(QStringLiteral("== %1").arg(report.port));
            Write(stdout, report.out.endsWith(QLatin1Char('\n')) ? report.out
                                                                 : report.out + QLatin1Char('\n'));
        }
        PrintMessages(report);
    }
    for (const PortReport &report : reports)
        Out(QStringLiteral("%1: exit %2").arg(report.port).arg(report.exitCode));
}

void PrintEveryPortJson(const QList<PortReport> &reports, bool readJson, bool diff)
{
    for (const PortReport &report : reports) {
        PrintMessages(report);
        QJsonObject line;
        line.insert(QStringLiteral("port"), report.port);
        if (report.family != 0) {
            line.insert(QStringLiteral("family"),
                        QStringLiteral("0x%1").arg(report.family, 2, 16, QLatin1Char('0')));
            line.insert(QStringLiteral("versions"),
                        QJsonObject{{QStringLiteral("software"), VersionText(report.software)},
                                    {QStringLiteral("hardware"), int(report.hardware)}});
        } else {
            line.insert(QStringLiteral("family"), QJsonValue::Null);
            line.insert(QStringLiteral("versions"), QJsonValue::Null);
        }
        line.insert(QStringLiteral("exit"), report.exitCode);
        // --diff's "different" and a read-back that differs are results; any
        // other status but 0 is a failure.
        const bool result = report.exitCode == kExitOk ||
                            (diff ? report.exitCode == 1 : report.exitCode == kExitDiffers);
        if (result) {
            const QJsonDocument document = QJsonDocument::fromJson(report.out.toUtf8());
            if (readJson && document.isObject()) {
                line.insert(QStringLiteral("result"), document.object());
            } else {
                QJsonArray lines;
                for (const QString &text : report.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    lines.append(text);
                line.insert(QStringLiteral("result"), lines);
            }
        } else {
            const QStringList messages = report.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            line.insert(QStringLiteral("error"),
                        messages.isEmpty() ? QStringLiteral("exit %1").arg(report.exitCode)
                                           : messages.last());
        }
        Write(stdout, QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact)) +
                          QLatin1Char('\n'));
    }
}
