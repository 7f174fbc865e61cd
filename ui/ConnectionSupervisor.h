#pragma once

#include "link/DeviceIdentity.h"

#include <QObject>
#include <QString>

class DeviceSession;
class QTimer;

// Finds the device and watches the link, through the window's session. Timer
// 1 makes connection attempts until a device answers; once the window has
// shown what follows the connection, timer 2 watches the link and, when an
// exchange got no answer or a firmware reload is asked for, drops the
// connection and starts searching again. Both timers are one-shot: each arms
// the next run only once its work has come back from the session, so
// attempts never overlap each other or the watch.
class ConnectionSupervisor : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFirstAttemptMs = 100; // after the window is shown
    static constexpr int kRetryMs = 1000;       // after a failed attempt
    static constexpr int kAfterLossMs = 100;    // after the link was dropped
    static constexpr int kFirstWatchMs = 1000;  // after connecting
    static constexpr int kWatchMs = 100;        // while the link is good

    explicit ConnectionSupervisor(DeviceSession &session, QObject *parent = nullptr);

    // The first attempt comes after kFirstAttemptMs.
    void Start();
    // Ends the search and the watch; a request under way is let finish, and
    // nothing more is armed.
    void Stop();
    bool Running() const { return m_running; }
    // The window has shown what follows the connection: the watch starts.
    void StartWatch();
    // "Firm. Reload": the connection is dropped and made again, rewriting
    // the device's firmware.
    void RequestReload();
    // What the last firmware check said went wrong, for the connection that
    // goes on; empty when nothing did.
    QString FirmwareNotice() const { return m_firmwareNotice; }
    // The word on a slow USB adapter for the connection that goes on;
    // empty when there is none.
    QString LatencyNotice() const { return m_latencyNotice; }

signals:
    // An attempt begins.
    void searching();
    // A device answered and its firmware is current: the window shows the
    // form for it.
    void connected(const DeviceIdentity &device);
    // The connection was dropped (lost link, or a reload asked for): the port
    // is closed and the next attempt is armed.
    void dropped();
    // Why some ports could not be opened during the last search.
    void portsRefused(const QString &notice);
    // Messages of the firmware check (a damaged package, say).
    void firmwareWarnings(const QStringList &warnings);

private:
    void OnConnectTimer();
    void OnWatchTimer();

    DeviceSession &m_session;
    QTimer *m_connectTimer = nullptr;   // timer 1
    QTimer *m_linkWatchTimer = nullptr; // timer 2
    bool m_running = false;
    bool m_reloadRequested = false;
    QString m_firmwareNotice;
    QString m_latencyNotice;
};
