#include "common/ProgramSettings.h"

#include <QDir>

// Built with QDir, so a working folder at the root of the file system ("/")
// gives "/firmware/", not "//firmware/".

QString ProgramSettings::FirmwareFolder() const
{
    return QDir(workingFolder).filePath(QStringLiteral("firmware")) + QLatin1Char('/');
}

QString ProgramSettings::LogosFolder() const
{
    return QDir(workingFolder).filePath(QStringLiteral("logos"));
}

QString ProgramSettings::ConfigFolder() const
{
    return QDir(workingFolder).filePath(QStringLiteral("config")) + QLatin1Char('/');
}

QString ProgramSettings::JournalPath() const
{
    return QDir(workingFolder).filePath(QStringLiteral("journal.jsonl"));
}
