// The settings form's values: showing them, reading and checking them,
// loading a record into them and building the record from them.
#include "ui/SettingsForm.h"

#include "common/DecimalText.h"
#include "common/FolderFiles.h"
#include "common/ProgramSettings.h"
#include "common/StatusSink.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "config/ConfigChecks.h"
#include "link/DeviceLink.h"
#include "session/ConfigSequences.h"
#include "session/DeviceSession.h"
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
// Exchange between the values and the controls
// ---------------------------------------------------------------------------

void SettingsForm::ShowValues()
{
    m_showingValues = true;
    FormValues &v = m_values;
    SelectIndex(m_audioCodingList, m_record.audioCoding);
    SelectIndex(m_videoCodingList, m_record.videoCoding);
    m_eventNameEdit->setText(m_record.eventName);
    m_eventTextEdit->setText(m_record.eventText);
    m_brightnessSlider->setValue(v.brightness);
    m_contrastSlider->setValue(v.contrast);
    m_saturationSlider->setValue(v.saturation);
    SelectIndex(m_countryList, v.defaultCountry);
    SelectIndex(m_standardList, v.videoStandard);
    SelectIndex(m_pictureFormatList, v.pictureFormat);
    SelectIndex(m_modeList, v.transmissionMode);
    SelectIndex(m_lcnFlavourList, v.lcnFlavour);
    SelectIndex(m_constellationList, v.constellation);
    SelectIndex(m_bandwidthList, v.bandwidth);
    SelectIndex(m_codeRateList, v.codeRate);
    SelectIndex(m_guardList, v.guardInterval);
    SelectIndex(m_audioBitrateList, v.audioBitrate);
    m_levelSlider->setValue(v.levelPosition);
    auto number = [](int value) { return QString::asprintf("%d", value); };
    m_frequencyEdit->setText(number(v.frequencyKhz));
    m_tsIdEdit->setText(number(v.transportStreamId));
    m_networkVersionEdit->setText(number(v.networkVersion));
    m_originalNetworkIdEdit->setText(number(v.originalNetworkId));
    m_networkIdEdit->setText(number(v.networkId));
    m_networkNameEdit->setText(v.networkName);
    m_serviceIdEdit->setText(number(v.serviceId));
    m_serviceNameEdit->setText(v.serviceName);
    m_lcnEdit->setText(number(v.logicalChannelNumber));
    m_pmtPidEdit->setText(number(v.pmtPid));
    m_videoPidEdit->setText(number(v.videoPid));
    m_videoBitrateEdit->setText(number(v.videoBitrateKbps));
    m_audioPidEdit->setText(number(v.audioPid));
    m_referenceEdit->setText(v.reference);

    if (!m_lengthLimitsSet) {
        m_lengthLimitsSet = true;
        const QList<QPair<QLineEdit *, int>> limits{{m_networkNameEdit, kMaxNameChars},
                                                    {m_serviceNameEdit, kMaxNameChars},
                                                    {m_referenceEdit, kMaxReferenceChars},
                                                    {m_eventNameEdit, kMaxEventNameChars},
                                                    {m_eventTextEdit, kMaxEventTextChars}};
        for (const auto &[edit, maximum] : limits)
            edit->setValidator(new MaxLengthValidator(maximum, edit));
    }
    m_showingValues = false;
}

namespace {

// The record as the form's values would make it, for the rule table's checks.
DeviceConfig WithFormValues(DeviceConfig r, const SettingsForm::FormValues &v)
{
    r.frequencyKhz = v.frequencyKhz;
    r.transportStreamId = v.transportStreamId;
    r.networkVersion = v.networkVersion;
    r.attenuationDb = kLevelMax - v.levelPosition;
    r.originalNetworkId = v.originalNetworkId;
    r.networkId = v.networkId;
    r.serviceId = v.serviceId;
    r.logicalChannelNumber = v.logicalChannelNumber;
    r.pmtPid = v.pmtPid;
    r.videoPid = v.videoPid;
    r.videoBitrateKbps = v.videoBitrateKbps;
    r.audioPid = v.audioPid;
    r.networkName = v.networkName;
    r.serviceName = v.serviceName;
    r.reference = v.reference;
    return r;
}

bool Refuses(quint8 family, const char *name, const DeviceConfig &record)
{
    const ConfigField *field = FindConfigField(family, QLatin1String(name));
    return field && CheckField(*field, record).Refused();
}

} // namespace

bool SettingsForm::ReadControls()
{
    const QString caption = QCoreApplication::applicationName();
    auto failInteger = [&] {
        ShowWarning(caption, QStringLiteral("Enter an integer."));
        return false;
    };

    FormValues &v = m_values;
    // Every control first, in the form's order; a text that is no integer
    // stops here and the values after it stay as they were.
    m_record.audioCoding = m_audioCodingList->currentIndex();
    m_record.videoCoding = m_videoCodingList->currentIndex();
    m_record.eventName = m_eventNameEdit->text();
    m_record.eventText = m_eventTextEdit->text();
    v.brightness = m_brightnessSlider->value();
    v.contrast = m_contrastSlider->value();
    v.saturation = m_saturationSlider->value();
    v.defaultCountry = m_countryList->currentIndex();
    v.videoStandard = m_standardList->currentIndex();
    v.pictureFormat = m_pictureFormatList->currentIndex();
    v.transmissionMode = m_modeList->currentIndex();
    v.lcnFlavour = m_lcnFlavourList->currentIndex();
    v.constellation = m_constellationList->currentIndex();
    v.bandwidth = m_bandwidthList->currentIndex();
    v.codeRate = m_codeRateList->currentIndex();
    v.guardInterval = m_guardList->currentIndex();
    v.audioBitrate = m_audioBitrateList->currentIndex();
    v.levelPosition = m_levelSlider->value();
    if (!ScanDecimal(m_frequencyEdit->text(), &v.frequencyKhz) ||
        !ScanDecimal(m_tsIdEdit->text(), &v.transportStreamId) ||
        !ScanDecimal(m_networkVersionEdit->text(), &v.networkVersion) ||
        !ScanDecimal(m_originalNetworkIdEdit->text(), &v.originalNetworkId) ||
        !ScanDecimal(m_networkIdEdit->text(), &v.networkId))
        return failInteger();
    v.networkName = m_networkNameEdit->text();
    if (!ScanDecimal(m_serviceIdEdit->text(), &v.serviceId))
        return failInteger();
    v.serviceName = m_serviceNameEdit->text();
    if (!ScanDecimal(m_lcnEdit->text(), &v.logicalChannelNumber) ||
        !ScanDecimal(m_pmtPidEdit->text(), &v.pmtPid) ||
        !ScanDecimal(m_videoPidEdit->text(), &v.videoPid) ||
        !ScanDecimal(m_videoBitrateEdit->text(), &v.videoBitrateKbps) ||
        !ScanDecimal(m_audioPidEdit->text(), &v.audioPid))
        return failInteger();

    // Then the form's checks from the rule table, in the form's order; the
    // first failure stops them and the values stay as read. The reference
    // comes after the form's own values: it is taken only when their checks
    // passed.
    DeviceConfig read = WithFormValues(m_record, v);
    read.reference = m_referenceEdit->text();
    const RuleRefusal refusal = CheckRecord(Family(), read, RuleScope::Form);
    const ConfigField *reference = FindConfigField(Family(), QStringLiteral("reference"));
    if (!refusal.Refused() || (reference && refusal.field->formStep >= reference->formStep))
        v.reference = read.reference;
    if (refusal.Refused()) {
        ShowWarning(caption, refusal.message);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

void SettingsForm::RejectRecord()
{
    PlayBeep(kConfigErrorBeepHz, kConfigErrorBeepMs);
    Say(GetText(kRowConfigurationError), kConfigErrorStatusMs);
    // The record and the form stay as they were; nothing about values the
    // device did not send is checked or shown.
    m_changeCountdown = 0;
}

bool SettingsForm::LoadConfigFile(const RecordBuffer &buffer)
{
    // The file's values go through the form's checks before anything is
    // shown: a damaged file must not become the device's configuration, nor
    // raise one message after the other.
    DeviceConfig candidate = m_record;
    if (!ParseRecordOfFamily(m_device.type, buffer, candidate)) {
        RejectRecord();
        return false;
    }
    // Refused rather than replaced as the form's own values would be, and
    // the field named, as the command line's --load does.
    const RuleRefusal refusal = CheckRecord(m_device.type, candidate);
    if (refusal.Refused()) {
        PlayBeep(kFileBeepHz, kFileBeepMs);
        Status().ShowStatus(QStringLiteral("Config. file refused: ") + refusal.Text(),
                            kFailureStatusMs, false);
        return false;
    }
    if (!LoadFromBytes(buffer))
        return false;
    // The device's file is closed after every header taken, also for bytes
    // that came from a file.
    if (!IsType82() && m_session)
        m_session->CloseConfigFile();
    return true;
}

bool SettingsForm::LoadFromBytes(const RecordBuffer &buffer)
{
    if (IsType82()) {
        ParseFullLayout(buffer, m_record);
    } else {
        const quint32 magic = quint32(buffer[0]) | quint32(buffer[1]) << 8 |
                              quint32(buffer[2]) << 16 | quint32(buffer[3]) << 24;
        if (magic != kCompactMagic) {
            RejectRecord();
            return false;
        }
        ParseCompactLayout(buffer, m_record);
    }

    const DeviceConfig &r = m_record;
    FormValues &v = m_values;
    v.reference = r.reference;
    v.defaultCountry = r.defaultCountry;
    v.frequencyKhz = r.frequencyKhz;
    v.bandwidth = r.bandwidth;
    v.transmissionMode = r.transmissionMode;
    v.constellation = r.constellation;
    v.codeRate = r.codeRate;
    v.guardInterval = r.guardInterval;
    v.levelPosition = kLevelMax - r.attenuationDb;
    v.networkVersion = r.networkVersion;
    v.networkId = r.networkId;
    v.originalNetworkId = r.originalNetworkId;
    v.networkName = r.networkName;
    v.transportStreamId = r.transportStreamId;
    v.serviceId = r.serviceId;
    v.lcnFlavour = r.lcnFlavour;
    v.logicalChannelNumber = r.logicalChannelNumber;
    v.serviceName = r.serviceName;
    v.pmtPid = r.pmtPid;
    v.videoPid = r.videoPid;
    v.audioPid = r.audioPid;
    v.videoBitrateKbps = r.videoBitrateKbps;
    v.audioBitrate = r.audioBitrate;
    v.videoStandard = r.videoStandard;
    v.pictureFormat = r.aspectRatio;
    v.brightness = r.brightness;
    v.contrast = r.contrast;
    v.saturation = r.saturation;

    if (IsType82()) {
        m_logoList->setEditText(r.logoName);
        SelectIndex(m_deliveryList, r.deliverySystem - 1);
        SelectIndex(m_cableConstellationList, r.cableConstellation);
        m_symbolRateEdit->setText(QString::asprintf("%d", r.symbolRate));
    } else {
        SelectIndex(m_deliveryList, 0);
    }
    m_haveRecord = true;
    m_upperPart->setEnabled(true);
    FinishLoad();
    return true;
}

void SettingsForm::FinishLoad()
{
    // A check message of the load may stay open a while; the form timer is
    // not running then (it is re-armed once the request that brought the
    // record is over), so nothing is written before the user has answered.
    ShowValues();
    RefreshLevelTexts();
    UpdateDeliveryControls();
    // Last: showing the values and the refresh armed the countdown, and a
    // load must never leave a write pending by itself.
    m_changeCountdown = 0;
}

// ---------------------------------------------------------------------------
// Building the record
// ---------------------------------------------------------------------------

quint16 SettingsForm::BuildRecord(RecordBuffer &buffer)
{
    ReadControls();
    FormValues &v = m_values;
    if (m_defaultRequest)
        m_record.logoName = m_logoList->currentText();

    // What the checks refused (and said so) is replaced by the form's own
    // values before the record is written.
    const DeviceConfig read = WithFormValues(m_record, v);
    if (Refuses(Family(), "frequencyKhz", read))
        v.frequencyKhz = kFrequencyFallback;
    if (Refuses(Family(), "pmtPid", read) || Refuses(Family(), "videoPid", read) ||
        Refuses(Family(), "audioPid", read)) {
        v.pmtPid = 32;
        v.videoPid = 48;
        v.audioPid = 49;
    }
    if (Refuses(Family(), "videoBitrateKbps", read))
        v.videoBitrateKbps = kVideoBitrateMin;

    DeviceConfig &r = m_record;
    if (IsType82()) {
        r.deliverySystem = m_deliveryList->currentIndex() + 1;
        r.cableConstellation = m_cableConstellationList->currentIndex();
        quint32 symbolRate = 0;
        if (ScanUnsigned(m_symbolRateEdit->text(), &symbolRate))
            r.symbolRate = qint32(symbolRate);
    }
    r.reference = v.reference;
    r.networkVersion = v.networkVersion;
    r.transportStreamId = v.transportStreamId;
    r.serviceId = v.serviceId;
    r.frequencyKhz = v.frequencyKhz;
    r.constellation = v.constellation;
    r.bandwidth = v.bandwidth;
    r.transmissionMode = v.transmissionMode;
    r.codeRate = v.codeRate;
    r.guardInterval = v.guardInterval;
    r.attenuationDb = kLevelMax - v.levelPosition;
    r.pmtPid = v.pmtPid;
    r.videoPid = v.videoPid;
    r.audioPid = v.audioPid;
    r.logicalChannelNumber = v.logicalChannelNumber;
    r.videoBitrateKbps = v.videoBitrateKbps;
    r.audioBitrate = v.audioBitrate;
    r.originalNetworkId = v.originalNetworkId;
    r.serviceName = v.serviceName;
    r.networkName = v.networkName;
    r.brightness = v.brightness;
    r.videoStandard = v.videoStandard;
    r.networkId = v.networkId;
    r.contrast = v.contrast;
    r.aspectRatio = v.pictureFormat;
    r.saturation = v.saturation;
    r.defaultCountry = v.defaultCountry;
    r.lcnFlavour = v.lcnFlavour;

    return IsType82() ? WriteFullLayout(r, buffer) : WriteCompactLayout(r, buffer);
}
