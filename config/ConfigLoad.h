#pragma once

#include "config/DeviceConfig.h"

#include <QString>
#include <QtGlobal>

// A configuration file chosen by the user (binary in the family's layout, or
// JSON), read over record for a device of deviceType. Every front end that
// loads a file whole onto a device reads it this way, so the same file is
// taken or refused alike with the same words. Returns an empty text, or why
// the file is refused; record is then unchanged.
QString ReadConfigurationOver(const QString &path, quint8 deviceType, DeviceConfig &record);

// Whether path names a JSON configuration (by its extension, in any case).
bool IsConfigJsonPath(const QString &path);
