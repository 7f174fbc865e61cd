#include "ui/ConnectionSupervisor.h"

#include "link/LinkReport.h"
#include "session/DeviceSession.h"
#include "startup/RefusedPorts.h"

#include <QTimer>

ConnectionSupervisor::ConnectionSupervisor(DeviceSession &session, QObject *parent)
    : QObject(parent), m_session(session)
{
    m_connectTimer = new QTimer(this);
    m_connectTimer->setObjectName(QStringLiteral("connectTimer"));
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &ConnectionSupervisor::OnConnectTimer);
    m_linkWatchTimer = new QTimer(this);
    m_linkWatchTimer->setObjectName(QStringLiteral("linkWatchTimer"));
    m_linkWatchTimer->setSingleShot(true);
    connect(m_linkWatchTimer, &QTimer::timeout, this, &ConnectionSupervisor::OnWatchTimer);
}

void ConnectionSupervisor::Start()
{
    m_running = true;
    m_connectTimer->start(kFirstAttemptMs);
}

void ConnectionSupervisor::Stop()
{
    m_running = false;
    m_connectTimer->stop();
    m_linkWatchTimer->stop();
}

void ConnectionSupervisor::StartWatch()
{
    if (m_running)
        m_linkWatchTimer->start(kFirstWatchMs);
}

void ConnectionSupervisor::RequestReload()
{
    m_reloadRequested = true;
}

void ConnectionSupervisor::OnConnectTimer()
{
    m_connectTimer->stop();
    emit searching();
    const bool reload = m_reloadRequested;
    m_reloadRequested = false;
    m_session.Connect(
        reload, Within<DeviceSession::ConnectOutcome>(this, [this](const auto &outcome) {
            // The window may have been closed while the attempt was under way;
            // then nothing more is armed.
            if (!m_running)
                return;
            if (!outcome.found) {
                const QString notice = DescribeRefusedPorts(outcome.refusals);
                if (!notice.isEmpty())
                    emit portsRefused(notice);
                m_connectTimer->start(kRetryMs);
                return;
            }
            if (!outcome.firmware.warnings.isEmpty())
                emit firmwareWarnings(outcome.firmware.warnings);
            // No firmware for the device is no failure for the window: it connects.
            m_firmwareNotice = outcome.firmware.noFirmware ? QString() : outcome.firmware.notice;
            m_latencyNotice = AdapterLatencyNotice(outcome.latency);
            if (outcome.firmware.restart || outcome.firmware.linkLost || outcome.firmware.stopped) {
                // Restarting (the next attempt waits for it), or the link failed.
                m_connectTimer->start(kRetryMs);
                return;
            }
            emit connected(outcome.identity);
        }));
}

void ConnectionSupervisor::OnWatchTimer()
{
    m_linkWatchTimer->stop();
    // A request is still out: look again after it.
    if (m_session.Busy() > 0) {
        m_linkWatchTimer->start(kWatchMs);
        return;
    }
    // Several failures since the last look count as one.
    if (!m_session.TakeLinkError() && !m_reloadRequested) {
        m_linkWatchTimer->start(kWatchMs);
        return;
    }
    // The port (and its lock) is let go before the connection is said to be
    // dropped; the search starts again shortly after.
    m_reloadRequested = m_reloadRequested && m_running;
    QPointer<ConnectionSupervisor> guard(this);
    m_session.ClosePort([this, guard] {
        if (!guard || !m_running)
            return;
        m_connectTimer->start(kAfterLossMs);
        emit dropped();
    });
}
