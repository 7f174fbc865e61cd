// Discovery: the device is looked for on every candidate port at once.
#include "link/DeviceLink.h"
#include "link/ReplyReceiver.h"

#include "common/StopRequest.h"

#include <QElapsedTimer>
#include <QThread>
#include <cstring>
#include <vector>

namespace {

// Identification time-out of one port, and of a whole scan.
constexpr int kIdentifyTimeoutMs = 500;
// Bytes taken from one port before the scan looks at the others again, so a
// port that floods the line cannot hold up the rest.
constexpr int kScanBytesPerTurn = 512;

} // namespace

int DeviceLink::ScanStart(const QStringList &ports) const
{
    // Start where the device was last seen: by path when the list has
    // changed since, else by position.
    const int count = static_cast<int>(ports.size());
    int start = m_portNumber;
    if (!m_lastFoundPath.isEmpty()) {
        const int at = static_cast<int>(ports.indexOf(m_lastFoundPath));
        if (at >= 0)
            start = at;
    }
    if (start < 0 || start >= count)
        start = 0;
    return start;
}

bool DeviceLink::IsDeviceReply(quint8 code, const quint8 *payload, int length)
{
    // What StoreIdentity would accept, with a software version other than 0.
    return code != kReplyRefused && length >= 2 &&
           (payload[0] == kDeviceType82 || payload[0] == kDeviceType78) && payload[1] != 0;
}

// Every scan starts from nothing: no port open, no refusals yet. Returns the
// candidate ports and, in *start, the index the scan begins at.
QStringList DeviceLink::BeginScan(int *start)
{
    ClosePort();
    m_refusals.clear();
    const QStringList ports = PortPaths();
    *start = ports.isEmpty() ? 0 : ScanStart(ports);
    return ports;
}

// Opens one candidate port of a scan; a port that exists but cannot be
// opened is noted among the refusals, a missing one is passed over quietly.
std::unique_ptr<SerialPort> DeviceLink::OpenForScan(const QString &path)
{
    std::unique_ptr<SerialPort> port = m_factory();
    if (!port)
        return nullptr;
    QString why;
    const SerialPort::OpenResult opened = port->open(path, &why);
    if (opened == SerialPort::OpenResult::Ok)
        return port;
    if (opened != SerialPort::OpenResult::Missing)
        m_refusals.append({path, why, opened});
    return nullptr;
}

quint8 DeviceLink::FindDeviceSequential()
{
    int start = 0;
    const QStringList ports = BeginScan(&start);
    const int count = static_cast<int>(ports.size());
    if (count == 0)
        return 0;

    for (int k = 0; k < count; ++k) {
        const int i = (start + k) % count;
        const QString &path = ports.at(i);
        std::unique_ptr<SerialPort> port = OpenForScan(path);
        if (!port)
            continue;
        m_port = std::move(port);
        m_portPath = path;

        if (Transact(kCmdIdentify, nullptr, 0, kIdentifyTimeoutMs) && StoreIdentity() &&
            m_software != 0) {
            m_portNumber = i;
            m_lastFoundPath = path;
            m_linkError = 0;
            return m_software;
        }
        ClosePort();
    }
    return 0;
}

quint8 DeviceLink::FindDevice()
{
    if (Stopping())
        return 0;
    int start = 0;
    const QStringList ports = BeginScan(&start);
    const int count = static_cast<int>(ports.size());
    if (count == 0)
        return 0;

    // Every candidate port, in scan order, with its own reply.
    struct Probe
    {
        enum class State { Waiting, Replied, Failed };
        int index = 0;
        QString path;
        std::unique_ptr<SerialPort> port;
        int refusalsBefore = 0; // refusals met earlier in scan order
        quint8 code = 0;
        int length = 0;
        std::unique_ptr<quint8[]> payload = std::make_unique<quint8[]>(kReplyCapacity);
        std::unique_ptr<ReplyReceiver> receiver;
        State state = State::Waiting;
        qint64 writtenNs = 0; // on the scan's clock
        qint64 repliedNs = 0;
        int replyBytes = 0;
    };
    std::vector<Probe> probes;
    probes.reserve(static_cast<size_t>(count));

    // Open them all and ask each once, before waiting for any.
    QElapsedTimer scanClock; // times each port's identification exchange
    scanClock.start();
    BuildRequest(kCmdIdentify, nullptr, 0);
    for (int k = 0; k < count; ++k) {
        const int i = (start + k) % count;
        const QString &path = ports.at(i);
        std::unique_ptr<SerialPort> port = OpenForScan(path);
        if (!port)
            continue;
        Probe &probe = probes.emplace_back();
        probe.index = i;
        probe.path = path;
        probe.port = std::move(port);
        probe.refusalsBefore = static_cast<int>(m_refusals.size());
        probe.receiver =
            std::make_unique<ReplyReceiver>(probe.code, probe.length, probe.payload.get());
        DropStaleInput(*probe.port);
        probe.writtenNs = scanClock.nsecsElapsed();
        WriteFrameTo(*probe.port); // a failed write is waited out, as in one exchange
    }

    // The winner is the first port in scan order whose reply makes a device.
    // A port can win only once every port before it has had its say, so a
    // device further on never beats one earlier, whichever answers first.
    auto decide = [&probes]() -> std::pair<bool, int> {
        for (int p = 0; p < static_cast<int>(probes.size()); ++p) {
            const Probe &probe = probes[static_cast<size_t>(p)];
            if (probe.state == Probe::State::Waiting)
                return {false, -1};
            if (probe.state == Probe::State::Replied &&
                IsDeviceReply(probe.code, probe.payload.get(), probe.length))
                return {true, p};
        }
        return {true, -1};
    };

    QElapsedTimer clock; // one time-out for the whole scan
    clock.start();
    std::pair<bool, int> decision = decide();
    while (!decision.first) {
        bool heard = false;
        for (Probe &probe : probes) {
            for (int taken = 0; probe.state == Probe::State::Waiting && taken < kScanBytesPerTurn;
                 ++taken) {
                quint8 b = 0;
                const int got = probe.port->readByte(&b, 0);
                if (got < 0) {
                    probe.state = Probe::State::Failed;
                } else if (got == 0) {
                    break;
                } else {
                    heard = true;
                    ++probe.replyBytes;
                    const ReplyReceiver::Outcome outcome = probe.receiver->Feed(b);
                    if (outcome == ReplyReceiver::Outcome::Complete) {
                        probe.state = Probe::State::Replied;
                        probe.repliedNs = scanClock.nsecsElapsed();
                    } else if (outcome == ReplyReceiver::Outcome::BadCheck)
                        probe.state = Probe::State::Failed;
                }
            }
        }
        decision = decide();
        if (decision.first)
            break;
        if (clock.elapsed() >= kIdentifyTimeoutMs) {
            for (Probe &probe : probes) {
                if (probe.state == Probe::State::Waiting)
                    probe.state = Probe::State::Failed; // timed out
            }
            decision = decide();
            break;
        }
        if (!heard)
            QThread::usleep(500);
    }

    // The outcome of the ports up to the winner (or of all of them) is taken
    // in scan order, exactly as one exchange after the other would leave it.
    const int winner = decision.second;
    const int last = winner >= 0 ? winner : static_cast<int>(probes.size()) - 1;
    for (int p = 0; p <= last; ++p) {
        Probe &probe = probes[static_cast<size_t>(p)];
        if (probe.state == Probe::State::Failed) {
            m_linkError = 1;
            continue;
        }
        m_replyCode = probe.code;
        m_replyLength = probe.length;
        std::memcpy(m_reply, probe.payload.get(), static_cast<size_t>(probe.length));
        if (probe.code != kReplyRefused)
            StoreIdentity();
    }

    for (int p = 0; p < static_cast<int>(probes.size()); ++p) {
        if (p != winner)
            probes[static_cast<size_t>(p)].port->close();
    }
    if (winner < 0)
        return 0;

    Probe &found = probes[static_cast<size_t>(winner)];
    // Ports after the winner would not have been tried one after the other.
    while (m_refusals.size() > found.refusalsBefore)
        m_refusals.removeLast();
    m_port = std::move(found.port);
    m_portPath = found.path;
    m_portNumber = found.index;
    m_lastFoundPath = found.path;
    m_linkError = 0;
    // The identification is the connection's first exchange.
    m_times.Add(found.repliedNs - found.writtenNs, m_txLength + found.replyBytes);
    return m_software;
}
