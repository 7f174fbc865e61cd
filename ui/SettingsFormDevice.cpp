// The settings form's exchanges with the device: the set-up after a
// connection, the form timer's ticks, the writes and their retries. Every
// exchange is a core sequence run by the device worker; the form waits for it
// with its event loop turning.
#include "ui/SettingsForm.h"

#include "common/AppState.h"
#include "common/DecimalText.h"
#include "common/FolderFiles.h"
#include "common/StatusSink.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "config/ConfigChecks.h"
#include "link/DeviceLink.h"
#include "link/DeviceWorker.h"
#include "link/Exchange.h"
#include "session/ConfigSequences.h"
#include "ui/DialogUnits.h"
#include "ui/IqTableView.h"
#include "ui/ManufacturerTools.h"
#include "ui/SettingsFormParts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <climits>

using namespace settingsform;

// ---------------------------------------------------------------------------
// Set-up after a connection
// ---------------------------------------------------------------------------

void SettingsForm::PrepareForDevice()
{
    const bool type82 = IsType82();
    const int hardware = g_xmit.m_hardware;

    m_iqList->setEnabled(hardware >= 3);
    Refill(m_countryList,
           type82 ? QStringList{"FRENCH", "ENGLISH", "ITALIAN", "DEUTSCH", "ESPANOL", "POLSKI"}
                  : QStringList{"FRENCH", "ENGLISH", "ITALIAN", "DEUTSCH", "POLSKI", "ESPANOL"});
    Refill(m_lcnFlavourList,
           type82 ? QStringList{"EACEM", "ITC", "NORDIG"} : QStringList{"EACEM", "ITC"});
    Refill(m_pictureFormatList, type82 ? QStringList{"16/9", "4/3"} : QStringList{"4/3", "16/9"});
    for (QWidget *w : std::initializer_list<QWidget *>{m_videoCodingList, m_audioCodingList,
                                                       m_eventNameEdit, m_eventTextEdit})
        w->setEnabled(type82);
    m_deliveryList->setEnabled(type82 && hardware >= 1);
    // The I/Q files go with the 0x78 family only.
    m_iqFromFileButton->setEnabled(!type82);
    m_iqToFileButton->setEnabled(!type82);
    if (type82) {
        // The load replaces these.
        m_record.videoCoding = 1;
        m_record.audioCoding = 1;
        m_record.eventName.clear();
        m_record.eventText.clear();
    }

    show();
    m_changeCountdown = 0;
    m_defaultRequest = 0;
    m_haveRecord = false;
    m_timerStopped = false;
    m_retryCountdown = 0;
    m_formTimer->start(kFirstTickMs);

    // What the set-up says stays in view after the connection is made.
    class NoticeCatcher final : public StatusSink
    {
    public:
        explicit NoticeCatcher(StatusSink &next) : m_next(next) {}
        void ShowStatus(const QString &text, int durationMs, bool wait) override
        {
            if (!text.isEmpty())
                notice = text;
            m_next.ShowStatus(text, durationMs, wait);
        }
        void SetProgress(int range, int position) override { m_next.SetProgress(range, position); }
        QString notice;

    private:
        StatusSink &m_next;
    };
    StatusSink &previous = Status();
    NoticeCatcher catcher(previous);
    SetStatusSink(&catcher);
    PrepareExchanges();
    SetStatusSink(&previous);
    m_connectionNotice = catcher.notice;
}

void SettingsForm::PrepareExchanges()
{
    // Work that could not be finished waits for the device it was meant for.
    const DeviceIdentity device = CurrentDevice(g_xmit);
    if (m_held.active && !(m_held.device == device))
        m_held = {};

    m_calib->ReadIqTableFromDevice();

    const StepOutcome read = LoadFromDevice();
    if (m_held.active && read != StepOutcome::LinkFailed)
        ResumeHeldWrite();
    // Until the device's configuration was read, the form holds nothing of
    // it: its values are not offered as the device's. The lower strip stays
    // usable: loading a file is how a damaged configuration is repaired.
    m_upperPart->setEnabled(m_haveRecord);
}

void SettingsForm::ResumeHeldWrite()
{
    HeldWrite &job = m_held;
    if (!m_haveRecord) {
        // The failed write emptied the device's configuration: the record
        // the user asked for goes back first.
        job.writeCurrent = true;
    } else if (!job.makeDefault) {
        // The device kept a configuration of its own; the edit that did not
        // reach it is not forced on it now.
        m_held = {};
        Status().ShowStatus(QStringLiteral("The last edit was not written to the device"),
                            kFailureStatusMs, false);
        return;
    }
    job.retriesLeft = kMaxRefusedWriteRetries;
    if (RunHeldWrite())
        Status().ShowStatus(QStringLiteral("Configuration written again after the link was lost"),
                            kFailureStatusMs, false);
}

void SettingsForm::StopFormTimer()
{
    m_timerStopped = true;
    m_formTimer->stop();
}

bool SettingsForm::IsFormTimerActive() const
{
    return m_formTimer->isActive();
}

// ---------------------------------------------------------------------------
// Reading from the device
// ---------------------------------------------------------------------------

StepOutcome SettingsForm::LoadFromDevice()
{
    ConfigRead read;
    RunOnDeviceAndWait([&read] { read = ReadConfigRecord(g_xmit); });
    if (read.status == ConfigReadStatus::Failed ||
        (read.status == ConfigReadStatus::NotARecord && IsType82())) {
        // Keep what is shown: a cleared buffer decoded as a record would put
        // zeros everywhere, and the next edit would write them to the device.
        // A reply too short for a record is no record either (a late answer
        // to an earlier request looks like that).
        Status().ShowStatus(kReadErrorText, kReadErrorStatusMs, false);
        m_changeCountdown = 0;
        return read.outcome;
    }
    if (read.status == ConfigReadStatus::NotARecord) {
        RejectRecord(); // a 0x78 file too short for the compact layout
        return StepOutcome::Ok;
    }
    LoadFromBytes(read.buffer);
    return StepOutcome::Ok;
}

// ---------------------------------------------------------------------------
// Writing to the device
// ---------------------------------------------------------------------------

void SettingsForm::OnFormTimer()
{
    m_formTimer->stop();
    if (DeviceJobsInFlight() > 0) {
        // A sequence is still on the line (this tick came while the window
        // waited for it): its work comes first, this tick's goes to the next.
        if (!m_timerStopped)
            m_formTimer->start(kTickMs);
        return;
    }
    if (m_loading) {
        // A check message of a load is open: the device is still watched,
        // but nothing is written before the user has answered.
        PollDevice(false);
    } else if (m_changeCountdown != 0) {
        --m_changeCountdown;
        if (m_changeCountdown == 0)
            WriteEdits();
    } else if (m_held.active && m_held.retriesLeft > 0) {
        if (--m_retryCountdown <= 0)
            RunHeldWrite();
    } else if (m_calib->RetryWaiting()) {
        if (--m_retryCountdown <= 0) {
            m_calib->RetryHeldWrite();
            m_retryCountdown = kRetryTicks;
        }
    } else {
        PollDevice(true);
    }
    // The link watch may have stopped the timer while a message box of the
    // checks was open; then the form stays quiet until the next connection.
    if (!m_timerStopped)
        m_formTimer->start(kTickMs);
}

void SettingsForm::PollDevice(bool mayReload)
{
    quint8 identity[8] = {};
    quint8 software = 0;
    RunOnDeviceAndWait(
        [&identity, &software] { software = g_xmit.PollIdentity(identity, sizeof identity); });
    // A 0x78 device says so when its configuration changed.
    if (mayReload && software != 0 && g_xmit.m_deviceType == kDeviceType78 && identity[2] == 2)
        LoadFromDevice();
}

void SettingsForm::WriteEdits()
{
    if (!m_haveRecord) {
        // Nothing was read from the device since it connected: the form does
        // not hold its configuration, and writing it would overwrite the
        // fields the form does not show. Try the read again instead; nothing
        // is made the default, and no beep says it was.
        Status().ShowStatus(kReadErrorText, kReadErrorStatusMs, false);
        m_changeCountdown = 0;
        m_defaultRequest = 0;
        LoadFromDevice();
        return;
    }
    RecordBuffer buffer{};
    const quint16 n = BuildRecord(buffer);
    // The record the user asked for is held until the device has taken it.
    m_held = {};
    m_held.active = true;
    m_held.record = QByteArray(reinterpret_cast<const char *>(buffer.data()), n);
    m_held.writeCurrent = true;
    m_held.makeDefault = m_defaultRequest != 0;
    if (m_held.makeDefault)
        m_held.logoChosen = m_logoList->currentText();
    m_held.device = CurrentDevice(g_xmit);
    m_held.retriesLeft = kMaxRefusedWriteRetries;
    m_defaultRequest = 0;
    RunHeldWrite();
}

bool SettingsForm::RunHeldWrite()
{
    HeldWrite &job = m_held;
    m_retryCountdown = 0;
    if (job.writeCurrent) {
        SequenceResult written;
        RunOnDeviceAndWait([&written, record = job.record] {
            written = WriteConfigRecord(g_xmit, record, kCurrentConfigFile);
        });
        if (!written.Ok())
            return HoldAfterFailure(written, QStringLiteral("Configuration not on the device"));
        job.writeCurrent = false;
        m_changeCountdown = 0;
        if (LoadFromDevice() == StepOutcome::LinkFailed && job.makeDefault)
            return HoldAfterFailure(
                SequenceResult::Failed(StepOutcome::LinkFailed, QStringLiteral("the read-back")),
                QStringLiteral("Not made the default"));
    }
    if (job.makeDefault && !ApplyToDevice(true))
        return false;
    const bool madeDefault = job.makeDefault;
    const bool failedBefore = job.failedBefore;
    m_held = {};
    // The failure said before is not left standing once the device took it.
    if (failedBefore)
        Status().ShowStatus(madeDefault
                                ? QStringLiteral("Configuration written and made the default")
                                : QStringLiteral("Configuration written to the device"),
                            kReadErrorStatusMs, false);
    if (madeDefault)
        PlayBeep(kDefaultBeepHz, kDefaultBeepMs);
    return true;
}

bool SettingsForm::HoldAfterFailure(const SequenceResult &failure, const QString &what)
{
    HeldWrite &job = m_held;
    job.failedBefore = true;
    // A refusal leaves the link up: the same bytes are tried again shortly.
    // After a lost link nothing is tried before the device is found again.
    if (failure.outcome == StepOutcome::Refused && job.retriesLeft > 0) {
        --job.retriesLeft;
        m_retryCountdown = kRetryTicks;
    } else {
        job.retriesLeft = 0;
    }
    m_changeCountdown = 0;
    Status().ShowStatus(what + QStringLiteral(": ") + DescribeFailure(failure), kFailureStatusMs,
                        false);
    return false;
}

bool SettingsForm::ApplyToDevice(bool makeDefault)
{
    if (!makeDefault) {
        // Writes the form now, and reads it back.
        if (!m_haveRecord) {
            WriteEdits();
            return false;
        }
        const bool asked = m_defaultRequest != 0;
        m_defaultRequest = 0;
        WriteEdits();
        m_defaultRequest = asked ? 1 : 0;
        if (m_held.active)
            m_held.makeDefault = false;
        return !m_held.active;
    }

    HeldWrite &job = m_held;
    if (!job.active) {
        job = {};
        job.active = true;
        job.device = CurrentDevice(g_xmit);
        job.retriesLeft = kMaxRefusedWriteRetries;
    }
    job.makeDefault = true;
    if (IsType82()) {
        // The record was written in the same tick; the device copies it over
        // its default, takes the logo and restarts. The PC's logo is looked at
        // first: creating the device's file empties it, so without a logo to
        // send the device keeps its own.
        LogoCheck logo =
            CheckLogoFile(g_workingFolder + QStringLiteral("/logos"), m_record.logoName);
        QString logoName = m_record.logoName;
        // A typed name the device cannot store came back changed; say why.
        const QString chosen = job.logoChosen;
        if (!IsDeviceStorable(chosen)) {
            logo = LogoCheck{LogoProblem::NotStorable, QString()};
            logoName = chosen;
        }
        if (logo.problem != LogoProblem::None)
            Status().ShowStatus(DescribeLogoProblem(logo.problem, logoName), kFailureStatusMs,
                                false);
        SequenceResult done;
        RunOnDeviceAndWait([&done, path = logo.path] { done = MakeDefault82(g_xmit, path); });
        if (!done.Ok())
            return HoldAfterFailure(done, QStringLiteral("Not made the default"));
        return true;
    }

    // 0x78: the record is built again from the form, which now shows what
    // the device took, and written as the default file. A retry sends the
    // same bytes again.
    if (job.defaultRecord.isEmpty()) {
        RecordBuffer buffer{};
        const quint16 n = BuildRecord(buffer);
        job.defaultRecord = QByteArray(reinterpret_cast<const char *>(buffer.data()), n);
    }
    SequenceResult written;
    RunOnDeviceAndWait([&written, record = job.defaultRecord] {
        written = WriteConfigRecord(g_xmit, record, kDefaultConfigFile);
    });
    if (!written.Ok())
        return HoldAfterFailure(written, QStringLiteral("Not made the default"));
    m_changeCountdown = 0;
    LoadFromDevice();
    return true;
}

bool SettingsForm::HoldsWrite() const
{
    return m_held.active || m_calib->HoldsWrite();
}

bool SettingsForm::UploadFile(const QString &localPath, const QString &devicePath)
{
    bool ok = false;
    RunOnDeviceAndWait([&] { ok = ::UploadFile(g_xmit, localPath, devicePath).Ok(); });
    return ok;
}
