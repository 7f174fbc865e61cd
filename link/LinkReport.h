#pragma once

// What the front ends say about the speed of the link: the adapter's latency
// timer and the time of an exchange.

#include "link/ExchangeTimes.h"
#include "link/SerialPort.h"

#include <QString>
#include <QStringList>

// Where the package puts the example udev rule that lowers the timer.
inline const QString kLatencyRuleExample =
    QStringLiteral("/usr/share/doc/zephalink/examples/99-zephalink-usb-serial.rules.example");

// Whether the adapter's latency timer holds up every exchange (above 1 ms).
bool SlowAdapter(const PortLatency &latency);

// The status line's short word on a slow adapter; empty when there is
// nothing to say.
QString AdapterLatencyNotice(const PortLatency &latency);

// The same at length, with how to lower the timer, for a terminal; empty
// when there is nothing to say.
QStringList AdapterLatencyAdvice(const QString &portPath, const PortLatency &latency);

// "identify took 1.4 ms (line time 0.6 ms)".
QString ExchangeTimeText(const QString &what, const ExchangeTimes::Sample &sample);
