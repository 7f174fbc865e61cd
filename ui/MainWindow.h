#pragma once

#include "common/ProgramSettings.h"
#include "link/DeviceIdentity.h"

#include <QDialog>
#include <QIcon>
#include <QString>

class ConnectionSupervisor;
class DeviceSession;
class QKeyEvent;
class QShowEvent;
class SettingsForm;
class StatusPanel;

// The main window: the settings form on top and the status panel below. It
// owns the device's session and the connection supervisor that finds the
// device and watches the link through it; the window only shows what they
// report and hands the user's requests on. It never waits for the line.
class MainWindow : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kVersionMajor = 2;
    static constexpr int kVersionMinor = 3;
    static constexpr int kRefusalNoticeMs = 1000;
    // Height the window adds below the two panels.
    static constexpr int kExtraHeight = 20;

    // settings: the program's, handed to the device's session and the form.
    explicit MainWindow(const ProgramSettings &settings, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Titles and places the panels: with form, the connected layout (form on
    // top, cut to its upper frame outside manufacturer mode, the title with
    // the form's device); with nullptr, the status panel alone. Left, top
    // and width of the window are kept.
    void UpdateLayout(SettingsForm *form);
    // What the last firmware check said went wrong; shown once the device is
    // connected, in place of "Hardware connected", until the next attempt.
    QString FirmwareNotice() const;

    // An image or a component is being written to the device.
    bool FirmwareWriteInProgress() const;

    DeviceSession &Session() const { return *m_session; }
    ConnectionSupervisor &Supervisor() const { return *m_supervisor; }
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
    void OnConnected(const DeviceIdentity &device);
    void OnPrepared();
    void OnDropped();
    void PlaceOnScreen();

    const ProgramSettings m_settings;
    QIcon m_icon;
    // Made first, so it goes last: a request under way still reports to
    // the panels below.
    DeviceSession *m_session = nullptr;
    ConnectionSupervisor *m_supervisor = nullptr;
    SettingsForm *m_form = nullptr;
    StatusPanel *m_info = nullptr;
    bool m_started = false;
};
