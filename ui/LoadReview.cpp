/*
 * Provides the load-review question behind a replaceable LoadReviews pointer. Reviews() hands out
 * a wrapper that gives up when a stop is requested and otherwise delegates to g_reviews. g_reviews
 * is the desktop dialog unless SetLoadReviews installed another implementation. The desktop
 * implementation opens a LoadChangesDialog window-modally and delivers its answer through a
 * callback that fires once. The dialog shows one check box row per difference, keeps Write enabled
 * only while some box is ticked, and Answer maps ticked boxes to field names by position.
 */
#include "ui/LoadReview.h"

#include "common/StopRequest.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

namespace {

class DesktopReviews final : public LoadReviews
{
public:
    QWidget *Review(QWidget *parent, const LoadReviewRequest &request,
                    std::function<void(const LoadReviewAnswer &)> answer) override
    {
        auto *dialog = new LoadChangesDialog(request, parent);
        // Once closed, the dialog deletes itself, and that deletion emits destroyed below.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // Answered once: by its buttons, or "Cancel" when it goes without
        // one (its parent closed under it).
        auto pending =
            std::make_shared<std::function<void(const LoadReviewAnswer &)>>(std::move(answer));
        // Both handlers share one callback, and std::exchange empties it on first use. When Write
        // is pressed, finished delivers Answer(); the later destroyed finds an empty function and
        // does nothing.
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, pending](int) {
            if (auto give = std::exchange(*pending, {}))
                give(dialog->Answer());
        });
        // This handler has no context object, so it still runs while the dialog is being
        // destroyed. It gives a default answer (write false) only if finished never fired.
        QObject::connect(dialog, &QObject::destroyed, [pending] {
            if (auto give = std::exchange(*pending, {}))
                give({});
        });
        // Window-modal, and no loop of its own: the answer comes through
        // finished.
        dialog->open();
        // The returned window lets the caller withdraw the question by closing it.
        return dialog;
    }
};

DesktopReviews g_desktopReviews;
// Starts at the desktop implementation; SetLoadReviews swaps it.
LoadReviews *g_reviews = &g_desktopReviews;

class StopAwareReviews final : public LoadReviews
{
public:
    QWidget *Review(QWidget *parent, const LoadReviewRequest &request,
                    std::function<void(const LoadReviewAnswer &)> answer) override
    {
        // A stop already requested answers Cancel at once, before returning, and no window is
        // shown.
        if (StopRequested()) {
            answer({});
            return nullptr;
        }
        // The answer is wrapped so that a stop arriving while the question is open turns whatever
        // is given into Cancel.
        return g_reviews->Review(parent, request,
                                 [answer = std::move(answer)](const LoadReviewAnswer &given) {
                                     answer(StopRequested() ? LoadReviewAnswer{} : given);
                                 });
    }
};

StopAwareReviews g_stopAwareReviews;

QLabel *HeaderLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    return label;
}

} // namespace

LoadReviews &Reviews()
{
    // Callers always go through the stop-aware wrapper, never g_reviews directly.
    return g_stopAwareReviews;
}

void SetLoadReviews(LoadReviews *reviews)
{
    g_reviews = reviews ? reviews : &g_desktopReviews;
}

LoadChangesDialog::LoadChangesDialog(const LoadReviewRequest &request, QWidget *parent)
    : QDialog(parent), m_request(request)
{
    setObjectName(QStringLiteral("loadChangesDialog"));
    setWindowTitle(QStringLiteral("Load Configuration"));

    auto *intro = new QLabel(this);
    intro->setObjectName(QStringLiteral("loadChangesIntro"));
    intro->setWordWrap(true);
    const QString &file = request.fileName;
    // The count is the number of differing rows in the request.
    if (request.deviceRead)
        intro->setText(QStringLiteral("%1 differs from the device in %2 field(s). The ticked "
                                      "fields are written from the file, the others keep the "
                                      "device's values; then the configuration is made the "
                                      "default.")
                           .arg(file)
                           .arg(request.rows.size()));
    else
        intro->setText(QStringLiteral("The device's configuration was not read: every field "
                                      "of %1 is written, then made the default.")
                           .arg(file));
    // Plain text keeps the file name from being read as markup.
    intro->setTextFormat(Qt::PlainText);

    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("loadChangesRows"));
    auto *grid = new QGridLayout(rows);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    grid->addWidget(HeaderLabel(QStringLiteral("Field"), rows), 0, 0);
    grid->addWidget(HeaderLabel(QStringLiteral("Device"), rows), 0, 1);
    grid->addWidget(HeaderLabel(QStringLiteral("File"), rows), 0, 2);
    int row = 1;
    for (const ConfigDifference &difference : request.rows) {
        auto *box = new QCheckBox(difference.label, rows);
        // Each box is named "take_" plus the field's Name().
        box->setObjectName(QStringLiteral("take_") + difference.Name());
        box->setChecked(true);
        box->setAccessibleName(difference.Summary());
        box->setAccessibleDescription(difference.field ? difference.field->description : QString());
        box->setToolTip(difference.field ? difference.field->description : QString());
        // Nothing of the device's to keep: the row stays on.
        box->setEnabled(request.deviceRead);
        // Every toggle re-checks whether Write may stay enabled.
        connect(box, &QCheckBox::toggled, this, &LoadChangesDialog::UpdateWriteButton);
        auto *device = new QLabel(difference.deviceText, rows);
        auto *fromFile = new QLabel(difference.fileText, rows);
        for (QLabel *value : {device, fromFile}) {
            value->setTextFormat(Qt::PlainText);
            value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        // Read as their values; what they are the value of, as description.
        device->setAccessibleDescription(difference.label + QStringLiteral(", device"));
        fromFile->setAccessibleDescription(difference.label + QStringLiteral(", file"));
        grid->addWidget(box, row, 0);
        grid->addWidget(device, row, 1);
        grid->addWidget(fromFile, row, 2);
        // m_boxes follows the order of request.rows; Answer relies on matching indexes.
        m_boxes << box;
        ++row;
    }
    // A stretch on the row after the last entry keeps the rows packed at the top.
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(2, 1);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("loadChangesScroll"));
    scroll->setWidget(rows);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    // Height follows the content up to 360 px, plus 4: content 200 px tall gives 204, and 500
    // gives 364.
    scroll->setMinimumHeight(std::min(rows->sizeHint().height(), 360) + 4);
    scroll->setMinimumWidth(rows->sizeHint().width() + 24);

    auto *buttons = new QDialogButtonBox(this);
    m_write = buttons->addButton(QStringLiteral("Write"), QDialogButtonBox::AcceptRole);
    m_write->setObjectName(QStringLiteral("writeButton"));
    // As the default button, Write is what Enter triggers.
    m_write->setDefault(true);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(scroll, 1);
    layout->addWidget(buttons);

    // The keyboard starts on the first row.
    for (QCheckBox *box : m_boxes) {
        // Disabled boxes are skipped; when the device was not read, every box is disabled and
        // focus is not set here.
        if (box->isEnabled()) {
            box->setFocus();
            break;
        }
    }
    // All boxes start ticked, so Write starts enabled unless the request has no rows.
    UpdateWriteButton();
}

void LoadChangesDialog::UpdateWriteButton()
{
    // With no row ticked there is nothing to write.
    bool any = false;
    for (const QCheckBox *box : m_boxes)
        any = any || box->isChecked();
    m_write->setEnabled(any);
}

LoadReviewAnswer LoadChangesDialog::Answer() const
{
    LoadReviewAnswer answer;
    // Only Write accepts the dialog; Cancel or any other close gives write false with no fields.
    answer.write = result() == QDialog::Accepted;
    if (!answer.write)
        return answer;
    for (int i = 0; i < m_boxes.size(); ++i) {
        // Disabled boxes stay ticked, so an unread device yields every row's name.
        if (m_boxes[i]->isChecked())
            answer.fields << m_request.rows[i].Name();
    }
    return answer;
}
