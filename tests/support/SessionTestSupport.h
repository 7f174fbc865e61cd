#pragma once

// Driving a device session from a test: requests go out and the test waits
// for their outcome with the event loop turning (as the window's would).

#include "session/DeviceSession.h"
#include "ui/SettingsForm.h"

#include <QtTest>

namespace sessiontest {

// Waits until the session has no request left (true), at most timeoutMs.
inline bool Settle(const DeviceSession &session, int timeoutMs = 60000)
{
    return QTest::qWaitFor([&session] { return session.Busy() == 0; }, timeoutMs);
}

// Looks for the device on these ports and waits for the outcome.
inline DeviceSession::FindOutcome Find(DeviceSession &session, const QStringList &ports)
{
    DeviceSession::FindOutcome found;
    session.SetPortPaths(ports);
    session.Find([&found](const DeviceSession::FindOutcome &outcome) { found = outcome; });
    Settle(session);
    return found;
}

// Whatever the request's type, its outcome once it has come back.
template <typename Outcome, typename Request> Outcome Wait(DeviceSession &session, Request request)
{
    Outcome result{};
    request([&result](const Outcome &outcome) { result = outcome; });
    Settle(session);
    return result;
}

// The form's request (and its tools') have come back.
inline bool Settle(const SettingsForm &form, int timeoutMs = 60000)
{
    return QTest::qWaitFor([&form] { return !form.Busy(); }, timeoutMs);
}

// Ticks of the form timer, driven by hand: each comes once what is out has
// come back (a tick that finds a request out does nothing but wait for the
// next), and its own request comes back before the next tick.
inline void Ticks(SettingsForm &form, int n)
{
    for (int i = 0; i < n; ++i) {
        Settle(form);
        form.OnFormTimer();
        Settle(form);
    }
}

// Connects the form as the window would, with its timer left to the test.
inline void Prepare(SettingsForm &form, const DeviceSession &session)
{
    form.PrepareForDevice(session.Identity());
    form.StopFormTimer();
    Settle(form);
}

} // namespace sessiontest
