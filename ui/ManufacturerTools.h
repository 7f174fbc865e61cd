#pragma once

#include "common/ProgramSettings.h"
#include "config/DeviceConfig.h"
#include "iq/IqCalibration.h"
#include "link/DeviceIdentity.h"
#include "session/IqWriter.h"
#include "ui/IqPlotView.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTreeWidget>
#include <functional>

class DeviceSession;
class QWidget;
struct LoadReviewAnswer;

// The configuration the form holds, and whether it is the device's: false
// until a read of the device's configuration succeeded after the connection
// (then LOAD has nothing to compare the file with).
struct HeldRecord
{
    DeviceConfig record;
    bool fromDevice = false;
};

// What the calibration and configuration-file tools need from the form.
struct FormHooks
{
    // The form read into a record of the connected family (its bytes).
    std::function<QByteArray()> buildRecord;
    // Fills the form from a record buffer (always kConfigRecordCapacity bytes,
    // zeros after the file's end). False when the record was refused (the
    // form says why and shows what it showed before): then nothing is armed.
    std::function<bool(const QByteArray &record)> loadFromBytes;
    // The record the form holds (LOAD compares the file with it).
    std::function<HeldRecord()> heldRecord;
    // Countdown 1 and the default request: the next tick writes the form to
    // the device and makes it the default.
    std::function<void()> armWriteAndDefault;
    // Puts the frequency (kHz) into the form and arms the countdown (3).
    std::function<void(int frequencyKhz)> retune;
    // The device the form was prepared for.
    std::function<DeviceIdentity()> device;
    // Refuses (disables) the strip's actions while a write is on its way.
    std::function<void(bool enabled)> setActionsEnabled;
};

// The handlers behind the I/Q list and its plot and the file buttons of the
// lower strip. The form keeps the table, the list and the plot; this keeps
// none of them, only what it was handed. What goes to the device is handed
// to the device's session; the outcome is shown when it comes back.
class ManufacturerTools : public QObject
{
    Q_OBJECT

public:
    ManufacturerTools(const ProgramSettings &settings, DeviceSession *session,
                      IqCalibrationTable &table, QTreeWidget *list, QWidget *dialogParent,
                      FormHooks hooks, QObject *parent = nullptr);

    // The table as the set-up after a connection read it (or wrote a held
    // table back); a table that could not be read is shown as not read, and
    // is not saved.
    void ShowIqRead(const IqReadOutcome &read);
    // Hands the table to the session. A failed write is held there for
    // another try (a refusal a second later, a lost link at the next
    // connection to the same device) and said on the status line; done, when
    // given, gets the outcome.
    void WriteIqTableToDevice(std::function<void(IqTransfer)> done = {});
    // Shows the table in the list and the plot, rows out of order or out of
    // range marked.
    void FillIqList();
    // The plot beside the list: it follows the table and the list's
    // selection, and its arrow keys change the table (MoveIqPoint).
    void AttachPlot(IqPlotView *plot);
    // Up or Down on the plot: the selected value moves by delta and the
    // table is written as after an edit. A value is never moved out of what
    // the device holds. While a write of the table is out, moves go on in
    // the table and it is written once more when that write is back.
    void MoveIqPoint(int row, IqPlotView::Series series, int delta);

    // Whether the table in memory is the device's (or a file's): false after
    // a read that failed, until a read, a file or an edit replaces it.
    bool TableKnown() const { return m_tableKnown; }

    // A double-click on the list: a frequency retunes, a correction opens an
    // in-place editor.
    void OnIqListDblClk(int row, int column);
    // The editor's report: text is null when the edit was cancelled (then
    // nothing is written).
    void OnIqListEndLabelEdit(int row, int column, const QString *text);

    enum class IqFormat { Iqc, Csv };
    // "-> TO FILE" (save) and "<- FROM FILE"; with Csv, "-> TO CSV" and
    // "<- FROM CSV".
    void TransferIqFile(bool save, IqFormat format = IqFormat::Iqc);
    // "SAVE" (save) and "LOAD". LOAD reads and checks the file, then asks
    // which of the fields that differ from the device's to write
    // (Reviews()); only "Write" writes, and makes the result the default.
    void TransferConfigFile(bool save);
    // A LOAD's question is open (or its answer waits for the session).
    bool LoadPending() const { return m_loadPending; }

    static constexpr int kStatusMs = 2000;
    static constexpr int kFileBeepHz = 440;
    static constexpr int kFileBeepMs = 250;

protected:
    // The form hidden (the link lost, the window closing): an open LOAD
    // question is withdrawn unanswered.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FileError(const QString &text);
    void SetTableKnown(bool known);
    DeviceIdentity Device() const;
    void OnLoadReviewed(quint64 generation, quint8 type, const DeviceConfig &fromFile,
                        const LoadReviewAnswer &answer);
    void ApplyLoad(quint64 generation, quint8 type, const DeviceConfig &fromFile,
                   const QStringList &fields);
    void WithdrawLoad();
    void SyncPlotFromList();
    void UpdatePlotEnabled();

    bool m_tableKnown = false;
    // Each LOAD's question has its number; an answer to an older one, or to
    // one withdrawn, is dropped.
    quint64 m_loadGeneration = 0;
    bool m_loadPending = false;
    QPointer<QWidget> m_loadDialog;
    // A write of the table is out; moves made meanwhile are written after it.
    bool m_iqWriteOut = false;
    bool m_iqWriteAgain = false;
    bool m_syncingSelection = false;
    QPointer<IqPlotView> m_plot;
    QPointer<QObject> m_watchedParent;
    QPointer<QObject> m_watchedList;

    const ProgramSettings m_settings;
    DeviceSession *m_session = nullptr;
    IqCalibrationTable &m_table;
    QPointer<QTreeWidget> m_list;
    QPointer<QWidget> m_dialogParent;
    FormHooks m_hooks;
};
