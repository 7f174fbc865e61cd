#pragma once

// What a station run brings every device to, chosen once for all of them.

#include "link/DeviceFamily.h"
#include "session/DeviceSession.h"

#include <QString>

struct StationRecipe
{
    // Bring the firmware up to what the working folder's firmware/ holds
    // (written, verified, the device restarted and found again).
    bool upgrade = true;
    // The configuration file of each family (a file holds one family's
    // record), binary in the family's layout or JSON; empty keeps the
    // device's own configuration.
    QString configFile82;
    QString configFile78;
    // Make the configuration the device's default; a 0x82 restarts after it.
    bool makeDefault = true;
    // With makeDefault on a 0x82: send the logo the record names (from the
    // working folder's logos/); without it the device keeps its own logo.
    bool withLogo = true;
    // How long a restarting device is left alone before it is looked for,
    // and how long it may take to answer after that before its run fails.
    int restartHoldMs = DeviceSession::kRebootHoldMs;
    int findAgainMs = 30000;

    QString ConfigFileFor(quint8 deviceType) const
    {
        return deviceType == kDeviceType82 ? configFile82 : configFile78;
    }
};

// The steps of one device's run, in their order.
enum class StationStep { Idle, Upgrading, Loading, MakingDefault, Restarting, Verifying };

// "upgrading", "loading", ... (lower case: they follow "failed while").
QString StationStepText(StationStep step);
