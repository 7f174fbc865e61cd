/*
 * Takes one device on one serial port through a station run. A probe asks who answers. A run is a
 * chain of asynchronous session calls: a firmware check with upgrade rounds, a configuration load,
 * making it the default, an optional wait for a restart, then a verify read. Each call is started
 * from the previous call's callback. Every callback captures the generation counter from when its
 * call was made and does nothing once that counter has moved, so End, a new Probe or a new Start
 * silently drops the leftovers of an earlier run. State, step, progress, identity and the written
 * record are shared by all the steps, and Result builds a row from them at any moment. A session
 * whose stop was requested is not reused: the next probe or run gets a new one.
 */
#include "station/StationDevice.h"

#include "common/StopRequest.h"
#include "config/ConfigFields.h"
#include "config/ConfigLoad.h"
#include "config/ConfigRules.h"

namespace {

// Firmware rounds (write, restart, look again) before the firmware is taken
// as not becoming current.
constexpr int kMaxUpgrades = 2;
// Between two looks for a restarting device.
constexpr int kFindAgainPauseMs = 500;

// Converts a step to its share of the progress bar. Because Upgrading maps to 0, Idle comes out
// negative, so SetStep clamps the index and the progress handler skips Idle.
int StepIndex(StationStep step)
{
    return static_cast<int>(step) - 1; // Upgrading is 0
}
// The bar is cut into five equal shares, one for each step index from 0 to 4.
constexpr int kSteps = 5;

// Empty when no device was found, so a result row leaves the versions blank instead of showing the
// fields of an empty identity.
QString Versions(const DeviceIdentity &device)
{
    if (!device.Found())
        return {};
    return QStringLiteral("software %1, hardware %2")
        .arg(VersionText(device.software))
        .arg(device.hardware);
}

} // namespace

QString StationStepText(StationStep step)
{
    switch (step) {
    case StationStep::Idle:
        return QStringLiteral("starting");
    case StationStep::Upgrading:
        return QStringLiteral("upgrading");
    case StationStep::Loading:
        return QStringLiteral("loading");
    case StationStep::MakingDefault:
        return QStringLiteral("making default");
    case StationStep::Restarting:
        return QStringLiteral("restarting");
    case StationStep::Verifying:
        return QStringLiteral("verifying");
    }
    // Reached only for a value outside the enumerators listed in the switch.
    return {};
}

StationDevice::StationDevice(const QString &port, const ProgramSettings &settings, QObject *parent)
    : QObject(parent), m_port(port), m_settings(settings)
{
    // A single timer serves both the restart hold and every pause between later looks; each start
    // fires its current handler once.
    m_wait.setSingleShot(true);
    MakeSession();
}

void StationDevice::MakeSession()
{
    // Replacing the session destroys the old one along with its connections, so the progress
    // handler is connected again for each new session.
    m_session = std::make_unique<DeviceSession>(m_settings);
    m_session->SetPortPaths({m_port});
    // The firmware transfers say how far they are: that step's share of the bar.
    connect(m_session.get(), &DeviceSession::progress, this, [this](int range, int position) {
        // Reports are ignored outside a run and before the first step. A range of zero or less is
        // also ignored, because it would divide by zero below.
        if (m_state != State::Running || range <= 0 || m_step == StationStep::Idle)
            return;
        const int share = kProgressRange / kSteps;
        // Position is clamped to the range and widened to 64 bits before multiplying. For example,
        // with a share of 200, position 30 of 60 gives 100, so the step at index 1 shows 200 + 100
        // = 300.
        const int within = int(qint64(qBound(0, position, range)) * share / range);
        const int progress = StepIndex(m_step) * share + within;
        // Emitting only on a real change keeps many small transfer reports from flooding the
        // window.
        if (progress != m_progress) {
            m_progress = progress;
            emit changed();
        }
    });
}

StationDevice::~StationDevice()
{
    // Ends the exchange under way and joins the session's thread; its
    // outcomes not delivered yet are dropped with it.
    m_session.reset();
}

void StationDevice::Probe()
{
    // A probe is refused while probing or running. Otherwise it would replace the generation of
    // the call under way.
    if (Active())
        return;
    FreshSessionAfterStop();
    m_state = State::Probing;
    // Bumping the generation makes any Find still outstanding from before ignore its answer.
    const int generation = ++m_generation;
    emit changed();
    m_session->Find([this, generation](const DeviceSession::FindOutcome &found) {
        if (generation != m_generation)
            return;
        if (found.found)
            m_identity = found.identity;
        m_state = found.found ? State::Ready : State::Absent;
        emit changed();
        emit probed();
    });
}

void StationDevice::FreshSessionAfterStop()
{
    // A session's stop is never withdrawn: a new run gets a new session.
    if (m_stopAsked) {
        m_stopAsked = false;
        // The new session also gets a new progress connection.
        MakeSession();
    }
}

void StationDevice::RequestStop()
{
    // Nothing to stop outside a probe or a run, and m_stopAsked stays false, so the session is
    // kept.
    if (!Active())
        return;
    m_stopAsked = true;
    m_session->RequestStop();
    // In every other case a call is on the wire. Its callback sees StopNow (or a stopped outcome)
    // and ends the run there.
    if (m_state == State::Running && m_wait.isActive()) {
        // Waiting for a restart: nothing is on the wire, the run ends now.
        m_wait.stop();
        End(State::Stopped);
    }
}

bool StationDevice::StopNow()
{
    // True when a stop was asked for the whole program or for this device. End acts only in
    // Running, so during a probe this just tells the caller to drop the answer.
    if (!StopRequested() && !m_stopAsked)
        return false;
    End(State::Stopped);
    return true;
}

void StationDevice::SetStep(StationStep step)
{
    m_step = step;
    // Progress jumps to the start of the step's share. For example, the step at index 2 with a
    // share of 200 starts at 400, and Idle is clamped to 0.
    m_progress = qMax(0, StepIndex(step)) * (kProgressRange / kSteps);
    emit changed();
}

void StationDevice::Fail(const QString &why)
{
    m_failure = why;
    End(State::Failed);
}

void StationDevice::End(State state)
{
    // End does nothing outside Running, so a second end never emits finished twice. That happens,
    // for example, when RequestStop has already ended the run and a late callback calls StopNow.
    if (m_state != State::Running)
        return;
    ++m_generation; // late continuations of this run are dropped
    m_wait.stop();
    m_state = state;
    // Only a finished run resets the step and fills the bar. Failed and Stopped keep m_step so the
    // texts can say where the run ended.
    if (state == State::Done) {
        m_step = StationStep::Idle;
        m_progress = kProgressRange;
    }
    m_ended = QDateTime::currentDateTimeUtc();
    // The duration is frozen here; while running, Result reads the live clock instead.
    m_durationMs = m_clock.elapsed();
    // The port is let go between runs: a device unplugged meanwhile is not
    // held open, and the next run starts with a fresh look.
    m_session->ClosePort();
    emit changed();
    emit finished();
}

void StationDevice::Start(const StationRecipe &recipe)
{
    // Refused while active, and also after a program-wide stop, since every step would end at
    // once.
    if (Active() || StopRequested())
        return;
    FreshSessionAfterStop();
    m_recipe = recipe;
    m_state = State::Running;
    // Clears every per-run field, so a retried device's row carries nothing from its previous run.
    m_failure.clear();
    m_upgrades = 0;
    m_haveWritten = false;
    m_written.clear();
    m_configuration = QStringLiteral("not checked");
    m_before = {};
    m_started = QDateTime::currentDateTimeUtc();
    m_ended = {};
    m_durationMs = 0;
    m_clock.start();
    const int generation = ++m_generation;
    m_step = StationStep::Idle;
    m_progress = 0;
    emit changed();
    // Who is there now: the versions before.
    m_session->Find([this, generation](const DeviceSession::FindOutcome &found) {
        if (generation != m_generation || StopNow())
            return;
        if (!found.found) {
            Fail(QStringLiteral("no device answers on %1").arg(m_port));
            return;
        }
        m_identity = found.identity;
        // m_before is set only here, from the first look of the run, and becomes the row's
        // versions before.
        m_before = found.identity;
        emit changed();
        Upgrade();
    });
}

// ---------------------------------------------------------------------------
// Upgrading
// ---------------------------------------------------------------------------

void StationDevice::Upgrade()
{
    if (!m_recipe.upgrade) {
        Load();
        return;
    }
    SetStep(StationStep::Upgrading);
    // The generation is read, not bumped: later steps belong to the same run and still match it.
    const int generation = m_generation;
    m_session->CheckFirmware(false, [this, generation](const FirmwareCheckResult &result) {
        if (generation == m_generation)
            OnFirmwareChecked(result);
    });
}

void StationDevice::OnFirmwareChecked(const FirmwareCheckResult &result)
{
    // A check reporting that it stopped, or a stop asked while it ran, ends the run as stopped
    // rather than failed.
    if (result.stopped || StopNow()) {
        End(State::Stopped);
        return;
    }
    if (result.linkLost) {
        Fail(QStringLiteral("the device stopped answering during the firmware check"));
        return;
    }
    if (!result.warnings.isEmpty()) {
        Fail(QStringLiteral("the firmware folder holds a damaged package or catalogue: ") +
             result.warnings.join(QLatin1Char(' ')));
        return;
    }
    // Nothing to compare the device with is not "current" either.
    if (!result.notice.isEmpty()) {
        Fail(result.notice);
        return;
    }
    // A check that asks for no restart has found nothing to write, so the run moves on to loading.
    if (result.restart == 0) {
        Load();
        return;
    }
    // Written and verified; the device restarts. Once found again it is
    // checked again: only a check that finds nothing to write ends the step.
    if (++m_upgrades > kMaxUpgrades) {
        Fail(QStringLiteral("the firmware did not become current after %1 upgrades")
                 .arg(kMaxUpgrades));
        return;
    }
    // After the restart the firmware is checked again from the top of Upgrade.
    AwaitRestart([this] { Upgrade(); });
}

// ---------------------------------------------------------------------------
// Loading and making default
// ---------------------------------------------------------------------------

void StationDevice::Load()
{
    SetStep(StationStep::Loading);
    const int generation = m_generation;
    m_session->ReadConfig([this, generation](const ConfigReadOutcome &read) {
        if (generation == m_generation)
            OnConfigRead(read);
    });
}

void StationDevice::OnConfigRead(const ConfigReadOutcome &read)
{
    // A read that reports it stopped, or a stop request, ends the run as stopped before the
    // outcome is looked at.
    if ((read.status == ConfigReadOutcome::Status::Failed &&
         read.outcome == StepOutcome::Stopped) ||
        StopNow()) {
        End(State::Stopped);
        return;
    }
    const quint8 family = m_identity.type;
    DeviceConfig device;
    // A record counts as readable only if the read succeeded and the bytes parse for this device's
    // family.
    const bool readable = read.Ok() && ParseRecordRaw(family, read.bytes, device);
    // A lost link is not repaired: the device is not there to take it.
    if (read.status == ConfigReadOutcome::Status::Failed &&
        read.outcome == StepOutcome::LinkFailed) {
        Fail(QStringLiteral("the configuration read got no answer"));
        return;
    }
    const QString file = m_recipe.ConfigFileFor(family);
    // With no file for this family, the record already on the device is what gets made default.
    // That needs a readable record.
    if (file.isEmpty()) {
        if (!readable) {
            Fail(QStringLiteral("the device holds no configuration that can be read"));
            return;
        }
        // m_written is what the device must hold afterwards; SameAsWritten compares read-backs
        // with it.
        m_written = RecordBytesRaw(family, device);
        m_haveWritten = true;
        MakeDefault();
        return;
    }
    // A file of a whole record repairs a configuration that cannot be read.
    DeviceConfig candidate = readable ? device : DeviceConfig();
    // The file is read into the candidate. A non-empty return is the reason it could not be.
    const QString why = ReadConfigurationOver(file, family, candidate);
    if (!why.isEmpty()) {
        Fail(why);
        return;
    }
    const RuleRefusal refusal = CheckRecord(family, candidate);
    if (refusal.Refused()) {
        Fail(QStringLiteral("Config. file refused: ") + refusal.Text());
        return;
    }
    bool cut = false;
    // cut is set when the texts are too long for one record. Writing the bytes anyway would store
    // something other than the file says.
    const QByteArray bytes = RecordBytesRaw(family, candidate, &cut);
    if (cut) {
        Fail(QStringLiteral("Config. file refused: the texts do not fit in one record"));
        return;
    }
    m_written = bytes;
    m_haveWritten = true;
    // A record equal to the device's own skips the write and its read-back.
    if (readable && candidate == device) {
        // The device holds it already: nothing to write.
        m_configuration = QStringLiteral("equal");
        MakeDefault();
        return;
    }
    ConfigWriteRequest request;
    request.record = bytes;
    // Only the current configuration is written here; the default is made in the next step.
    request.writeCurrent = true;
    request.makeDefault = false;
    const int generation = m_generation;
    m_session->WriteConfig(request, [this, generation](const ConfigWriteOutcome &outcome) {
        if (generation == m_generation)
            OnLoaded(outcome);
    });
}

bool StationDevice::EndedBy(const SequenceResult &result)
{
    // True when this outcome ended the run, so the caller must return. A stopped result wins, then
    // a stop request, then any other failure.
    if (result.Stopped()) {
        End(State::Stopped);
        return true;
    }
    if (StopNow())
        return true;
    if (!result.Ok()) {
        Fail(DescribeFailure(result));
        return true;
    }
    return false;
}

void StationDevice::OnLoaded(const ConfigWriteOutcome &outcome)
{
    if (EndedBy(outcome.result))
        return;
    QString why;
    // The comparison is made only when the write made a read-back.
    if (outcome.readBackMade && !SameAsWritten(outcome.readBack, &why)) {
        m_configuration = QStringLiteral("differs");
        Fail(why);
        return;
    }
    m_configuration = QStringLiteral("equal");
    MakeDefault();
}

void StationDevice::MakeDefault()
{
    if (!m_recipe.makeDefault) {
        Verify();
        return;
    }
    SetStep(StationStep::MakingDefault);
    ConfigWriteRequest request;
    // The record written or accepted by the load step is written again, this time as the default
    // only.
    request.record = m_written;
    request.writeCurrent = false;
    request.makeDefault = true;
    request.sendLogo = m_recipe.withLogo;
    if (m_recipe.withLogo) {
        DeviceConfig record;
        // The logo name comes from the written record; if that does not parse, the request keeps
        // whatever logoName it had.
        if (ParseRecordRaw(m_identity.type, m_written, record))
            request.logoName = record.logoName;
    }
    const int generation = m_generation;
    m_session->WriteConfig(request, [this, generation](const ConfigWriteOutcome &outcome) {
        if (generation == m_generation)
            OnMadeDefault(outcome);
    });
}

void StationDevice::OnMadeDefault(const ConfigWriteOutcome &outcome)
{
    if (EndedBy(outcome.result))
        return;
    if (outcome.restarting) {
        // A 0x82 takes its new default by restarting.
        SetStep(StationStep::Restarting);
        AwaitRestart([this] { Verify(); });
        return;
    }
    Verify();
}

// ---------------------------------------------------------------------------
// Restarting and verifying
// ---------------------------------------------------------------------------

void StationDevice::AwaitRestart(std::function<void()> then)
{
    const int generation = m_generation;
    // The port is let go while the device restarts; nothing is sent.
    m_session->ClosePort();
    // Drops the previous handler, so the shared timer only runs the continuation of the latest
    // wait.
    m_wait.disconnect();
    connect(&m_wait, &QTimer::timeout, this, [this, generation, then = std::move(then)] {
        if (generation != m_generation || StopNow())
            return;
        FindAgain(then);
    });
    // A negative hold from the recipe is treated as no hold.
    m_wait.start(qMax(0, m_recipe.restartHoldMs));
    // Looked for until this long after the hold.
    m_findDeadline.start();
}

void StationDevice::FindAgain(std::function<void()> then)
{
    const int generation = m_generation;
    m_session->Find([this, generation, then](const DeviceSession::FindOutcome &found) {
        if (generation != m_generation || StopNow())
            return;
        if (found.found) {
            m_identity = found.identity;
            emit changed();
            then();
            return;
        }
        if (m_findDeadline.elapsed() > qint64(m_recipe.restartHoldMs) + m_recipe.findAgainMs) {
            Fail(QStringLiteral("the device did not answer after its restart"));
            return;
        }
        // Each miss rearms the same timer with a fresh handler and tries again after
        // kFindAgainPauseMs.
        m_wait.disconnect();
        connect(&m_wait, &QTimer::timeout, this, [this, generation, then] {
            if (generation != m_generation || StopNow())
                return;
            FindAgain(then);
        });
        m_wait.start(kFindAgainPauseMs);
    });
}

void StationDevice::Verify()
{
    SetStep(StationStep::Verifying);
    const int generation = m_generation;
    // Who it is now (the versions after), then what it holds.
    m_session->Find([this, generation](const DeviceSession::FindOutcome &found) {
        if (generation != m_generation || StopNow())
            return;
        if (!found.found) {
            Fail(QStringLiteral("the device did not answer"));
            return;
        }
        m_identity = found.identity;
        emit changed();
        m_session->ReadConfig([this, generation](const ConfigReadOutcome &read) {
            if (generation == m_generation)
                OnVerifyRead(read);
        });
    });
}

void StationDevice::OnVerifyRead(const ConfigReadOutcome &read)
{
    if ((read.status == ConfigReadOutcome::Status::Failed &&
         read.outcome == StepOutcome::Stopped) ||
        StopNow()) {
        End(State::Stopped);
        return;
    }
    QString why;
    if (!SameAsWritten(read, &why)) {
        m_configuration = QStringLiteral("differs");
        Fail(why);
        return;
    }
    m_configuration = QStringLiteral("equal");
    End(State::Done);
}

bool StationDevice::SameAsWritten(const ConfigReadOutcome &read, QString *why) const
{
    const quint8 family = m_identity.type;
    DeviceConfig written;
    DeviceConfig back;
    // A failed read and an unparsable one both end with the same reason.
    if (!read.Ok() || !ParseRecordRaw(family, read.bytes, back)) {
        *why = QStringLiteral("the configuration could not be read back");
        return false;
    }
    ParseRecordRaw(family, m_written, written);
    // Every changed field is named in the reason, joined with commas.
    const QList<FieldChange> changes = ChangedFields(family, written, back);
    if (changes.isEmpty())
        return true;
    QStringList names;
    for (const FieldChange &change : changes)
        names << change.name;
    *why = QStringLiteral("the configuration read back differs from the one written (%1)")
               .arg(names.join(QStringLiteral(", ")));
    return false;
}

// ---------------------------------------------------------------------------
// What is shown
// ---------------------------------------------------------------------------

QString StationDevice::StepText() const
{
    switch (m_state) {
    case State::Probing:
        return QStringLiteral("asking who is there");
    case State::Absent:
        return QStringLiteral("no device");
    case State::Running:
        return StationStepText(m_step);
    case State::Done:
        return QStringLiteral("finished");
    case State::Failed:
    case State::Stopped:
        // Failed and Stopped both say at which step the run ended, because End keeps m_step for
        // them.
        return QStringLiteral("ended at %1").arg(StationStepText(m_step));
    // The remaining states, Ready among them, show as ready.
    default:
        return QStringLiteral("ready");
    }
}

QString StationDevice::OutcomeText() const
{
    switch (m_state) {
    case State::Done:
        return QStringLiteral("done");
    case State::Failed:
        return QStringLiteral("failed while %1: %2").arg(StationStepText(m_step), m_failure);
    case State::Stopped:
        return QStringLiteral("stopped while %1").arg(StationStepText(m_step));
    case State::Running:
        return QStringLiteral("running");
    default:
        return QStringLiteral("not run");
    }
}

StationResult StationDevice::Result() const
{
    StationResult row;
    row.port = m_port;
    row.family = m_identity.Found() ? FamilyName(m_identity.type) : QString();
    row.versionsBefore = Versions(m_before);
    // Versions after are filled only once the run finished or got as far as verifying; before that
    // the identity is still the one found before the changes.
    if (m_state == State::Done || m_step == StationStep::Verifying)
        row.versionsAfter = Versions(m_identity);
    row.configuration = m_configuration;
    row.outcome = OutcomeText();
    row.started = m_started;
    row.ended = m_ended;
    // A running device shows its time so far; an ended one shows the duration frozen by End.
    row.durationMs = m_state == State::Running ? m_clock.elapsed() : m_durationMs;
    return row;
}
