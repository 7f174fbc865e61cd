#pragma once

#include "link/DeviceIdentity.h"

#include <QString>
#include <QtGlobal>

class DeviceLink;

// What one exchange came to. A refusal leaves the link up (the device said
// no); a lost link means no good reply came, and the connection watch will
// drop the port.
// A stop (the program is ending) is an outcome of its own: nothing was
// refused and nothing is lost, the work was just not finished.
enum class StepOutcome { Ok, Refused, LinkFailed, Stopped };

// The outcome of a device sequence: the first step that failed, if any.
// Sequences stop there and send nothing that depends on it.
struct SequenceResult
{
    StepOutcome outcome = StepOutcome::Ok;
    QString failedStep; // for the status line: "the write of file 590", "cp", ...

    bool Ok() const { return outcome == StepOutcome::Ok; }
    bool Stopped() const { return outcome == StepOutcome::Stopped; }
    static SequenceResult Failed(StepOutcome outcome, const QString &step)
    {
        return {outcome, step};
    }
};

// "the write of file 590 was refused", "... got no answer", "... was not
// finished: stopped": the failed step as the status line says it.
QString DescribeFailure(const SequenceResult &result);

// Tells a refusal from a lost link after a call that made one exchange. The
// link's error flag is left as the connection watch expects it: raised by
// this exchange, or still raised from before.
class ExchangeProbe
{
public:
    explicit ExchangeProbe(DeviceLink &xmit);
    StepOutcome Outcome(bool succeeded);

private:
    DeviceLink &m_xmit;
    int m_before;
};

// A write the device refused is tried again, at most this many times on one
// connection (a lost link waits for the next connection instead).
inline constexpr int kMaxRefusedWriteRetries = 5;

// Which device the link last found.
DeviceIdentity CurrentDevice(const DeviceLink &xmit);

// One Transact, with its outcome.
StepOutcome Exchange(DeviceLink &xmit, quint8 command, const quint8 *payload, int length,
                     int timeoutMs);
