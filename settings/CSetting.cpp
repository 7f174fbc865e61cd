/*
 * Builds and drives the device settings form: video, audio, modulation, network, service and event
 * controls, plus the manufacturer's lower strip with reference, logos, default country, firmware
 * reload, config files and the I/Q list. Values move between the controls, m_values (FormValues)
 * and m_record (DeviceConfig). BuildRecord encodes the record in the full layout for kDeviceType82
 * devices or the compact one otherwise, and LoadFromBytes decodes it back. PrepareForDevice must
 * run after each connection: it resets the counters, starts the single-shot form timer and reads
 * the device. Each OnFormTimer tick then does one thing: count down an edit, retry a held write,
 * retry the calibration controller's write, or poll. A write the device has not taken stays in
 * m_held, tied to its device.
 */
#include "settings/CSetting.h"

#include "calib/CIqList.h"
#include "calib/CalibController.h"
#include "common/AppState.h"
#include "common/DecimalText.h"
#include "common/DialogUnits.h"
#include "common/FolderFiles.h"
#include "common/StatusSink.h"
#include "common/TextTable.h"
#include "common/UserAlerts.h"
#include "link/CXmit.h"
#include "link/DeviceWorker.h"
#include "settings/ConfigChecks.h"
#include "settings/ConfigTransfer.h"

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

namespace {

// Text table rows of the labels.
constexpr int kRowConfigurationError = 2;
constexpr int kRowStandard = 9;
constexpr int kRowPictureFormat = 10;
constexpr int kRowLight = 11;
constexpr int kRowContrast = 12;
constexpr int kRowSaturation = 13;
constexpr int kRowFrequency = 14;
constexpr int kRowTsId = 15;
constexpr int kRowMode = 16;
constexpr int kRowConstellation = 17;
constexpr int kRowBandwidth = 18;
constexpr int kRowCodeRate = 19;
constexpr int kRowGuard = 20;
constexpr int kRowLevel = 21;
constexpr int kRowNetwork = 22;
constexpr int kRowOriginalId = 23;
constexpr int kRowId = 24;
constexpr int kRowName = 25;
constexpr int kRowService = 26;
constexpr int kRowLcn = 27;
constexpr int kRowPmtPid = 28;
constexpr int kRowVideoPid = 29;
constexpr int kRowAudioPid = 30;
// Marks a label whose caption is fixed rather than taken from the text table, so NewLabel does not
// register it for ApplyTexts.
constexpr int kNoRow = -1;

// The level slider runs from 0 to kMaxAttenuationDb and shows attenuation reversed: position =
// kLevelMax - attenuationDb, in both LoadFromBytes and BuildRecord.
constexpr int kLevelMax = kMaxAttenuationDb;
// Brightness, contrast and saturation sliders cover one byte's range, 0 to 255.
constexpr int kPictureMax = 255;

constexpr int kFrequencyMin = kFrequencyMinKhz;
constexpr int kFrequencyMax = kFrequencyMaxKhz;
constexpr int kFrequencyFallback = kFrequencyFallbackKhz;

// Beeps in Hz and ms, and status durations in ms: a long beep for a rejected record, a short one
// once a default was made, and a lower one for a refused configuration file.
constexpr int kConfigErrorBeepHz = 880;
constexpr int kConfigErrorBeepMs = 1000;
constexpr int kConfigErrorStatusMs = 10000;
constexpr int kDefaultBeepHz = 880;
constexpr int kDefaultBeepMs = 200;
constexpr int kReadErrorStatusMs = 2000;
constexpr int kFileBeepHz = 440;
constexpr int kFileBeepMs = 250;
// A failure stays on the status line long enough to be read.
constexpr int kFailureStatusMs = 10000;
// A write the device refused is tried again after this many ticks (1 s), at
// most kMaxRetries times on one connection.
constexpr int kRetryTicks = 5;
// With kMaxRetries at 5, a write refused every time is sent six times in all, the retries
// kRetryTicks ticks apart.
constexpr int kMaxRetries = 5;

// Shown for a failed or unusable read, and when a write is asked for before any configuration was
// read.
const QString kReadErrorText = QStringLiteral("Config. read error");

// Reads the family from the global link, so the answer follows whatever device g_xmit last
// identified.
bool IsType82()
{
    return g_xmit.m_deviceType == kDeviceType82;
}

// The same six blanks as C's isspace in the default locale.
bool IsBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// Reads an unsigned number the way "%u" does: a leading minus sign is taken
// and the number wraps around (modulo 2^32), as the C library does.
bool ScanUnsigned(const QString &text, quint32 *value)
{
    qsizetype i = 0;
    while (i < text.size() && IsBlank(text.at(i)))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
        negative = text.at(i) == u'-';
        ++i;
    }
    quint32 number = 0;
    bool any = false;
    while (i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9') {
        any = true;
        // Overflow wraps silently: "4294967296" gives 0, and "-1" ends as 4294967295 below.
        number = number * 10u + quint32(text.at(i).unicode() - u'0');
        ++i;
    }
    // Text with no digit after the blanks and sign is refused; whatever follows the digits is
    // ignored, so "12kHz" reads as 12.
    if (!any)
        return false;
    *value = negative ? quint32(0u - number) : number;
    return true;
}

// Refuses typing beyond a maximum length. Text the program puts in is not
// validated, so a longer value from the device is shown whole and reported
// by the length check when the form is read.
class MaxLengthValidator final : public QValidator
{
public:
    MaxLengthValidator(int maximum, QObject *parent) : QValidator(parent), m_maximum(maximum) {}
    // Any edit that would go past the maximum, typed or pasted, is rejected; the cursor position
    // is not used.
    State validate(QString &input, int &) const override
    {
        return input.size() > m_maximum ? Invalid : Acceptable;
    }

private:
    int m_maximum;
};

// The small picture at the left of each track bar: a wedge growing to the
// right, drawn in the palette's text colour.
QPixmap TrackBarPicture(const QPalette &palette)
{
    // 21 by 12 pixels, transparent, with a triangle from the bottom left to the bottom right and
    // up to the top right.
    QPixmap picture(21, 12);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.color(QPalette::WindowText));
    const QPointF wedge[3] = {QPointF(1, 10), QPointF(20, 10), QPointF(20, 1)};
    painter.drawPolygon(wedge, 3);
    return picture;
}

void SelectIndex(QComboBox *list, int index)
{
    // An index the list does not hold leaves it without a selection.
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// Leaves the list without a selection, so the next ShowValues decides what is shown rather than
// the first item.
void Refill(QComboBox *list, const QStringList &items)
{
    list->clear();
    list->addItems(items);
    list->setCurrentIndex(-1);
}

QFrame *NewRule(QWidget *parent)
{
    auto *rule = new QFrame(parent);
    rule->setFrameShape(QFrame::HLine);
    rule->setFrameShadow(QFrame::Sunken);
    return rule;
}

} // namespace

CSetting::CSetting(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsForm"));
    setAccessibleName(QStringLiteral("Device settings"));

    // Marks the part of the form a technician sees. It is never drawn: it is
    // only measured by the main window, and hidden so it takes no clicks.
    m_upperFrame = new QFrame(this);
    m_upperFrame->setObjectName(QStringLiteral("upperFrame"));
    m_upperFrame->setFrameShape(QFrame::NoFrame);
    // Sized in dialog units, so the frame scales with the form's font; PlaceParts reads its height
    // to split the form.
    m_upperFrame->setGeometry(DluToPixels(QRect(QPoint(0, 0), kUpperFrameDlu), font()));
    m_upperFrame->hide();

    // Controls first, then texts: ApplyTexts needs the labels NewLabel registered and the titles
    // the group builders made.
    BuildControls();
    ApplyTexts();
    // The calibration controller builds, loads, retunes and makes defaults only through these
    // hooks, so its work goes through the form's own paths and checks.
    CalibHooks hooks;
    // Encodes the form's current values as a write would, including BuildRecord's fallbacks for a
    // bad frequency, PIDs and video bit rate.
    hooks.buildRecord = [this] {
        RecordBuffer buffer{};
        const quint16 length = BuildRecord(buffer);
        return QByteArray(reinterpret_cast<const char *>(buffer.data()), length);
    };
    // Bytes from the controller go through LoadConfigFile, so they are parsed and checked before
    // anything is shown.
    hooks.loadFromBytes = [this](const QByteArray &record) {
        return LoadConfigFile(RecordBufferFrom(record));
    };
    hooks.armWriteAndDefault = [this] { OnSetAsDefault(); };
    hooks.retune = [this](int frequencyKhz) {
        // Only the frequency changes: other edits still pending stay as typed.
        m_values.frequencyKhz = frequencyKhz;
        m_frequencyEdit->setText(QString::number(frequencyKhz));
        // Arms the edit countdown, so the new frequency is written after the usual delay, as if
        // typed.
        m_changeCountdown = kEditCountdown;
    };
    // Needs m_iqList, which BuildControls created, so it comes after the controls are built.
    m_calib = new CalibController(g_xmit, m_iqTable, m_iqList, this, std::move(hooks), this);
    // Only the manufacturer sees the lower strip; hidden, its controls are
    // also out of the Tab order.
    m_lowerStrip->setVisible(g_manufacturerMode != 0);
    FillLogoList();

    // PlaceParts positions the upper part and the lower strip absolutely inside the sizeHint area.
    resize(sizeHint());
    PlaceParts();

    m_formTimer = new QTimer(this);
    m_formTimer->setObjectName(QStringLiteral("formTimer"));
    // Single-shot: each tick restarts the timer itself, so a tick that runs long never has another
    // queued behind it.
    m_formTimer->setSingleShot(true);
    connect(m_formTimer, &QTimer::timeout, this, &CSetting::OnFormTimer);

    // The form stays hidden until PrepareForDevice shows it after a connection.
    hide();
}

CSetting::~CSetting() = default;

QSize CSetting::sizeHint() const
{
    return DluToPixels(kFormDlu, font());
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

QLabel *CSetting::NewLabel(QWidget *parent, const char *name, int textRow, const QString &caption)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QLatin1String(name));
    // Only labels with a text-table row are captioned, now and later, by ApplyTexts; the others
    // keep the caption given here.
    if (textRow != kNoRow)
        m_translatedLabels.append({label, textRow});
    return label;
}

QComboBox *CSetting::NewList(QWidget *parent, const char *name, const QStringList &items)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(QLatin1String(name));
    list->addItems(items);
    list->setCurrentIndex(-1);
    list->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only the user's choices count as changes; the program's own selections
    // (showing the values) do not.
    connect(list, &QComboBox::activated, this, &CSetting::ArmCountdown);
    return list;
}

QLineEdit *CSetting::NewEdit(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    // Every change counts, the program's own included: a load clears the
    // countdown as its last step.
    connect(edit, &QLineEdit::textChanged, this, &CSetting::ArmCountdown);
    return edit;
}

QSlider *CSetting::NewSlider(QWidget *parent, const char *name, int maximum, int tickInterval)
{
    auto *slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QLatin1String(name));
    // With the page step equal to the tick interval, a click on the groove moves the bar by one
    // tick.
    slider->setRange(0, maximum);
    slider->setTickInterval(tickInterval);
    slider->setTickPosition(QSlider::TicksBelow);
    slider->setPageStep(tickInterval);
    // valueChanged also fires for the program's own setValue; OnSliderMoved ignores those while
    // ShowValues runs.
    connect(slider, &QSlider::valueChanged, this, &CSetting::OnSliderMoved);
    // A handle drag ends with sliderReleased, but a click on the groove moves
    // the bar without it: the mouse release itself is what counts.
    connect(slider, &QSlider::sliderReleased, this, &CSetting::ArmCountdown);
    // The filter sees the slider's mouse release; see eventFilter.
    slider->installEventFilter(this);
    return slider;
}

void CSetting::BuildControls()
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
    // Spare height goes below the last group.
    upper->addStretch(1);

    // The strip is a direct child of the form, not of the upper part, so disabling the upper part
    // leaves the strip usable.
    m_lowerStrip = BuildLowerStrip();
}

namespace {

// Creates a zero-margin group widget and hands its grid back through grid; every group builder
// starts with it.
QWidget *NewGroup(QWidget *parent, const char *name, QGridLayout **grid)
{
    auto *group = new QWidget(parent);
    group->setObjectName(QLatin1String(name));
    *grid = new QGridLayout(group);
    (*grid)->setContentsMargins(0, 0, 0, 0);
    (*grid)->setHorizontalSpacing(6);
    (*grid)->setVerticalSpacing(2);
    return group;
}

// A group title in the first column, its text also the group's name for
// assistive tools.
QLabel *GroupTitle(QWidget *group, QGridLayout *grid, int rows)
{
    auto *title = new QLabel(group);
    // The "Title" suffix on the group's name is how ApplyTexts finds each group's title again.
    title->setObjectName(group->objectName() + QStringLiteral("Title"));
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    // The title spans the group's rows in column 0, leaving the other columns for the fields.
    grid->addWidget(title, 0, 0, rows, 1, Qt::AlignLeft | Qt::AlignVCenter);
    return title;
}

QWidget *Row(QWidget *parent, std::initializer_list<QWidget *> widgets, bool stretchAtEnd)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (QWidget *w : widgets)
        row->addWidget(w);
    if (stretchAtEnd)
        row->addStretch(1);
    // Wrapped in a widget so a row fits a grid cell or a vertical layout like a single control.
    auto *holder = new QWidget(parent);
    holder->setLayout(row);
    return holder;
}

} // namespace

QWidget *CSetting::BuildVideoGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "videoGroup", &grid);
    // Four rows: the list row and three track bars.
    QLabel *title = GroupTitle(group, grid, 4);
    title->setText(QStringLiteral("VIDEO"));
    group->setAccessibleName(title->text());

    m_standardLabel = NewLabel(group, "standardLabel", kRowStandard);
    m_standardList =
        NewList(group, "standardList", {QStringLiteral("PAL"), QStringLiteral("NTSC")});
    m_standardLabel->setBuddy(m_standardList);
    m_pictureFormatLabel = NewLabel(group, "pictureFormatLabel", kRowPictureFormat);
    // Filled per family in PrepareForDevice, where the two families get the formats in opposite
    // orders.
    m_pictureFormatList = NewList(group, "pictureFormatList", {});
    m_pictureFormatList->setMinimumContentsLength(4);
    m_pictureFormatLabel->setBuddy(m_pictureFormatList);
    m_videoCodingList =
        NewList(group, "videoCodingList",
                {QStringLiteral("H264"), QStringLiteral("MPEG2-SD"), QStringLiteral("MPEG2")});
    m_videoCodingList->setAccessibleName(QStringLiteral("Video coding"));
    m_videoBitrateEdit = NewEdit(group, "videoBitrateEdit");
    m_videoBitrateEdit->setMaximumWidth(DluToPixelsX(30, font()));
    m_videoBitrateEdit->setAccessibleName(QStringLiteral("Video bit rate (Kb/s)"));
    QLabel *unit = NewLabel(group, "videoBitrateUnit", kNoRow, QStringLiteral("Kb/s"));
    unit->setBuddy(m_videoBitrateEdit);

    auto *top = new QHBoxLayout;
    top->setSpacing(4);
    top->addWidget(m_standardLabel);
    top->addWidget(m_standardList);
    top->addSpacing(8);
    top->addWidget(m_pictureFormatLabel);
    top->addWidget(m_pictureFormatList);
    top->addSpacing(8);
    top->addWidget(m_videoCodingList);
    top->addWidget(m_videoBitrateEdit);
    top->addWidget(unit);
    top->addStretch(1);
    grid->addLayout(top, 0, 1, 1, 4);

    // One picture is drawn and shared by all three bars.
    const QPixmap picture = TrackBarPicture(palette());
    auto addBar = [&](int row, const char *labelName, int textRow, const char *sliderName,
                      const char *valueName, QLabel **label, QSlider **slider, QLabel **value) {
        auto *icon = new QLabel(group);
        icon->setPixmap(picture);
        icon->setAccessibleName(QStringLiteral("Track bar picture"));
        *label = NewLabel(group, labelName, textRow);
        *slider = NewSlider(group, sliderName, kPictureMax, 16);
        (*label)->setBuddy(*slider);
        *value = NewLabel(group, valueName, kNoRow, QStringLiteral("128"));
        (*value)->setMinimumWidth(
            (*value)->fontMetrics().horizontalAdvance(QStringLiteral("0000")));
        grid->addWidget(icon, row, 1);
        grid->addWidget(*label, row, 2);
        grid->addWidget(*slider, row, 3);
        grid->addWidget(*value, row, 4);
    };
    addBar(1, "brightnessLabel", kRowLight, "brightnessSlider", "brightnessValue",
           &m_brightnessLabel, &m_brightnessSlider, &m_brightnessValue);
    addBar(2, "contrastLabel", kRowContrast, "contrastSlider", "contrastValue", &m_contrastLabel,
           &m_contrastSlider, &m_contrastValue);
    addBar(3, "saturationLabel", kRowSaturation, "saturationSlider", "saturationValue",
           &m_saturationLabel, &m_saturationSlider, &m_saturationValue);
    // Only the slider column stretches, so the bars take the spare width.
    grid->setColumnStretch(3, 1);
    return group;
}

QWidget *CSetting::BuildAudioGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "audioGroup", &grid);
    QLabel *title = GroupTitle(group, grid, 1);
    title->setText(QStringLiteral("AUDIO"));
    group->setAccessibleName(title->text());

    m_audioCodingList =
        NewList(group, "audioCodingList", {QStringLiteral("AAC-LC"), QStringLiteral("MPEG1-L2")});
    m_audioCodingList->setAccessibleName(QStringLiteral("Audio coding"));
    m_audioBitrateList =
        NewList(group, "audioBitrateList",
                {QStringLiteral("128 Kb/s"), QStringLiteral("192 Kb/s"), QStringLiteral("256 Kb/s"),
                 QStringLiteral("320  Kb/s"), QStringLiteral("384  Kb/s")});
    m_audioBitrateList->setAccessibleName(QStringLiteral("Audio bit rate"));
    grid->addWidget(Row(group, {m_audioCodingList, m_audioBitrateList}, true), 0, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

QWidget *CSetting::BuildModulationGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "modulationGroup", &grid);
    // Five rows: delivery with frequency and TS id, the DVB-T parameters over two rows, the cable
    // parameters, then the level.
    QLabel *title = GroupTitle(group, grid, 5);
    title->setText(QStringLiteral("Modulation :"));
    group->setAccessibleName(title->text());

    // Created in Tab order: row by row, left to right.
    m_deliveryList =
        NewList(group, "deliveryList", {QStringLiteral("DVB-T"), QStringLiteral("DVB-C")});
    m_deliveryList->setAccessibleName(QStringLiteral("Delivery system"));
    QLabel *frequencyLabel = NewLabel(group, "frequencyLabel", kRowFrequency);
    m_frequencyEdit = NewEdit(group, "frequencyEdit");
    frequencyLabel->setBuddy(m_frequencyEdit);
    QLabel *tsIdLabel = NewLabel(group, "tsIdLabel", kRowTsId);
    m_tsIdEdit = NewEdit(group, "tsIdEdit");
    tsIdLabel->setBuddy(m_tsIdEdit);

    m_modeLabel = NewLabel(group, "modeLabel", kRowMode);
    m_modeList = NewList(group, "modeList", {QStringLiteral("2K"), QStringLiteral("8K")});
    m_modeLabel->setBuddy(m_modeList);
    m_constellationLabel = NewLabel(group, "constellationLabel", kRowConstellation);
    m_constellationList =
        NewList(group, "constellationList",
                {QStringLiteral("QPSK"), QStringLiteral("QAM16"), QStringLiteral("QAM64")});
    m_constellationLabel->setBuddy(m_constellationList);
    m_bandwidthLabel = NewLabel(group, "bandwidthLabel", kRowBandwidth);
    m_bandwidthList =
        NewList(group, "bandwidthList",
                {QStringLiteral("6 Mhz"), QStringLiteral("7 Mhz"), QStringLiteral("8 Mhz")});
    m_bandwidthLabel->setBuddy(m_bandwidthList);

    m_codeRateLabel = NewLabel(group, "codeRateLabel", kRowCodeRate);
    m_codeRateList = NewList(group, "codeRateList",
                             {QStringLiteral("1/2"), QStringLiteral("2/3"), QStringLiteral("3/4"),
                              QStringLiteral("5/6"), QStringLiteral("7/8")});
    m_codeRateLabel->setBuddy(m_codeRateList);
    m_guardLabel = NewLabel(group, "guardLabel", kRowGuard);
    m_guardList = NewList(group, "guardList",
                          {QStringLiteral("1/32"), QStringLiteral("1/16"), QStringLiteral("1/8"),
                           QStringLiteral("1/4")});
    m_guardLabel->setBuddy(m_guardList);
    m_symbolRateLabel = NewLabel(group, "symbolRateLabel", kNoRow, QStringLiteral("Symbol rate :"));
    m_symbolRateEdit = NewEdit(group, "symbolRateEdit");
    m_symbolRateLabel->setBuddy(m_symbolRateEdit);
    // Shares the text-table row of the DVB-T constellation label, so both show the same caption.
    m_cableConstellationLabel = NewLabel(group, "cableConstellationLabel", kRowConstellation);
    m_cableConstellationList =
        NewList(group, "cableConstellationList",
                {QStringLiteral("QAM16"), QStringLiteral("QAM32"), QStringLiteral("QAM64"),
                 QStringLiteral("QAM128"), QStringLiteral("QAM256")});
    m_cableConstellationLabel->setBuddy(m_cableConstellationList);
    QLabel *levelLabel = NewLabel(group, "levelLabel", kRowLevel);
    auto *levelIcon = new QLabel(group);
    levelIcon->setPixmap(TrackBarPicture(palette()));
    levelIcon->setAccessibleName(QStringLiteral("Track bar picture"));
    // Ticks every 5 dB along 0 to kLevelMax.
    m_levelSlider = NewSlider(group, "levelSlider", kLevelMax, 5);
    levelLabel->setBuddy(m_levelSlider);
    m_levelText = NewLabel(group, "levelText", kNoRow, QStringLiteral("dB"));
    m_levelText->setMinimumWidth(
        m_levelText->fontMetrics().horizontalAdvance(QStringLiteral("-29dB ")));

    // Two "Const. :" labels: the descriptions tell them apart.
    m_constellationList->setAccessibleDescription(QStringLiteral("DVB-T constellation"));
    m_cableConstellationList->setAccessibleDescription(QStringLiteral("DVB-C constellation"));

    const int editWidth = DluToPixelsX(36, font());
    for (QLineEdit *edit : {m_frequencyEdit, m_tsIdEdit, m_symbolRateEdit})
        edit->setMaximumWidth(editWidth);

    // Three label + field pairs per row.
    grid->addWidget(m_deliveryList, 0, 1, 1, 2, Qt::AlignLeft);
    grid->addWidget(frequencyLabel, 0, 3);
    grid->addWidget(m_frequencyEdit, 0, 4);
    grid->addWidget(tsIdLabel, 0, 5);
    grid->addWidget(m_tsIdEdit, 0, 6, Qt::AlignLeft);
    grid->addWidget(m_modeLabel, 1, 1);
    grid->addWidget(m_modeList, 1, 2);
    grid->addWidget(m_constellationLabel, 1, 3);
    grid->addWidget(m_constellationList, 1, 4);
    grid->addWidget(m_bandwidthLabel, 1, 5);
    grid->addWidget(m_bandwidthList, 1, 6, Qt::AlignLeft);
    grid->addWidget(m_codeRateLabel, 2, 1);
    grid->addWidget(m_codeRateList, 2, 2);
    grid->addWidget(m_guardLabel, 2, 3);
    grid->addWidget(m_guardList, 2, 4);
    grid->addWidget(m_symbolRateLabel, 3, 1);
    grid->addWidget(m_symbolRateEdit, 3, 2);
    grid->addWidget(m_cableConstellationLabel, 3, 3);
    grid->addWidget(m_cableConstellationList, 3, 4);
    grid->addWidget(levelLabel, 4, 1);
    auto *level = new QHBoxLayout;
    level->setSpacing(2);
    level->addWidget(levelIcon);
    level->addWidget(m_levelSlider, 1);
    level->addWidget(m_levelText);
    grid->addLayout(level, 4, 2, 1, 5);
    grid->setColumnStretch(6, 1);
    return group;
}

QWidget *CSetting::BuildNetworkGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "networkGroup", &grid);
    QLabel *title = GroupTitle(group, grid, 1);
    // This title takes its caption from the text table rather than a fixed text; ApplyTexts then
    // also names the group after it.
    m_translatedLabels.append({title, kRowNetwork});

    QLabel *versionLabel =
        NewLabel(group, "networkVersionLabel", kNoRow, QStringLiteral("Vers. :"));
    m_networkVersionEdit = NewEdit(group, "networkVersionEdit");
    m_networkVersionEdit->setMaximumWidth(DluToPixelsX(16, font()));
    versionLabel->setBuddy(m_networkVersionEdit);
    QLabel *originalLabel = NewLabel(group, "originalNetworkIdLabel", kRowOriginalId);
    m_originalNetworkIdEdit = NewEdit(group, "originalNetworkIdEdit");
    m_originalNetworkIdEdit->setMaximumWidth(DluToPixelsX(28, font()));
    originalLabel->setBuddy(m_originalNetworkIdEdit);
    QLabel *idLabel = NewLabel(group, "networkIdLabel", kRowId);
    m_networkIdEdit = NewEdit(group, "networkIdEdit");
    m_networkIdEdit->setMaximumWidth(DluToPixelsX(28, font()));
    idLabel->setBuddy(m_networkIdEdit);
    QLabel *nameLabel = NewLabel(group, "networkNameLabel", kRowName);
    m_networkNameEdit = NewEdit(group, "networkNameEdit");
    nameLabel->setBuddy(m_networkNameEdit);

    grid->addWidget(Row(group,
                        {versionLabel, m_networkVersionEdit, originalLabel, m_originalNetworkIdEdit,
                         idLabel, m_networkIdEdit, nameLabel, m_networkNameEdit},
                        false),
                    0, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

QWidget *CSetting::BuildServiceGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "serviceGroup", &grid);
    QLabel *title = GroupTitle(group, grid, 2);
    m_translatedLabels.append({title, kRowService});

    QLabel *idLabel = NewLabel(group, "serviceIdLabel", kRowId);
    m_serviceIdEdit = NewEdit(group, "serviceIdEdit");
    idLabel->setBuddy(m_serviceIdEdit);
    QLabel *nameLabel = NewLabel(group, "serviceNameLabel", kRowName);
    m_serviceNameEdit = NewEdit(group, "serviceNameEdit");
    nameLabel->setBuddy(m_serviceNameEdit);
    QLabel *lcnLabel = NewLabel(group, "lcnLabel", kRowLcn);
    m_lcnEdit = NewEdit(group, "lcnEdit");
    lcnLabel->setBuddy(m_lcnEdit);
    // Filled in PrepareForDevice; kDeviceType82 devices get a third flavour.
    m_lcnFlavourList = NewList(group, "lcnFlavourList", {});
    m_lcnFlavourList->setMinimumContentsLength(6);
    m_lcnFlavourList->setAccessibleName(QStringLiteral("LCN flavour"));
    QLabel *pmtLabel = NewLabel(group, "pmtPidLabel", kRowPmtPid);
    m_pmtPidEdit = NewEdit(group, "pmtPidEdit");
    pmtLabel->setBuddy(m_pmtPidEdit);
    QLabel *videoLabel = NewLabel(group, "videoPidLabel", kRowVideoPid);
    m_videoPidEdit = NewEdit(group, "videoPidEdit");
    videoLabel->setBuddy(m_videoPidEdit);
    QLabel *audioLabel = NewLabel(group, "audioPidLabel", kRowAudioPid);
    m_audioPidEdit = NewEdit(group, "audioPidEdit");
    audioLabel->setBuddy(m_audioPidEdit);

    const int numberWidth = DluToPixelsX(28, font());
    for (QLineEdit *edit :
         {m_serviceIdEdit, m_lcnEdit, m_pmtPidEdit, m_videoPidEdit, m_audioPidEdit})
        edit->setMaximumWidth(numberWidth);

    // Two rows: identity and name with the LCN, then the three PIDs.
    auto *rows = new QVBoxLayout;
    rows->setSpacing(2);
    rows->addWidget(Row(group,
                        {idLabel, m_serviceIdEdit, nameLabel, m_serviceNameEdit, lcnLabel,
                         m_lcnEdit, m_lcnFlavourList},
                        false));
    rows->addWidget(
        Row(group, {pmtLabel, m_pmtPidEdit, videoLabel, m_videoPidEdit, audioLabel, m_audioPidEdit},
            true));
    grid->addLayout(rows, 0, 1, 2, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

QWidget *CSetting::BuildEventGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "eventGroup", &grid);
    QLabel *title = GroupTitle(group, grid, 2);
    title->setText(QStringLiteral("E.I.T."));
    group->setAccessibleName(title->text());

    QLabel *nameLabel = NewLabel(group, "eventNameLabel", kNoRow, QStringLiteral("Name : "));
    m_eventNameEdit = NewEdit(group, "eventNameEdit");
    nameLabel->setBuddy(m_eventNameEdit);
    QLabel *textLabel = NewLabel(group, "eventTextLabel", kNoRow, QStringLiteral("Text :"));
    m_eventTextEdit = NewEdit(group, "eventTextEdit");
    textLabel->setBuddy(m_eventTextEdit);
    grid->addWidget(nameLabel, 0, 1);
    grid->addWidget(m_eventNameEdit, 0, 2);
    grid->addWidget(textLabel, 1, 1);
    grid->addWidget(m_eventTextEdit, 1, 2);
    grid->setColumnStretch(2, 1);
    return group;
}

QWidget *CSetting::BuildLowerStrip()
{
    auto *strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("lowerStrip"));
    strip->setAccessibleName(QStringLiteral("Manufacturer tools"));
    strip->setFrameShape(QFrame::Box);
    strip->setFrameShadow(QFrame::Sunken);
    strip->setAutoFillBackground(true);
    QPalette grey = strip->palette();
    // Drawn 8% darker than the window, so the manufacturer's tools stand apart from the rest of
    // the form.
    grey.setColor(QPalette::Window, grey.color(QPalette::Window).darker(108));
    strip->setPalette(grey);

    m_referenceLabel = NewLabel(strip, "referenceLabel", kNoRow, QStringLiteral("Reference :"));
    m_referenceEdit = NewEdit(strip, "referenceEdit");
    m_referenceLabel->setBuddy(m_referenceEdit);
    QLabel *logoLabel = NewLabel(strip, "logoLabel", kNoRow, QStringLiteral("Logos :"));
    m_logoList = new QComboBox(strip);
    m_logoList->setObjectName(QStringLiteral("logoList"));
    m_logoList->setEditable(true);
    // What is typed names the logo; it is not added to the list.
    m_logoList->setInsertPolicy(QComboBox::NoInsert);
    logoLabel->setBuddy(m_logoList);
    m_countryLabel = NewLabel(strip, "countryLabel", kNoRow, QStringLiteral("Def. Country :"));
    m_countryList = new QComboBox(strip);
    m_countryList->setObjectName(QStringLiteral("countryList"));
    m_countryList->setMinimumContentsLength(8);
    m_countryLabel->setBuddy(m_countryList);
    // Only a user's choice updates the record's country at once; selections the program makes do
    // not.
    connect(m_countryList, &QComboBox::activated, this, &CSetting::OnCountryChosen);

    auto newButton = [strip](const char *name, const QString &caption) {
        auto *button = new QPushButton(caption, strip);
        button->setObjectName(QLatin1String(name));
        // Enter does nothing anywhere in the form, on a focused button too.
        button->setAutoDefault(false);
        return button;
    };
    m_firmwareReloadButton = newButton("firmwareReloadButton", QStringLiteral("Firm. Reload"));
    m_setDefaultButton = newButton("setDefaultButton", QStringLiteral("Set as Def. Param"));
    m_loadButton = newButton("loadButton", QStringLiteral("LOAD"));
    m_saveButton = newButton("saveButton", QStringLiteral("SAVE"));
    connect(m_firmwareReloadButton, &QPushButton::clicked, this, &CSetting::OnFirmwareReload);
    connect(m_setDefaultButton, &QPushButton::clicked, this, &CSetting::OnSetAsDefault);
    connect(m_loadButton, &QPushButton::clicked, this, &CSetting::OnConfigLoad);
    connect(m_saveButton, &QPushButton::clicked, this, &CSetting::OnConfigSave);

    // The I/Q list and its file buttons share the strip; the list is handed to the calibration
    // controller in the constructor.
    m_iqList = new CIqList(strip);
    m_iqFromFileButton = newButton("iqFromFileButton", QStringLiteral("<- FROM FILE"));
    m_iqToFileButton = newButton("iqToFileButton", QStringLiteral("-> TO FILE"));
    connect(m_iqFromFileButton, &QPushButton::clicked, this, &CSetting::OnIqFromFile);
    connect(m_iqToFileButton, &QPushButton::clicked, this, &CSetting::OnIqToFile);

    auto *grid = new QGridLayout(strip);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->addWidget(m_referenceLabel, 0, 0);
    grid->addWidget(m_referenceEdit, 0, 1, 1, 4);
    grid->addWidget(logoLabel, 1, 0);
    grid->addWidget(m_logoList, 1, 1);
    grid->addWidget(m_countryLabel, 2, 0);
    grid->addWidget(m_countryList, 2, 1);
    grid->addWidget(m_firmwareReloadButton, 3, 0);
    grid->addWidget(m_setDefaultButton, 3, 1);
    grid->addWidget(m_loadButton, 4, 0);
    grid->addWidget(m_saveButton, 4, 1);
    // The I/Q list takes the height the strip has left.
    grid->addWidget(m_iqList, 1, 3, 5, 2);
    grid->addWidget(m_iqFromFileButton, 6, 3);
    grid->addWidget(m_iqToFileButton, 6, 4);
    grid->setColumnMinimumWidth(2, 8);
    grid->setColumnStretch(3, 1);
    grid->setColumnStretch(4, 1);
    grid->setRowStretch(5, 1);
    return strip;
}

void CSetting::ApplyTexts()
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
    // Matches each title GroupTitle created, since every group's name ends in "Group".
    const auto titles =
        m_upperPart->findChildren<QLabel *>(QRegularExpression(QStringLiteral("Group"
                                                                              "Title$")));
    // Example: titles 40, 55 and 70 pixels wide all get a minimum width of 70.
    for (QLabel *title : titles)
        widest = std::max(widest, title->sizeHint().width());
    for (QLabel *title : titles)
        title->setMinimumWidth(widest);
}

void CSetting::FillLogoList()
{
    // Sorted, names with extension; the folder is read once, at start-up.
    // Only what can go to the device is offered: a regular file of the
    // folder (not a link leading out of it) whose name the device can store.
    const QString folder = g_workingFolder + QStringLiteral("/logos");
    const QDir logos(folder);
    QStringList names;
    for (const QString &name :
         logos.entryList({QStringLiteral("*.dg1")}, QDir::Files | QDir::System, QDir::Name)) {
        // Both conditions must hold for a name to be offered.
        if (IsDeviceStorable(name) && IsRegularFileInside(logos.filePath(name), folder))
            names << name;
    }
    names.sort();
    m_logoList->clear();
    m_logoList->addItems(names);
    m_logoList->setCurrentIndex(-1);
    // Clears the edit text too, so no logo name shows until a load sets one.
    m_logoList->setEditText(QString());
}

void CSetting::PlaceParts()
{
    const int width = sizeHint().width();
    // The hidden upper frame's height is where the upper part ends and the strip begins.
    const int upperHeight = m_upperFrame->height();
    m_upperPart->setGeometry(0, 0, width, upperHeight);
    const int margin = DluToPixelsX(3, font());
    // The strip is inset 3 dialog units left and right and 3 below the upper part, and leaves 4
    // free at the bottom of the form.
    m_lowerStrip->setGeometry(margin, upperHeight + DluToPixelsY(3, font()), width - 2 * margin,
                              sizeHint().height() - upperHeight - DluToPixelsY(4, font()));
}

// Return, Enter and Escape are consumed here, so they go no further up to the parent; other keys
// take the default path.
void CSetting::keyPressEvent(QKeyEvent *event)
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

bool CSetting::eventFilter(QObject *watched, QEvent *event)
{
    // Arms the countdown on any mouse release over a slider, including groove clicks that send no
    // sliderReleased.
    if (event->type() == QEvent::MouseButtonRelease && qobject_cast<QSlider *>(watched))
        ArmCountdown();
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Set-up after a connection
// ---------------------------------------------------------------------------

void CSetting::PrepareForDevice()
{
    const bool type82 = IsType82();
    const int hardware = g_hardwareVersion;

    // The I/Q list is usable from hardware version 3 on, the same threshold IqDeviceAccessAllowed
    // uses for reaching the device's table.
    m_iqList->setEnabled(hardware >= 3);
    // The two families list the languages in different orders (ESPANOL and POLSKI swapped), so one
    // country index means a different language per family.
    Refill(m_countryList,
           type82 ? QStringList{"FRENCH", "ENGLISH", "ITALIAN", "DEUTSCH", "ESPANOL", "POLSKI"}
                  : QStringList{"FRENCH", "ENGLISH", "ITALIAN", "DEUTSCH", "POLSKI", "ESPANOL"});
    Refill(m_lcnFlavourList,
           type82 ? QStringList{"EACEM", "ITC", "NORDIG"} : QStringList{"EACEM", "ITC"});
    // The picture formats are reversed between the families too; the index from the device selects
    // the right text only because the list matches its family.
    Refill(m_pictureFormatList, type82 ? QStringList{"16/9", "4/3"} : QStringList{"4/3", "16/9"});
    for (QWidget *w : std::initializer_list<QWidget *>{m_videoCodingList, m_audioCodingList,
                                                       m_eventNameEdit, m_eventTextEdit})
        w->setEnabled(type82);
    // The delivery system can be chosen only on a kDeviceType82 device from hardware version 1 on.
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
    // Counters and flags of the previous connection are reset before the first tick: no edit,
    // default request, record or retry carries over. m_held is kept for PrepareExchanges to judge.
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
            // Empty texts are passed on but do not clear the caught text, so the last non-empty
            // one is kept.
            if (!text.isEmpty())
                notice = text;
            m_next.ShowStatus(text, durationMs, wait);
        }
        void SetProgress(int range, int position) override { m_next.SetProgress(range, position); }
        QString notice;

    private:
        StatusSink &m_next;
    };
    // The catcher lives on the stack, so it is installed only around PrepareExchanges, and the
    // previous sink is restored right after.
    StatusSink &previous = Status();
    NoticeCatcher catcher(previous);
    SetStatusSink(&catcher);
    PrepareExchanges();
    SetStatusSink(&previous);
    // What the set-up said last is kept for the window to show once the connection is made.
    m_connectionNotice = catcher.notice;
}

void CSetting::PrepareExchanges()
{
    // Work that could not be finished waits for the device it was meant for.
    const DeviceKey device = CurrentDevice(g_xmit);
    if (m_held.active && !(m_held.device == device))
        m_held = {};

    // The I/Q table is read through the calibration controller before the configuration is read.
    m_calib->ReadIqTableFromDevice();

    const StepOutcome read = LoadFromDevice();
    // A held write resumes unless the read lost the link. A failed read with the link up leaves
    // m_haveRecord false, which ResumeHeldWrite takes as an emptied configuration.
    if (m_held.active && read != StepOutcome::LinkFailed)
        ResumeHeldWrite();
    // Until the device's configuration was read, the form holds nothing of
    // it: its values are not offered as the device's. The lower strip stays
    // usable: loading a file is how a damaged configuration is repaired.
    m_upperPart->setEnabled(m_haveRecord);
}

void CSetting::ResumeHeldWrite()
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
    // The retry count starts again at its full value for this connection.
    job.retriesLeft = kMaxRetries;
    if (RunHeldWrite())
        Status().ShowStatus(QStringLiteral("Configuration written again after the link was lost"),
                            kFailureStatusMs, false);
}

void CSetting::StopFormTimer()
{
    // m_timerStopped keeps OnFormTimer and FinishLoad from restarting the timer until
    // PrepareForDevice clears it.
    m_timerStopped = true;
    m_formTimer->stop();
}

bool CSetting::IsFormTimerActive() const
{
    return m_formTimer->isActive();
}

void CSetting::UpdateDeliveryControls()
{
    // Cable controls need a kDeviceType82 device of hardware 1 or later with DVB-C (index 1)
    // chosen; otherwise the DVB-T controls are the enabled ones.
    const bool cable = IsType82() && g_hardwareVersion >= 1 && m_deliveryList->currentIndex() > 0;
    for (QWidget *w : std::initializer_list<QWidget *>{m_symbolRateLabel, m_cableConstellationLabel,
                                                       m_symbolRateEdit, m_cableConstellationList})
        w->setEnabled(cable);
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_modeLabel, m_constellationLabel, m_bandwidthLabel, m_codeRateLabel, m_guardLabel,
             m_modeList, m_constellationList, m_bandwidthList, m_codeRateList, m_guardList})
        w->setEnabled(!cable);
}

void CSetting::RefreshLevelTexts()
{
    // ReadControls refreshes m_values from every control; its result is not used here.
    ReadControls();
    const int position = m_levelSlider->value();
    // Shows the attenuation with a minus sign: position kLevelMax - 3 shows "-3dB", and the top
    // position shows "0dB" without a sign.
    m_levelText->setText(position == kLevelMax ? QString::asprintf("%ddB", kLevelMax - position)
                                               : QString::asprintf("-%ddB", kLevelMax - position));
    m_brightnessValue->setText(QString::asprintf("%d", m_values.brightness));
    m_contrastValue->setText(QString::asprintf("%d", m_values.contrast));
    m_saturationValue->setText(QString::asprintf("%d", m_values.saturation));
    // Any refresh arms the write countdown; FinishLoad clears it again after a load.
    m_changeCountdown = kSliderMoveCountdown;
}

void CSetting::OnSliderMoved()
{
    // ShowValues sets m_showingValues while it moves the sliders, so values the program puts in
    // neither re-read the controls nor arm a write.
    if (!m_showingValues)
        RefreshLevelTexts();
}

void CSetting::OnCountryChosen()
{
    // Reads the choice into m_values first, since the record takes its country from there.
    ReadControls();
    // The index also goes to the record's country field, which BuildRecord never sets from the
    // form.
    m_record.country = m_values.defaultCountry;
    ArmCountdown();
}

// ---------------------------------------------------------------------------
// Exchange between the values and the controls
// ---------------------------------------------------------------------------

void CSetting::ShowValues()
{
    m_showingValues = true;
    FormValues &v = m_values;
    // The codings and event texts come from the record; every other control comes from m_values.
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

    // m_lengthLimitsSet keeps the validators from being added again on every load.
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

bool CSetting::ReadControls()
{
    const QString caption = QCoreApplication::applicationName();
    // Each check shows its own warning and returns false, so one call raises at most one message.
    auto failInteger = [&] {
        ShowWarning(caption, QStringLiteral("Enter an integer."));
        return false;
    };
    auto inRange = [&](int value, int low, int high) {
        if (value >= low && value <= high)
            return true;
        ShowWarning(caption, RangeMessage(low, high));
        return false;
    };
    auto shortEnough = [&](const QString &text, int maximum) {
        if (text.size() <= maximum)
            return true;
        ShowWarning(caption, LengthMessage(maximum));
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
    // Example: with the TS id field empty, the frequency is read, the TS id fails, and the network
    // version and every field after it keep their previous values.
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

    // Then the checks, the first failure stops them; the values stay as read.
    if (!inRange(v.frequencyKhz, kFrequencyMin, kFrequencyMax) ||
        !inRange(v.transportStreamId, 0, 65535) ||
        !inRange(v.networkVersion, 0, kNetworkVersionMax) ||
        !inRange(v.levelPosition, 0, kLevelMax) || !inRange(v.originalNetworkId, 0, 65535) ||
        !inRange(v.networkId, 0, 65535) || !inRange(v.serviceId, 0, 65535) ||
        !inRange(v.logicalChannelNumber, 0, 65535) || !inRange(v.pmtPid, kPidMin, kPidMax) ||
        !inRange(v.videoPid, 0, kPidMax) ||
        !inRange(v.videoBitrateKbps, kVideoBitrateMin, kVideoBitrateMax) ||
        !inRange(v.audioPid, kPidMin, kPidMax) || !shortEnough(v.networkName, kMaxNameChars) ||
        !shortEnough(v.serviceName, kMaxNameChars))
        return false;

    // The reference last, then the lengths of the texts of the lower strip
    // and the event information.
    v.reference = m_referenceEdit->text();
    // The event texts are length-checked for every family, including those whose event fields
    // PrepareForDevice disabled.
    return shortEnough(v.reference, kMaxReferenceChars) &&
           shortEnough(m_record.eventName, kMaxEventNameChars) &&
           shortEnough(m_record.eventText, kMaxEventTextChars);
}

// ---------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------

StepOutcome CSetting::LoadFromDevice()
{
    ConfigRead read;
    // The read runs through RunOnDeviceAndWait; read is filled by the time it returns.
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
    // Only a device not of kDeviceType82 gets here with NotARecord: its short file is rejected
    // with a beep and the configuration error text, and the call still counts as Ok.
    if (read.status == ConfigReadStatus::NotARecord) {
        RejectRecord(); // a 0x78 file too short for the compact layout
        return StepOutcome::Ok;
    }
    // Only a record read whole reaches the form.
    LoadFromBytes(read.buffer);
    return StepOutcome::Ok;
}

void CSetting::RejectRecord()
{
    PlayBeep(kConfigErrorBeepHz, kConfigErrorBeepMs);
    Status().ShowStatus(GetText(kRowConfigurationError), kConfigErrorStatusMs, false);
    // The record and the form stay as they were; nothing about values the
    // device did not send is checked or shown.
    m_changeCountdown = 0;
}

bool CSetting::LoadConfigFile(const RecordBuffer &buffer)
{
    // The file's values go through the form's checks before anything is
    // shown: a damaged file must not become the device's configuration, nor
    // raise one message after the other.
    DeviceConfig candidate = m_record;
    if (!ParseRecordOfFamily(g_xmit.m_deviceType, buffer, candidate)) {
        RejectRecord();
        return false;
    }
    const QString refusal = FirstCheckFailure(candidate);
    if (!refusal.isEmpty()) {
        PlayBeep(kFileBeepHz, kFileBeepMs);
        Status().ShowStatus(QStringLiteral("Config. file refused: ") + refusal, kFailureStatusMs,
                            false);
        return false;
    }
    // Accepted bytes are parsed again by LoadFromBytes, this time into m_record.
    return LoadFromBytes(buffer);
}

bool CSetting::LoadFromBytes(const RecordBuffer &buffer)
{
    if (IsType82()) {
        ParseFullLayout(buffer, m_record);
    } else {
        // Bytes 0 to 3, least significant first, form the value compared with kCompactMagic.
        const quint32 magic = quint32(buffer[0]) | quint32(buffer[1]) << 8 |
                              quint32(buffer[2]) << 16 | quint32(buffer[3]) << 24;
        // Only compact bytes are checked for the magic here; full-layout bytes are parsed whatever
        // they hold.
        if (magic != kCompactMagic) {
            RejectRecord();
            return false;
        }
        // The device's file is closed after every accepted header, also for
        // bytes that came from a file.
        RunOnDeviceAndWait([] { CloseConfigFile78(g_xmit); });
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
    // Example: an attenuation of 5 dB puts the level slider at kLevelMax - 5.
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

    // The logo, delivery system, cable constellation and symbol rate are kDeviceType82 only.
    // Delivery is stored 1-based, so a stored 1 selects DVB-T at index 0 and a stored 0 leaves no
    // selection.
    if (IsType82()) {
        m_logoList->setEditText(r.logoName);
        SelectIndex(m_deliveryList, r.deliverySystem - 1);
        SelectIndex(m_cableConstellationList, r.cableConstellation);
        m_symbolRateEdit->setText(QString::asprintf("%d", r.symbolRate));
    } else {
        // Other devices always show DVB-T.
        SelectIndex(m_deliveryList, 0);
    }
    // From here the form holds the device's values, and WriteEdits may write them.
    m_haveRecord = true;
    m_upperPart->setEnabled(true);
    FinishLoad();
    return true;
}

void CSetting::FinishLoad()
{
    // While m_loading is set, OnFormTimer only polls without reloading and never writes.
    m_loading = true;
    // A check message of the load may stay open a while: the device is still
    // polled meanwhile (a tick that was under way when the load began has
    // stopped the timer).
    if (!m_timerStopped && !m_formTimer->isActive())
        m_formTimer->start(kTickMs);
    ShowValues();
    RefreshLevelTexts();
    UpdateDeliveryControls();
    m_loading = false;
    // Last: showing the values and the refresh armed the countdown, and a
    // load must never leave a write pending by itself.
    m_changeCountdown = 0;
}

// ---------------------------------------------------------------------------
// Building the record
// ---------------------------------------------------------------------------

quint16 CSetting::BuildRecord(RecordBuffer &buffer)
{
    // ReadControls' result is not checked here: the values go into the record as read, and only
    // the corrections below replace some of them.
    ReadControls();
    FormValues &v = m_values;
    // The logo list's text goes into the record only when a default was asked for.
    if (m_defaultRequest)
        m_record.logoName = m_logoList->currentText();

    // A frequency out of range is replaced by the fallback rather than refused.
    if (v.frequencyKhz < kFrequencyMin || v.frequencyKhz > kFrequencyMax)
        v.frequencyKhz = kFrequencyFallback;
    const auto badPid = [](int pid) { return pid < kPidMin || pid > kPidMax; };
    // Any duplicate or out-of-range PID resets all three together, to 32, 48 and 49.
    if (v.pmtPid == v.videoPid || v.pmtPid == v.audioPid || v.videoPid == v.audioPid ||
        badPid(v.pmtPid) || badPid(v.videoPid) || badPid(v.audioPid)) {
        v.pmtPid = 32;
        v.videoPid = 48;
        v.audioPid = 49;
    }
    if (v.videoBitrateKbps < kVideoBitrateMin || v.videoBitrateKbps > kVideoBitrateMax)
        v.videoBitrateKbps = kVideoBitrateMin;

    DeviceConfig &r = m_record;
    if (IsType82()) {
        // Stored 1-based: DVB-T at index 0 becomes 1.
        r.deliverySystem = m_deliveryList->currentIndex() + 1;
        r.cableConstellation = m_cableConstellationList->currentIndex();
        quint32 symbolRate = 0;
        // A symbol rate that does not scan leaves the record's earlier value.
        if (ScanUnsigned(m_symbolRateEdit->text(), &symbolRate))
            r.symbolRate = qint32(symbolRate);
    }
    // The record's country and, without a default request, its logo name are not taken from the
    // form; the codings and event texts were set by ReadControls.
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

    // Returns the number of bytes the chosen layout wrote into buffer.
    return IsType82() ? WriteFullLayout(r, buffer) : WriteCompactLayout(r, buffer);
}

// ---------------------------------------------------------------------------
// Writing to the device
// ---------------------------------------------------------------------------

void CSetting::OnFormTimer()
{
    // Stopped first, so this tick alone decides whether and when the timer runs again.
    m_formTimer->stop();
    if (DeviceJobsInFlight() > 0) {
        // A sequence is still on the line (this tick came while the window
        // waited for it): its work comes first, this tick's goes to the next.
        if (!m_timerStopped)
            m_formTimer->start(kTickMs);
        return;
    }
    // Exactly one branch runs per tick, in this priority: load in progress, pending edit, held
    // write retry, calibration retry, poll.
    if (m_loading) {
        // A check message of a load is open: the device is still watched,
        // but nothing is written before the user has answered.
        PollDevice(false);
    } else if (m_changeCountdown != 0) {
        // Example: with the countdown at 3 and no other change, the write happens on the third
        // tick; OnSetAsDefault's 1 writes on the next one.
        --m_changeCountdown;
        if (m_changeCountdown == 0)
            WriteEdits();
    } else if (m_held.active && m_held.retriesLeft > 0) {
        // HoldAfterFailure set kRetryTicks after a refusal; a count already at 0 runs the held
        // write on this tick.
        if (--m_retryCountdown <= 0)
            RunHeldWrite();
    } else if (m_calib->RetryWaiting()) {
        if (--m_retryCountdown <= 0) {
            m_calib->RetryHeldWrite();
            // The controller's retries are paced by the same counter, restarted after each try.
            m_retryCountdown = kRetryTicks;
        }
    } else {
        // Idle ticks poll and may reload a changed configuration.
        PollDevice(true);
    }
    // The link watch may have stopped the timer while a message box of the
    // checks was open; then the form stays quiet until the next connection.
    if (!m_timerStopped)
        m_formTimer->start(kTickMs);
}

void CSetting::PollDevice(bool mayReload)
{
    quint8 identity[8] = {};
    quint8 software = 0;
    // software stays 0 when the poll got no good answer; then nothing else is looked at.
    RunOnDeviceAndWait(
        [&identity, &software] { software = g_xmit.PollIdentity(identity, sizeof identity); });
    // A 0x78 device says so when its configuration changed.
    if (mayReload && software != 0 && g_xmit.m_deviceType == kDeviceType78 && identity[2] == 2)
        LoadFromDevice();
}

void CSetting::WriteEdits()
{
    // Also reached through ApplyToDevice before any record was read.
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
    // The bytes are built once; every retry of this write sends the same bytes.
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
    m_held.retriesLeft = kMaxRetries;
    m_defaultRequest = 0;
    RunHeldWrite();
}

bool CSetting::RunHeldWrite()
{
    HeldWrite &job = m_held;
    // Zeroed on every run; only a refusal sets it again, through HoldAfterFailure.
    m_retryCountdown = 0;
    if (job.writeCurrent) {
        SequenceResult written;
        // The record is captured by value, so the worker gets its own copy of the held bytes.
        RunOnDeviceAndWait([&written, record = job.record] {
            written = WriteConfigRecord(g_xmit, record, kCurrentConfigFile);
        });
        if (!written.Ok())
            return HoldAfterFailure(written, QStringLiteral("Configuration not on the device"));
        // Cleared once the device took the record, so a retry after a failed default step redoes
        // only the default.
        job.writeCurrent = false;
        m_changeCountdown = 0;
        // The read-back shows what the device now holds; only a lost link during it holds back a
        // pending default.
        if (LoadFromDevice() == StepOutcome::LinkFailed && job.makeDefault)
            return HoldAfterFailure(
                SequenceResult::Failed(StepOutcome::LinkFailed, QStringLiteral("the read-back")),
                QStringLiteral("Not made the default"));
    }
    // ApplyToDevice(true) holds and reports its own failures, leaving m_held set for a retry.
    if (job.makeDefault && !ApplyToDevice(true))
        return false;
    // Taken before m_held is cleared, because the reset clears makeDefault too.
    const bool madeDefault = job.makeDefault;
    m_held = {};
    if (madeDefault)
        PlayBeep(kDefaultBeepHz, kDefaultBeepMs);
    return true;
}

bool CSetting::HoldAfterFailure(const SequenceResult &failure, const QString &what)
{
    HeldWrite &job = m_held;
    // A refusal leaves the link up: the same bytes are tried again shortly.
    // After a lost link nothing is tried before the device is found again.
    if (failure.outcome == StepOutcome::Refused && job.retriesLeft > 0) {
        --job.retriesLeft;
        m_retryCountdown = kRetryTicks;
    } else {
        job.retriesLeft = 0;
    }
    // Any edit countdown is dropped, so a new write does not start while the old one is held.
    m_changeCountdown = 0;
    Status().ShowStatus(what + QStringLiteral(": ") + DescribeFailure(failure), kFailureStatusMs,
                        false);
    return false;
}

bool CSetting::ApplyToDevice(bool makeDefault)
{
    // With makeDefault false the form is written only as the current configuration. The default
    // request is set aside for that write and restored after, and a held job loses its default
    // step. True only when nothing is left held.
    if (!makeDefault) {
        // Writes the form now, and reads it back.
        if (!m_haveRecord) {
            // Without a record WriteEdits only tries the read again, so nothing was written.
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
    // Without a held job a fresh one starts for the current device; an existing one keeps its
    // record, retries and writeCurrent.
    if (!job.active) {
        job = {};
        job.active = true;
        job.device = CurrentDevice(g_xmit);
        job.retriesLeft = kMaxRetries;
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
        // When the typed text cannot be stored, the problem and name reported are the typed ones,
        // and no logo path is sent.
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
    // The countdown is cleared before the read-back, and the read-back's outcome does not affect
    // the true returned.
    m_changeCountdown = 0;
    LoadFromDevice();
    return true;
}

bool CSetting::HoldsWrite() const
{
    // True while either the form's own configuration write or the calibration controller's write
    // is held.
    return m_held.active || m_calib->HoldsWrite();
}

bool CSetting::UploadFile(const QString &localPath, const QString &devicePath)
{
    bool ok = false;
    // The global ::UploadFile does the transfer through RunOnDeviceAndWait; only its Ok is passed
    // back.
    RunOnDeviceAndWait([&] { ok = ::UploadFile(g_xmit, localPath, devicePath).Ok(); });
    return ok;
}

void CSetting::OnSetAsDefault()
{
    // A countdown of 1 makes the next tick write the form and then make it the default.
    m_changeCountdown = 1;
    m_defaultRequest = 1;
}

void CSetting::OnFirmwareReload()
{
    // The link watch drops the connection; the next one rewrites the firmware.
    g_forceUpgrade = 1;
    g_relaxDigestChecks = 1;
}

void CSetting::OnConfigLoad()
{
    // The flag picks the direction: false for LOAD, true for SAVE.
    m_calib->TransferConfigFile(false);
}

void CSetting::OnConfigSave()
{
    m_calib->TransferConfigFile(true);
}

void CSetting::OnIqFromFile()
{
    // The flag picks the direction: false for FROM FILE, true for TO FILE.
    m_calib->TransferIqFile(false);
}

void CSetting::OnIqToFile()
{
    m_calib->TransferIqFile(true);
}
