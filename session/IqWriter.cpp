/*
 * Carries out the I/Q table's write policy on top of WriteIqTableToDevice and
 * ReadIqTableFromDevice, keeping one held write (table, device identity, retries left) between
 * calls. Write replaces whatever was held and hands over to WriteHeld. WriteHeld loops until the
 * device takes the table, access is not allowed, a stop comes or the retries run out.
 * ReadAfterConnection drops a write held for another device and reads the table. It writes the
 * held table back only when that read failed while the link stayed up and no stop came.
 */
#include "session/IqWriter.h"

#include "common/StatusSink.h"
#include "link/DeviceLink.h"
#include "session/ConfigWriter.h"

namespace {

constexpr int kStatusMs = 2000;
const QString kNotSent = QStringLiteral("IQ Calibration not sent to module");

// A plain function with an untyped pointer, so HoldThisThread can end its wait early once the link
// is stopping.
bool LinkStopping(const void *link)
{
    return static_cast<const DeviceLink *>(link)->Stopping();
}

} // namespace

IqWriteOutcome IqWriter::Write(DeviceLink &link, const IqCalibrationTable &table)
{
    // A new write discards any earlier held one together with its retry count.
    m_held = {};
    m_held.active = true;
    m_held.table = table;
    m_held.device = link.Identity();
    m_held.retriesLeft = kMaxRefusedWriteRetries;
    return WriteHeld(link);
}

IqWriteOutcome IqWriter::WriteHeld(DeviceLink &link)
{
    IqWriteOutcome outcome;
    // Set after the first failure, so the success text appears only when a failure was shown
    // before it.
    bool failedBefore = false;
    for (;;) {
        outcome.transfer =
            WriteIqTableToDevice(link, m_manufacturerMode, m_held.table, &outcome.failure);
        if (outcome.transfer == IqTransfer::NotAllowed) {
            m_held = {}; // the device keeps no table
            return outcome;
        }
        if (outcome.transfer == IqTransfer::Done) {
            m_held = {};
            if (failedBefore)
                Status().ShowStatus(QStringLiteral("IQ Calibration sent to module"), kStatusMs,
                                    false);
            return outcome;
        }
        // From here on the table stays held; a stop returns at once without a status message.
        outcome.held = true;
        if (outcome.failure.Stopped())
            return outcome;
        failedBefore = true;
        Status().ShowStatus(kNotSent + QStringLiteral(": ") + DescribeFailure(outcome.failure),
                            kFailureStatusMs, false);
        // After a lost link nothing is tried before the device is found again.
        if (outcome.failure.outcome != StepOutcome::Refused || m_held.retriesLeft <= 0) {
            // With no retries left the table stays held, and only ReadAfterConnection's write-back
            // at the next connection tries it again.
            m_held.retriesLeft = 0;
            return outcome;
        }
        // Each refusal spends one retry, so a table refused every time is sent
        // kMaxRefusedWriteRetries + 1 times in all.
        --m_held.retriesLeft;
        // A stop during the wait ends it early and turns the result into Stopped, keeping the name
        // of the step that failed.
        HoldThisThread(kRefusedRetryDelayMs, &LinkStopping, &link);
        if (link.Stopping()) {
            outcome.failure =
                SequenceResult::Failed(StepOutcome::Stopped, outcome.failure.failedStep);
            return outcome;
        }
    }
}

IqReadOutcome IqWriter::ReadAfterConnection(DeviceLink &link)
{
    // A table held for a device whose identity differs is dropped without a message.
    if (m_held.active && !(m_held.device == link.Identity()))
        m_held = {}; // meant for another device
    IqReadOutcome outcome;
    outcome.transfer =
        ReadIqTableFromDevice(link, m_manufacturerMode, outcome.table, &outcome.failure);
    if (outcome.transfer == IqTransfer::NotAllowed)
        return outcome;
    if (outcome.transfer == IqTransfer::Done) {
        outcome.known = true;
        if (m_held.active) {
            // The device kept a table of its own: the edit that did not reach
            // it is not forced on it now.
            m_held = {};
            Status().ShowStatus(QStringLiteral("IQ Calibration edit not sent to module"),
                                kFailureStatusMs, false);
        }
        return outcome;
    }
    // A read that failed with the link up, and without a stop, is taken as the device having lost
    // its table. The outcome reports the held table as known even if the write-back fails again.
    if (m_held.active && outcome.failure.outcome != StepOutcome::LinkFailed &&
        !outcome.failure.Stopped()) {
        // The table that could not be sent is the one the device lost.
        outcome.table = m_held.table;
        outcome.known = true;
        // The retry count is restored, so the write-back gets its full number of tries on this
        // connection.
        m_held.retriesLeft = kMaxRefusedWriteRetries;
        const IqWriteOutcome again = WriteHeld(link);
        if (again.transfer == IqTransfer::Done)
            Status().ShowStatus(
                QStringLiteral("IQ Calibration written again: the module had lost it"),
                kFailureStatusMs, false);
        return outcome;
    }
    // A stop shows nothing; any other failed read shows the read error, including one where a held
    // write waits for a link that was lost.
    if (!outcome.failure.Stopped())
        Status().ShowStatus(QStringLiteral("IQ Calibration read error"), kStatusMs, false);
    return outcome;
}
