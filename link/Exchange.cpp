/*
 * Wraps one Transact so the caller learns whether it succeeded, was refused, lost the link or was
 * stopped. ExchangeProbe must be built before the Transact and asked once after it: building it
 * saves the link error flag and lowers it, so Outcome sees only what this exchange raised.
 */
#include "link/Exchange.h"

#include "link/DeviceLink.h"

ExchangeProbe::ExchangeProbe(DeviceLink &xmit) : m_xmit(xmit), m_before(xmit.m_linkError)
{
    m_xmit.m_linkError = 0;
}

StepOutcome ExchangeProbe::Outcome(bool succeeded)
{
    const bool lost = m_xmit.m_linkError != 0;
    // A flag raised before stays raised whatever this exchange did: before 1 and now 0 still
    // leaves 1.
    m_xmit.m_linkError = (lost || m_before) ? 1 : 0;
    if (succeeded)
        return StepOutcome::Ok;
    if (lost)
        return StepOutcome::LinkFailed;
    // A failure that left the flag down is Stopped or, for any other reason, NotSent included,
    // Refused.
    return m_xmit.m_lastFailure == DeviceLink::TransactFailure::Stopped ? StepOutcome::Stopped
                                                                        : StepOutcome::Refused;
}

StepOutcome Exchange(DeviceLink &xmit, quint8 command, const quint8 *payload, int length,
                     int timeoutMs)
{
    ExchangeProbe probe(xmit);
    return probe.Outcome(xmit.Transact(command, payload, length, timeoutMs));
}

DeviceIdentity CurrentDevice(const DeviceLink &xmit)
{
    return xmit.Identity();
}

QString DescribeFailure(const SequenceResult &result)
{
    switch (result.outcome) {
    case StepOutcome::Ok:
        return {};
    case StepOutcome::Refused:
        return QStringLiteral("%1 was refused").arg(result.failedStep);
    case StepOutcome::LinkFailed:
        return QStringLiteral("%1 got no answer").arg(result.failedStep);
    case StepOutcome::Stopped:
        return QStringLiteral("%1 was not finished: stopped").arg(result.failedStep);
    }
    return {};
}
