/*
 * Drives the modal progress panel from a hand-moved clock and checks when it appears, how it
 * reports cancelling and how it holds back other windows. The work calls run() again and again; a
 * call may show the panel, let waiting events through, or return false once the user has
 * cancelled. The tests set a progress value, advance the clock and call run(), in that order,
 * because the panel decides inside that call. Most of them need a visible panel and share one
 * helper for it. The controller's factory is tried both with and without the panel installed.
 */
#include "appkit/windows/OGProgressPanel.h"
#include "model/OGProgressPanelController.h"
#include "platform/core/Error.h"
#include "platform/core/ManualClock.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// One call of run() in a timing scenario: when (milliseconds after the first
// call), the value set before it, and whether the panel is up afterwards.
struct RunStep
{
    // Counted from the first call, not from the previous step.
    qint64 at;
    // In the units of the row's own range, not a fraction.
    double value;
    bool visible;
};

} // namespace

// QTest passes column data through the meta-type system, so the list type has to be declared
// before it can be a column.
Q_DECLARE_METATYPE(QList<RunStep>)

class tst_ProgressPanel : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void timing_data();
    void timing();
    void eventsAreLetThroughOncePerInterval();
    void cancelling_data();
    void cancelling();
    void otherWindowsStayBlockedWhileShown();
    void sessionAndCloseWithoutWindow();
    void factory();
    void screenshot();

private:
    // Holds the factory that one test installs; cleanup() takes it out again, so the other tests
    // never see it.
    TestServices m_services;

    // A panel on a manual clock, already up: the work is slow and early in its range.
    static void bringUp(OGProgressPanel& panel, ManualClock& clock)
    {
        // The first call starts the timing. The second, 1100 ms later, is past the one-second wait
        // and shows the panel, provided the value is not beyond half its range. A failed check
        // here returns from this helper only, not from the calling test.
        panel.run();
        clock.advance(1100);
        panel.run();
        QVERIFY(panel.isVisible());
    }
};

void tst_ProgressPanel::cleanup()
{
    // Runs after each test, even a failed one.
    m_services.end();
}

void tst_ProgressPanel::timing_data()
{
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QList<RunStep>>("steps");

    // At exactly 1000 ms the panel is still hidden; the next row shows it at 1001.
    QTest::newRow("quick work never shows")
        << 0.0 << 1.0 << QList<RunStep>{{0, 0, false}, {500, 0.2, false}, {1000, 0.4, false}};
    // Once up, the panel stays up: 0.9 at 3000 ms is far past half but does not hide it.
    QTest::newRow("slow work shows after a second")
        << 0.0 << 1.0 << QList<RunStep>{{0, 0, false}, {900, 0.1, false}, {1001, 0.1, true}, {3000, 0.9, true}};
    QTest::newRow("exactly half the range still shows")
        << 0.0 << 1.0 << QList<RunStep>{{0, 0, false}, {1100, 0.5, true}};
    QTest::newRow("past half within the first second never shows")
        << 0.0 << 1.0 << QList<RunStep>{{0, 0, false}, {800, 0.6, false}, {1200, 0.6, false}, {5000, 0.7, false}};
    // The call at 950 counts. Those at 1020 and 1049 come 70 and 99 ms after it and are skipped,
    // though the second is over. At 1050 the full 100 ms have passed, which also shows that
    // skipped calls do not restart the interval.
    QTest::newRow("calls closer than a tenth of a second are skipped")
        << 0.0 << 1.0
        << QList<RunStep>{{0, 0, false}, {950, 0.1, false}, {1020, 0.1, false}, {1049, 0.1, false}, {1050, 0.1, true}};
    // Progress is measured from the minimum: 110 is a tenth of the way from 100 to 200, although
    // it is more than half of 200.
    QTest::newRow("range from 100 early in the work shows")
        << 100.0 << 200.0 << QList<RunStep>{{0, 100, false}, {1100, 110, true}};
    QTest::newRow("range from 100 past half never shows")
        << 100.0 << 200.0 << QList<RunStep>{{0, 100, false}, {1100, 160, false}, {4000, 170, false}};
    // -10 lies 40 of 100 units above the minimum, so it is below half; in the next row 10 lies 60
    // above it and is past half.
    QTest::newRow("range from -50 early in the work shows")
        << -50.0 << 50.0 << QList<RunStep>{{0, -50, false}, {1100, -10, true}};
    QTest::newRow("range from -50 past half never shows")
        << -50.0 << 50.0 << QList<RunStep>{{0, -50, false}, {1100, 10, false}};
}

void tst_ProgressPanel::timing()
{
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(QList<RunStep>, steps);

    auto clock = std::make_shared<ManualClock>();
    OGProgressPanel panel(clock);
    panel.setProgressMinValue(minimum);
    panel.setProgressMaxValue(maximum);
    qint64 elapsed = 0;
    for (const RunStep& step : steps) {
        // Turns the absolute times into steps for the clock, for example 900 and 1001 into an
        // advance of 101.
        clock->advance(step.at - elapsed);
        elapsed = step.at;
        panel.setProgressValue(step.value);
        QVERIFY(panel.run());
        QVERIFY2(panel.isVisible() == step.visible, qPrintable(QStringLiteral("after the call at %1 ms").arg(step.at)));
        // The modal session begins with the panel, so both must agree after each call.
        QCOMPARE(panel.hasModalSession(), step.visible);
    }
}

void tst_ProgressPanel::eventsAreLetThroughOncePerInterval()
{
    auto clock = std::make_shared<ManualClock>();
    OGProgressPanel panel(clock);
    bringUp(panel, *clock);

    int delivered = 0;
    // A queued call waits for event processing. It is posted after the panel is up, so the
    // helper's own calls cannot deliver it.
    QMetaObject::invokeMethod(
        this, [&] { ++delivered; }, Qt::QueuedConnection);
    // 50 ms after the last effective call run() still returns true but leaves the events waiting.
    // Another 50 ms completes the interval and delivers them.
    clock->advance(50);
    QVERIFY(panel.run());
    QCOMPARE(delivered, 0);
    clock->advance(50);
    QVERIFY(panel.run());
    QCOMPARE(delivered, 1);
}

void tst_ProgressPanel::cancelling_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("cancelEnabled");

    // Three ways to cancel, each with the button enabled and disabled, give six rows.
    for (const char* how : {"button", "escape", "window close"}) {
        QTest::addRow("%s, Cancel enabled", how) << QString::fromLatin1(how) << true;
        QTest::addRow("%s, Cancel disabled", how) << QString::fromLatin1(how) << false;
    }
}

void tst_ProgressPanel::cancelling()
{
    QFETCH(QString, how);
    QFETCH(bool, cancelEnabled);

    auto clock = std::make_shared<ManualClock>();
    OGProgressPanel panel(clock);
    // The setting governs Escape and closing the window as well as the button itself.
    panel.setCancelButtonEnabled(cancelEnabled);
    bringUp(panel, *clock);

    auto* button = panel.window()->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    QVERIFY(button);
    if (how == QLatin1String("button"))
        QTest::mouseClick(button, Qt::LeftButton);
    else if (how == QLatin1String("escape"))
        QTest::keyClick(panel.window(), Qt::Key_Escape);
    else
        panel.window()->close();

    // The panel stays up either way: only the operation takes it down.
    QVERIFY(panel.isVisible());
    QCOMPARE(panel.isCanceled(), cancelEnabled);
    // A cancelled session answers 0, which differs from the value for carrying on.
    QCOMPARE(panel.runModalSession(), cancelEnabled ? 0 : int(OGProgressPanelController::RunContinuesResponse));
    // The steps add up to 0, 30 and 230 ms, so the cancellation is reported on calls inside the
    // 100 ms interval as well as after it.
    for (qint64 step : {0, 30, 200}) {
        clock->advance(step);
        // New in each pass, so an error left from the previous call cannot satisfy the checks.
        Error error;
        QCOMPARE(panel.run(&error), !cancelEnabled);
        if (cancelEnabled) {
            QCOMPARE(error.domain(), Error::CocoaDomain);
            QCOMPARE(error.code(), qint64(3072));
        }
    }
    panel.close();
    QVERIFY(!panel.isVisible());
}

void tst_ProgressPanel::otherWindowsStayBlockedWhileShown()
{
    QWidget document;
    auto* layout = new QVBoxLayout(&document);
    auto* button = new QPushButton(QStringLiteral("Other"), &document);
    layout->addWidget(button);
    document.show();
    QVERIFY(QTest::qWaitForWindowExposed(&document));
    QSignalSpy clicks(button, &QPushButton::clicked);

    auto clock = std::make_shared<ManualClock>();
    OGProgressPanel panel(clock);
    bringUp(panel, *clock);
    QVERIFY(panel.window()->isModal());

    // Clicks come through the window system, which is where modality applies.
    const QPoint onButton = button->mapTo(&document, button->rect().center());
    QTest::mouseClick(document.windowHandle(), Qt::LeftButton, {}, onButton);
    // Long enough for run() to process events, so a click merely waiting in the queue would show
    // up in the count.
    clock->advance(200);
    QVERIFY(panel.run());
    QCOMPARE(clicks.count(), 0);

    panel.close();
    // The same click now arrives, which proves that the position was right and that the modal
    // panel had been stopping it.
    QTest::mouseClick(document.windowHandle(), Qt::LeftButton, {}, onButton);
    QCOMPARE(clicks.count(), 1);
}

void tst_ProgressPanel::sessionAndCloseWithoutWindow()
{
    auto clock = std::make_shared<ManualClock>();
    OGProgressPanel panel(clock);
    // With no session begun there is nothing to continue, so the answer is that it has stopped.
    QCOMPARE(panel.runModalSession(), int(OGProgressPanelController::RunStoppedResponse));
    panel.close(); // never shown: harmless
    QVERIFY(!panel.isVisible());

    // Shows the panel at once, without the one-second wait that run() applies.
    panel.showWindow();
    QVERIFY(panel.isVisible());
    QCOMPARE(panel.runModalSession(), int(OGProgressPanelController::RunContinuesResponse));
    // A single close() must undo both calls to showWindow(), as the checks after it confirm.
    panel.showWindow(); // a second session is not begun
    panel.close();
    QVERIFY(!panel.isVisible());
    QCOMPARE(panel.runModalSession(), int(OGProgressPanelController::RunStoppedResponse));
}

void tst_ProgressPanel::factory()
{
    // Without the toolkit's factory the work runs to the end, unseen.
    auto windowless = OGProgressPanelController::progressPanelController();
    QVERIFY(windowless);
    QVERIFY(!dynamic_cast<OGProgressPanel*>(windowless.get()));
    windowless->setProgressMaxValue(10);
    windowless->incrementProgressValueBy(2);
    windowless->incrementProgressValueBy(1.5);
    QCOMPARE(windowless->progressValue(), 3.5);
    windowless->setMessageText(QStringLiteral("Importing"));
    QCOMPARE(windowless->messageText(), QStringLiteral("Importing"));
    windowless->showWindow();
    // Showing and cancelling have no effect on this controller: it stays invisible, run() still
    // succeeds and isCanceled() stays false.
    windowless->cancel();
    QVERIFY(!windowless->isVisible());
    QVERIFY(windowless->run());
    QVERIFY(!windowless->isCanceled());

    auto clock = std::make_shared<ManualClock>();
    // Must precede the next request for a controller, since the factory decides what that request
    // returns.
    m_services.install(&OGProgressPanelController::setFactory, OGProgressPanel::factory(clock));
    auto made = OGProgressPanelController::progressPanelController();
    auto* panel = dynamic_cast<OGProgressPanel*>(made.get());
    QVERIFY(panel);
    // A new panel's window is loaded: empty texts, a bar of the unit range.
    QVERIFY(panel->window());
    QCOMPARE(panel->messageText(), QString());
    QCOMPARE(panel->informativeText(), QString());
    QCOMPARE(panel->progressMinValue(), 0.0);
    QCOMPARE(panel->progressMaxValue(), 1.0);
    QCOMPARE(panel->progressValue(), 0.0);
    auto* bar = panel->window()->findChild<QProgressBar*>(QStringLiteral("progressIndicator"));
    QVERIFY(bar);
    panel->setProgressIsIndeterminate(true);
    QCOMPARE(bar->maximum(), 0); // Qt's busy indicator
    panel->setProgressIsIndeterminate(false);
    // Set after leaving the busy state, whose maximum of 0 would make the division below
    // meaningless.
    panel->setProgressValue(0.25);
    // Compared as a ratio because the bar counts in whole steps of its own range.
    QCOMPARE(double(bar->value()) / bar->maximum(), 0.25);
    // The factory's clock times the panel.
    made->run();
    // Beyond the one-second wait, with progress at a quarter, so the second run() shows the panel.
    clock->advance(1500);
    made->run();
    QVERIFY(made->isVisible());
}

void tst_ProgressPanel::screenshot()
{
    auto clock = std::make_shared<ManualClock>();
    OGProgressPanel panel(clock);
    panel.setMessageText(QStringLiteral("Importing 12 files…"));
    panel.setInformativeText(QStringLiteral("Annual report 2023.pdf"));
    panel.setProgressMaxValue(12);
    // 4 of 12 is a third of the range. A value past half, such as 7, would keep the panel hidden
    // and make the helper fail.
    panel.setProgressValue(4);
    bringUp(panel, *clock);
    Screenshot::write(panel.window(), QStringLiteral("progress-panel"));
}

VARNOTH_TEST_MAIN(tst_ProgressPanel)
#include "tst_ProgressPanel.moc"
