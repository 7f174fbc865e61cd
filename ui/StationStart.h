#pragma once

#include "common/ProgramSettings.h"

#include <QStringList>

// The station window as the program runs it (--station, or from the main
// window in manufacturer mode): the simulators asked for are started, one per
// --simulate, each with the options common to all (ZEPHALINK_VXSIM_OPTIONS)
// and then its own; the ports given, or the machine's, are watched otherwise.
// A stop signal (its pipe readable on stopFd, -1: none) closes the window.
// Returns the program's exit status.
int RunStationWindow(const ProgramSettings &settings, const QStringList &ports,
                     const QStringList &simulated, int stopFd);
