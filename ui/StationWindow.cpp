/*
 * Shows a station as a window: the recipe controls on top, the Start and Stop buttons with the
 * results line, and a scrolling grid of tiles, one per device. The window creates its Station and
 * listens to its signals, adding, removing and refreshing tiles kept in a map keyed by port. Each
 * user action that runs devices (Start, Retry, switching on run on arrival) first copies the
 * controls into the station's recipe through ApplyRecipe, then calls the station. The file dialog
 * and the close question are opened without blocking, and their answers arrive as signals.
 */
#include "ui/StationWindow.h"

#include "common/StopRequest.h"
#include "config/ConfigFields.h"
#include "link/DeviceFamily.h"
#include "station/Station.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Tiles per grid row; together with kTileWidth it also sets the starting window width: 4 * (260 +
// 20) + 40 = 1160 pixels.
constexpr int kTileColumns = 4;
constexpr int kTileWidth = 260;

// A label that is read with the text beside it.
QLabel *Buddy(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

// ---------------------------------------------------------------------------
// A tile
// ---------------------------------------------------------------------------

StationTile::StationTile(StationDevice *device, QWidget *parent)
    : QGroupBox(device->Port(), parent), m_device(device)
{
    // One tile exists per port (AddTile ignores a repeated port), so this object name is distinct
    // for each tile.
    setObjectName(QStringLiteral("tile:") + device->Port());
    setMinimumWidth(kTileWidth);
    setAccessibleName(device->Port());
    auto *layout = new QVBoxLayout(this);
    m_family = new QLabel(this);
    m_versions = new QLabel(this);
    m_step = new QLabel(this);
    m_bar = new QProgressBar(this);
    // The bar's range equals the device's own progress range, so Progress() goes into setValue
    // without scaling.
    m_bar->setRange(0, StationDevice::kProgressRange);
    m_bar->setTextVisible(false);
    m_bar->setAccessibleName(QStringLiteral("Progress of %1").arg(device->Port()));
    m_outcome = new QLabel(this);
    m_outcome->setWordWrap(true);
    m_outcome->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_retry = new QPushButton(QStringLiteral("Retry"), this);
    m_retry->setAccessibleName(QStringLiteral("Retry %1").arg(device->Port()));
    // Each pointer is cast to QWidget* because a braced list of different pointer types cannot
    // deduce a single element type for the loop.
    for (QWidget *widget : {static_cast<QWidget *>(m_family), static_cast<QWidget *>(m_versions),
                            static_cast<QWidget *>(m_step), static_cast<QWidget *>(m_bar),
                            static_cast<QWidget *>(m_outcome)})
        layout->addWidget(widget);
    layout->addWidget(m_retry, 0, Qt::AlignRight);
    connect(m_retry, &QPushButton::clicked, this,
            [this] { emit retryRequested(m_device->Port()); });
    // Filled from the device at once, so a new tile never shows empty labels before the first
    // change signal.
    Update();
}

void StationTile::Update()
{
    const DeviceIdentity device = m_device->Identity();
    m_family->setText(QStringLiteral("Family: %1").arg(FamilyName(device.type)));
    m_versions->setText(QStringLiteral("Software %1, hardware %2")
                            .arg(VersionText(device.software))
                            .arg(device.hardware));
    const QString step = m_device->StepText();
    const QString outcome = m_device->OutcomeText();
    m_step->setText(QStringLiteral("Step: %1").arg(step));
    m_bar->setValue(m_device->Progress());
    m_outcome->setText(QStringLiteral("Outcome: %1").arg(outcome));
    const StationDevice::State state = m_device->CurrentState();
    // Retry is offered only for a device that is not active and not in the Ready state; while a
    // device works, or before it has run, the button stays disabled.
    m_retry->setEnabled(!m_device->Active() && state != StationDevice::State::Ready);
    // The outcome in colour as well as in words (a palette: a style sheet
    // would cost a polish of the label at every change).
    QPalette palette = this->palette();
    // The palette is copied from the tile, not from the label, so a device leaving Done or Failed
    // loses the green or red and returns to the plain text colour.
    if (state == StationDevice::State::Done)
        palette.setColor(QPalette::WindowText, QColor(0x1b, 0x6e, 0x20));
    else if (state == StationDevice::State::Failed)
        palette.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x20));
    m_outcome->setPalette(palette);
    const QString description = QStringLiteral("step: %1; outcome: %2").arg(step, outcome);
    // Progress alone does not change this text, so the comparison keeps each progress step from
    // posting an accessibility event.
    if (description != accessibleDescription()) {
        setAccessibleDescription(description);
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

StationWindow::StationWindow(const ProgramSettings &settings, const QStringList &ports,
                             QWidget *parent)
    : QWidget(parent), m_settings(settings)
{
    setObjectName(QStringLiteral("stationWindow"));
    setWindowTitle(QStringLiteral("ZEPHALINK station"));
    // The window is the parent, but the destructor deletes the station explicitly and earlier than
    // the children.
    m_station = new Station(settings, ports, this);

    auto *layout = new QVBoxLayout(this);

    auto *recipe = new QGroupBox(QStringLiteral("Recipe"), this);
    recipe->setAccessibleName(QStringLiteral("Recipe"));
    auto *recipeLayout = new QGridLayout(recipe);
    m_upgrade = new QCheckBox(QStringLiteral("&Upgrade the firmware from %1")
                                  .arg(QDir::toNativeSeparators(settings.FirmwareFolder())),
                              recipe);
    m_upgrade->setChecked(true);
    // Spans the four columns that the file rows use: label, edit, Choose and Keep.
    recipeLayout->addWidget(m_upgrade, 0, 0, 1, 4);

    m_configFile82 = AddFileRow(recipeLayout, 1, QStringLiteral("0x82"));
    m_configFile78 = AddFileRow(recipeLayout, 2, QStringLiteral("0x78"));

    m_makeDefault = new QCheckBox(QStringLiteral("Make it the &default"), recipe);
    m_makeDefault->setChecked(true);
    m_withLogo = new QCheckBox(QStringLiteral("With the &logo (0x82)"), recipe);
    m_withLogo->setChecked(true);
    // Unchecked, and SetRunOnArrival is called only on a toggle, so the station keeps its own
    // setting until the user changes the box.
    m_runOnArrival = new QCheckBox(QStringLiteral("Run on &arrival"), recipe);
    recipeLayout->addWidget(m_makeDefault, 3, 0);
    recipeLayout->addWidget(m_withLogo, 3, 1);
    recipeLayout->addWidget(m_runOnArrival, 3, 2);
    layout->addWidget(recipe);

    auto *buttons = new QHBoxLayout;
    m_start = new QPushButton(QStringLiteral("&Start"), this);
    m_stop = new QPushButton(QStringLiteral("S&top"), this);
    m_results = new QLabel(QStringLiteral("No results yet."), this);
    m_results->setTextInteractionFlags(Qt::TextSelectableByMouse);
    buttons->addWidget(m_start);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_results, 1);
    layout->addLayout(buttons);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    m_tilesArea = new QWidget(scroll);
    m_tilesArea->setAccessibleName(QStringLiteral("Devices"));
    auto *areaLayout = new QVBoxLayout(m_tilesArea);
    m_empty = new QLabel(QStringLiteral("No device answers yet."), m_tilesArea);
    areaLayout->addWidget(m_empty);
    m_grid = new QGridLayout;
    areaLayout->addLayout(m_grid);
    areaLayout->addStretch(1);
    scroll->setWidget(m_tilesArea);
    layout->addWidget(scroll, 1);

    connect(m_start, &QPushButton::clicked, this, &StationWindow::StartAll);
    connect(m_stop, &QPushButton::clicked, m_station, &Station::StopAll);
    // Both boxes start checked, so the logo box is enabled from the start and is disabled only
    // while making it the default is off.
    connect(m_makeDefault, &QCheckBox::toggled, m_withLogo, &QCheckBox::setEnabled);
    // Switching on pushes the current controls into the recipe for devices that arrive; later
    // edits reach the station only at Start, Retry or another toggle.
    connect(m_runOnArrival, &QCheckBox::toggled, this, [this](bool on) {
        m_station->SetRunOnArrival(on);
        if (on)
            ApplyRecipe();
    });
    connect(m_station, &Station::deviceAdded, this, &StationWindow::AddTile);
    connect(m_station, &Station::deviceRemoved, this, &StationWindow::RemoveTile);
    // A change for a port with no tile still refreshes the buttons.
    connect(m_station, &Station::deviceChanged, this, [this](StationDevice *device) {
        if (StationTile *tile = m_tiles.value(device->Port()))
            tile->Update();
        UpdateButtons();
    });
    connect(m_station, &Station::resultsSaved, this, [this](const QString &base, bool ok) {
        m_results->setText(
            ok ? QStringLiteral("Results: %1.csv, .json").arg(QDir::toNativeSeparators(base))
               : QStringLiteral("The results could not be saved to %1.csv")
                     .arg(QDir::toNativeSeparators(base)));
    });
    resize(kTileColumns * (kTileWidth + 20) + 40, 560);
    UpdateButtons();
    // Called after every connection is made, so each device the station reports from here on
    // reaches AddTile.
    m_station->Watch();
}

StationWindow::~StationWindow()
{
    // The devices' sessions end before the tiles that show them.
    delete m_station;
    m_station = nullptr;
}

// Starts from the station's current recipe, so fields without a control here keep their values;
// trimming turns a path of only spaces into empty, which means keep.
void StationWindow::ApplyRecipe()
{
    StationRecipe recipe = m_station->Recipe();
    recipe.upgrade = m_upgrade->isChecked();
    recipe.configFile82 = m_configFile82->text().trimmed();
    recipe.configFile78 = m_configFile78->text().trimmed();
    recipe.makeDefault = m_makeDefault->isChecked();
    recipe.withLogo = m_withLogo->isChecked();
    m_station->SetRecipe(recipe);
}

void StationWindow::StartAll()
{
    ApplyRecipe();
    m_station->Start();
    UpdateButtons();
}

QLineEdit *StationWindow::AddFileRow(QGridLayout *grid, int row, const QString &family)
{
    QWidget *parent = grid->parentWidget();
    auto *edit = new QLineEdit(parent);
    edit->setPlaceholderText(QStringLiteral("keep the device's configuration"));
    edit->setAccessibleName(QStringLiteral("Configuration file for %1").arg(family));
    auto *choose = new QPushButton(QStringLiteral("Choose..."), parent);
    choose->setAccessibleName(QStringLiteral("Choose the configuration file for %1").arg(family));
    auto *keep = new QPushButton(QStringLiteral("Keep"), parent);
    keep->setAccessibleName(QStringLiteral("Keep the configuration of %1 devices").arg(family));
    grid->addWidget(Buddy(QStringLiteral("Configuration file for %1:").arg(family), edit, parent),
                    row, 0);
    grid->addWidget(edit, row, 1);
    grid->addWidget(choose, row, 2);
    grid->addWidget(keep, row, 3);
    connect(choose, &QPushButton::clicked, this, [this, edit] { ChooseFile(edit); });
    // Keep empties the edit, and an empty file means the device's configuration is kept.
    connect(keep, &QPushButton::clicked, edit, &QLineEdit::clear);
    return edit;
}

QLineEdit *StationWindow::ConfigFileEdit(quint8 deviceType) const
{
    // Any type other than kDeviceType82 gets the 0x78 edit.
    return deviceType == kDeviceType82 ? m_configFile82 : m_configFile78;
}

// Deleting the previous dialog leaves one dialog at a time and drops its connection to the edit it
// was opened for; the first time the pointer is null and delete does nothing.
void StationWindow::ChooseFile(QLineEdit *edit)
{
    // Not modal to the program's loop: the answer comes back as a signal.
    delete m_fileDialog;
    m_fileDialog =
        new QFileDialog(this, QStringLiteral("Configuration file"), m_settings.ConfigFolder(),
                        QStringLiteral("Configuration (*.json *.vxc *.VXC "
                                       "*.vx360sd *.VX360SD);;All files (*)"));
    m_fileDialog->setFileMode(QFileDialog::ExistingFile);
    // fileSelected comes only when a file is accepted, so cancelling leaves the edit's text as it
    // was.
    connect(m_fileDialog, &QFileDialog::fileSelected, edit, &QLineEdit::setText);
    m_fileDialog->open();
}

void StationWindow::AddTile(StationDevice *device)
{
    if (m_tiles.contains(device->Port()))
        return;
    auto *tile = new StationTile(device, m_tilesArea);
    connect(tile, &StationTile::retryRequested, this, [this](const QString &port) {
        ApplyRecipe();
        m_station->Retry(port);
        UpdateButtons();
    });
    // QMap keeps its keys in string order, so tiles follow that order: "ttyUSB10" comes before
    // "ttyUSB2".
    m_tiles.insert(device->Port(), tile);
    Relayout();
    UpdateButtons();
}

void StationWindow::RemoveTile(StationDevice *device)
{
    StationTile *tile = m_tiles.take(device->Port());
    if (!tile)
        return;
    // After the tile is deleted, Relayout places the remaining tiles again, closing the gap it
    // left.
    m_grid->removeWidget(tile);
    delete tile;
    Relayout();
    UpdateButtons();
}

void StationWindow::Relayout()
{
    // Port order, left to right, top to bottom.
    int index = 0;
    QWidget *previous = m_stop;
    for (StationTile *tile : std::as_const(m_tiles)) {
        // Index to cell: with four columns, the sixth tile (index 5) goes to row 1, column 1.
        m_grid->addWidget(tile, index / kTileColumns, index % kTileColumns);
        ++index;
        // Tab order runs from Stop through each tile's Retry button in the same port order.
        setTabOrder(previous, tile->RetryButton());
        previous = tile->RetryButton();
    }
    m_empty->setVisible(m_tiles.isEmpty());
}

void StationWindow::UpdateButtons()
{
    const bool running = m_station->Running();
    // Start depends on having at least one tile and no stop request, not on whether the station is
    // running.
    m_start->setEnabled(!m_tiles.isEmpty() && !StopRequested());
    m_stop->setEnabled(running);
}

QList<StationTile *> StationWindow::Tiles() const
{
    return m_tiles.values();
}

StationTile *StationWindow::Tile(const QString &port) const
{
    return m_tiles.value(port, nullptr);
}

void StationWindow::closeEvent(QCloseEvent *event)
{
    // Counts the devices whose session reports a firmware write under way; the count goes into the
    // question.
    int writing = 0;
    for (StationDevice *device : m_station->Devices())
        writing += device->Session().FirmwareWriting() ? 1 : 0;
    // The question is skipped once the user has said Yes or the program has been asked to stop, so
    // those closes go straight through.
    if (writing > 0 && !m_closeConfirmed && !StopRequested()) {
        // A component cut short is written again at the next run, but the
        // user decides; the answer comes back as a signal.
        event->ignore();
        // The message box is created once and opened again on later close attempts.
        if (!m_closeQuestion) {
            m_closeQuestion = new QMessageBox(
                QMessageBox::Question, windowTitle(),
                QStringLiteral("Firmware is being written to %1 device(s). Stop and close?")
                    .arg(writing),
                QMessageBox::Yes | QMessageBox::No, this);
            m_closeQuestion->setDefaultButton(QMessageBox::No);
            // No leaves the window open; Yes sets the flag and calls close() again, which comes
            // back here, passes the check, stops the station and accepts.
            connect(m_closeQuestion, &QMessageBox::finished, this, [this](int answer) {
                if (answer == QMessageBox::Yes) {
                    m_closeConfirmed = true;
                    close();
                }
            });
        }
        m_closeQuestion->open();
        return;
    }
    // What is on the wire ends after its exchange; nothing more is sent.
    m_station->StopAll();
    event->accept();
}
