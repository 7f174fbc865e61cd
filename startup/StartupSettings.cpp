#include "startup/StartupSettings.h"

#include "common/FolderFiles.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <iterator>

namespace {

// Codes of pref.txt, in the order of ProgramSettings::language; the first one that matches wins.
constexpr const char *kLanguageCodes[] = {"EN", "FR", "IT", "DE", "PO", "ES"};

QString WorkingFolderFrom(const QString &currentDirectory)
{
    QString folder = QDir::fromNativeSeparators(currentDirectory);
    if (folder.isEmpty())
        folder = QDir::currentPath();
    // No trailing separator, except for a root such as "/" that would
    // otherwise vanish.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')) && !QDir(folder).isRoot())
        folder.chop(1);
    return folder;
}

int LanguageFromPreferenceFile(const QString &path, const QString &folder)
{
    // A pipe would block the start for ever; a link out of the folder is
    // not this folder's preference.
    if (!IsRegularFileInside(path, folder))
        return 0;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // Only the first characters of the first line matter; a limit keeps a
    // huge file without line ends from being read whole.
    QByteArray line = file.readLine(16);
    // Editors that save UTF-8 often put a byte-order mark in front.
    static const QByteArray kUtf8Bom("\xEF\xBB\xBF");
    if (line.startsWith(kUtf8Bom))
        line.remove(0, kUtf8Bom.size());
    const QByteArray code = line.left(2);
    for (int index = 0; index < int(std::size(kLanguageCodes)); ++index) {
        if (code == kLanguageCodes[index])
            return index;
    }
    return 0;
}

} // namespace

ProgramSettings StartupSettings::Load(const QString &currentDirectory)
{
    ProgramSettings settings;
    settings.workingFolder = WorkingFolderFrom(currentDirectory);
    const QString firmwareFolder = settings.FirmwareFolder();

    // Only whether the marker can be opened counts, not what it holds.
    // Only a regular file in the firmware folder counts as the marker.
    const QString markerPath = firmwareFolder + QStringLiteral("manufacturer.txt");
    QFile marker(markerPath);
    if (IsRegularFileInside(markerPath, firmwareFolder) && marker.open(QIODevice::ReadOnly)) {
        settings.manufacturerMode = true;
        marker.close();
    }

    settings.language = LanguageFromPreferenceFile(
        QDir(settings.workingFolder).filePath(QStringLiteral("pref.txt")), settings.workingFolder);
    return settings;
}
