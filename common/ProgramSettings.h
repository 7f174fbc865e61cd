#pragma once

#include <QString>

// What is the program's, not a device's: where it works, whether the
// manufacturer's tools are on, the language of its texts. Settled once at
// start-up and handed down to the window, the command line and every device
// session.
struct ProgramSettings
{
    QString workingFolder; // no trailing separator
    bool manufacturerMode = false;
    int language = 0; // 0 EN, 1 FR, 2 IT, 3 DE, 4 PO, 5 ES

    // "firmware/" under the working folder, with a trailing separator.
    QString FirmwareFolder() const;
    QString LogosFolder() const;
    // Where the configuration and calibration file dialogs open, with a
    // trailing separator.
    QString ConfigFolder() const;
    QString JournalPath() const;
};
