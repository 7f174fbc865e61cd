#include "ui/ManufacturerTools.h"

#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "common/UserAlerts.h"
#include "config/ConfigChecks.h"
#include "config/ConfigCompare.h"
#include "config/ConfigFiles.h"
#include "iq/IqCalibration.h"
#include "iq/IqCsv.h"
#include "link/DeviceFamily.h"
#include "session/DeviceSession.h"
#include "ui/FileDialogs.h"
#include "ui/IqCellEditor.h"
#include "ui/IqTableView.h"
#include "ui/LoadReview.h"

#include <QEvent>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <cstdlib>
#include <utility>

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
    if (dialogParent) {
        m_watchedParent = dialogParent;
        dialogParent->installEventFilter(this);
    }
}

bool ManufacturerTools::eventFilter(QObject *watched, QEvent *event)
{
    // Compared as objects: a widget on its way out is no longer of its
    // class, and QPointer<QTreeWidget> would cast it.
    if (event->type() == QEvent::Hide && watched == m_watchedParent.data())
        WithdrawLoad();
    if (event->type() == QEvent::EnabledChange && watched == m_watchedList.data())
        UpdatePlotEnabled();
    return QObject::eventFilter(watched, event);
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
    m_iqWriteOut = true;
    if (m_hooks.setActionsEnabled)
        m_hooks.setActionsEnabled(false);
    QPointer<ManufacturerTools> self(this);
    m_session->WriteIqTable(m_table, [self, done = std::move(done)](const IqWriteOutcome &outcome) {
        if (!self)
            return;
        self->m_iqWriteOut = false;
        if (self->m_hooks.setActionsEnabled)
            self->m_hooks.setActionsEnabled(true);
        if (done)
            done(outcome.transfer);
        // Points moved on the plot while this write was out.
        if (std::exchange(self->m_iqWriteAgain, false))
            self->WriteIqTableToDevice();
        self->UpdatePlotEnabled();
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
    if (m_plot) {
        m_plot->SetTable(m_table);
        SyncPlotFromList();
    }
}

void ManufacturerTools::AttachPlot(IqPlotView *plot)
{
    m_plot = plot;
    if (!plot)
        return;
    if (m_list) {
        m_watchedList = m_list.data();
        m_list->installEventFilter(this);
        connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
                &ManufacturerTools::SyncPlotFromList);
    }
    connect(plot, &IqPlotView::pointSelected, this, [this](int row, IqPlotView::Series series) {
        if (!m_list || row < 0 || row >= m_list->topLevelItemCount())
            return;
        QTreeWidgetItem *item = m_list->topLevelItem(row);
        m_syncingSelection = true;
        m_list->setCurrentItem(item, series == IqPlotView::Series::Phi ? IqTableView::PhiColumn
                                                                       : IqTableView::AmpColumn);
        m_list->scrollToItem(item);
        m_syncingSelection = false;
    });
    connect(plot, &IqPlotView::moveRequested, this, &ManufacturerTools::MoveIqPoint);
    FillIqList();
    UpdatePlotEnabled();
}

void ManufacturerTools::SyncPlotFromList()
{
    if (!m_plot || !m_list || m_syncingSelection)
        return;
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return;
    IqPlotView::Series series = m_plot->SelectedSeries();
    if (current.column() == IqTableView::AmpColumn)
        series = IqPlotView::Series::Amp;
    else if (current.column() == IqTableView::PhiColumn)
        series = IqPlotView::Series::Phi;
    m_plot->SelectPoint(current.row(), series);
}

void ManufacturerTools::UpdatePlotEnabled()
{
    // The plot changes the table as the list does, and so is usable when
    // the list is; but not taken away (with the keyboard focus) by a write
    // of its own.
    if (m_plot && m_list)
        m_plot->setEnabled(m_list->isEnabled() || m_iqWriteOut);
}

void ManufacturerTools::MoveIqPoint(int row, IqPlotView::Series series, int delta)
{
    if (row < 0 || row >= m_table.rowCount || row >= kIqMaxRows)
        return;
    IqCalibrationRow &values = m_table.rows[size_t(row)];
    qint32 &value = series == IqPlotView::Series::Amp ? values.dAmp : values.dPhi;
    const qint64 next = qint64(value) + delta;
    // Never out of what the device holds: a value already outside may only
    // come back towards it.
    const QString problem = IqValueProblem(IqPlotView::SeriesName(series), next);
    if (!problem.isEmpty() && std::llabs(next) >= std::llabs(qint64(value))) {
        FileError(QStringLiteral("Not taken: ") + problem);
        return;
    }
    value = qint32(next);
    FillIqList();
    if (m_iqWriteOut) {
        m_iqWriteAgain = true;
        return;
    }
    WriteIqTableToDevice();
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
    const qint32 typed = ParseLeadingInt(*text);
    // Only the low 16 bits of a correction travel: a value beyond what the
    // device holds would arrive as another one. It is not taken.
    const QString problem = IqValueProblem(
        column == IqTableView::PhiColumn ? QStringLiteral("dPhi") : QStringLiteral("dAmp"), typed);
    if (!problem.isEmpty()) {
        FillIqList();
        FileError(QStringLiteral("Not taken: ") + problem);
        return;
    }
    if (column == IqTableView::AmpColumn)
        values.dAmp = typed;
    else if (column == IqTableView::PhiColumn)
        values.dPhi = typed;
    FillIqList();
    WriteIqTableToDevice();
}

void ManufacturerTools::FileError(const QString &text)
{
    PlayBeep(kFileBeepHz, kFileBeepMs);
    Status().ShowStatus(text, kStatusMs, false);
}

void ManufacturerTools::TransferIqFile(bool save, IqFormat format)
{
    // A table that could not be read from the device is not the device's:
    // saving it would replace a good backup with nothing.
    if (save && !m_tableKnown && IqDeviceAccessAllowed(Device(), m_settings.manufacturerMode)) {
        FileError(QStringLiteral("IQ Calibration read error"));
        return;
    }
    const bool csv = format == IqFormat::Csv;
    const QString title = csv ? (save ? QStringLiteral("Save IQ Calibration as CSV")
                                      : QStringLiteral("Load IQ Calibration from CSV"))
                              : (save ? QStringLiteral("Save IQ Calibration")
                                      : QStringLiteral("Load IQ Calibration"));
    const QString filter = csv ? kIqCsvFilter : kIqFileFilter;
    const QString chosen =
        save ? Dialogs().SaveFileName(m_dialogParent, title, m_settings.ConfigFolder(), filter)
             : Dialogs().OpenFileName(m_dialogParent, title, m_settings.ConfigFolder(), filter);
    if (chosen.isEmpty())
        return;
    const QString path = csv ? IqCsvFilePath(chosen) : IqFilePath(chosen);

    if (save) {
        // The table in memory is what goes to the file; the device is not asked.
        SafeFileWriter writer(path);
        if (!writer.Open() || !writer.Commit(csv ? EncodeIqCsv(m_table) : EncodeIqFile(m_table))) {
            FileError(QStringLiteral("IQ Calibration write Error"));
            return;
        }
        Status().ShowStatus(QStringLiteral("Saved from module"), kStatusMs, false);
        return;
    }

    if (csv) {
        // The whole file or nothing: a refused file leaves the table alone,
        // and says which line is wrong.
        const IqCsvRead read = ReadIqCsvFile(path, m_table);
        if (!read.Ok()) {
            FileError(read.status == IqCsvRead::Status::Refused
                          ? QStringLiteral("IQ Calibration read error: ") + read.Text()
                          : QStringLiteral("IQ Calibration read error"));
            return;
        }
    } else if (ReadIqFile(path, m_table) != IqFileRead::Ok) {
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

    // The file's record over the one the form holds, as the form's loader
    // takes it (a compact record leaves the fields it does not carry alone),
    // and through the same checks before anything is shown or asked.
    const HeldRecord held = m_hooks.heldRecord ? m_hooks.heldRecord() : HeldRecord{};
    DeviceConfig fromFile = held.record;
    if (!ParseRecordOfFamily(type, RecordBufferFrom(read.record), fromFile)) {
        if (m_hooks.loadFromBytes)
            m_hooks.loadFromBytes(read.record);
        return;
    }
    const RuleRefusal refusal = CheckRecord(type, fromFile);
    if (refusal.Refused()) {
        PlayBeep(kFileBeepHz, kFileBeepMs);
        Status().ShowStatus(QStringLiteral("Config. file refused: ") + refusal.Text(),
                            kFailureStatusMs, false);
        return;
    }

    LoadReviewRequest request;
    request.fileName = QFileInfo(path).fileName();
    request.deviceRead = held.fromDevice;
    request.rows = CompareForLoad(type, held.fromDevice ? &held.record : nullptr, fromFile);
    if (request.rows.isEmpty()) {
        Status().ShowStatus(QStringLiteral("Nothing to change"), kStatusMs, false);
        return;
    }
    // A question still open (a test's) is replaced by this one.
    WithdrawLoad();
    const quint64 generation = ++m_loadGeneration;
    m_loadPending = true;
    QPointer<ManufacturerTools> self(this);
    QWidget *dialog =
        Reviews().Review(m_dialogParent, request,
                         [self, generation, type, fromFile](const LoadReviewAnswer &answer) {
                             if (self)
                                 self->OnLoadReviewed(generation, type, fromFile, answer);
                         });
    if (generation == m_loadGeneration && m_loadPending)
        m_loadDialog = dialog;
}

void ManufacturerTools::WithdrawLoad()
{
    if (!m_loadPending)
        return;
    ++m_loadGeneration;
    m_loadPending = false;
    // Closing it answers "Cancel", which finds no question of that number.
    if (QWidget *dialog = m_loadDialog.data()) {
        m_loadDialog = nullptr;
        dialog->close();
    }
}

void ManufacturerTools::OnLoadReviewed(quint64 generation, quint8 type,
                                       const DeviceConfig &fromFile, const LoadReviewAnswer &answer)
{
    if (generation != m_loadGeneration)
        return;
    m_loadDialog = nullptr;
    if (!answer.write || StopRequested()) {
        m_loadPending = false;
        return;
    }
    // A request under way (a poll, a write) would show its outcome over the
    // file's values: they go in once the session has nothing left to do.
    if (m_session && m_session->Busy() > 0) {
        const QStringList fields = answer.fields;
        connect(
            m_session, &DeviceSession::idle, this,
            [this, generation, type, fromFile, fields] {
                ApplyLoad(generation, type, fromFile, fields);
            },
            Qt::SingleShotConnection);
        return;
    }
    ApplyLoad(generation, type, fromFile, answer.fields);
}

void ManufacturerTools::ApplyLoad(quint64 generation, quint8 type, const DeviceConfig &fromFile,
                                  const QStringList &fields)
{
    if (generation != m_loadGeneration || !m_loadPending)
        return;
    m_loadPending = false;
    // Asked to end, or another device since the question was asked.
    if (StopRequested() || Device().type != type)
        return;
    // The rows not chosen keep the device's values as the form holds them
    // now; without a record of the device's every field is the file's.
    const HeldRecord held = m_hooks.heldRecord ? m_hooks.heldRecord() : HeldRecord{};
    const DeviceConfig record =
        held.fromDevice ? TakeFields(type, held.record, fromFile, fields) : fromFile;
    if (held.fromDevice && record == held.record) {
        Status().ShowStatus(QStringLiteral("Nothing to change"), kStatusMs, false);
        return;
    }
    // Fields of the file and of the device that pass alone may not together
    // (two PIDs alike).
    const RuleRefusal refusal = CheckRecord(type, record);
    if (refusal.Refused()) {
        PlayBeep(kFileBeepHz, kFileBeepMs);
        Status().ShowStatus(QStringLiteral("Config. not written: ") + refusal.Text(),
                            kFailureStatusMs, false);
        return;
    }
    RecordBuffer buffer{};
    if (type == kDeviceType82)
        WriteFullLayout(record, buffer);
    else
        WriteCompactLayout(record, buffer);
    // A record the form refuses is neither written nor made the default; the
    // form has said why.
    const QByteArray bytes(reinterpret_cast<const char *>(buffer.data()), kConfigRecordCapacity);
    if (!m_hooks.loadFromBytes || !m_hooks.loadFromBytes(bytes))
        return;
    if (m_hooks.armWriteAndDefault)
        m_hooks.armWriteAndDefault();
    Status().ShowStatus(QStringLiteral("Loaded"), kStatusMs, false);
}
