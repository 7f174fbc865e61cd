#include "link/SerialPort.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>
#include <functional>
#include <optional>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_LINUX
// The adapters' latency timers go from 1 to 255 ms (0 on some).
constexpr int kMaxLatencyTimerMs = 255;

static_assert(unsigned(kLowLatencySerialFlag) == ASYNC_LOW_LATENCY);

bool GetSerialFlags(int fd, int *flags)
{
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    *flags = serial.flags;
    return true;
}

bool SetSerialFlags(int fd, int flags)
{
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    serial.flags = flags;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

// A device node's name as sysfs knows it: one plain path component.
bool PlainName(const QString &name)
{
    if (name.isEmpty() || name.size() > 64 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u'.';
        if (!plain)
            return false;
    }
    return true;
}
#endif

// The real driver and sysfs wherever a test put none of its own.
PortTuning WithSystemDefaults(PortTuning tuning)
{
#ifdef Q_OS_LINUX
    if (!tuning.getFlags)
        tuning.getFlags = &GetSerialFlags;
    if (!tuning.setFlags)
        tuning.setFlags = &SetSerialFlags;
#endif
    if (tuning.sysfsRoot.isEmpty())
        tuning.sysfsRoot = QStringLiteral("/sys");
    return tuning;
}

// The open port's descriptor, for the calls below; -1 where there is none
// of their kind.
int Descriptor(const QSerialPort &port)
{
#ifdef Q_OS_LINUX
    return port.isOpen() ? port.handle() : -1;
#else
    Q_UNUSED(port);
    return -1;
#endif
}

// Asks the driver of the open port fd to pass received bytes on at once,
// and notes what the adapter's latency timer is now; *ours is set when the
// request changed the port. A port without such a thing (a pseudo-terminal)
// or one that refuses is used as it is, without a word.
PortLatency AskDriverForLowLatency(const PortTuning &tuning, int fd, const QString &path,
                                   bool *ours)
{
    PortLatency latency;
    *ours = false;
#ifdef Q_OS_LINUX
    int flags = 0;
    if (fd >= 0 && tuning.getFlags(fd, &flags)) {
        if (flags & kLowLatencySerialFlag) {
            latency.lowLatencyTaken = true;
        } else if (tuning.setFlags(fd, flags | kLowLatencySerialFlag)) {
            *ours = true;
            // Some drivers accept the request and ignore it.
            int now = 0;
            latency.lowLatencyTaken =
                tuning.getFlags(fd, &now) && (now & kLowLatencySerialFlag) != 0;
        }
    }
    // Read after the request: the driver may have lowered the timer for it.
    latency.latencyTimerMs = ReadAdapterLatencyTimer(path, tuning.sysfsRoot);
#else
    Q_UNUSED(tuning);
    Q_UNUSED(fd);
    Q_UNUSED(path);
#endif
    return latency;
}

// The port is left as it was found: the adapter's own timer applies again
// for the next program.
void LeaveDriverLowLatency(const PortTuning &tuning, int fd)
{
#ifdef Q_OS_LINUX
    int flags = 0;
    if (fd >= 0 && tuning.getFlags(fd, &flags) && (flags & kLowLatencySerialFlag))
        tuning.setFlags(fd, flags & ~kLowLatencySerialFlag);
#else
    Q_UNUSED(tuning);
    Q_UNUSED(fd);
#endif
}

// QSerialPort used without an event loop: reads wait at most a couple of
// milliseconds, writes wait until the driver has taken the bytes.
class SystemSerialPort final : public SerialPort
{
public:
    explicit SystemSerialPort(std::optional<LineSetting> refused = std::nullopt,
                              PortTuning tuning = {})
        : m_refused(refused), m_tuning(WithSystemDefaults(std::move(tuning)))
    {
    }
    ~SystemSerialPort() override { LeaveLowLatency(); }
    SystemSerialPort(const SystemSerialPort &) = delete;
    SystemSerialPort &operator=(const SystemSerialPort &) = delete;

    OpenResult open(const QString &path, QString *errorText) override
    {
        LeaveLowLatency();
        m_latency = {};
        m_port.close();
        m_port.setPortName(path);
        if (!m_port.open(QIODevice::ReadWrite)) {
            const auto error = m_port.error();
            OpenResult result = OpenResult::Failed;
            QString why = m_port.errorString();
            if (error == QSerialPort::DeviceNotFoundError) {
                result = OpenResult::Missing;
            } else if (error == QSerialPort::PermissionError) {
                // Qt reports a port held by another program as a permission
                // error too; tell the two apart by what the file allows.
                const QFileInfo info(path);
                if (info.exists() && !(info.isReadable() && info.isWritable())) {
                    result = OpenResult::PermissionDenied;
                    why = QStringLiteral("permission denied");
                } else {
                    result = OpenResult::Busy;
                    why = QStringLiteral("in use by another program");
                }
            } else if (error == QSerialPort::OpenError) {
                result = OpenResult::Busy;
            }
            if (errorText)
                *errorText = why;
            return result;
        }
        // 115200 8N1; flow control and the rest stay as the port reports them.
        // A port that does not take one of them would only ever look like
        // "no device": say which setting it refused instead.
        const struct
        {
            LineSetting setting;
            const char *name;
            std::function<bool()> apply;
        } settings[] = {
            {LineSetting::BaudRate, "115200 baud",
             [this] { return m_port.setBaudRate(QSerialPort::Baud115200); }},
            {LineSetting::DataBits, "8 data bits",
             [this] { return m_port.setDataBits(QSerialPort::Data8); }},
            {LineSetting::Parity, "no parity",
             [this] { return m_port.setParity(QSerialPort::NoParity); }},
            {LineSetting::StopBits, "one stop bit",
             [this] { return m_port.setStopBits(QSerialPort::OneStop); }},
        };
        for (const auto &step : settings) {
            if (m_refused != step.setting && step.apply())
                continue;
            QString why =
                QStringLiteral("it refused the line setting %1").arg(QLatin1String(step.name));
            if (m_port.error() != QSerialPort::NoError)
                why += QStringLiteral(" (%1)").arg(m_port.errorString());
            m_port.close();
            if (errorText)
                *errorText = why;
            return OpenResult::Failed;
        }
        AskForLowLatency(path);
        return OpenResult::Ok;
    }

    void close() override
    {
        LeaveLowLatency();
        m_port.close();
    }
    bool isOpen() const override { return m_port.isOpen(); }

    int readByte(quint8 *byte, int waitMs) override
    {
        if (!m_port.isOpen())
            return -1;
        if (m_port.bytesAvailable() == 0 && !m_port.waitForReadyRead(waitMs)) {
            const auto error = m_port.error();
            if (error == QSerialPort::ResourceError || error == QSerialPort::NotOpenError ||
                error == QSerialPort::ReadError) {
                return -1;
            }
            m_port.clearError();
            return 0;
        }
        char c = 0;
        const qint64 n = m_port.read(&c, 1);
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        *byte = static_cast<quint8>(c);
        return 1;
    }

    bool write(const quint8 *data, int length) override
    {
        if (!m_port.isOpen())
            return false;
        qint64 done = 0;
        while (done < length) {
            const qint64 n =
                m_port.write(reinterpret_cast<const char *>(data) + done, length - done);
            if (n < 0)
                return DropUnsent();
            done += n;
        }
        // Hand everything to the driver before returning, like a blocking write.
        while (m_port.bytesToWrite() > 0) {
            if (!m_port.waitForBytesWritten(1000))
                return DropUnsent();
        }
        return true;
    }

    PortLatency latency() const override { return m_latency; }

private:
    void AskForLowLatency(const QString &path)
    {
        m_latency = AskDriverForLowLatency(m_tuning, Descriptor(m_port), path, &m_leaveLowLatency);
    }

    void LeaveLowLatency()
    {
        if (m_leaveLowLatency)
            LeaveDriverLowLatency(m_tuning, Descriptor(m_port));
        m_leaveLowLatency = false;
    }

    // A write reported as failed must stay failed: what is still queued (in
    // our buffer and in the driver's) would otherwise go out later, ahead of
    // the next frame, and the device would carry out a request we gave up on.
    bool DropUnsent()
    {
        m_port.clear(QSerialPort::Output);
        m_port.clearError();
        return false;
    }

    std::optional<LineSetting> m_refused;
    PortTuning m_tuning;
    PortLatency m_latency;
    bool m_leaveLowLatency = false; // the request for low-latency mode was ours
    QSerialPort m_port;
};

} // namespace

int ReadAdapterLatencyTimer(const QString &portPath, const QString &sysfsRoot)
{
#ifdef Q_OS_LINUX
    // Links such as /dev/serial/by-id/... lead to the device node, whose
    // name is the adapter's name in sysfs.
    const QString node = QFileInfo(portPath).canonicalFilePath();
    const QString name = QFileInfo(node).fileName();
    if (node.isEmpty() || !PlainName(name))
        return -1;
    const QString root = sysfsRoot.isEmpty() ? QStringLiteral("/sys") : sysfsRoot;
    const QByteArray file = QFile::encodeName(root + QStringLiteral("/bus/usb-serial/devices/") +
                                              name + QStringLiteral("/latency_timer"));
    // Without blocking, and only a regular file: a pipe in its place would
    // hold the port's opening up.
    const int fd = ::open(file.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info = {};
    char text[8] = {};
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            got = ::read(fd, text, sizeof text);
        } while (got < 0 && errno == EINTR);
    }
    ::close(fd);
    // A number of one to three digits and a line end, nothing else.
    if (got <= 0 || got == ssize_t(sizeof text))
        return -1;
    const QByteArray value = QByteArray(text, int(got)).trimmed();
    if (value.isEmpty() || value.size() > 3)
        return -1;
    for (const char c : value) {
        if (c < '0' || c > '9')
            return -1;
    }
    const int ms = value.toInt();
    return ms <= kMaxLatencyTimerMs ? ms : -1;
#else
    Q_UNUSED(portPath);
    Q_UNUSED(sysfsRoot);
    return -1;
#endif
}

std::unique_ptr<SerialPort> CreateSystemSerialPort()
{
    return std::make_unique<SystemSerialPort>();
}

std::unique_ptr<SerialPort> CreateSystemSerialPortRefusing(LineSetting refused)
{
    return std::make_unique<SystemSerialPort>(refused);
}

std::unique_ptr<SerialPort> CreateSystemSerialPortTuned(PortTuning tuning)
{
    return std::make_unique<SystemSerialPort>(std::nullopt, std::move(tuning));
}
