#pragma once

#include "link/DeviceFamily.h"
#include "link/DeviceIdentity.h"
#include "link/ExchangeTimes.h"
#include "link/SerialPort.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <memory>

// Largest reply payload kept; a reply announcing more is not accepted.
inline constexpr int kReplyCapacity = 4096;
// Largest request payload: a 4096-byte record behind a sub-command byte,
// with room to spare; the firmware blocks (2052 bytes) are well inside.
inline constexpr int kMaxRequestPayload = 4100;
// Worst case on the line: start byte, then header, two length bytes, the
// payload and the check, every one of them doubled.
inline constexpr int kTxFrameCapacity = 1 + 2 * (1 + 2 + kMaxRequestPayload + 1);
// Text buffers of the command line and path requests.
inline constexpr int kTextBufferSize = 256;

class DeviceLink
{
public:
    // A port the last scan found but could not open (permissions, another
    // program holding it, a line setting it refused).
    struct RefusedPort
    {
        QString path;
        QString reason;
        SerialPort::OpenResult kind = SerialPort::OpenResult::Failed;
    };

    DeviceLink();
    virtual ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    // Which ports a scan walks: the given paths in this order, or, when the
    // list is empty, the machine's serial ports sorted by system location.
    void SetPortPaths(const QStringList &paths);
    QStringList PortPaths() const;
    // Builds the port objects; tests substitute their own.
    void SetPortFactory(std::function<std::unique_ptr<SerialPort>()> factory);

    // Discovery: asks every port once, all at once, and waits one
    // identification time-out at most. The device found is the one on the
    // first port in scan order (starting where the device was last found)
    // whose reply makes a device, exactly as trying the ports one after the
    // other would find it. Only that port stays open; returns the software
    // version of the device found, or 0.
    quint8 FindDevice();
    // The same scan, one port after the other (each silent port costs a
    // whole time-out); kept for comparison.
    quint8 FindDeviceSequential();
    void ClosePort();
    bool IsPortOpen() const;
    QString CurrentPortPath() const { return m_portPath; }
    const QList<RefusedPort> &LastScanRefusals() const { return m_refusals; }

    // One request, one reply. True when a good reply came in time and the
    // device did not refuse; the payload is then in m_reply/m_replyLength.
    // Otherwise m_lastFailure says why. Once a stop was asked for (for the
    // program, or for this link alone) nothing more is sent, and a reply
    // under way is not waited for.
    bool Transact(quint8 command, const quint8 *payload, int length, int timeoutMs);
    void WriteFrame();
    bool ReadReply(int timeoutMs);

    // Command operations.
    quint8 PollIdentity(quint8 *buffer = nullptr, int bufferSize = 0);
    bool WriteFileData(const quint8 *data, quint16 n);
    // Asks for the next n bytes of the open file; at most kReplyCapacity
    // (one reply's worth): a larger n is refused without sending (false,
    // m_linkError unchanged). Keeps at most destinationSize bytes.
    bool ReadFileData(quint16 n, quint8 *destination, int destinationSize);
    bool RunCommandLine(const QString &text);
    bool OpenDeviceFile(const QString &path);
    bool SendImageBlock(quint32 offset, const quint8 *data, quint16 n);
    // One byte per character (U+0000 to U+00FF), then a zero byte. Returns
    // the bytes written including the zero, or -1 (nothing written) when the
    // text holds a character above U+00FF, or when the text and its zero do
    // not fit in destinationSize. RunCommandLine and OpenDeviceFile then send
    // nothing and return false.
    static int ToDeviceText(const QString &text, quint8 *destination, int destinationSize);

    // Which device the link found: the port, its family and versions.
    DeviceIdentity Identity() const;

    // What opening the current port found out about its latency.
    PortLatency Latency() const;
    // The exchanges of the current connection, its identification first;
    // cleared when the port is let go.
    const ExchangeTimes &Times() const { return m_times; }
    // The journal's note that it has had this connection's figures.
    mutable bool m_timesJournalled = false;

    // Asks this link to send nothing more (the program's stop request does
    // the same for every link). Safe from any thread; never withdrawn.
    void RequestStop();
    bool Stopping() const;

    // Why the last Transact failed.
    enum class TransactFailure {
        None,
        Refused,  // the device said no; the link is up
        NoAnswer, // no good reply in time: the link error is raised
        Stopped,  // a stop kept the request off the line or cut its wait short
        NotSent,  // a request no frame can carry; nothing sent
    };
    TransactFailure m_lastFailure = TransactFailure::None;
    // Frames written to the port so far: tells a sequence that sent nothing
    // from one that did.
    quint64 m_framesSent = 0;

    // What the configuration sequences last read from and wrote to the
    // device on this link, for the journal: the fields a write changed, and
    // whether the read after a write gave back what was written.
    struct RecordMemory
    {
        DeviceIdentity device;
        QByteArray lastRead;
        QByteArray lastWritten; // until the next read of the current record
    };
    RecordMemory m_records;

    // Set on the device worker, read by the connection supervisor.
    std::atomic<int> m_rebootPending{0};
    // The identity of the last device found (or polled) on this link.
    quint8 m_deviceType = 0;
    quint8 m_software = 0; // tenths: 23 is 2.3
    quint8 m_hardware = 0;
    // Index, in PortPaths(), of the port where the device was last found.
    int m_portNumber = 0;

    quint8 m_replyCode = 0;
    quint8 m_reply[kReplyCapacity] = {};
    int m_replyLength = 0;
    int m_txLength = 0;
    quint8 m_txFrame[kTxFrameCapacity] = {};
    quint8 m_txCheck = 0;

    std::unique_ptr<SerialPort> m_port;
    // Raised on the device worker, looked at and lowered by the link watch.
    std::atomic<int> m_linkError{0};

private:
    class ReplyReceiver;

    bool StoreIdentity();
    static bool IsDeviceReply(quint8 code, const quint8 *payload, int length);
    int ScanStart(const QStringList &ports) const;
    QStringList BeginScan(int *start);
    std::unique_ptr<SerialPort> OpenForScan(const QString &path);
    static void DropStaleInput(SerialPort &port);
    void BuildRequest(quint8 command, const quint8 *payload, int length);
    void WriteFrameTo(SerialPort &port);
    void AppendTx(quint8 value, bool isCheck);

    QStringList m_portPaths;
    QString m_portPath;      // path of the open port
    QString m_lastFoundPath; // where the device was last found
    QList<RefusedPort> m_refusals;
    ExchangeTimes m_times;
    int m_replyWireBytes = 0; // bytes the last ReadReply took from the line
    std::function<std::unique_ptr<SerialPort>()> m_factory;
    std::atomic<bool> m_stopRequested{false};
};
