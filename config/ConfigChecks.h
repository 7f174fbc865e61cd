#pragma once

// Reading a record of the connected family for the window. The form's limits
// and the checks of every front end are the rule table's (ConfigRules.h).

#include "config/ConfigRules.h"
#include "config/DeviceConfig.h"

// Parses a record of a device family over record: the full layout replaces
// every field; the compact one only those it carries. False, with record as
// it was, for a compact buffer without its mark.
bool ParseRecordOfFamily(quint8 deviceType, const RecordBuffer &buffer, DeviceConfig &record);
