#pragma once

#include "config/ConfigCompare.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

class QCheckBox;
class QPushButton;

// What LOAD asks before it writes a configuration file: which of the fields
// that differ between the device and the file to take from the file.
struct LoadReviewRequest
{
    QString fileName;
    QList<ConfigDifference> rows;
    // False when the device's configuration was not read: every row is on
    // and stays on (there is no value of the device's to keep).
    bool deviceRead = true;
};

struct LoadReviewAnswer
{
    bool write = false; // "Write"; false: "Cancel", or closed
    QStringList fields; // the names of the rows ticked
};

// The question behind a seam, so that tests can answer it. It never waits:
// Review shows it and returns; answer is called once, when it is answered
// (right away for an answer known at once). The program's own shows the
// dialog below, window-modal over parent.
class LoadReviews
{
public:
    virtual ~LoadReviews() = default;
    // Returns the window showing the question, if any, so that the caller
    // can withdraw it (closing it answers "Cancel").
    virtual QWidget *Review(QWidget *parent, const LoadReviewRequest &request,
                            std::function<void(const LoadReviewAnswer &)> answer) = 0;
};

// In front of whatever is installed: nothing is asked once the program is
// asked to end, and an answer given after that is "Cancel".
LoadReviews &Reviews();
void SetLoadReviews(LoadReviews *reviews); // nullptr restores the real dialog

// The dialog itself: one row per field, a check box named by the row's
// summary ("Frequency: 474000 kHz → 522000 kHz"), the device's value and the
// file's; "Write" (the default button: Enter) and "Cancel" (Escape). Tab
// walks the boxes, Space ticks one.
class LoadChangesDialog : public QDialog
{
    Q_OBJECT

public:
    LoadChangesDialog(const LoadReviewRequest &request, QWidget *parent = nullptr);

    LoadReviewAnswer Answer() const;
    QList<QCheckBox *> Boxes() const { return m_boxes; }
    QPushButton *WriteButton() const { return m_write; }

private:
    void UpdateWriteButton();

    LoadReviewRequest m_request;
    QList<QCheckBox *> m_boxes;
    QPushButton *m_write = nullptr;
};
