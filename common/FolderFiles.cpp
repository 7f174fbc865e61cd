#include "common/FolderFiles.h"

#include <QDir>
#include <QFileInfo>

bool IsRegularFileInside(const QString &path, const QString &folder)
{
    if (path.isEmpty() || folder.isEmpty())
        return false;
    // Links are followed to the end, so both names are compared where they
    // really are.
    const QString real = QFileInfo(path).canonicalFilePath();
    const QString root = QDir(folder).canonicalPath();
    if (real.isEmpty() || root.isEmpty())
        return false;
    const QFileInfo target(real);
    // isFile() is true for regular files only: pipes, sockets and devices
    // are "sequential" to Qt.
    if (!target.isFile())
        return false;
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return real.startsWith(prefix);
}
