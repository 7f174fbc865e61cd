#pragma once

// Recorders for what the calibration tools tell the user, file dialogs that
// answer from a queue, and LOAD's question answered as a test says.

#include "common/StatusSink.h"
#include "common/UserAlerts.h"
#include "ui/FileDialogs.h"
#include "ui/LoadReview.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

struct StatusRecorder : StatusSink
{
    QStringList texts;
    QList<int> durations;
    void ShowStatus(const QString &text, int durationMs, bool wait) override
    {
        texts << text;
        durations << durationMs;
        waited = waited || wait;
    }
    void SetProgress(int, int) override {}
    bool waited = false;
};

struct BeepRecorder : Beeper
{
    QList<QPair<int, int>> beeps;
    void Beep(int frequencyHz, int durationMs) override { beeps.append({frequencyHz, durationMs}); }
};

struct ScriptedDialogs : FileDialogs
{
    QStringList answers; // one per dialog, taken from the front
    struct Shown
    {
        bool save;
        QString title, folder, filter;
    };
    QList<Shown> shown;

    QString SaveFileName(QWidget *, const QString &title, const QString &folder,
                         const QString &filter) override
    {
        shown.append({true, title, folder, filter});
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
    QString OpenFileName(QWidget *, const QString &title, const QString &folder,
                         const QString &filter) override
    {
        shown.append({false, title, folder, filter});
        return answers.isEmpty() ? QString() : answers.takeFirst();
    }
};

struct ScriptedReviews : LoadReviews
{
    enum class Reply {
        Write,  // "Write" with every row ticked but those in untick
        Cancel, // "Cancel"
        Hold,   // no answer yet: the test gives it through held
    };
    Reply reply = Reply::Write;
    QStringList untick;
    QList<LoadReviewRequest> asked;
    std::function<void(const LoadReviewAnswer &)> held;

    QWidget *Review(QWidget *, const LoadReviewRequest &request,
                    std::function<void(const LoadReviewAnswer &)> answer) override
    {
        asked << request;
        if (reply == Reply::Hold) {
            held = std::move(answer);
            return nullptr;
        }
        answer(Answer(request, reply == Reply::Write));
        return nullptr;
    }

    LoadReviewAnswer Answer(const LoadReviewRequest &request, bool write) const
    {
        LoadReviewAnswer answer;
        answer.write = write;
        if (write) {
            for (const ConfigDifference &row : request.rows)
                if (!untick.contains(row.Name()))
                    answer.fields << row.Name();
        }
        return answer;
    }
    // Answers the question held, as the test says.
    void Give(bool write)
    {
        if (auto give = std::exchange(held, {}))
            give(Answer(asked.last(), write));
    }
};
