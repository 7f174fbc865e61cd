#include "ui/MainWindow.h"

#include "common/ProgramSettings.h"
#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "session/DeviceSession.h"
#include "ui/ConnectionSupervisor.h"
#include "ui/SettingsForm.h"
#include "ui/StatusPanel.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QShowEvent>
#include <limits>

// The icon lives in zl_ui, a static library: its resources have to be pulled
// in by name or the linker drops them.
static void InitResources()
{
    Q_INIT_RESOURCE(zephalink);
}

namespace {

constexpr int kRowHardwareConnected = 1;
constexpr int kHardwareConnectedMs = 1000;
// A firmware failure stays on the status line until the next message.
constexpr int kFirmwareNoticeMs = std::numeric_limits<int>::max();

int UpperFrameHeight(const SettingsForm *form)
{
    const auto *frame = form->findChild<const QWidget *>(QStringLiteral("upperFrame"));
    return frame ? frame->height() : form->sizeHint().height();
}

// Height the form takes in the window once a device is connected: the whole
// form in manufacturer mode, its upper frame otherwise.
int ConnectedFormHeight(const SettingsForm *form, bool manufacturerMode)
{
    return manufacturerMode ? form->sizeHint().height() : UpperFrameHeight(form);
}

} // namespace

MainWindow::MainWindow(const ProgramSettings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings)
{
    InitResources();
    setObjectName(QStringLiteral("mainWindow"));

    m_icon.addFile(QStringLiteral(":/icons/zephalink-32.png"));
    m_icon.addFile(QStringLiteral(":/icons/zephalink.png"));
    setWindowIcon(m_icon);
    setWindowTitle(BaseTitle());

    m_session = new DeviceSession(m_settings, this);
    m_supervisor = new ConnectionSupervisor(*m_session, this);

    // Both panels exist for the whole run and start hidden.
    m_form = new SettingsForm(m_settings, m_session, this);
    m_form->hide();
    m_info = new StatusPanel(this);
    m_info->move(0, 0);
    m_info->hide();
    SetStatusSink(m_info);

    // Sized for searching from the start, so the first attempt does not make
    // the window jump.
    setFixedSize(m_form->sizeHint().width(), m_info->height() + kExtraHeight);

    // What the device's work says reaches the panel (the installed status
    // sink) and the desktop here.
    ForwardToInstalledSinks(*m_session);
    // While an image or a component goes out, the window refuses input.
    connect(m_session, &DeviceSession::firmwareWriting, this,
            [this](bool writing) { setEnabled(!writing); });

    connect(m_supervisor, &ConnectionSupervisor::searching, this,
            [this] { UpdateLayout(nullptr); });
    connect(m_supervisor, &ConnectionSupervisor::connected, this, &MainWindow::OnConnected);
    connect(m_supervisor, &ConnectionSupervisor::dropped, this, &MainWindow::OnDropped);
    connect(m_supervisor, &ConnectionSupervisor::portsRefused, this,
            [this](const QString &notice) { m_info->ShowStatus(notice, kRefusalNoticeMs, false); });
    connect(m_supervisor, &ConnectionSupervisor::firmwareWarnings, this,
            [](const QStringList &warnings) {
                for (const QString &text : warnings)
                    ShowWarning(QCoreApplication::applicationName(), text);
            });
    connect(m_form, &SettingsForm::prepared, this, &MainWindow::OnPrepared);
    connect(m_form, &SettingsForm::firmwareReloadRequested, m_supervisor,
            &ConnectionSupervisor::RequestReload);
}

MainWindow::~MainWindow()
{
    m_supervisor->Stop();
    if (&Status() == m_info)
        SetStatusSink(nullptr);
}

QString MainWindow::BaseTitle()
{
    return QString::asprintf("ZEPHALINK %d.%d - MORVENTIQUE", kVersionMajor, kVersionMinor);
}

QString MainWindow::FirmwareNotice() const
{
    return m_supervisor->FirmwareNotice();
}

bool MainWindow::FirmwareWriteInProgress() const
{
    return m_session->FirmwareWriting();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_started && !event->spontaneous()) {
        PlaceOnScreen();
        m_started = true;
        m_supervisor->Start();
    }
}

void MainWindow::PlaceOnScreen()
{
    // The window grows downwards when a device connects (its top stays put).
    // Centred at its small searching size, it would then hang off the bottom
    // of many screens; centre it for the size it will have instead.
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const int decoration = qMax(0, frameGeometry().height() - height());
    const int connectedHeight = ConnectedFormHeight(m_form, m_settings.manufacturerMode) +
                                m_info->height() + kExtraHeight + decoration;
    const int left = available.left() + qMax(0, (available.width() - frameGeometry().width()) / 2);
    const int top = available.top() + qMax(0, (available.height() - connectedHeight) / 2);
    move(left, top);
}

void MainWindow::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (enter && modifiers == Qt::NoModifier) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void MainWindow::done(int result)
{
    // Closing ends the search and the watch and lets go of the port (and its
    // lock) at once; nothing is sent to the device.
    m_started = false;
    m_supervisor->Stop();
    m_form->StopFormTimer();
    m_session->ClosePort();
    QDialog::done(result);
}

void MainWindow::reject()
{
    if (m_session->FirmwareWriting() &&
        !AskConfirmation(BaseTitle(),
                         QStringLiteral("A firmware write is in progress. Closing now may leave "
                                        "the device unusable. Close anyway?")))
        return;
    QDialog::reject();
}

void MainWindow::OnConnected(const DeviceIdentity &device)
{
    m_form->SetDevice(device);
    UpdateLayout(m_form);
    m_form->PrepareForDevice(device);
}

void MainWindow::OnPrepared()
{
    // What went wrong on the way in stays in view; otherwise the connection
    // is announced.
    QStringList notices;
    // The session said the adapter's latency while connecting; it stays in
    // view rather than going under "Hardware connected".
    for (const QString &notice : {m_supervisor->FirmwareNotice(), m_form->ConnectionNotice(),
                                  m_supervisor->LatencyNotice()})
        if (!notice.isEmpty())
            notices << notice;
    if (notices.isEmpty())
        m_info->ShowStatus(GetText(kRowHardwareConnected), kHardwareConnectedMs, false);
    else
        m_info->ShowStatus(notices.join(QStringLiteral(" - ")), kFirmwareNoticeMs, false);
    m_supervisor->StartWatch();
    emit deviceConnected();
}

void MainWindow::OnDropped()
{
    // Edits not yet written go with the form timer.
    m_form->StopFormTimer();
    m_form->hide();
    UpdateLayout(nullptr);
    emit connectionDropped();
}

void MainWindow::UpdateLayout(SettingsForm *form)
{
    const int width = this->width();
    QString title = BaseTitle();
    int formHeight = 0;

    if (form) {
        const DeviceIdentity &device = form->Device();
        title += QString::asprintf(" (S%d.%dH%d)", device.software / 10, device.software % 10,
                                   device.hardware);
        // Outside manufacturer mode the form is cut to its upper frame, so the
        // manufacturer's tools below it are out of view.
        formHeight = ConnectedFormHeight(form, m_settings.manufacturerMode);
        form->setGeometry(0, 0, form->sizeHint().width(), formHeight);
    } else {
        m_form->hide();
    }

    m_info->move(0, formHeight);
    m_info->show();

    // Resizing a top-level window leaves its left and top where they are.
    setFixedSize(width, formHeight + m_info->height() + kExtraHeight);
    setWindowTitle(title);
}
