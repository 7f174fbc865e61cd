#pragma once

// One device of the station: its port, its own session (and so its own
// thread), and the run of the recipe on it. Everything here is on the
// owner's thread; the exchanges run on the session's. A failure ends this
// device's run only; it can be started again alone.

#include "link/Exchange.h"
#include "station/StationRecipe.h"
#include "station/StationResults.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class StationDevice : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Probing, // asked who it is, no answer yet
        Absent,  // nothing answered on the port
        Ready,   // a device answered; no run yet
        Running,
        Done,
        Failed,
        Stopped,
    };

    StationDevice(const QString &port, const ProgramSettings &settings, QObject *parent = nullptr);
    ~StationDevice() override;

    // Tests: how the session makes its ports.
    DeviceSession &Session() { return *m_session; }

    // Asks the port who is there (Ready or Absent).
    void Probe();
    // Runs the recipe from the start; ignored while a run is under way.
    void Start(const StationRecipe &recipe);
    // The run ends after the exchange on the wire; nothing more is sent.
    void RequestStop();

    QString Port() const { return m_port; }
    State CurrentState() const { return m_state; }
    bool Active() const { return m_state == State::Probing || m_state == State::Running; }
    StationStep Step() const { return m_step; }
    DeviceIdentity Identity() const { return m_identity; }
    DeviceIdentity IdentityBefore() const { return m_before; }
    // Progress of the whole run, 0 to kProgressRange.
    int Progress() const { return m_progress; }
    static constexpr int kProgressRange = 1000;
    // "upgrading", "done", "failed while loading: ...": what a person reads.
    QString StepText() const;
    QString OutcomeText() const;
    // The row of the results table, once a run was started.
    StationResult Result() const;
    bool HasResult() const { return m_started.isValid(); }

signals:
    void changed();
    // Probing ended: Ready or Absent.
    void probed();
    // A run ended: Done, Failed or Stopped.
    void finished();

private:
    void MakeSession();
    void FreshSessionAfterStop();
    void SetStep(StationStep step);
    void Fail(const QString &why);
    void End(State state);
    bool StopNow();
    // Ends the run on a stop, a stop request or a failure of result: true
    // when it did.
    bool EndedBy(const SequenceResult &result);

    void Upgrade();
    void OnFirmwareChecked(const FirmwareCheckResult &result);
    void Load();
    void OnConfigRead(const ConfigReadOutcome &read);
    void OnLoaded(const ConfigWriteOutcome &outcome);
    void MakeDefault();
    void OnMadeDefault(const ConfigWriteOutcome &outcome);
    // After a restart: left alone, then looked for until it answers.
    void AwaitRestart(std::function<void()> then);
    void FindAgain(std::function<void()> then);
    void Verify();
    void OnVerifyRead(const ConfigReadOutcome &read);
    // Compares what the device holds with what was written.
    bool SameAsWritten(const ConfigReadOutcome &read, QString *why) const;

    const QString m_port;
    const ProgramSettings m_settings;
    bool m_stopAsked = false;
    std::unique_ptr<DeviceSession> m_session;
    StationRecipe m_recipe;
    State m_state = State::Absent;
    StationStep m_step = StationStep::Idle;
    DeviceIdentity m_identity;
    DeviceIdentity m_before;
    QString m_failure;
    int m_progress = 0;
    int m_upgrades = 0;
    // The record the run wrote (or kept), in the device's layout.
    QByteArray m_written;
    bool m_haveWritten = false;
    QString m_configuration; // "equal", "differs", "not checked"
    QDateTime m_started;
    QDateTime m_ended;
    QElapsedTimer m_clock;
    qint64 m_durationMs = 0;
    QTimer m_wait;
    QElapsedTimer m_findDeadline;
    // Bumped at each start and stop: continuations of an earlier run that
    // arrive late are dropped.
    int m_generation = 0;
};
