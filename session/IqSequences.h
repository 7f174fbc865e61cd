#pragma once

// The I/Q table's device sequences: file 600 of a 0x78 device.

#include "iq/IqCalibration.h"
#include "link/Exchange.h"

class DeviceLink;
struct DeviceIdentity;

// The device is asked about its table only in manufacturer mode (the
// program's setting), from hardware version 3 on, and only by the 0x78
// family.
bool IqDeviceAccessAllowed(const DeviceIdentity &device, bool manufacturerMode);

enum class IqTransfer {
    NotAllowed, // the device is not asked about its table: nothing sent
    Done,
    Failed, // an exchange failed, or the device's file holds no table
};

// Reads file 600 into table when access is allowed. Counts above 100 keep the
// first 100 rows. A table that could not be read whole (no answer, a refusal,
// no magic, fewer rows than announced) is Failed and leaves the table empty:
// it is not known, which is not the same as a table of no rows. detail, when
// given, says which step failed.
IqTransfer ReadIqTableFromDevice(DeviceLink &xmit, bool manufacturerMode, IqCalibrationTable &table,
                                 SequenceResult *detail = nullptr);

// Writes the table as file 600 and applies it (open, write, close, 0xB0) when
// access is allowed. Opening empties the file: after a refused write the file
// is closed but nothing is applied; after a lost link nothing more is sent.
IqTransfer WriteIqTableToDevice(DeviceLink &xmit, bool manufacturerMode,
                                const IqCalibrationTable &table, SequenceResult *detail = nullptr);
