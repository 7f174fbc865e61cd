// The settings form's requests to the device's session: the set-up after a
// connection, the form timer's ticks, the writes and what comes back. The
// form hands each request over and shows its outcome when it arrives; it
// never waits for the line.
#include "ui/SettingsForm.h"

#include "common/ProgramSettings.h"
#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "link/DeviceFamily.h"
#include "session/DeviceSession.h"
#include "ui/ManufacturerTools.h"
#include "ui/SettingsFormParts.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

using namespace settingsform;

// ---------------------------------------------------------------------------
// Set-up after a connection
// ---------------------------------------------------------------------------

void SettingsForm::PrepareForDevice(const DeviceIdentity &device)
{
    m_device = device;
    const bool type82 = IsType82();
    const int hardware = device.hardware;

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
    for (QPushButton *button :
         {m_iqFromFileButton, m_iqToFileButton, m_iqFromCsvButton, m_iqToCsvButton})
        button->setEnabled(!type82);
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
    m_editedMeanwhile = false;
    m_connectionNotice.clear();
    if (!m_session) {
        OnPrepared(QString());
        return;
    }

    // Until the device's configuration was read, the form holds nothing of
    // it: its values are not offered as the device's.
    m_preparing = true;
    m_lastSessionStatus.clear();
    m_requestOut = true;
    m_session->Prepare(Within<DeviceSession::PrepareOutcome>(this, [this](const auto &outcome) {
        m_requestOut = false;
        m_calib->ShowIqRead(outcome.iq);
        ShowRead(outcome.config);
        if (outcome.resumed.readBackMade)
            ShowRead(outcome.resumed.readBack);
        m_preparing = false;
        // What the set-up said last stays in view after the connection is
        // made (an unreadable configuration or table, a held write sent
        // again), and an edit the lost link kept from the device is said.
        QString notice = m_lastSessionStatus;
        if (m_editLost) {
            m_editLost = false;
            if (notice.isEmpty())
                notice = QStringLiteral("The last edit was not written to the device");
        }
        OnPrepared(notice);
    }));
}

void SettingsForm::Say(const QString &text, int durationMs)
{
    if (m_preparing && !text.isEmpty())
        m_lastSessionStatus = text;
    ::Status().ShowStatus(text, durationMs, false);
}

void SettingsForm::OnPrepared(const QString &notice)
{
    m_connectionNotice = notice;
    // The lower strip stays usable: loading a file is how a damaged
    // configuration is repaired.
    m_upperPart->setEnabled(m_haveRecord);
    if (!m_timerStopped)
        m_formTimer->start(kFirstTickMs);
    emit prepared();
}

void SettingsForm::StopFormTimer()
{
    // An edit typed and not yet written goes with the connection; the next
    // connection says so.
    if (m_changeCountdown != 0 && m_haveRecord)
        m_editLost = true;
    m_changeCountdown = 0;
    m_defaultRequest = 0;
    m_timerStopped = true;
    m_formTimer->stop();
}

bool SettingsForm::IsFormTimerActive() const
{
    return m_formTimer->isActive();
}

bool SettingsForm::IsType82() const
{
    return m_device.type == kDeviceType82;
}

quint8 SettingsForm::Family() const
{
    return IsType82() ? kDeviceType82 : kDeviceType78;
}

bool SettingsForm::Busy() const
{
    return m_session && m_session->Busy() > 0;
}

bool SettingsForm::HoldsWrite() const
{
    return m_session && m_session->HoldsWrite();
}

void SettingsForm::ArmCountdown()
{
    m_changeCountdown = kEditCountdown;
    if (m_requestOut && !m_showingValues)
        m_editedMeanwhile = true;
}

void SettingsForm::ArmTimer(int ms)
{
    if (!m_timerStopped)
        m_formTimer->start(ms);
}

void SettingsForm::SetActionsEnabled(bool enabled)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_setDefaultButton, m_loadButton,
                                                       m_saveButton, m_firmwareReloadButton})
        w->setEnabled(enabled);
    m_iqList->setEnabled(enabled && m_device.hardware >= 3);
    for (QPushButton *button :
         {m_iqFromFileButton, m_iqToFileButton, m_iqFromCsvButton, m_iqToCsvButton})
        button->setEnabled(enabled && !IsType82());
}

// ---------------------------------------------------------------------------
// Reading from the device
// ---------------------------------------------------------------------------

void SettingsForm::LoadFromDevice()
{
    if (!m_session)
        return;
    m_requestOut = true;
    m_editedMeanwhile = false;
    m_session->ReadConfig(Within<ConfigReadOutcome>(this, [this](const auto &read) {
        m_requestOut = false;
        ShowRead(read);
        ArmTimer(kTickMs);
    }));
}

void SettingsForm::ShowRead(const ConfigReadOutcome &read)
{
    using Status = ConfigReadOutcome::Status;
    if (read.status == Status::Failed || (read.status == Status::NotARecord && IsType82())) {
        // Keep what is shown: a cleared buffer decoded as a record would put
        // zeros everywhere, and the next edit would write them to the device.
        // A reply too short for a record is no record either (a late answer
        // to an earlier request looks like that).
        Say(kReadErrorText, kReadErrorStatusMs);
        if (!m_editedMeanwhile)
            m_changeCountdown = 0;
        return;
    }
    if (read.status != Status::Ok) {
        RejectRecord(); // a 0x78 file too short for the compact layout, or without its mark
        return;
    }
    if (m_editedMeanwhile) {
        // The user went on typing while the request was out: what the user
        // sees stays, and is written after its own countdown. The fields
        // the form does not show follow the device.
        RecordOfRead(m_device.type, read, m_record);
        m_haveRecord = true;
        m_upperPart->setEnabled(true);
        return;
    }
    LoadFromBytes(RecordBufferFrom(read.bytes));
}

// ---------------------------------------------------------------------------
// The form timer
// ---------------------------------------------------------------------------

void SettingsForm::OnFormTimer()
{
    m_formTimer->stop();
    if (Busy()) {
        // A request is still out (the I/Q table's, say): this tick's work
        // goes to the next one.
        ArmTimer(kTickMs);
        return;
    }
    if (m_changeCountdown != 0) {
        --m_changeCountdown;
        if (m_changeCountdown == 0) {
            WriteEdits();
            return;
        }
        ArmTimer(kTickMs);
        return;
    }
    PollDevice(true);
}

void SettingsForm::PollDevice(bool mayReload)
{
    if (!m_session) {
        ArmTimer(kTickMs);
        return;
    }
    m_requestOut = true;
    m_editedMeanwhile = false;
    m_session->Poll(mayReload,
                    Within<DeviceSession::PollOutcome>(this, [this](const auto &outcome) {
                        m_requestOut = false;
                        if (outcome.reloaded)
                            ShowRead(outcome.config);
                        ArmTimer(kTickMs);
                    }));
}

// ---------------------------------------------------------------------------
// Writing to the device
// ---------------------------------------------------------------------------

void SettingsForm::WriteEdits()
{
    if (!m_haveRecord) {
        // Nothing was read from the device since it connected: the form does
        // not hold its configuration, and writing it would overwrite the
        // fields the form does not show. Try the read again instead; nothing
        // is made the default, and no beep says it was.
        Say(kReadErrorText, kReadErrorStatusMs);
        m_changeCountdown = 0;
        m_defaultRequest = 0;
        if (m_session)
            LoadFromDevice();
        else
            ArmTimer(kTickMs);
        return;
    }
    ConfigWriteRequest request;
    const bool makeDefault = m_defaultRequest != 0;
    RecordBuffer buffer{};
    const quint16 n = BuildRecord(buffer);
    request.record = QByteArray(reinterpret_cast<const char *>(buffer.data()), n);
    request.makeDefault = makeDefault;
    if (makeDefault)
        request.logoName = m_logoList->currentText();
    request.logosFolder = m_settings.LogosFolder();
    m_defaultRequest = 0;
    // The program is ending (a check message of the record above was open
    // when it was asked to): nothing more goes out.
    if (!m_session || StopRequested()) {
        ArmTimer(kTickMs);
        return;
    }
    m_requestOut = true;
    m_editedMeanwhile = false;
    SetActionsEnabled(false);
    m_session->WriteConfig(request, Within<ConfigWriteOutcome>(this, [this](const auto &outcome) {
                               OnWriteDone(outcome);
                           }));
}

void SettingsForm::OnWriteDone(const ConfigWriteOutcome &outcome)
{
    m_requestOut = false;
    SetActionsEnabled(true);
    if (outcome.readBackMade)
        ShowRead(outcome.readBack);
    if (!m_editedMeanwhile)
        m_changeCountdown = 0;
    m_editedMeanwhile = false;
    ArmTimer(kTickMs);
}
