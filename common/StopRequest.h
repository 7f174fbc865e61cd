#pragma once

// The program was asked to end (a stop signal, the display gone). Once
// asked, nothing new is started that could write: no message waits for an
// answer, no file dialog gives a name, no file is put in place and no frame
// goes to the device; holds end early. The request is never withdrawn.
//
// RequestStop is safe to call from a signal handler.
void RequestStop();
bool StopRequested();

// Only for tests that run several stops in one process.
void ClearStopRequest();
