#pragma once

// The results of a station run, one row per device, as a table a person
// reads (CSV) and one a program reads (JSON).

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

struct StationResult
{
    QString port;
    QString family;         // "0x82", "0x78"
    QString versionsBefore; // "software 2.2, hardware 1"
    QString versionsAfter;  // empty when the run did not get that far
    QString configuration;  // "equal", "differs", "not checked"
    QString outcome;        // "done", "failed while loading: ...", "stopped while ..."
    QDateTime started;
    QDateTime ended;
    qint64 durationMs = 0;
};

QByteArray StationResultsCsv(const QList<StationResult> &results);
QByteArray StationResultsJson(const QList<StationResult> &results);

// Writes both files as base + ".csv" and base + ".json", each replacing the
// last version only once it is whole. False when either failed.
bool SaveStationResults(const QString &base, const QList<StationResult> &results);
