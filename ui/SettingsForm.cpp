// The settings form: its construction, texts, keys and the handlers of its
// buttons and lists. The groups of controls are built in CSettingGroups.cpp,
// values and checks live in CSettingValues.cpp, the exchange with the device
// worker in CSettingDevice.cpp.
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

SettingsForm::SettingsForm(const ProgramSettings &settings, DeviceSession *session, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_session(session)
{
    setObjectName(QStringLiteral("settingsForm"));
    setAccessibleName(QStringLiteral("Device settings"));

    // Marks the part of the form a technician sees. It is never drawn: it is
    // only measured by the main window, and hidden so it takes no clicks.
    m_upperFrame = new QFrame(this);
    m_upperFrame->setObjectName(QStringLiteral("upperFrame"));
    m_upperFrame->setFrameShape(QFrame::NoFrame);
    m_upperFrame->setGeometry(DluToPixels(QRect(QPoint(0, 0), kUpperFrameDlu), font()));
    m_upperFrame->hide();

    BuildControls();
    ApplyTexts();
    FormHooks hooks;
    hooks.buildRecord = [this] {
        RecordBuffer buffer{};
        const quint16 length = BuildRecord(buffer);
        return QByteArray(reinterpret_cast<const char *>(buffer.data()), length);
    };
    hooks.loadFromBytes = [this](const QByteArray &record) {
        return LoadConfigFile(RecordBufferFrom(record));
    };
    hooks.heldRecord = [this] { return HeldRecord{m_record, m_haveRecord}; };
    hooks.armWriteAndDefault = [this] { OnSetAsDefault(); };
    hooks.retune = [this](int frequencyKhz) {
        // Only the frequency changes: other edits still pending stay as typed.
        m_values.frequencyKhz = frequencyKhz;
        m_frequencyEdit->setText(QString::number(frequencyKhz));
        m_changeCountdown = kEditCountdown;
    };
    hooks.device = [this] { return m_device; };
    hooks.setActionsEnabled = [this](bool enabled) { SetActionsEnabled(enabled); };
    m_calib =
        new ManufacturerTools(settings, session, m_iqTable, m_iqList, this, std::move(hooks), this);
    m_calib->AttachPlot(m_iqPlot);
    if (m_session) {
        // What the session says while a connection is set up is kept as the
        // connection's notice.
        connect(m_session, &DeviceSession::status, this, [this](const QString &text) {
            if (m_preparing && !text.isEmpty())
                m_lastSessionStatus = text;
        });
    }
    // Only the manufacturer sees the lower strip; hidden, its controls are
    // also out of the Tab order.
    m_lowerStrip->setVisible(m_settings.manufacturerMode);
    FillLogoList();

    resize(sizeHint());
    PlaceParts();

    m_formTimer = new QTimer(this);
    m_formTimer->setObjectName(QStringLiteral("formTimer"));
    m_formTimer->setSingleShot(true);
    connect(m_formTimer, &QTimer::timeout, this, &SettingsForm::OnFormTimer);

    hide();
}

SettingsForm::~SettingsForm() = default;

QSize SettingsForm::sizeHint() const
{
    return DluToPixels(kFormDlu, font());
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

QLabel *SettingsForm::NewLabel(QWidget *parent, const char *name, int textRow,
                               const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    if (textRow != kNoRow)
        m_translatedLabels.append({label, textRow});
    return label;
}

QComboBox *SettingsForm::NewList(QWidget *parent, const char *name, const QStringList &items)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->addItems(items);
    list->setCurrentIndex(-1);
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only the user's choices count as changes; the program's own selections
    // (showing the values) do not.
    connect(list, &QComboBox::activated, this, &SettingsForm::ArmCountdown);
    return list;
}

QLineEdit *SettingsForm::NewEdit(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // Every change counts, the program's own included: a load clears the
    // countdown as its last step.
    connect(edit, &QLineEdit::textChanged, this, &SettingsForm::ArmCountdown);
    return edit;
}

QSlider *SettingsForm::NewSlider(QWidget *parent, const char *name, int maximum, int tickInterval)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QLatin1String(name));
    slider->setRange(0, maximum);
    slider->setTickInterval(tickInterval);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setPageStep(tickInterval);
    connect(slider, &QSlider::valueChanged, this, &SettingsForm::OnSliderMoved);
    // A handle drag ends with sliderReleased, but a click on the groove moves
    // the bar without it: the mouse release itself is what counts.
    connect(slider, &QSlider::sliderReleased, this, &SettingsForm::ArmCountdown);
    slider->installEventFilter(this);
    return slider;
}

void SettingsForm::BuildControls()
{
    m_upperPart = new QWidget(this);
    m_upperPart->setObjectName(QStringLiteral("upperPart"));
    auto *upper = new QVBoxLayout(m_upperPart);
    upper->setContentsMargins(6, 4, 6, 2);
    upper->setSpacing(2);
    upper->addWidget(BuildVideoGroup());
    upper->addWidget(NewRule(m_upperPart));
    upper->addWidget(BuildAudioGroup());
    upper->addWidget(NewRule(m_upperPart));
    upper->addWidget(BuildModulationGroup());
    upper->addWidget(NewRule(m_upperPart));
    upper->addWidget(BuildNetworkGroup());
    upper->addWidget(NewRule(m_upperPart));
    upper->addWidget(BuildServiceGroup());
    upper->addWidget(NewRule(m_upperPart));
    upper->addWidget(BuildEventGroup());
    upper->addStretch(1);

    m_lowerStrip = BuildLowerStrip();
}

void SettingsForm::ApplyTexts()
{
    for (const auto &[label, row] : m_translatedLabels)
        label->setText(GetText(row));
    // Groups are named after their titles, in the language shown.
    for (QWidget *group : m_upperPart->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (auto *title = group->findChild<QLabel *>(group->objectName() + QStringLiteral("Title")))
            group->setAccessibleName(title->text());
    }
    // Group titles share one column width, so the groups line up.
    int widest = 0;
    const auto titles =
        m_upperPart->findChildren<QLabel *>(QRegularExpression(QStringLiteral("Group"
                                                                              "Title$")));
    for (QLabel *title : titles)
        widest = std::max(widest, title->sizeHint().width());
    for (QLabel *title : titles)
        title->setMinimumWidth(widest);
}

void SettingsForm::FillLogoList()
{
    // Sorted, names with extension; the folder is read once, at start-up.
    // Only what can go to the device is offered: a regular file of the
    // folder (not a link leading out of it) whose name the device can store.
    const QString folder = m_settings.LogosFolder();
    const QDir logos(folder);
    QStringList names;
    for (const QString &name :
         logos.entryList({QStringLiteral("*.dg1")}, QDir::Files | QDir::System, QDir::Name)) {
        if (IsDeviceStorable(name) && IsRegularFileInside(logos.filePath(name), folder))
            names << name;
    }
    names.sort();
    m_logoList->clear();
    m_logoList->addItems(names);
    m_logoList->setCurrentIndex(-1);
    m_logoList->setEditText(QString());
}

void SettingsForm::PlaceParts()
{
    const int width = sizeHint().width();
    const int upperHeight = m_upperFrame->height();
    m_upperPart->setGeometry(0, 0, width, upperHeight);
    const int margin = DluToPixelsX(3, font());
    m_lowerStrip->setGeometry(margin, upperHeight + DluToPixelsY(3, font()), width - 2 * margin,
                              sizeHint().height() - upperHeight - DluToPixelsY(4, font()));
}

void SettingsForm::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

bool SettingsForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonRelease && qobject_cast<QSlider *>(watched))
        ArmCountdown();
    return QWidget::eventFilter(watched, event);
}

void SettingsForm::UpdateDeliveryControls()
{
    const bool cable = IsType82() && m_device.hardware >= 1 && m_deliveryList->currentIndex() > 0;
    for (QWidget *w : std::initializer_list<QWidget *>{m_symbolRateLabel, m_cableConstellationLabel,
                                                       m_symbolRateEdit, m_cableConstellationList})
        w->setEnabled(cable);
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_modeLabel, m_constellationLabel, m_bandwidthLabel, m_codeRateLabel, m_guardLabel,
             m_modeList, m_constellationList, m_bandwidthList, m_codeRateList, m_guardList})
        w->setEnabled(!cable);
}

void SettingsForm::RefreshLevelTexts()
{
    ReadControls();
    const int position = m_levelSlider->value();
    m_levelText->setText(position == kLevelMax ? QString::asprintf("%ddB", kLevelMax - position)
                                               : QString::asprintf("-%ddB", kLevelMax - position));
    m_brightnessValue->setText(QString::asprintf("%d", m_values.brightness));
    m_contrastValue->setText(QString::asprintf("%d", m_values.contrast));
    m_saturationValue->setText(QString::asprintf("%d", m_values.saturation));
    m_changeCountdown = kSliderMoveCountdown;
}

void SettingsForm::OnSliderMoved()
{
    if (!m_showingValues)
        RefreshLevelTexts();
}

void SettingsForm::OnCountryChosen()
{
    ReadControls();
    m_record.country = m_values.defaultCountry;
    ArmCountdown();
}

void SettingsForm::OnSetAsDefault()
{
    m_changeCountdown = 1;
    m_defaultRequest = 1;
}

void SettingsForm::OnFirmwareReload()
{
    // The connection is dropped; the next one rewrites the firmware.
    emit firmwareReloadRequested();
}

void SettingsForm::OnConfigLoad()
{
    m_calib->TransferConfigFile(false);
}

void SettingsForm::OnConfigSave()
{
    m_calib->TransferConfigFile(true);
}

void SettingsForm::OnIqFromFile()
{
    m_calib->TransferIqFile(false);
}

void SettingsForm::OnIqToFile()
{
    m_calib->TransferIqFile(true);
}
