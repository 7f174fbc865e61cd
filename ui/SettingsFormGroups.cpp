// The settings form's groups of controls and their places.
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
#include "ui/DialogUnits.h"
#include "ui/IqPlotView.h"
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
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <climits>

using namespace settingsform;

namespace {

// Creates a bare group widget and returns its grid through grid, which is always overwritten, so
// the caller passes the address of a null pointer. The object name lets the group be found by
// name. Zero margins line the group's edges up with the form's, and the 2-pixel row spacing keeps
// the groups compact.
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
    // Every group's title sits in column 0 and spans rows rows, so each group's controls start at
    // column 1. The text is left to the caller: it is set directly (VIDEO, AUDIO, E.I.T.) or comes
    // later through m_translatedLabels.
    auto *title = new QLabel(group);
    // The name derives from the group's, so "videoGroup" gives "videoGroupTitle".
    title->setObjectName(group->objectName() + QStringLiteral("Title"));
    // Copying the label's own font and changing only its weight keeps the family and size the form
    // uses.
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    grid->addWidget(title, 0, 0, rows, 1, Qt::AlignLeft | Qt::AlignVCenter);
    return title;
}

// Puts a run of controls into one grid cell through a holder widget. With stretchAtEnd the spare
// width goes to an empty stretch, so the controls stay packed to the left. Without it, the spare
// width goes to the widgets that can grow, such as line edits with no maximum width.
QWidget *Row(QWidget *parent, std::initializer_list<QWidget *> widgets, bool stretchAtEnd)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    for (QWidget *w : widgets)
        row->addWidget(w);
    if (stretchAtEnd)
        row->addStretch(1);
    // setLayout reparents the widgets in the layout to the holder; the holder itself belongs to
    // parent.
    auto *holder = new QWidget(parent);
    holder->setLayout(row);
    return holder;
}

} // namespace

// Four grid rows next to a title spanning all of them. Row 0 holds standard, picture format,
// coding and bit rate in one horizontal layout. Rows 1 to 3 hold the brightness, contrast and
// saturation track bars, each as icon, label, slider and value in columns 1 to 4.
QWidget *SettingsForm::BuildVideoGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "videoGroup", &grid);
    QLabel *title = GroupTitle(group, grid, 4);
    title->setText(QStringLiteral("VIDEO"));
    group->setAccessibleName(title->text());

    m_standardLabel = NewLabel(group, "standardLabel", kRowStandard);
    m_standardList =
        NewList(group, "standardList", {QStringLiteral("PAL"), QStringLiteral("NTSC")});
    m_standardLabel->setBuddy(m_standardList);
    m_pictureFormatLabel = NewLabel(group, "pictureFormatLabel", kRowPictureFormat);
    // Created empty: PrepareForDevice fills it per family, 16/9 first for the 0x82 and 4/3 first
    // otherwise, so a given index means a different format on each family. Its minimum contents
    // length keeps room for four characters while it is empty.
    m_pictureFormatList = NewList(group, "pictureFormatList", {});
    m_pictureFormatList->setMinimumContentsLength(4);
    m_pictureFormatLabel->setBuddy(m_pictureFormatList);
    m_videoCodingList =
        NewList(group, "videoCodingList",
                {QStringLiteral("H264"), QStringLiteral("MPEG2-SD"), QStringLiteral("MPEG2")});
    // The coding list has no caption beside it, so its accessible name is the only thing that says
    // what it is.
    m_videoCodingList->setAccessibleName(QStringLiteral("Video coding"));
    m_videoBitrateEdit = NewEdit(group, "videoBitrateEdit");
    // The width is in dialog units, converted with the form's font like the other widths in this
    // file.
    m_videoBitrateEdit->setMaximumWidth(DluToPixelsX(30, font()));
    m_videoBitrateEdit->setAccessibleName(QStringLiteral("Video bit rate (Kb/s)"));
    // A fixed caption with kNoRow, made the edit's buddy so that it points at the bit-rate field.
    QLabel *unit = NewLabel(group, "videoBitrateUnit", kNoRow, QStringLiteral("Kb/s"));
    unit->setBuddy(m_videoBitrateEdit);

    // The top row is one layout spanning columns 1 to 4. The track-bar columns below therefore do
    // not force the list widths, and the final stretch keeps the lists at the left.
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

    // One pixmap, taken from the form's palette, serves all three icons.
    const QPixmap picture = TrackBarPicture(palette());
    // Places one track bar on row row and hands the new widgets back through the member pointers.
    // The readout starts at "128" and is as wide as "0000", so its column does not jump when the
    // value changes width, for example from 9 to 128.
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
    // Rows 1 to 3 follow the top row at 0, which fills the four rows the title spans.
    addBar(1, "brightnessLabel", kRowLight, "brightnessSlider", "brightnessValue",
           &m_brightnessLabel, &m_brightnessSlider, &m_brightnessValue);
    addBar(2, "contrastLabel", kRowContrast, "contrastSlider", "contrastValue", &m_contrastLabel,
           &m_contrastSlider, &m_contrastValue);
    addBar(3, "saturationLabel", kRowSaturation, "saturationSlider", "saturationValue",
           &m_saturationLabel, &m_saturationSlider, &m_saturationValue);
    // Only the slider column takes spare width; the icon, label and value columns stay at their
    // natural size.
    grid->setColumnStretch(3, 1);
    return group;
}

// A single row. The header's FormValues keeps the selected index of each list, so the item order
// here is what the bit-rate index means: 0 is 128 Kb/s and 4 is 384 Kb/s.
QWidget *SettingsForm::BuildAudioGroup()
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
    // The row packs both lists to the left, and column 1 takes the group's spare width.
    grid->addWidget(Row(group, {m_audioCodingList, m_audioBitrateList}, true), 0, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

// Five rows. The DVB-T fields (mode, constellation, bandwidth, code rate, guard) and the DVB-C
// fields (symbol rate, cable constellation) are all placed at once, and the level bar takes the
// last row. PrepareForDevice enables the delivery list only for the 0x82 family with hardware 1 or
// above.
QWidget *SettingsForm::BuildModulationGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "modulationGroup", &grid);
    QLabel *title = GroupTitle(group, grid, 5);
    title->setText(QStringLiteral("Modulation :"));
    group->setAccessibleName(title->text());

    // Created in Tab order: row by row, left to right.
    m_deliveryList =
        NewList(group, "deliveryList", {QStringLiteral("DVB-T"), QStringLiteral("DVB-C")});
    // The delivery list stands at the start of its row with no caption, hence the accessible name.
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
    // Unlike its neighbours, this caption is fixed (kNoRow) rather than taken from a text-table
    // row.
    m_symbolRateLabel = NewLabel(group, "symbolRateLabel", kNoRow, QStringLiteral("Symbol rate :"));
    m_symbolRateEdit = NewEdit(group, "symbolRateEdit");
    m_symbolRateLabel->setBuddy(m_symbolRateEdit);
    // It shares kRowConstellation with the DVB-T label, so both labels read the same.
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
    // The header gives the level as 29 minus the attenuation in dB. Position 29 therefore means 0
    // dB, and position 19 means 10 dB. The readout is sized for "-29dB ", its widest text, so the
    // slider does not shift as the text changes.
    m_levelSlider = NewSlider(group, "levelSlider", kLevelMax, 5);
    levelLabel->setBuddy(m_levelSlider);
    m_levelText = NewLabel(group, "levelText", kNoRow, QStringLiteral("dB"));
    m_levelText->setMinimumWidth(
        m_levelText->fontMetrics().horizontalAdvance(QStringLiteral("-29dB ")));

    // Two "Const. :" labels: the descriptions tell them apart.
    m_constellationList->setAccessibleDescription(QStringLiteral("DVB-T constellation"));
    m_cableConstellationList->setAccessibleDescription(QStringLiteral("DVB-C constellation"));

    // One maximum width serves the three number fields, so the columns they share line up.
    const int editWidth = DluToPixelsX(36, font());
    for (QLineEdit *edit : {m_frequencyEdit, m_tsIdEdit, m_symbolRateEdit})
        edit->setMaximumWidth(editWidth);

    // Three label + field pairs per row.
    grid->addWidget(m_deliveryList, 0, 1, 1, 2, Qt::AlignLeft);
    grid->addWidget(frequencyLabel, 0, 3);
    grid->addWidget(m_frequencyEdit, 0, 4);
    grid->addWidget(tsIdLabel, 0, 5);
    grid->addWidget(m_tsIdEdit, 0, 6, Qt::AlignLeft);
    // Rows 1 and 2 are DVB-T settings in label and field pairs. Row 3 holds the DVB-C pairs in the
    // same columns 1 to 4, so the two systems' fields line up one above the other.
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
    // The level layout spans columns 2 to 6. The slider has stretch 1, so it takes all the width
    // beside the icon and the dB text.
    grid->addLayout(level, 4, 2, 1, 5);
    // Column 6 takes the spare width. The widgets in it are left-aligned, so they keep their
    // natural size instead of growing into that space.
    grid->setColumnStretch(6, 1);
    return group;
}

// One row. The title is given no text here; it is registered with kRowNetwork in
// m_translatedLabels, the list of labels whose text follows the language.
QWidget *SettingsForm::BuildNetworkGroup()
{
    QGridLayout *grid = nullptr;
    QWidget *group = NewGroup(m_upperPart, "networkGroup", &grid);
    QLabel *title = GroupTitle(group, grid, 1);
    m_translatedLabels.append({title, kRowNetwork});

    QLabel *versionLabel =
        NewLabel(group, "networkVersionLabel", kNoRow, QStringLiteral("Vers. :"));
    m_networkVersionEdit = NewEdit(group, "networkVersionEdit");
    // The version field is capped at 16 dialog units and the two id fields at 28. The name field
    // has no cap, and the row adds no end stretch, so the name field takes the row's remaining
    // width.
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

// Two rows stacked in a vertical layout that spans grid rows 0 and 1, beside a title spanning the
// same two rows. The title follows the language through kRowService.
QWidget *SettingsForm::BuildServiceGroup()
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
    // Filled by PrepareForDevice with three flavours for the 0x82 and two otherwise. A minimum of
    // six characters keeps it readable while it is empty.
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

    // The numeric fields share one width. The service name is left uncapped, so it absorbs the
    // first row's spare width, since that row has no end stretch.
    const int numberWidth = DluToPixelsX(28, font());
    for (QLineEdit *edit :
         {m_serviceIdEdit, m_lcnEdit, m_pmtPidEdit, m_videoPidEdit, m_audioPidEdit})
        edit->setMaximumWidth(numberWidth);

    auto *rows = new QVBoxLayout;
    rows->setSpacing(2);
    rows->addWidget(Row(group,
                        {idLabel, m_serviceIdEdit, nameLabel, m_serviceNameEdit, lcnLabel,
                         m_lcnEdit, m_lcnFlavourList},
                        false));
    // The PID row ends with a stretch, so its three pairs stay packed to the left.
    rows->addWidget(
        Row(group, {pmtLabel, m_pmtPidEdit, videoLabel, m_videoPidEdit, audioLabel, m_audioPidEdit},
            true));
    grid->addLayout(rows, 0, 1, 2, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

// Name and text fields for the event information. PrepareForDevice enables them only for the 0x82
// family, and their values are kept in the record itself rather than in FormValues.
QWidget *SettingsForm::BuildEventGroup()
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

// The strip is a child of the form, not of m_upperPart, so the main window can cut it off below
// the upper frame outside manufacturer mode.
QWidget *SettingsForm::BuildLowerStrip()
{
    auto *strip = new QFrame(this);
    strip->setObjectName(QStringLiteral("lowerStrip"));
    strip->setAccessibleName(QStringLiteral("Manufacturer tools"));
    strip->setFrameShape(QFrame::Box);
    strip->setFrameShadow(QFrame::Sunken);
    // Without auto-fill the changed Window colour would not be painted. darker(108) divides the
    // brightness by 1.08, so a window value of 240 becomes about 222.
    strip->setAutoFillBackground(true);
    QPalette grey = strip->palette();
    grey.setColor(QPalette::Window, grey.color(QPalette::Window).darker(108));
    strip->setPalette(grey);

    m_referenceLabel = NewLabel(strip, "referenceLabel", kNoRow, QStringLiteral("Reference :"));
    m_referenceEdit = NewEdit(strip, "referenceEdit");
    m_referenceLabel->setBuddy(m_referenceEdit);
    QLabel *logoLabel = NewLabel(strip, "logoLabel", kNoRow, QStringLiteral("Logos :"));
    m_logoList = new QComboBox(strip);
    m_logoList->setObjectName(QStringLiteral("logoList"));
    // Editable because WriteEdits sends the list's current text as the logo name when it makes the
    // configuration the default; a typed name therefore counts as much as a chosen one.
    m_logoList->setEditable(true);
    // What is typed names the logo; it is not added to the list.
    m_logoList->setInsertPolicy(QComboBox::NoInsert);
    logoLabel->setBuddy(m_logoList);
    m_countryLabel = NewLabel(strip, "countryLabel", kNoRow, QStringLiteral("Def. Country :"));
    m_countryList = new QComboBox(strip);
    m_countryList->setObjectName(QStringLiteral("countryList"));
    m_countryList->setMinimumContentsLength(8);
    m_countryLabel->setBuddy(m_countryList);
    // activated fires only on the user's choice, not when the program sets the index, so showing
    // values does not run OnCountryChosen.
    connect(m_countryList, &QComboBox::activated, this, &SettingsForm::OnCountryChosen);

    // Each of the strip's buttons is made here, so all of them share the name and auto-default
    // handling.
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
    connect(m_firmwareReloadButton, &QPushButton::clicked, this, &SettingsForm::OnFirmwareReload);
    connect(m_setDefaultButton, &QPushButton::clicked, this, &SettingsForm::OnSetAsDefault);
    connect(m_loadButton, &QPushButton::clicked, this, &SettingsForm::OnConfigLoad);
    connect(m_saveButton, &QPushButton::clicked, this, &SettingsForm::OnConfigSave);

    // The I/Q table is created as an IqTableView and kept through the header's QTreeWidget
    // pointer.
    m_iqList = new IqTableView(strip);
    // The list as wide as its columns; the plot takes the rest of the row.
    int listWidth =
        2 * m_iqList->frameWidth() + m_iqList->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
    // Sums the widths of each column from FrequencyColumn to PhiColumn inclusive on top of both
    // frames, the scroll bar and 4 spare pixels. With a 1-pixel frame and a 16-pixel scroll bar,
    // that gives 22 plus the columns.
    for (int c = IqTableView::FrequencyColumn; c <= IqTableView::PhiColumn; ++c)
        listWidth += IqTableView::kColumnWidths[c];
    // A fixed width lets the plot, added with stretch 1, take the rest of the row.
    m_iqList->setFixedWidth(listWidth);
    m_iqPlot = new IqPlotView(strip);
    m_iqFromFileButton = newButton("iqFromFileButton", QStringLiteral("<- FROM FILE"));
    m_iqToFileButton = newButton("iqToFileButton", QStringLiteral("-> TO FILE"));
    m_iqFromCsvButton = newButton("iqFromCsvButton", QStringLiteral("<- FROM CSV"));
    m_iqToCsvButton = newButton("iqToCsvButton", QStringLiteral("-> TO CSV"));
    connect(m_iqFromFileButton, &QPushButton::clicked, this, &SettingsForm::OnIqFromFile);
    connect(m_iqToFileButton, &QPushButton::clicked, this, &SettingsForm::OnIqToFile);
    // The CSV buttons go straight to the manufacturer tools, true for writing to a file and false
    // for reading from one. The other pair of file buttons goes through the form's own slots.
    connect(m_iqFromCsvButton, &QPushButton::clicked, this,
            [this] { m_calib->TransferIqFile(false, ManufacturerTools::IqFormat::Csv); });
    connect(m_iqToCsvButton, &QPushButton::clicked, this,
            [this] { m_calib->TransferIqFile(true, ManufacturerTools::IqFormat::Csv); });

    // Rows across the strip: the reference; logos and country; the
    // configuration's buttons; the I/Q list beside its plot, the whole
    // height left; the table's file buttons.
    auto *grid = new QGridLayout(strip);
    grid->setContentsMargins(8, 6, 8, 6);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->addWidget(m_referenceLabel, 0, 0);
    grid->addWidget(m_referenceEdit, 0, 1, 1, 3);
    grid->addWidget(logoLabel, 1, 0);
    grid->addWidget(m_logoList, 1, 1);
    grid->addWidget(m_countryLabel, 1, 2, Qt::AlignRight);
    grid->addWidget(m_countryList, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    // Stretch 1 on each button gives the four buttons equal widths across the strip.
    for (QPushButton *button :
         {m_firmwareReloadButton, m_setDefaultButton, m_loadButton, m_saveButton})
        buttons->addWidget(button, 1);
    grid->addLayout(buttons, 2, 0, 1, 4);
    auto *table = new QHBoxLayout;
    table->setSpacing(6);
    table->addWidget(m_iqList);
    table->addWidget(m_iqPlot, 1);
    grid->addLayout(table, 3, 0, 1, 4);
    auto *files = new QHBoxLayout;
    files->setSpacing(6);
    for (QPushButton *button :
         {m_iqFromFileButton, m_iqToFileButton, m_iqFromCsvButton, m_iqToCsvButton})
        files->addWidget(button, 1);
    grid->addLayout(files, 4, 0, 1, 4);
    // Columns 1 and 3 share the spare width: they hold the logo and country lists, and the
    // reference field spans them. Row 3, the I/Q list and its plot, takes all spare height.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(3, 1);
    return strip;
}
