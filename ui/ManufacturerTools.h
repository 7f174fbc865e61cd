#pragma once

#include "common/ProgramSettings.h"
#include "iq/IqCalibration.h"
#include "link/DeviceIdentity.h"
#include "session/IqWriter.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTreeWidget>
#include <functional>

class DeviceSession;
class QWidget;

// What the calibration and configuration-file tools need from the form.
struct FormHooks
{
    // The form read into a record of the connected family (its bytes).
    std::function<QByteArray()> buildRecord;
    // Fills the form from a record buffer (always kConfigRecordCapacity bytes,
    // zeros after the file's end). False when the record was refused (the
    // form says why and shows what it showed before): then nothing is armed.
    std::function<bool(const QByteArray &record)> loadFromBytes;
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

// The handlers behind the I/Q list and the four file buttons of the lower
// strip. The form keeps the table and the list; this keeps neither, only
// what it was handed. What goes to the device is handed to the device's
// session; the outcome is shown when it comes back.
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
    void FillIqList();

    // Whether the table in memory is the device's (or a file's): false after
    // a read that failed, until a read, a file or an edit replaces it.
    bool TableKnown() const { return m_tableKnown; }

    // A double-click on the list: a frequency retunes, a correction opens an
    // in-place editor.
    void OnIqListDblClk(int row, int column);
    // The editor's report: text is null when the edit was cancelled (then
    // nothing is written).
    void OnIqListEndLabelEdit(int row, int column, const QString *text);

    // "-> TO FILE" (save) and "<- FROM FILE".
    void TransferIqFile(bool save);
    // "SAVE" (save) and "LOAD".
    void TransferConfigFile(bool save);

    static constexpr int kStatusMs = 2000;
    static constexpr int kFileBeepHz = 440;
    static constexpr int kFileBeepMs = 250;

private:
    void FileError(const QString &text);
    void SetTableKnown(bool known);
    DeviceIdentity Device() const;

    bool m_tableKnown = false;

    const ProgramSettings m_settings;
    DeviceSession *m_session = nullptr;
    IqCalibrationTable &m_table;
    QPointer<QTreeWidget> m_list;
    QPointer<QWidget> m_dialogParent;
    FormHooks m_hooks;
};
