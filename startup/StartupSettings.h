#pragma once

#include "common/ProgramSettings.h"

#include <QString>

// The program's settings, as start-up finds them.
class StartupSettings
{
public:
    // Takes currentDirectory as the working folder and reads from under it
    // the manufacturer marker (firmware/manufacturer.txt) and the language
    // (pref.txt). Nothing is created or written and nothing is shown; missing
    // or unreadable files leave the defaults (English, no manufacturer mode).
    static ProgramSettings Load(const QString &currentDirectory);
};
