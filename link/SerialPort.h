#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

// What opening a port found out about how long received bytes wait before
// the program sees them. A USB serial adapter holds what it receives for its
// latency timer (16 ms by default on the most common chip) before passing it
// on, so every short exchange can cost that much more than the line needs.
struct PortLatency
{
    bool lowLatencyTaken = false; // the driver took the request for low-latency mode
    int latencyTimerMs = -1;      // the adapter's latency timer; -1 when unknown
};

// The few things the link needs from a serial port: open a path at
// 115200 8N1, read one byte with a short idle time-out, write blocking.
// The real port is QSerialPort; tests may substitute their own.
class SerialPort
{
public:
    enum class OpenResult {
        Ok,
        Missing,          // no such port
        Busy,             // in use by another program
        PermissionDenied, // the user may not open it
        Failed,           // anything else
    };

    virtual ~SerialPort() = default;

    // Opens the port and sets 115200 baud, 8 data bits, no parity, one stop
    // bit; other line settings stay as the port reports them. On failure,
    // errorText (when given) says why in plain English.
    virtual OpenResult open(const QString &path, QString *errorText) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    // One byte: 1 when a byte was read, 0 when none arrived within waitMs
    // (about 2 ms while a reply is awaited; 0 to take only what has already
    // arrived), -1 when the port failed (unplugged, closed by the other side).
    virtual int readByte(quint8 *byte, int waitMs) = 0;

    // Writes all bytes, waiting until they are handed to the driver.
    virtual bool write(const quint8 *data, int length) = 0;

    // What open() found out about the port's latency; a port that cannot
    // tell knows nothing.
    virtual PortLatency latency() const { return {}; }
};

// The QSerialPort-backed port used by the program. A port that refuses one
// of the line settings fails to open (Failed, saying which setting).
std::unique_ptr<SerialPort> CreateSystemSerialPort();

// The line settings open() makes, in the order it makes them.
enum class LineSetting { BaudRate, DataBits, Parity, StopBits };
// For tests: the system port, but as if its driver refused one line setting.
std::unique_ptr<SerialPort> CreateSystemSerialPortRefusing(LineSetting refused);

// For tests: how the system port reaches the driver's serial flags (on
// Linux TIOCGSERIAL and TIOCSSERIAL on the port's descriptor) and where
// sysfs is. Unset members are the real ones.
struct PortTuning
{
    // The driver's serial flags of the open port fd; false when refused.
    std::function<bool(int fd, int *flags)> getFlags;
    std::function<bool(int fd, int flags)> setFlags;
    QString sysfsRoot; // "/sys" when empty
};
// The serial flag that asks the driver for low-latency mode (Linux's
// ASYNC_LOW_LATENCY): a USB serial adapter then passes received bytes on at
// once, or after 1 ms.
inline constexpr int kLowLatencySerialFlag = 1 << 13;
std::unique_ptr<SerialPort> CreateSystemSerialPortTuned(PortTuning tuning);

// The latency timer, in ms, that sysfs under sysfsRoot shows for the USB
// serial adapter behind portPath (followed through links such as
// /dev/serial/by-id/...); -1 when it shows none: not such an adapter, not
// Linux, or no plain number. Only read, never written.
int ReadAdapterLatencyTimer(const QString &portPath, const QString &sysfsRoot);
