#include "cli/CommandLineOutput.h"

#include "common/AppState.h"
#include "common/StopRequest.h"
#include "journal/DeviceJournal.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <algorithm>
#include <memory>
#include <vector>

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

int PrintJournal(bool json)
{
    const QString path = g_workingFolder + QStringLiteral("/journal.jsonl");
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

// --all: this program once per port, all at the same time; one summary line
// per device; the worst status.
int RunOnEveryPort(const QStringList &arguments, const QStringList &ports)
{
    QStringList common;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a == QLatin1String("--all"))
            continue;
        if (a == QLatin1String("--port")) {
            ++i;
            continue;
        }
        if (a.startsWith(QLatin1String("--port=")))
            continue;
        common.append(a);
    }
    std::vector<std::unique_ptr<QProcess>> children;
    for (const QString &port : ports) {
        auto child = std::make_unique<QProcess>();
        child->setProgram(QCoreApplication::applicationFilePath());
        child->setArguments(common + QStringList{QStringLiteral("--port"), port});
        child->start();
        children.push_back(std::move(child));
    }
    bool stopping = false;
    for (auto &child : children) {
        while (!child->waitForFinished(50)) {
            if (child->state() == QProcess::NotRunning)
                break;
            if (StopRequested() && !stopping) {
                stopping = true;
                for (auto &c : children)
                    c->terminate();
            }
        }
    }
    int worst = 0;
    for (size_t i = 0; i < children.size(); ++i) {
        QProcess &child = *children[i];
        const QString port = ports.at(qsizetype(i));
        const int status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
        worst = std::max(worst, status);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const QStringList errors = QString::fromUtf8(child.readAllStandardError())
                                       .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!out.isEmpty()) {
            Out(QStringLiteral("== %1").arg(port));
            Write(stdout, out.endsWith(QLatin1Char('\n')) ? out : out + QLatin1Char('\n'));
        }
        for (const QString &line : errors)
            Err(port + QStringLiteral(": ") + line);
    }
    for (size_t i = 0; i < children.size(); ++i) {
        QProcess &child = *children[i];
        const int status = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;
        Out(QStringLiteral("%1: exit %2").arg(ports.at(qsizetype(i))).arg(status));
    }
    return worst;
}
