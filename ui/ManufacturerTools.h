#pragma once

#include "iq/IqCalibration.h"
#include "session/IqSequences.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTreeWidget>
#include <functional>

class DeviceLink;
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
};

// The handlers behind the I/Q list and the four file buttons of the lower
// strip. The form keeps the table and the list; this keeps neither, only
// what it was handed. Its exchanges are the core sequences of
// calib/IqCalibration.h, run by the device worker while this waits.
class ManufacturerTools : public QObject
{
    Q_OBJECT

public:
    ManufacturerTools(DeviceLink &xmit, IqCalibrationTable &table, QTreeWidget *list,
                      QWidget *dialogParent, FormHooks hooks, QObject *parent = nullptr);

    // Device sequences; the list is refilled whenever the table was read. A
    // table that could not be read is shown as not read, and is not saved.
    // After a connection, a table that could not be sent before and waits
    // for this very device is written back first when the device's own
    // table cannot be read (the failed write emptied it).
    void ReadIqTableFromDevice();
    // A failed write keeps the table for another try: a refusal is tried
    // again by RetryHeldWrite (the form's timer calls it), a lost link at the
    // next connection to the same device.
    IqTransfer WriteIqTableToDevice();
    void FillIqList();

    // Whether the table in memory is the device's (or a file's): false after
    // a read that failed, until a read, a file or an edit replaces it.
    bool TableKnown() const { return m_tableKnown; }
    // A write waits for another try on this connection.
    bool RetryWaiting() const { return m_held.active && m_held.retriesLeft > 0; }
    bool HoldsWrite() const { return m_held.active; }
    void RetryHeldWrite();

    // A double-click on the list: a frequency retunes, a correction opens an
    // in-place editor.
    void OnIqListDblClk(int row, int column);
    // The editor's report: text is null when the edit was cancelled.
    void OnIqListEndLabelEdit(int row, int column, const QString *text);

    // "-> TO FILE" (save) and "<- FROM FILE".
    void TransferIqFile(bool save);
    // "SAVE" (save) and "LOAD".
    void TransferConfigFile(bool save);

    static constexpr int kStatusMs = 2000;
    static constexpr int kFailureStatusMs = 10000;
    static constexpr int kFileBeepHz = 440;
    static constexpr int kFileBeepMs = 250;

private:
    void FileError(const QString &text);
    void SetTableKnown(bool known);
    // A write that failed: say so, and keep the table for another try.
    void HoldWrite(const SequenceResult &failure, const QString &prefix);

    // The table that could not be sent, and the device it is for.
    struct HeldWrite
    {
        bool active = false;
        IqCalibrationTable table;
        DeviceIdentity device;
        int retriesLeft = 0;
    };
    HeldWrite m_held;
    bool m_tableKnown = false;

    DeviceLink &m_xmit;
    IqCalibrationTable &m_table;
    QPointer<QTreeWidget> m_list;
    QPointer<QWidget> m_dialogParent;
    FormHooks m_hooks;
};
