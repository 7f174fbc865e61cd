#pragma once

#include "firmware/FirmwareCheck.h"
#include "link/DeviceLink.h"

#include <QDialog>
#include <QIcon>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class StatusPanel;
class SettingsForm;
class QKeyEvent;
class QShowEvent;
class QTimer;

// The main window and its connection supervisor. It holds the settings form
// on top and the status panel below. Timer 1 looks for the device until one
// answers; timer 2 then watches the link and, when the link fails or a
// firmware reload is asked for, drops the connection and starts searching
// again. Both timers are one-shot: each handler arms the next run only when
// its work is done, so attempts never overlap each other or the watch.
//
// An attempt (discovery, the firmware check with its transfers and holds)
// runs on the device worker; the window goes on painting meanwhile and takes
// up the result when the worker reports it.
class MainWindow : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kVersionMajor = 2;
    static constexpr int kVersionMinor = 3;
    static constexpr int kFirstAttemptMs = 100; // after the window is shown
    static constexpr int kRetryMs = 1000;       // after a failed attempt
    static constexpr int kAfterLossMs = 100;    // after the link was dropped
    static constexpr int kFirstWatchMs = 1000;  // after connecting
    static constexpr int kWatchMs = 100;        // while the link is good
    static constexpr int kRebootHoldMs = 8000;  // a restarting device is left alone
    static constexpr int kRefusalNoticeMs = 1000;
    // Height the window adds below the two panels.
    static constexpr int kExtraHeight = 20;

    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // One connection attempt: 1 when a device is connected and the form is
    // loaded, else 0. Returns when the attempt is over; the timer's attempts
    // do not wait for it.
    int TryConnect();
    // Titles and places the panels: with form, the connected layout (form on
    // top, cut to its upper frame outside manufacturer mode); with nullptr,
    // the status panel alone. Left, top and width of the window are kept.
    void UpdateLayout(SettingsForm *form);
    // The firmware check that runs after every discovery: 1 when this
    // connection ends here (the device was told to restart, or the link
    // failed during the check; the port is then closed), else 0.
    int CheckFirmwareAfterConnect();
    // What the last check said went wrong; shown once the device is
    // connected, in place of "Hardware connected", until the next attempt.
    QString FirmwareNotice() const { return m_firmwareNotice; }

    // An image or a component is being written to the device.
    bool FirmwareWriteInProgress() const { return m_firmwareWriting.load(); }

    SettingsForm *Form() const { return m_form; }
    StatusPanel *Info() const { return m_info; }
    static QString BaseTitle();

signals:
    void deviceConnected();
    void connectionDropped();

protected:
    void showEvent(QShowEvent *event) override;
    // Enter closes the window like Escape and the close box do (a QDialog
    // without a default button would ignore it).
    void keyPressEvent(QKeyEvent *event) override;

public slots:
    void done(int result) override;
    // Escape and the close box. During a firmware write the user is asked
    // first (No is the default); a stop signal closes without asking.
    void reject() override;

private:
    struct Attempt;
    void OnConnectTimer();
    void OnLinkWatchTimer();
    // The device side of an attempt, run on the device worker.
    std::function<void()> AttemptJob(const std::shared_ptr<Attempt> &attempt);
    // The window side, once the device side is done: 1 when connected.
    int FinishAttempt(const Attempt &attempt);
    // Disables the window while an image or a component is written; called
    // on the worker.
    FirmwareWriteWatch WriteWatch();
    // What one check is to do: the firmware folder, and a pending reload
    // request, which it takes.
    static FirmwarePolicy TakeFirmwarePolicy();
    static QString FirmwareFailure(const FirmwareCheckResult &result);
    // The check's messages, on the window's thread once it is over.
    static void ShowFirmwareWarnings(const FirmwareCheckResult &result);
    void ReportRefusedPorts(const QList<DeviceLink::RefusedPort> &refusals);
    void PlaceOnScreen();

    QIcon m_icon;
    SettingsForm *m_form = nullptr;
    StatusPanel *m_info = nullptr;
    QTimer *m_connectTimer = nullptr;   // timer 1
    QTimer *m_linkWatchTimer = nullptr; // timer 2
    bool m_started = false;
    // Owned here for the whole run: what the firmware checks carry from one
    // connection to the next.
    // Used by the attempts only, one at a time, on the device worker.
    FirmwareCheckMemory m_firmwareMemory;
    QString m_firmwareNotice;
    std::atomic<bool> m_firmwareWriting{false};
};
