#include "ui/FileDialogs.h"

#include "common/StopRequest.h"

#include <QFileDialog>

namespace {

class DesktopFileDialogs final : public FileDialogs
{
public:
    QString SaveFileName(QWidget *parent, const QString &title, const QString &folder,
                         const QString &filter) override
    {
        return QFileDialog::getSaveFileName(parent, title, folder, filter);
    }
    QString OpenFileName(QWidget *parent, const QString &title, const QString &folder,
                         const QString &filter) override
    {
        return QFileDialog::getOpenFileName(parent, title, folder, filter);
    }
};

DesktopFileDialogs g_desktopDialogs;
FileDialogs *g_dialogs = &g_desktopDialogs;

// In front of whatever dialogs are installed: none opens once the program is
// asked to end, and one that was open when it was gives no name, even if one
// had been typed, so that nothing is saved or loaded on the way out.
class StopAwareDialogs final : public FileDialogs
{
public:
    QString SaveFileName(QWidget *parent, const QString &title, const QString &folder,
                         const QString &filter) override
    {
        if (StopRequested())
            return QString();
        const QString chosen = g_dialogs->SaveFileName(parent, title, folder, filter);
        return StopRequested() ? QString() : chosen;
    }
    QString OpenFileName(QWidget *parent, const QString &title, const QString &folder,
                         const QString &filter) override
    {
        if (StopRequested())
            return QString();
        const QString chosen = g_dialogs->OpenFileName(parent, title, folder, filter);
        return StopRequested() ? QString() : chosen;
    }
};

StopAwareDialogs g_stopAwareDialogs;

} // namespace

FileDialogs &Dialogs()
{
    return g_stopAwareDialogs;
}

void SetFileDialogs(FileDialogs *dialogs)
{
    g_dialogs = dialogs ? dialogs : &g_desktopDialogs;
}
