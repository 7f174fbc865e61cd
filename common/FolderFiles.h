#pragma once

#include <QString>

// The working folders (preferences, the manufacturer marker, logos, firmware)
// are filled by hand, and a name in them is not proof of a file: it may be a
// named pipe that blocks the first read for ever, a device, a folder, or a
// link that leads anywhere on the machine. Only a regular file whose real
// location lies inside the folder it is meant for is read; anything else
// counts as missing.
bool IsRegularFileInside(const QString &path, const QString &folder);
