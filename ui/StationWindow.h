#pragma once

// The station view: the recipe on top, one tile per device below, each with
// its port, family, versions, the step under way, a progress bar and the
// outcome. The window only shows what the station reports and hands on what
// the user asks; it never waits for a device.

#include "common/ProgramSettings.h"

#include <QGroupBox>
#include <QMap>
#include <QWidget>

class QCheckBox;
class QFileDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;
class Station;
class StationDevice;

// One device: a group named after its port (its accessible name), whose
// accessible description says the step and the outcome.
class StationTile : public QGroupBox
{
    Q_OBJECT

public:
    StationTile(StationDevice *device, QWidget *parent = nullptr);
    void Update();
    StationDevice *Device() const { return m_device; }
    QPushButton *RetryButton() const { return m_retry; }
    QProgressBar *Bar() const { return m_bar; }

signals:
    void retryRequested(const QString &port);

private:
    StationDevice *m_device;
    QLabel *m_family;
    QLabel *m_versions;
    QLabel *m_step;
    QProgressBar *m_bar;
    QLabel *m_outcome;
    QPushButton *m_retry;
};

class StationWindow : public QWidget
{
    Q_OBJECT

public:
    // ports: the ports to watch (empty: the machine's).
    StationWindow(const ProgramSettings &settings, const QStringList &ports,
                  QWidget *parent = nullptr);
    ~StationWindow() override;

    Station &Core() const { return *m_station; }
    // Tiles in port order.
    QList<StationTile *> Tiles() const;
    StationTile *Tile(const QString &port) const;
    QPushButton *StartButton() const { return m_start; }
    // The configuration file of each family (empty: keep).
    QLineEdit *ConfigFileEdit(quint8 deviceType) const;
    QCheckBox *RunOnArrivalBox() const { return m_runOnArrival; }
    QLabel *ResultsLabel() const { return m_results; }

    // Reads the recipe from the controls into the station, then starts.
    void StartAll();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void ApplyRecipe();
    void AddTile(StationDevice *device);
    void RemoveTile(StationDevice *device);
    void Relayout();
    void UpdateButtons();
    void ChooseFile(QLineEdit *edit);
    QLineEdit *AddFileRow(class QGridLayout *grid, int row, const QString &family);

    const ProgramSettings m_settings;
    Station *m_station = nullptr;
    QCheckBox *m_upgrade = nullptr;
    QLineEdit *m_configFile82 = nullptr;
    QLineEdit *m_configFile78 = nullptr;
    QCheckBox *m_makeDefault = nullptr;
    QCheckBox *m_withLogo = nullptr;
    QCheckBox *m_runOnArrival = nullptr;
    QPushButton *m_start = nullptr;
    QPushButton *m_stop = nullptr;
    QLabel *m_results = nullptr;
    QLabel *m_empty = nullptr;
    QWidget *m_tilesArea = nullptr;
    QGridLayout *m_grid = nullptr;
    QFileDialog *m_fileDialog = nullptr;
    QMessageBox *m_closeQuestion = nullptr;
    bool m_closeConfirmed = false;
    QMap<QString, StationTile *> m_tiles;
};
