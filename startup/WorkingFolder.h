#pragma once

#include <QString>

// Where the program works. Started from a terminal, it works in the current
// directory. Started from the desktop menu (the desktop entry passes
// --desktop), there is no meaningful current directory (it is usually the
// home folder), so it works in a folder of the user's own data instead:
// $XDG_DATA_HOME/zephalink, by default ~/.local/share/zephalink, never the
// home folder itself.

// The per-user working folder; empty when the system names no data folder.
QString DesktopWorkingFolder();

// Makes sure folder and its config/, logos/ and firmware/ exist, creating
// what is missing and leaving whatever is there alone. False, with
// errorText saying why, when one of them cannot be had.
bool PrepareWorkingFolder(const QString &folder, QString *errorText);
