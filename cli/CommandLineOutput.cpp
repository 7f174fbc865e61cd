/*
 * Writes text to stdout and stderr as UTF-8, flushing after each write, and lets a command either
 * write straight through or keep its text for later. PrintJournal renders the journal entries
 * either as one JSON array or as an aligned table whose last column gathers every key outside the
 * fixed ones. PrintEveryPort prints the kept output of several ports, each under a header, then
 * one exit line per port, and returns the largest exit code.
 */
#include "cli/CommandLineOutput.h"

#include "common/ProgramSettings.h"
#include "journal/DeviceJournal.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

void Write(FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed at once so that stdout and stderr text appear in the order they were written.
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
    // QJsonDocument takes only an array or object, so the value is wrapped in one: true becomes
    // "[true]" and the brackets are cut off, giving "true"; only strings come back unquoted.
    return QString::fromUtf8(
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
}

// Control characters of a text never reach the terminal as they are.
QString Printable(QString text)
{
    for (QChar &c : text) {
        // C0 controls, DEL and C1 controls each become a dot, so ESC (0x1B) prints as '.'.
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0))
            c = QChar(u'.');
    }
    return text;
}

} // namespace

int PrintJournal(const QString &path, bool json)
{
    int skipped = 0;
    const QList<QJsonObject> entries = ReadJournal(path, &skipped);
    // Damaged lines are only reported; the readable entries are still printed.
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
            // Each field holds a [before, after] pair, shown as "name before→after".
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
    // Widths cover every column but the last, which is written unpadded.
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

int PrintEveryPort(const QList<PortReport> &reports)
{
    // Starts at 0, so an empty report list returns 0.
    int worst = 0;
    for (const PortReport &report : reports) {
        worst = std::max(worst, report.exitCode);
        // The port header appears only when the port wrote to stdout; a missing final newline is
        // added so the next header starts on its own line.
        if (!report.out.isEmpty()) {
            Out(QStringLiteral("== %1").arg(report.port));
            Write(stdout, report.out.endsWith(QLatin1Char('\n')) ? report.out
                                                                 : report.out + QLatin1Char('\n'));
        }
        // Empty error lines are dropped and each remaining line is prefixed with its port.
        for (const QString &line : report.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            Err(report.port + QStringLiteral(": ") + line);
    }
    // The summary comes after all the ports' output, one line per port in report order.
    for (const PortReport &report : reports)
        Out(QStringLiteral("%1: exit %2").arg(report.port).arg(report.exitCode));
    return worst;
}
