/*
 * Exercises StatusPanel, a widget with one status line and a progress bar, through its public
 * calls and through the fields m_text and m_progressRange and its child timer named clearTimer,
 * all read directly. init builds a fresh panel for every test. cleanup resets the process-wide
 * hold function, the status sink and the stop request, so no test passes state on to the next. The
 * tests cover layout in dialog units, how the latest message's duration drives the clear timer,
 * and the hold ShowStatus performs when asked to wait. They also cover accessibility names and
 * events, progress clamping and hiding, and the global Status() sink, which must stop reaching a
 * panel once it is deleted.
 */
#include "common/StatusSink.h"
#include "common/StopRequest.h"
#include "ui/DialogUnits.h"
#include "ui/StatusPanel.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QEvent>
#include <QLabel>
#include <QList>
#include <QPoint>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <memory>
#include <thread>

namespace {

// Accessibility events as a screen reader would receive them.
QList<QPair<QObject *, QAccessible::Event>> g_accessibleEvents;

// Installed as the QAccessible update handler in eachMessageIsAnnounced. It keeps only the object
// and the event type, not the event pointer, so nothing refers to the event after the call.
void RecordAccessibleEvent(QAccessibleEvent *event)
{
    g_accessibleEvents.append({event->object(), event->type()});
}

// Counts paint events of a widget.
class PaintCounter : public QObject
{
public:
    // Installs itself as an event filter on the widget, so each event the widget receives passes
    // through eventFilter first. No parent is set, so the caller's scope owns the counter.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        // Returning false lets the paint reach the widget as usual; the filter only observes.
        return false;
    }
};

} // namespace

class TestStatusPanel : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so every test starts with a new panel. The
    // QVERIFY fails the test if the panel has no QTimer child named clearTimer, which several
    // tests drive directly.
    void init()
    {
        m_info = std::make_unique<StatusPanel>();
        m_timer = m_info->findChild<QTimer *>("clearTimer");
        QVERIFY(m_timer);
    }

    // The hold function and the status sink are process-wide, so they are reset here. The sink is
    // cleared before the panel is deleted. The stop request is cleared last, so the next test
    // starts without one.
    void cleanup()
    {
        StatusPanel::SetHoldFunction(nullptr);
        SetStatusSink(nullptr);
        m_info.reset();
        ClearStopRequest();
    }

    void controlsAreNamedAndGrey()
    {
        auto *label = m_info->findChild<QLabel *>("statusText");
        auto *bar = m_info->findChild<QProgressBar *>("progressBar");
        // The accessors must return the very children that are found by object name.
        QCOMPARE(label, m_info->textLabel());
        QCOMPARE(bar, m_info->progressBar());
        // The panel is "Status"; the label keeps its text as its name.
        QCOMPARE(m_info->accessibleName(), QStringLiteral("Status"));
        QVERIFY(label->accessibleName().isEmpty());
        QCOMPARE(bar->accessibleName(), QStringLiteral("Progress"));
        // Both children are drawn in the same grey, set through their palettes: WindowText for the
        // label, Text for the bar.
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(96, 96, 96));
        QCOMPARE(bar->palette().color(QPalette::Text), QColor(96, 96, 96));
        QVERIFY(m_info->m_text.isEmpty());
        QVERIFY(label->text().isEmpty());
        // The bar is there, empty, before anyone drives it.
        QVERIFY(!bar->isHidden());
        // An m_progressRange of 0 hides the bar only when SetProgress is called (see the "range 0
        // hides" row). A new panel shows an empty bar even though its range is 0.
        QCOMPARE(bar->value(), bar->minimum());
        QCOMPARE(m_info->m_progressRange, 0);
    }

    void layoutFollowsDialogUnits()
    {
        const QFont font = m_info->font();
        // Expected pixels are computed with DluToPixels and the panel's own font, so the test
        // checks the dialog-unit values and not the rounding. 349 units across is 349/4 base
        // widths.
        QCOMPARE(m_info->size(), DluToPixels(QSize(349, 41), font));
        // The label spans vertical units 6 to 17 and the bar starts at 17, so the two touch with
        // no gap.
        QCOMPARE(m_info->textLabel()->geometry(), DluToPixels(QRect(6, 6, 333, 11), font));
        QCOMPARE(m_info->progressBar()->geometry(), DluToPixels(QRect(6, 17, 336, 11), font));
    }

    void dialogBaseUnits_data()
    {
        QTest::addColumn<int>("pointSize");
        // The 2-point row checks that the floors asserted below (6 wide, 13 high) hold even when
        // the font's metrics are smaller.
        QTest::newRow("tiny font gets the minimum") << 2;
        QTest::newRow("dialog font") << 8;
        QTest::newRow("large font") << 24;
    }

    void dialogBaseUnits()
    {
        QFETCH(int, pointSize);
        QFont font = QGuiApplication::font();
        font.setPointSize(pointSize);
        // A base unit is at least 6 by 13 pixels and never shorter than one line of the font.
        const QSize base = DialogBaseUnits(font);
        QVERIFY(base.width() >= 6);
        QVERIFY(base.height() >= 13);
        QVERIFY(base.height() >= QFontMetrics(font).height());
        // Four units across and eight down are one base unit.
        QCOMPARE(DluToPixels(QSize(4, 8), font), base);
        // A rectangle converts its origin and its size alike. (4, 8, 8, 16) starts one base unit
        // in from the corner and is two base units in size.
        QCOMPARE(DluToPixels(QRect(4, 8, 8, 16), font),
                 QRect(QPoint(base.width(), base.height()), base * 2));
        // 400 horizontal units are 100 base widths and 800 vertical units are 100 base heights, so
        // on multiples of 4 and 8 the conversion is exact.
        QCOMPARE(DluToPixelsX(400, font), 100 * base.width());
        QCOMPARE(DluToPixelsY(800, font), 100 * base.height());
    }

    void largerFontGivesLargerUnits()
    {
        QFont small = QGuiApplication::font();
        small.setPointSize(10);
        QFont large = small;
        large.setPointSize(30);
        // Tripling the point size must raise both dimensions strictly, not merely leave them
        // equal.
        QVERIFY(DialogBaseUnits(large).height() > DialogBaseUnits(small).height());
        QVERIFY(DialogBaseUnits(large).width() > DialogBaseUnits(small).width());
    }

    // Each ShowStatus restarts the one clear timer with its own duration, so the second call's
    // 1000 ms replaces the first call's 10000 ms.
    void latestMessageDecidesWhenTextGoes()
    {
        QSignalSpy expired(m_timer, &QTimer::timeout);
        m_info->ShowStatus("first", 10000, false);
        m_info->ShowStatus("second", 1000, false);
        QCOMPARE(m_info->m_text, QStringLiteral("second"));
        QCOMPARE(m_info->textLabel()->text(), QStringLiteral("second"));
        QVERIFY(m_info->isVisible());
        QCOMPARE(m_timer->interval(), 1000);

        // Well before the first message's 10 s would have run out.
        QTRY_COMPARE_WITH_TIMEOUT(m_info->textLabel()->text(), QString(), 8000);
        QVERIFY(m_info->m_text.isEmpty());
        // Exactly one timeout fired, and the timer stops after clearing rather than repeating.
        QCOMPARE(expired.count(), 1);
        QVERIFY(!m_timer->isActive());
    }

    // The caller may keep the thread busy past the duration; the text stays
    // until events are handled again.
    void textStaysWhileCallerIsBusy()
    {
        m_info->ShowStatus("busy", 20, false);
        // msleep blocks this thread's event loop, so the 20 ms timeout cannot be delivered yet.
        // The text clears only once QTRY_VERIFY processes events.
        QThread::msleep(200);
        QCOMPARE(m_info->textLabel()->text(), QStringLiteral("busy"));
        QTRY_VERIFY(m_info->textLabel()->text().isEmpty());
    }

    void waitHoldsAfterPainting_data()
    {
        QTest::addColumn<bool>("wait");
        QTest::addColumn<QList<int>>("holds");
        // With wait set, the panel calls the hold function once with the message's duration;
        // without it, the hold function is never called.
        QTest::newRow("wait") << true << QList<int>{8000};
        QTest::newRow("no wait") << false << QList<int>{};
    }

    void waitHoldsAfterPainting()
    {
        QFETCH(bool, wait);
        QFETCH(QList<int>, holds);

        // Paint events reach the label only once the panel is shown and exposed.
        m_info->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_info.get()));
        PaintCounter paints(m_info->textLabel());

        QList<int> held;
        QString textAtHold;
        int paintsAtHold = -1;
        // The replacement hold records its argument and snapshots the label's text and paint count
        // at the moment of the call. It returns at once, so the test never sits through the 8 s.
        StatusPanel::SetHoldFunction([&](int ms) {
            held << ms;
            textAtHold = m_info->textLabel()->text();
            paintsAtHold = paints.count;
        });

        m_info->ShowStatus("Rebooting...", 8000, wait);
        QCOMPARE(held, holds);
        if (wait) {
            QCOMPARE(textAtHold, QStringLiteral("Rebooting..."));
            // At least one paint happened before the hold began, so the message was painted
            // synchronously before holding.
            QVERIFY(paintsAtHold > 0);
        }
        // Painted before returning, without the event loop.
        QVERIFY(paints.count > 0);
    }

    void holdEndsOnStopRequest_data()
    {
        QTest::addColumn<bool>("stopFirst");
        QTest::newRow("asked during the hold") << false;
        QTest::newRow("asked before") << true;
    }

    // No hold function is set here, so the panel's default hold runs. A 60 s duration against a 5
    // s limit shows that the hold ended on the stop, not on time.
    void holdEndsOnStopRequest()
    {
        QFETCH(bool, stopFirst);
        if (stopFirst)
            RequestStop();
        // In the "asked during" row, the stop is raised from another thread 200 ms into the hold,
        // while ShowStatus is still blocked on this thread.
        std::thread stopper([stopFirst] {
            if (!stopFirst) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                RequestStop();
            }
        });
        QElapsedTimer clock;
        clock.start();
        m_info->ShowStatus("Rebooting, wait...", 60000, true);
        const qint64 held = clock.elapsed();
        // The thread is joined before any check, because a failing QVERIFY returns early, and
        // destroying a joinable std::thread terminates the program.
        stopper.join();
        QVERIFY2(held < 5000, qPrintable(QString::number(held)));
        QVERIFY(StopRequested());
        // The text is still shown after a hold that was cut short.
        QCOMPARE(m_info->textLabel()->text(), QStringLiteral("Rebooting, wait..."));
    }

    void messagesReachScreenReaders_data()
    {
        QTest::addColumn<QStringList>("messages");
        // The rows include the same message twice, which must still count as a change, and a
        // message with a non-ASCII character built from UTF-8 bytes.
        QTest::newRow("one message") << QStringList{"Config. read error"};
        QTest::newRow("messages in a row")
            << QStringList{"Waiting connection...", "Hardware connected", "Saved"};
        QTest::newRow("the same message again")
            << QStringList{"Configuration Error", "Configuration Error"};
        QTest::newRow("a translated firmware message")
            << QStringList{QString::fromUtf8("Mise \xc3\xa0 jour du firmware...")};
    }

    // What an accessibility client reads: the panel is "Status", the line
    // reads the message itself, and nothing once the message is gone.
    void messagesReachScreenReaders()
    {
        QFETCH(QStringList, messages);
        QLabel *label = m_info->textLabel();
        QAccessibleInterface *panel = QAccessible::queryAccessibleInterface(m_info.get());
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(label);
        QVERIFY(panel && text);
        QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("Status"));

        for (const QString &message : messages) {
            m_info->ShowStatus(message, 2000, false);
            // The label's accessible name follows each new text at once, with no pass through the
            // event loop in between.
            QCOMPARE(text->text(QAccessible::Name), message);
        }

        // Shortens the clear timer to 1 ms instead of waiting the 2 s each message asked for, then
        // starts it directly.
        m_timer->setInterval(1);
        m_timer->start();
        QTRY_VERIFY(label->text().isEmpty());
        QVERIFY(text->text(QAccessible::Name).isEmpty());
    }

    // Each message is announced as a change of the line's name, also one
    // said again. Events flow only where the platform's accessibility is on.
    void eachMessageIsAnnounced_data() { messagesReachScreenReaders_data(); }

    void eachMessageIsAnnounced()
    {
        QFETCH(QStringList, messages);
        QAccessible::installUpdateHandler(RecordAccessibleEvent);
        QAccessible::setActive(true);
        if (!QAccessible::isActive()) {
            QAccessible::installUpdateHandler(nullptr);
            QSKIP("accessibility is not active on this platform");
        }
        // Cleared after activation, so only events caused by the ShowStatus calls below are
        // counted.
        g_accessibleEvents.clear();
        for (const QString &message : messages)
            m_info->ShowStatus(message, 2000, false);
        int announced = 0;
        // Events from other objects or of other types are ignored. Each NameChanged on the label
        // counts once, so the repeated-message row expects two.
        for (const auto &[object, type] : std::as_const(g_accessibleEvents))
            announced += object == m_info->textLabel() && type == QAccessible::NameChanged;
        // The handler is removed before QCOMPARE, which returns from the test on failure and would
        // otherwise leave it installed.
        QAccessible::installUpdateHandler(nullptr);
        QCOMPARE(announced, messages.size());
    }

    void progress_data()
    {
        // Each call is (range, position).
        QTest::addColumn<QList<QPoint>>("calls");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("range");

        // A range of 1 with position 0 is the smallest range that shows the bar empty.
        QTest::newRow("empty bar") << QList<QPoint>{{1, 0}} << true << 1 << 0 << 1;
        QTest::newRow("full bar") << QList<QPoint>{{100, 100}} << true << 100 << 100 << 100;
        QTest::newRow("range 0 hides")
            << QList<QPoint>{{100, 40}, {0, 77}} << false << 100 << 40 << 0;
        QTest::newRow("shown again after hiding")
            << QList<QPoint>{{100, 40}, {0, 0}, {100, 5}} << true << 100 << 5 << 100;
        QTest::newRow("same range moves the position")
            << QList<QPoint>{{2048, 10}, {2048, 600}} << true << 2048 << 600 << 2048;
        QTest::newRow("new range")
            << QList<QPoint>{{10, 10}, {500, 20}} << true << 500 << 20 << 500;
        QTest::newRow("32-bit range")
            << QList<QPoint>{{1 << 20, 1 << 19}} << true << (1 << 20) << (1 << 19) << (1 << 20);
        // Positions outside the range are clamped: 15 in a range of 10 gives 10, and -4 (next row)
        // gives 0. A range of 0 keeps the bar's previous maximum and value (100, 40).
        QTest::newRow("position past the end")
            << QList<QPoint>{{10, 3}, {10, 15}} << true << 10 << 10 << 10;
        QTest::newRow("negative position")
            << QList<QPoint>{{10, 3}, {10, -4}} << true << 10 << 0 << 10;
    }

    void progress()
    {
        QFETCH(QList<QPoint>, calls);
        QFETCH(bool, shown);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(int, range);

        for (const QPoint &call : calls)
            m_info->SetProgress(call.x(), call.y());
        QProgressBar *bar = m_info->progressBar();
        // isHidden is used rather than isVisible because the panel itself is never shown in this
        // test.
        QCOMPARE(!bar->isHidden(), shown);
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), maximum);
        QCOMPARE(bar->value(), value);
        QCOMPARE(m_info->m_progressRange, range);
    }

    void coreTalksToThePanelWhileItLives()
    {
        Status().ShowStatus("nobody listens", 100, false); // the silent sink
        // From here on, Status() forwards to the panel.
        SetStatusSink(m_info.get());
        Status().ShowStatus("Saved", 2000, false);
        Status().SetProgress(10, 4);
        QCOMPARE(m_info->m_text, QStringLiteral("Saved"));
        QCOMPARE(m_info->progressBar()->value(), 4);

        // The address is taken as StatusSink*, the type Status() returns a reference to, so both
        // sides of the comparison below point to the same base.
        const auto panel = reinterpret_cast<quintptr>(static_cast<StatusSink *>(m_info.get()));
        m_info.reset();
        // Deleting the panel must have moved Status() to another sink object.
        QVERIFY(reinterpret_cast<quintptr>(&Status()) != panel);
        Status().ShowStatus("after the panel", 100, false); // must not reach a deleted panel
    }

private:
    // Owned here rather than by a parent widget, so reset() deletes the panel at a known point,
    // both in cleanup and in coreTalksToThePanelWhileItLives.
    std::unique_ptr<StatusPanel> m_info;
    // A child of the panel, found in init; it dangles once m_info is reset.
    QTimer *m_timer = nullptr;
};

QTEST_MAIN(TestStatusPanel)
#include "tst_statuspanel.moc"
