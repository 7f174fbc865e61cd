#include "ui/ManufacturerTools.h"

#include "common/StatusSink.h"
#include "common/UserAlerts.h"
#include "config/ConfigFiles.h"
#include "iq/IqCalibration.h"
#include "session/DeviceSession.h"
#include "ui/FileDialogs.h"
#include "ui/IqCellEditor.h"
#include "ui/IqTableView.h"

ManufacturerTools::ManufacturerTools(const ProgramSettings &settings, DeviceSession *session,
                                     IqCalibrationTable &table, QTreeWidget *list,
                                     QWidget *dialogParent, FormHooks hooks, QObject *parent)
    : QObject(parent), m_settings(settings), m_session(session), m_table(table), m_list(list),
      m_dialogParent(dialogParent), m_hooks(std::move(hooks))
{
    if (auto *iqList = qobject_cast<IqTableView *>(list))
        connect(iqList, &IqTableView::cellDoubleClicked, this, &ManufacturerTools::OnIqListDblClk);
    else if (list)
        connect(list, &QTreeWidget::itemDoubleClicked, this,
                [this](QTreeWidgetItem *item, int column) {
                    OnIqListDblClk(m_list->indexOfTopLevelItem(item), column);
                });
}

DeviceIdentity ManufacturerTools::Device() const
{
    return m_hooks.device ? m_hooks.device() : DeviceIdentity{};
}

void ManufacturerTools::ShowIqRead(const IqReadOutcome &read)
{
    if (read.transfer == IqTransfer::NotAllowed)
        return;
    m_table = read.table;
    SetTableKnown(read.known);
    FillIqList();
}

void ManufacturerTools::WriteIqTableToDevice(std::function<void(IqTransfer)> done)
{
    if (!m_session) {
        if (done)
            done(IqTransfer::NotAllowed);
        return;
    }
    if (m_hooks.setActionsEnabled)
        m_hooks.setActionsEnabled(false);
    QPointer<ManufacturerTools> self(this);
    m_session->WriteIqTable(m_table, [self, done = std::move(done)](const IqWriteOutcome &outcome) {
        if (!self)
            return;
        if (self->m_hooks.setActionsEnabled)
            self->m_hooks.setActionsEnabled(true);
        if (done)
            done(outcome.transfer);
    });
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
    // A cancelled edit (Escape) changes nothing, so nothing is written.
    if (!text || row < 0 || row >= m_table.rowCount) {
        FillIqList();
        return;
    }
    IqCalibrationRow &values = m_table.rows[size_t(row)];
    if (column == IqTableView::AmpColumn)
        values.dAmp = ParseLeadingInt(*text);
    else if (column == IqTableView::PhiColumn)
        values.dPhi = ParseLeadingInt(*text);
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
    if (save && !m_tableKnown && IqDeviceAccessAllowed(Device(), m_settings.manufacturerMode)) {
        FileError(QStringLiteral("IQ Calibration read error"));
        return;
    }
    const QString title =
        save ? QStringLiteral("Save IQ Calibration") : QStringLiteral("Load IQ Calibration");
    const QString chosen = save ? Dialogs().SaveFileName(m_dialogParent, title,
                                                         m_settings.ConfigFolder(), kIqFileFilter)
                                : Dialogs().OpenFileName(m_dialogParent, title,
                                                         m_settings.ConfigFolder(), kIqFileFilter);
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
    if (!IqDeviceAccessAllowed(Device(), m_settings.manufacturerMode)) {
        Status().ShowStatus(QStringLiteral("Loaded, not sent to module"), kStatusMs, false);
        return;
    }
    WriteIqTableToDevice([](IqTransfer sent) {
        if (sent == IqTransfer::Done)
            Status().ShowStatus(QStringLiteral("Loaded to module"), kStatusMs, false);
        else if (sent == IqTransfer::NotAllowed)
            Status().ShowStatus(QStringLiteral("Loaded, not sent to module"), kStatusMs, false);
    });
}

void ManufacturerTools::TransferConfigFile(bool save)
{
    const quint8 type = Device().type;
    const QString title =
        save ? QStringLiteral("Save Configuration") : QStringLiteral("Load Configuration");
    const QString filter = ConfigFileFilter(type);
    const QString chosen =
        save ? Dialogs().SaveFileName(m_dialogParent, title, m_settings.ConfigFolder(), filter)
             : Dialogs().OpenFileName(m_dialogParent, title, m_settings.ConfigFolder(), filter);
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
