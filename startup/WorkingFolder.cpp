#include "startup/WorkingFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString DesktopWorkingFolder()
{
    // The generic data folder, not the application's: its name would follow
    // the application name's capitals, and the folder is named in the manual.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return QString();
    return QDir::cleanPath(data + QStringLiteral("/zephalink"));
}

bool PrepareWorkingFolder(const QString &folder, QString *errorText)
{
    auto fail = [&](const QString &why) {
        if (errorText)
            *errorText = why;
        return false;
    };
    if (folder.isEmpty())
        return fail(QStringLiteral("No folder for the user's data is known; set HOME or "
                                   "XDG_DATA_HOME."));
    for (const QString &sub : {QString(), QStringLiteral("config"), QStringLiteral("logos"),
                               QStringLiteral("firmware")}) {
        const QString path = sub.isEmpty() ? folder : folder + u'/' + sub;
        if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
            return fail(QStringLiteral("Cannot create the working folder %1.").arg(path));
    }
    return true;
}
