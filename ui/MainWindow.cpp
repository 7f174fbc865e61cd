#include "ui/MainWindow.h"

#include "common/AppState.h"
#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "common/WindowThread.h"
#include "firmware/FirmwareCheck.h"
#include "link/DeviceLink.h"
#include "link/DeviceWorker.h"
#include "startup/RefusedPorts.h"
#include "ui/SettingsForm.h"
#include "ui/StatusPanel.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QTimer>
#include <limits>

// The icon lives in zl_ui, a static library: its resources have to be pulled
// in by name or the linker drops them.
static void InitResources()
{
    Q_INIT_RESOURCE(zephalink);
}

namespace {

constexpr int kRowWaitingConnection = 0;
constexpr int kRowHardwareConnected = 1;
constexpr int kWaitingConnectionMs = 200;
constexpr int kHardwareConnectedMs = 1000;
// A firmware failure stays on the status line until the next message.
constexpr int kFirmwareNoticeMs = std::numeric_limits<int>::max();

int UpperFrameHeight(const SettingsForm *form)
{
    const auto *frame = form->findChild<const QWidget *>(QStringLiteral("upperFrame"));
    return frame ? frame->height() : form->sizeHint().height();
}

// Height the form takes in the window once a device is connected.
int ConnectedFormHeight(const SettingsForm *form)
{
    return g_manufacturerMode ? form->sizeHint().height() : UpperFrameHeight(form);
}

} // namespace

MainWindow::MainWindow(QWidget *parent) : QDialog(parent)
{
    InitResources();
    setObjectName(QStringLiteral("mainWindow"));

    m_icon.addFile(QStringLiteral(":/icons/zephalink-32.png"));
    m_icon.addFile(QStringLiteral(":/icons/zephalink.png"));
    setWindowIcon(m_icon);
    setWindowTitle(BaseTitle());

    // Both panels exist for the whole run and start hidden.
    m_form = new SettingsForm(this);
    m_form->hide();
    m_info = new StatusPanel(this);
    m_info->move(0, 0);
    m_info->hide();
    SetStatusSink(m_info);

    // Sized for searching from the start, so the first attempt does not make
    // the window jump.
    setFixedSize(m_form->sizeHint().width(), m_info->height() + kExtraHeight);

    m_connectTimer = new QTimer(this);
    m_connectTimer->setObjectName(QStringLiteral("connectTimer"));
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &MainWindow::OnConnectTimer);
    m_linkWatchTimer = new QTimer(this);
    m_linkWatchTimer->setObjectName(QStringLiteral("linkWatchTimer"));
    m_linkWatchTimer->setSingleShot(true);
    connect(m_linkWatchTimer, &QTimer::timeout, this, &MainWindow::OnLinkWatchTimer);
}

MainWindow::~MainWindow()
{
    m_connectTimer->stop();
    m_linkWatchTimer->stop();
    if (&Status() == m_info)
        SetStatusSink(nullptr);
}

QString MainWindow::BaseTitle()
{
    return QString::asprintf("ZEPHALINK %d.%d - MORVENTIQUE", kVersionMajor, kVersionMinor);
}

void MainWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!m_started && !event->spontaneous()) {
        PlaceOnScreen();
        // The first scan blocks the window; give it the chance to paint first.
        m_started = true;
        m_connectTimer->start(kFirstAttemptMs);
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
    const int connectedHeight =
        ConnectedFormHeight(m_form) + m_info->height() + kExtraHeight + decoration;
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
    m_connectTimer->stop();
    m_linkWatchTimer->stop();
    m_form->StopFormTimer();
    RunOnDevice(nullptr, [] { g_xmit.ClosePort(); });
    QDialog::done(result);
}

void MainWindow::reject()
{
    if (m_firmwareWriting.load() &&
        !AskConfirmation(BaseTitle(),
                         QStringLiteral("A firmware write is in progress. Closing now may leave "
                                        "the device unusable. Close anyway?")))
        return;
    QDialog::reject();
}

// What the device side of an attempt found, handed to the window side.
struct MainWindow::Attempt
{
    bool found = false;
    QList<DeviceLink::RefusedPort> refusals;
    FirmwareCheckResult firmware;
};

void MainWindow::OnConnectTimer()
{
    m_connectTimer->stop();
    UpdateLayout(nullptr);
    auto attempt = std::make_shared<Attempt>();
    RunOnDevice(this, AttemptJob(attempt), [this, attempt] {
        const int connected = FinishAttempt(*attempt);
        // The window may have been closed while the attempt was under way;
        // then nothing more is armed.
        if (!m_started)
            return;
        if (connected) {
            m_linkWatchTimer->start(kFirstWatchMs);
            emit deviceConnected();
        } else {
            m_connectTimer->start(kRetryMs);
        }
    });
}

void MainWindow::OnLinkWatchTimer()
{
    m_linkWatchTimer->stop();
    // A sequence of the form is still on the line: look again after it.
    if (DeviceJobsInFlight() > 0) {
        m_linkWatchTimer->start(kWatchMs);
        return;
    }
    // Several failures since the last look count as one.
    const int linkError = g_xmit.m_linkError.exchange(0);
    if (linkError == 0 && g_forceUpgrade == 0) {
        m_linkWatchTimer->start(kWatchMs);
        return;
    }

    // Edits not yet written go with the form timer.
    m_form->StopFormTimer();
    m_form->hide();
    UpdateLayout(nullptr);
    RunOnDevice(nullptr, [] { g_xmit.ClosePort(); });
    m_connectTimer->start(kAfterLossMs);
    emit connectionDropped();
}

int MainWindow::TryConnect()
{
    UpdateLayout(nullptr);
    auto attempt = std::make_shared<Attempt>();
    RunOnDeviceAndWait(AttemptJob(attempt));
    return FinishAttempt(*attempt);
}

std::function<void()> MainWindow::AttemptJob(const std::shared_ptr<Attempt> &attempt)
{
    FirmwareCheckMemory *memory = &m_firmwareMemory;
    return [attempt, memory, watch = WriteWatch()] {
        DeviceLink &xmit = g_xmit;
        if (xmit.m_rebootPending) {
            Status().ShowStatus(QStringLiteral("Rebooting, wait..."), kRebootHoldMs, true);
            xmit.m_rebootPending = 0;
        }
        Status().ShowStatus(GetText(kRowWaitingConnection), kWaitingConnectionMs, false);
        Status().SetProgress(1, 0);
        if (xmit.FindDevice() == 0) {
            attempt->refusals = xmit.LastScanRefusals();
            return;
        }
        attempt->found = true;
        attempt->firmware = ::CheckFirmwareAfterConnect(xmit, *memory, TakeFirmwarePolicy(), watch);
    };
}

int MainWindow::FinishAttempt(const Attempt &attempt)
{
    if (!attempt.found) {
        ReportRefusedPorts(attempt.refusals);
        return 0;
    }
    ShowFirmwareWarnings(attempt.firmware);
    m_firmwareNotice = FirmwareFailure(attempt.firmware);
    if (attempt.firmware.restart || attempt.firmware.linkLost)
        return 0; // restarting (the next attempt waits for it) or the link failed

    UpdateLayout(m_form);
    m_form->PrepareForDevice();
    // What went wrong on the way in stays in view; otherwise the connection
    // is announced.
    QStringList notices;
    for (const QString &notice : {m_firmwareNotice, m_form->ConnectionNotice()})
        if (!notice.isEmpty())
            notices << notice;
    if (notices.isEmpty())
        m_info->ShowStatus(GetText(kRowHardwareConnected), kHardwareConnectedMs, false);
    else
        m_info->ShowStatus(notices.join(QStringLiteral(" - ")), kFirmwareNoticeMs, false);
    return 1;
}

void MainWindow::ReportRefusedPorts(const QList<DeviceLink::RefusedPort> &refusals)
{
    const QString notice = DescribeRefusedPorts(refusals);
    if (!notice.isEmpty())
        m_info->ShowStatus(notice, kRefusalNoticeMs, false);
}

void MainWindow::UpdateLayout(SettingsForm *form)
{
    const int width = this->width();
    QString title = BaseTitle();
    int formHeight = 0;

    if (form) {
        title += QString::asprintf(" (S%d.%dH%d)", g_xmit.m_software / 10, g_xmit.m_software % 10,
                                   g_xmit.m_hardware);
        // Outside manufacturer mode the form is cut to its upper frame, so the
        // manufacturer's tools below it are out of view.
        formHeight = ConnectedFormHeight(form);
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

// The firmware check itself is core code over the link; the window only lends
// it the means to refuse input while something is written.
int MainWindow::CheckFirmwareAfterConnect()
{
    FirmwareCheckResult result;
    RunOnDeviceAndWait([this, &result, watch = WriteWatch()] {
        result = ::CheckFirmwareAfterConnect(g_xmit, m_firmwareMemory, TakeFirmwarePolicy(), watch);
    });
    ShowFirmwareWarnings(result);
    m_firmwareNotice = FirmwareFailure(result);
    return result.restart || result.linkLost ? 1 : 0;
}

// A reload request lasts for one check: the check that takes it clears it.
FirmwarePolicy MainWindow::TakeFirmwarePolicy()
{
    FirmwarePolicy policy;
    policy.firmwareFolder = g_firmwareFolder;
    policy.reload = g_forceUpgrade.exchange(0) != 0;
    return policy;
}

// No firmware for the device is no failure for the window: it connects.
QString MainWindow::FirmwareFailure(const FirmwareCheckResult &result)
{
    return result.noFirmware ? QString() : result.notice;
}

void MainWindow::ShowFirmwareWarnings(const FirmwareCheckResult &result)
{
    for (const QString &warning : result.warnings)
        ShowWarning(QCoreApplication::applicationName(), warning);
}

FirmwareWriteWatch MainWindow::WriteWatch()
{
    QPointer<MainWindow> window(this);
    std::atomic<bool> *writingNow = &m_firmwareWriting;
    return [window, writingNow](bool writing) {
        writingNow->store(writing);
        if (!OffWindowThread()) {
            // Without a worker the write holds this thread.
            if (writing) {
                window->setEnabled(false);
                window->repaint(); // seen as disabled at once
                return;
            }
            // Clicks and keys that came in meanwhile reach a disabled window
            // and are dropped, instead of acting once it is enabled again.
            QCoreApplication::processEvents();
            window->setEnabled(true);
            return;
        }
        // On the worker: the window, still painting, refuses input meanwhile.
        PostToWindowThread([window, writing] {
            if (window)
                window->setEnabled(!writing);
        });
    };
}
