#pragma once

// What every fuzz target shares: a scripted serial port that ends a reply
// at once instead of waiting out a time-out, a private scratch folder, quiet
// alert seams, and a check that stops the run with a message.
#include "common/UserAlerts.h"
#include "link/DeviceLink.h"
#include "link/SerialPort.h"

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <memory>

// A broken promise: print it and abort, which libFuzzer records as a finding.
#define FUZZ_CHECK(condition, what)                                                                \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "FUZZ_CHECK failed: %s (%s) at %s:%d\n", #condition, what,        \
                         __FILE__, __LINE__);                                                      \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzz {

// The device's side of the line: one scripted reply per request, handed out
// only after something was written. When a reply's bytes are used up the
// port reports a failure, so the reader stops there instead of waiting.
struct Line
{
    QList<QByteArray> replies;
    QByteArray written;
    int writes = 0;
};

class ScriptedPort final : public SerialPort
{
public:
    explicit ScriptedPort(std::shared_ptr<Line> line) : m_line(std::move(line)) {}
    OpenResult open(const QString &, QString *) override
    {
        m_open = true;
        return OpenResult::Ok;
    }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    int readByte(quint8 *byte, int waitMs) override
    {
        if (m_at >= m_input.size()) {
            if (!m_armed)
                return waitMs == 0 ? 0 : -1;
            m_armed = false;
            m_input = m_line->replies.isEmpty() ? QByteArray() : m_line->replies.takeFirst();
            m_at = 0;
            if (m_input.isEmpty())
                return -1;
        }
        *byte = quint8(m_input.at(m_at++));
        return 1;
    }
    bool write(const quint8 *data, int length) override
    {
        m_line->written.append(reinterpret_cast<const char *>(data), length);
        ++m_line->writes;
        m_armed = true;
        return true;
    }

private:
    std::shared_ptr<Line> m_line;
    QByteArray m_input;
    qsizetype m_at = 0;
    bool m_armed = false;
    bool m_open = false;
};

// A link whose port is scripted and already open.
struct Link
{
    std::shared_ptr<Line> line = std::make_shared<Line>();
    DeviceLink xmit;
    Link()
    {
        auto port = std::make_unique<ScriptedPort>(line);
        port->open(QString(), nullptr);
        xmit.m_port = std::move(port);
    }
};

// As a frame carries bytes after its start: every 0x02 doubled.
inline QByteArray Escaped(const QByteArray &bytes)
{
    QByteArray out;
    for (char c : bytes) {
        if (c == '\x02')
            out.append(c);
        out.append(c);
    }
    return out;
}

// A 0xF0 reply frame carrying payload, escaped as the device sends it; its
// check byte XORed with checkChange (0: a good frame).
inline QByteArray OkReply(const QByteArray &payload, quint8 checkChange = 0)
{
    QByteArray body;
    if (payload.size() <= 3) {
        body.append(char(0xF0 | payload.size()));
    } else if (payload.size() <= 255) {
        body.append(char(0xF4));
        body.append(char(payload.size()));
    } else {
        body.append(char(0xF8));
        body.append(char(payload.size() >> 8));
        body.append(char(payload.size() & 0xFF));
    }
    body.append(payload);
    quint8 check = 0;
    for (char c : body)
        check ^= quint8(c);
    body.append(char(check ^ checkChange));
    return QByteArray(1, '\x02') + Escaped(body);
}

// The device's refusal (0xE0, no payload).
inline QByteArray RefusedReply()
{
    return QByteArray("\x02\xE0\xE0", 3);
}

// Counts messages instead of printing them.
class QuietAlerts final : public MessageSink
{
public:
    void Warning(const QString &, const QString &) override { ++warnings; }
    int warnings = 0;
};

// Once per process: no Qt chatter on stderr, alerts counted, and a scratch
// folder that goes with the process.
QuietAlerts &Alerts();
QString ScratchFolder();

// Writes bytes as the whole of the file at path.
bool WriteFile(const QString &path, const QByteArray &bytes);

} // namespace fuzz
