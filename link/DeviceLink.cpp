#include "link/DeviceLink.h"
#include "link/ReplyReceiver.h"

#include "common/StopRequest.h"

#include <QElapsedTimer>
#include <QSerialPortInfo>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A device that floods the line must not keep the stale-input flush busy forever.
constexpr int kMaxFlushBytes = 65536;
// How long one read waits for a byte while a reply is awaited: short, so a
// time-out is noticed within a few milliseconds.
constexpr int kReplyReadWaitMs = 2;

} // namespace

DeviceLink::DeviceLink() : m_factory(&CreateSystemSerialPort) {}

DeviceLink::~DeviceLink()
{
    // Nothing is sent on the way out; the port is just let go.
    ClosePort();
}

void DeviceLink::SetPortPaths(const QStringList &paths)
{
    m_portPaths = paths;
}

QStringList DeviceLink::PortPaths() const
{
    if (!m_portPaths.isEmpty())
        return m_portPaths;
    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports)
        paths.append(info.systemLocation());
    std::sort(paths.begin(), paths.end());
    return paths;
}

void DeviceLink::SetPortFactory(std::function<std::unique_ptr<SerialPort>()> factory)
{
    m_factory = factory ? std::move(factory) : std::function(&CreateSystemSerialPort);
}

bool DeviceLink::Stopping() const
{
    return StopRequested() || m_stopRequested.load(std::memory_order_relaxed);
}

void DeviceLink::RequestStop()
{
    m_stopRequested.store(true, std::memory_order_relaxed);
}

DeviceIdentity DeviceLink::Identity() const
{
    return {m_portPath, m_deviceType, m_software, m_hardware};
}

PortLatency DeviceLink::Latency() const
{
    return m_port ? m_port->latency() : PortLatency{};
}

bool DeviceLink::IsPortOpen() const
{
    return m_port && m_port->isOpen();
}

void DeviceLink::ClosePort()
{
    if (m_port) {
        m_port->close();
        m_port.reset();
    }
    m_portPath.clear();
    m_times.Clear();
    m_timesJournalled = false;
}

bool DeviceLink::StoreIdentity()
{
    if (m_replyLength < 1 || (m_reply[0] != kDeviceType82 && m_reply[0] != kDeviceType78))
        return false;
    m_deviceType = m_reply[0];
    // A one-byte reply carries no version: it counts as version 0, not a device.
    m_software = m_replyLength > 1 ? m_reply[1] : 0;
    if (m_deviceType == kDeviceType82)
        m_hardware = m_replyLength > 2 ? m_reply[2] : 0;
    else
        m_hardware = m_replyLength > 3 ? m_reply[3] : 0;
    return true;
}

void DeviceLink::AppendTx(quint8 value, bool isCheck)
{
    if (!isCheck)
        m_txCheck ^= value;
    if (value == kStartByte)
        m_txFrame[m_txLength++] = kStartByte;
    m_txFrame[m_txLength++] = value;
}

bool DeviceLink::Transact(quint8 command, const quint8 *payload, int length, int timeoutMs)
{
    // The program (or this link's work) is ending: nothing more goes to the
    // device, whatever the sequence under way would have sent next.
    if (Stopping()) {
        m_lastFailure = TransactFailure::Stopped;
        return false;
    }
    if (!IsPortOpen()) {
        m_lastFailure = TransactFailure::NoAnswer;
        m_linkError = 1;
        return false;
    }
    // A request the frame buffer cannot hold is the caller's mistake, not
    // the link's: nothing is sent and the link stays up.
    if (length < 0 || length > kMaxRequestPayload || (length > 0 && payload == nullptr)) {
        m_lastFailure = TransactFailure::NotSent;
        return false;
    }

    DropStaleInput(*m_port);
    BuildRequest(command, payload, length);
    QElapsedTimer exchangeClock; // from the request's first byte to the reply's last
    exchangeClock.start();
    WriteFrame();
    ++m_framesSent;

    const bool received = ReadReply(timeoutMs);
    if (!received) {
        // A reply cut short by a stop is no sign of a lost link.
        if (Stopping()) {
            m_lastFailure = TransactFailure::Stopped;
        } else {
            m_lastFailure = TransactFailure::NoAnswer;
            m_linkError = 1;
        }
        return false;
    }
    m_times.Add(exchangeClock.nsecsElapsed(), m_txLength + m_replyWireBytes);
    const bool taken = m_replyCode != kReplyRefused;
    m_lastFailure = taken ? TransactFailure::None : TransactFailure::Refused;
    return taken;
}

void DeviceLink::DropStaleInput(SerialPort &port)
{
    // Drop what is already waiting from an earlier exchange. Waiting for
    // more would only add to every round trip.
    quint8 stale = 0;
    for (int flushed = 0; flushed < kMaxFlushBytes && port.readByte(&stale, 0) == 1; ++flushed) {
    }
}

void DeviceLink::BuildRequest(quint8 command, const quint8 *payload, int length)
{
    m_txLength = 0;
    m_txCheck = 0;
    m_txFrame[m_txLength++] = kStartByte;
    const quint8 code = command & 0xF0;
    if (length <= 3) {
        AppendTx(code | static_cast<quint8>(length), false);
    } else if (length <= 255) {
        AppendTx(code | 0x04, false);
        AppendTx(static_cast<quint8>(length), false);
    } else {
        AppendTx(code | 0x08, false);
        AppendTx(static_cast<quint8>(length >> 8), false);
        AppendTx(static_cast<quint8>(length & 0xFF), false);
    }
    for (int i = 0; i < length; ++i)
        AppendTx(payload[i], false);
    AppendTx(m_txCheck, true);
    m_txCheck = 0;
}

void DeviceLink::WriteFrame()
{
    if (IsPortOpen())
        WriteFrameTo(*m_port);
}

void DeviceLink::WriteFrameTo(SerialPort &port)
{
    for (int offset = 0; offset < m_txLength; offset += 256) {
        const int chunk = std::min(256, m_txLength - offset);
        if (!port.write(m_txFrame + offset, chunk))
            return; // the rest is not sent; the reply then times out
    }
}

bool DeviceLink::ReadReply(int timeoutMs)
{
    m_replyWireBytes = 0;
    if (!IsPortOpen())
        return false;

    ReplyReceiver receiver(m_replyCode, m_replyLength, m_reply);
    QElapsedTimer clock; // monotonic: no wrap-around to worry about
    clock.start();
    while (clock.elapsed() < timeoutMs && !Stopping()) {
        quint8 b = 0;
        const int got = m_port->readByte(&b, kReplyReadWaitMs);
        if (got < 0)
            return false; // the port itself failed; waiting longer will not help
        if (got == 0)
            continue;
        ++m_replyWireBytes;
        const ReplyReceiver::Outcome outcome = receiver.Feed(b);
        if (outcome != ReplyReceiver::Outcome::Incomplete)
            return outcome == ReplyReceiver::Outcome::Complete;
    }
    return false;
}

quint8 DeviceLink::PollIdentity(quint8 *buffer, int bufferSize)
{
    if (!Transact(kCmdIdentify, nullptr, 0, 500) || !StoreIdentity())
        return 0;
    if (buffer && bufferSize > 0)
        std::memcpy(buffer, m_reply, static_cast<size_t>(std::min(m_replyLength, bufferSize)));
    return m_software;
}

bool DeviceLink::WriteFileData(const quint8 *data, quint16 n)
{
    std::vector<quint8> request(static_cast<size_t>(n) + 1);
    request[0] = 0x04;
    if (n > 0)
        std::memcpy(request.data() + 1, data, n);
    return Transact(kCmdFile, request.data(), static_cast<int>(request.size()), 5000);
}

bool DeviceLink::ReadFileData(quint16 n, quint8 *destination, int destinationSize)
{
    // No reply can carry more: the device's honest answer would be refused
    // by the receiver and end in a time-out. The caller's mistake; nothing
    // is sent and the link stays up.
    if (n > kReplyCapacity)
        return false;
    const quint8 request[3] = {0x03, static_cast<quint8>(n & 0xFF), static_cast<quint8>(n >> 8)};
    if (!Transact(kCmdFile, request, 3, 5000))
        return false;
    // The device decides how much it sends; the caller's buffer decides how
    // much is kept.
    if (destination && destinationSize > 0) {
        std::memcpy(destination, m_reply,
                    static_cast<size_t>(std::min(m_replyLength, destinationSize)));
    }
    return true;
}

int DeviceLink::ToDeviceText(const QString &text, quint8 *destination, int destinationSize)
{
    const qsizetype needed = text.size() + 1;
    if (destination == nullptr || needed > destinationSize)
        return -1;
    // One byte per character: anything above U+00FF has no byte of its own,
    // and its low byte would be another character, or a zero that cuts the
    // text short.
    for (const QChar c : text) {
        if (c.unicode() > 0xFF)
            return -1;
    }
    for (qsizetype i = 0; i < text.size(); ++i)
        destination[i] = static_cast<quint8>(text.at(i).unicode());
    destination[text.size()] = 0;
    return static_cast<int>(needed);
}

bool DeviceLink::RunCommandLine(const QString &text)
{
    quint8 buffer[kTextBufferSize];
    const int length = ToDeviceText(text, buffer, kTextBufferSize);
    if (length < 0)
        return false; // a cut or altered command line could do something else entirely
    return Transact(kCmdCommandLine, buffer, length, 5000);
}

bool DeviceLink::OpenDeviceFile(const QString &path)
{
    quint8 buffer[kTextBufferSize];
    buffer[0] = 0x00;
    const int length = ToDeviceText(path, buffer + 1, kTextBufferSize - 1);
    if (length < 0)
        return false; // a cut or altered path would create the wrong file
    return Transact(kCmdPathFile, buffer, length + 1, 200);
}

bool DeviceLink::SendImageBlock(quint32 offset, const quint8 *data, quint16 n)
{
    std::vector<quint8> request(static_cast<size_t>(n) + 4);
    request[0] = 0x01;
    request[1] = static_cast<quint8>((offset >> 16) & 0xFF);
    request[2] = static_cast<quint8>((offset >> 8) & 0xFF);
    request[3] = static_cast<quint8>(offset & 0xFF);
    if (n > 0)
        std::memcpy(request.data() + 4, data, n);
    return Transact(kCmdFile, request.data(), static_cast<int>(request.size()), 5000);
}
