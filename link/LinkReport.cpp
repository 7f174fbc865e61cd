/*
 * Turns a port's latency timer and exchange times into text for the front ends. The notice and the
 * advice are both empty unless SlowAdapter holds.
 */
#include "link/LinkReport.h"

#include <QFileInfo>

bool SlowAdapter(const PortLatency &latency)
{
    // A timer of 1 ms or less is not slow; 16 ms is.
    return latency.latencyTimerMs > 1;
}

QString AdapterLatencyNotice(const PortLatency &latency)
{
    if (!SlowAdapter(latency))
        return {};
    return QStringLiteral("USB adapter latency %1 ms: see zephalink(1) to lower it")
        .arg(latency.latencyTimerMs);
}

QStringList AdapterLatencyAdvice(const QString &portPath, const PortLatency &latency)
{
    if (!SlowAdapter(latency))
        return {};
    // The name sysfs knows the adapter by: the device node behind the path.
    QString name = QFileInfo(QFileInfo(portPath).canonicalFilePath()).fileName();
    // canonicalFilePath is empty when the path does not exist, so the advice then shows a
    // placeholder name.
    if (name.isEmpty())
        name = QStringLiteral("ttyUSBn");
    return {
        QStringLiteral("%1: the USB adapter holds received bytes for its latency timer, %2 ms, "
                       "so every exchange waits for it.")
            .arg(portPath)
            .arg(latency.latencyTimerMs),
        QStringLiteral("Lower it until the adapter is unplugged: echo 1 | sudo tee "
                       "/sys/bus/usb-serial/devices/%1/latency_timer")
            .arg(name),
        QStringLiteral("Lower it for good: install the udev rule %1 (see zephalink(1)).")
            .arg(kLatencyRuleExample),
    };
}

QString ExchangeTimeText(const QString &what, const ExchangeTimes::Sample &sample)
{
    // One decimal each: 1.43 ms shows as "1.4".
    return QStringLiteral("%1 took %2 ms (line time %3 ms)")
        .arg(what)
        .arg(sample.Ms(), 0, 'f', 1)
        .arg(sample.LineMs(), 0, 'f', 1);
}
