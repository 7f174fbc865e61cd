#include "ui/ManufacturerTools.h"

#include "common/StatusSink.h"
#include "common/UserAlerts.h"
#include "config/ConfigFiles.h"
#include "iq/IqCalibration.h"
#include "link/DeviceLink.h"
#include "link/DeviceWorker.h"
#include "link/Exchange.h"
#include "ui/FileDialogs.h"
#include "ui/IqCellEditor.h"
#include "ui/IqTableView.h"

ManufacturerTools::ManufacturerTools(DeviceLink &xmit, IqCalibrationTable &table, QTreeWidget *list,
                                     QWidget *dialogParent, FormHooks hooks, QObject *parent)
    : QObject(parent), m_xmit(xmit), m_table(table), m_list(list), m_dialogParent(dialogParent),
      m_hooks(std::move(hooks))
{
    if (auto *iqList = qobject_cast<IqTableView *>(list))
        connect(iqList, &IqTableView::cellDoubleClicked, this, &ManufacturerTools::OnIqListDblClk);
    else if (list)
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem *item, int column) {
                    OnIqListDblClk(m_list->indexOfTopLevelItem(item), column);
                });
}

void ManufacturerTools::ReadIqTableFromDevice()
{
    const DeviceIdentity device = CurrentDevice(m_xmit);
    if (m_held.active && !(m_held.device == device))
        m_held = {}; // meant for another device
    SequenceResult failure;
    IqTransfer read = IqTransfer::Failed;
    RunOnDeviceAndWait([&] { read = ::ReadIqTableFromDevice(m_xmit, m_table, &failure); });
    if (read == IqTransfer::NotAllowed)
        return;
    if (read == IqTransfer::Done) {
        SetTableKnown(true);
        if (m_held.active) {
            // The device kept a table of its own: the edit that did not reach
            // it is not forced on it now.
            m_held = {};
            Status().ShowStatus(QStringLiteral("IQ Calibration edit not sent to module"),
                                kFailureStatusMs, false);
        }
        FillIqList();
        return;
    }
    if (m_held.active && failure.outcome != StepOutcome::LinkFailed) {
        // The table that could not be sent is the one the device lost.
        m_table = m_held.table;
        m_held.retriesLeft = kMaxRefusedWriteRetries;
        SetTableKnown(true);
        FillIqList();
        SequenceResult again;
        IqTransfer sent = IqTransfer::Failed;
        RunOnDeviceAndWait([&] { sent = ::WriteIqTableToDevice(m_xmit, m_table, &again); });
        if (sent == IqTransfer::Done) {
            m_held = {};
            Status().ShowStatus(
                QStringLiteral("IQ Calibration written again: the module had lost it"),
                kFailureStatusMs, false);
        } else {
            HoldWrite(again, QStringLiteral("IQ Calibration not sent to module"));
        }
        return;
    }
    SetTableKnown(false);
    FillIqList();
    Status().ShowStatus(QStringLiteral("IQ Calibration read error"), kStatusMs, false);
}

IqTransfer ManufacturerTools::WriteIqTableToDevice()
{
    SequenceResult failure;
    IqTransfer written = IqTransfer::Failed;
    RunOnDeviceAndWait([&] { written = ::WriteIqTableToDevice(m_xmit, m_table, &failure); });
    if (written == IqTransfer::Done)
        m_held = {};
    else if (written == IqTransfer::Failed)
        HoldWrite(failure, QStringLiteral("IQ Calibration not sent to module"));
    return written;
}

void ManufacturerTools::RetryHeldWrite()
{
    if (!RetryWaiting())
        return;
    --m_held.retriesLeft;
    SequenceResult failure;
    IqTransfer written = IqTransfer::Failed;
    RunOnDeviceAndWait([&] { written = ::WriteIqTableToDevice(m_xmit, m_held.table, &failure); });
    if (written == IqTransfer::Done) {
        m_held = {};
        Status().ShowStatus(QStringLiteral("IQ Calibration sent to module"), kStatusMs, false);
    } else if (written == IqTransfer::Failed) {
        const int left = m_held.retriesLeft;
        HoldWrite(failure, QStringLiteral("IQ Calibration not sent to module"));
        m_held.retriesLeft = left;
    } else {
        m_held = {}; // the device no longer keeps a table
    }
}

void ManufacturerTools::HoldWrite(const SequenceResult &failure, const QString &prefix)
{
    if (!m_held.active)
        m_held.retriesLeft = kMaxRefusedWriteRetries;
    m_held.active = true;
    m_held.table = m_table;
    m_held.device = CurrentDevice(m_xmit);
    // After a lost link, nothing is tried before the device is found again.
    if (failure.outcome == StepOutcome::LinkFailed)
        m_held.retriesLeft = 0;
    Status().ShowStatus(prefix + QStringLiteral(": ") + DescribeFailure(failure), kFailureStatusMs,
                        false);
}

void ManufacturerTools::SetTableKnown(bool known)
{
    m_tableKnown = known;
    if (auto *iqList = qobject_cast<IqTableView *>(m_list.data()))
        iqList->SetNotRead(!known);
}

void ManufacturerTools::FillIqList()
{
    if (m_list)
        ::FillIqList(m_list, m_table);
}

void ManufacturerTools::OnIqListDblClk(int row, int column)
{
    if (row < 0 || row >= m_table.rowCount || !m_list)
        return;
    const IqCalibrationRow &values = m_table.rows[size_t(row)];
    if (column == IqTableView::FrequencyColumn) {
        if (m_hooks.retune)
            m_hooks.retune(values.frequencyMHz * 1000);
        return;
    }
    if (column != IqTableView::AmpColumn && column != IqTableView::PhiColumn)
        return;
    const int value = column == IqTableView::AmpColumn ? values.dAmp : values.dPhi;
    auto *editor = new IqCellEditor(row, column, QString::number(value));
    connect(editor, &IqCellEditor::endLabelEdit, this,
            [this](int r, int c, const QString &text, bool hasText) {
                OnIqListEndLabelEdit(r, c, hasText ? &text : nullptr);
            });
    if (!editor->Create(m_list, IqTableView::CellRect(m_list, row, column)))
        delete editor;
}

void ManufacturerTools::OnIqListEndLabelEdit(int row, int column, const QString *text)
{
    if (text && row >= 0 && row < m_table.rowCount) {
        IqCalibrationRow &values = m_table.rows[size_t(row)];
        if (column == IqTableView::AmpColumn)
            values.dAmp = ParseLeadingInt(*text);
        else if (column == IqTableView::PhiColumn)
            values.dPhi = ParseLeadingInt(*text);
    }
    FillIqList();
    WriteIqTableToDevice();
}

void ManufacturerTools::FileError(const QString &text)
{
    PlayBeep(kFileBeepHz, kFileBeepMs);
    Status().ShowStatus(text, kStatusMs, false);
}

void ManufacturerTools::TransferIqFile(bool save)
{
    // A table that could not be read from the device is not the device's:
    // saving it would replace a good backup with nothing.
    if (save && !m_tableKnown && IqDeviceAccessAllowed(m_xmit)) {
        FileError(QStringLiteral("IQ Calibration read error"));
        return;
    }
    const QString title =
        save ? QStringLiteral("Save IQ Calibration") : QStringLiteral("Load IQ Calibration");
    const QString chosen =
        save ? Dialogs().SaveFileName(m_dialogParent, title, ConfigFolder(), kIqFileFilter)
             : Dialogs().OpenFileName(m_dialogParent, title, ConfigFolder(), kIqFileFilter);
    if (chosen.isEmpty())
        return;
    const QString path = IqFilePath(chosen);

    if (save) {
        // The table in memory is what goes to the file; the device is not asked.
        SafeFileWriter writer(path);
        if (!writer.Open() || !writer.Commit(EncodeIqFile(m_table))) {
            FileError(QStringLiteral("IQ Calibration write Error"));
            return;
        }
        Status().ShowStatus(QStringLiteral("Saved from module"), kStatusMs, false);
        return;
    }

    if (ReadIqFile(path, m_table) != IqFileRead::Ok) {
        FileError(QStringLiteral("IQ Calibration read error"));
        return;
    }
    SetTableKnown(true);
    FillIqList();
    // A device that keeps no table (hardware before 3) is not written: saying
    // it was would leave the technician with an uncalibrated module. A write
    // that failed says so itself (and keeps the table for another try).
    const IqTransfer sent = WriteIqTableToDevice();
    if (sent == IqTransfer::Done)
        Status().ShowStatus(QStringLiteral("Loaded to module"), kStatusMs, false);
    else if (sent == IqTransfer::NotAllowed)
        Status().ShowStatus(QStringLiteral("Loaded, not sent to module"), kStatusMs, false);
}

void ManufacturerTools::TransferConfigFile(bool save)
{
    const quint8 type = m_xmit.m_deviceType;
    const QString title =
        save ? QStringLiteral("Save Configuration") : QStringLiteral("Load Configuration");
    const QString filter = ConfigFileFilter(type);
    const QString chosen =
        save ? Dialogs().SaveFileName(m_dialogParent, title, ConfigFolder(), filter)
             : Dialogs().OpenFileName(m_dialogParent, title, ConfigFolder(), filter);
    if (chosen.isEmpty())
        return;
    const QString path = ConfigFilePath(chosen, type);

    if (save) {
        // The file must be creatable before the form is read into a record.
        SafeFileWriter writer(path);
        if (!writer.Open()) {
            FileError(QStringLiteral("Config. write Error"));
            return;
        }
        const QByteArray record = m_hooks.buildRecord ? m_hooks.buildRecord() : QByteArray();
        if (!writer.Commit(record)) {
            FileError(QStringLiteral("Config. write Error"));
            return;
        }
        Status().ShowStatus(QStringLiteral("Saved"), kStatusMs, false);
        return;
    }

    const ConfigFileRead read = ReadConfigFile(path, type);
    switch (read.status) {
    case ConfigFileRead::Status::Ok:
        break;
    case ConfigFileRead::Status::NoCompactMagic:
        // The loader says why it refuses; nothing is written or made default.
        if (m_hooks.loadFromBytes)
            m_hooks.loadFromBytes(read.record);
        return;
    default:
        FileError(QStringLiteral("Config. read error"));
        return;
    }
    // A record the form refuses (a damaged file) is neither written nor made
    // the default; the form has said why.
    if (!m_hooks.loadFromBytes || !m_hooks.loadFromBytes(read.record))
        return;
    if (m_hooks.armWriteAndDefault)
        m_hooks.armWriteAndDefault();
    Status().ShowStatus(QStringLiteral("Loaded"), kStatusMs, false);
}
