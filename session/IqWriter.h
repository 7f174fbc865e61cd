#pragma once

// The I/Q table's write policy, as the configuration's: a refused write is
// tried again a second later (at most kMaxRefusedWriteRetries times), a write
// cut by a lost link is held for the same device and written back at the
// next connection when the device's table can no longer be read. Runs on the
// device's session thread; says what happens on the status line.

#include "iq/IqCalibration.h"
#include "link/DeviceIdentity.h"
#include "session/IqSequences.h"

class DeviceLink;

struct IqReadOutcome
{
    IqTransfer transfer = IqTransfer::NotAllowed;
    SequenceResult failure;
    // The device's table (Done), or the held table written back to it; empty
    // when it could not be read.
    IqCalibrationTable table;
    // Whether table is the device's: false after a read that failed.
    bool known = false;
};

struct IqWriteOutcome
{
    IqTransfer transfer = IqTransfer::NotAllowed;
    SequenceResult failure;
    bool held = false; // kept for another try
};

class IqWriter
{
public:
    // Whether the program's manufacturer mode lets the device be asked
    // about its table at all.
    explicit IqWriter(bool manufacturerMode = false) : m_manufacturerMode(manufacturerMode) {}

    // Writes the table; what fails is held and said.
    IqWriteOutcome Write(DeviceLink &link, const IqCalibrationTable &table);
    // Reads the device's table after a connection and writes a held table
    // back when the device lost its own.
    IqReadOutcome ReadAfterConnection(DeviceLink &link);
    bool Holds() const { return m_held.active; }

private:
    struct HeldWrite
    {
        bool active = false;
        IqCalibrationTable table;
        DeviceIdentity device;
        int retriesLeft = 0;
    };
    IqWriteOutcome WriteHeld(DeviceLink &link);

    HeldWrite m_held;
    bool m_manufacturerMode = false;
};
