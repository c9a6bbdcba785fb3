// The shared completion list, driven from inside its own event loop with
// real key and mouse input on a real line edit.

#include "appkit/text/OGLineEditCompletionClient.h"
#include "appkit/text/OGTextView.h"
#include "appkit/text/OGTextViewCompletionController.h"
#include "appkit/text/OGTextViewCompletionWindow.h"
#include "platform/core/ManualClock.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

// Runs the completion list through real key and mouse events and checks the text in the field, the
// insertions asked for and the state of the panel. Displaying a list blocks in its own event loop,
// so each interactive test queues its input on a zero timer first and makes its checks once the
// display call has returned. A recording client logs every insertion and then passes it on to the
// real one, so the log and the field can be compared. The controller is shared by all tests, which
// is why each starts with a new clock and an empty log and finishes by ending any display. The
// last tests need no list: they call the static size and placement functions with plain numbers.
struct Insertion
{
    QString word;
    OGTextMovement movement;
    bool isFinal;
};

// Notes every insertion the list asks for, into storage that outlives the field.
class RecordingClient : public OGLineEditCompletionClient
{
public:
    RecordingClient(QLineEdit* field, std::vector<Insertion>* log) : OGLineEditCompletionClient(field), m_log(log) {}

    void insertCompletion(const QString& word, const TextRange& range, OGTextMovement movement, bool isFinal) override
    {
        // Logged before the base class acts, so the entry exists whatever the insertion then does
        // to the field.
        m_log->push_back({word, movement, isFinal});
        OGLineEditCompletionClient::insertCompletion(word, range, movement, isFinal);
    }

private:
    std::vector<Insertion>* m_log;
};

} // namespace

// The controller outlives each test, while the window, field, client and clock are made anew in
// init(). Tests that show a list go through show(), except the text view test, which opens its
// list with a key.
class tst_OGTextViewCompletionController : public QObject
{
    Q_OBJECT

    OGTextViewCompletionController& controller = OGTextViewCompletionController::sharedController();
    std::shared_ptr<ManualClock> clock;
    // Owns the field and the button through Qt parenting, so resetting it deletes both unless a
    // test has already deleted or reparented them.
    std::unique_ptr<QWidget> window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    RecordingClient* client = nullptr;
    std::vector<Insertion> insertions;
    // All start with the typed "ca", and each differs in what follows, so the field's text alone
    // tells which row is chosen.
    const QStringList candidates{QStringLiteral("cat"), QStringLiteral("catalog"), QStringLiteral("category")};

    // Types "ca" into the field, then shows the candidates; `script` runs
    // while the list is up. A script that stops early (a failed comparison
    // returns from it) still ends the list, so a failure never hangs the test.
    void show(const std::function<void()>& script, int selected = -1)
    {
        // Held by shared pointer because the inner timer may fire only after show() has returned,
        // when a local flag would be gone.
        auto ended = std::make_shared<bool>(false);
        // Must be queued before the display call: that call blocks, and its event loop is what
        // fires the timer. The script may capture a test's locals by reference, since show() is
        // still on the stack while it runs.
        QTimer::singleShot(0, this, [this, script, ended] {
            script();
            // Queued only after the script returns, so it gets its turn behind the script's own
            // input. If the list has ended by then, the flag is set and the timer leaves alone
            // whatever is displayed next.
            QTimer::singleShot(0, this, [this, ended] {
                if (!*ended)
                    controller.endDisplay();
            });
        });
        controller.displayCompletions(candidates, selected, client->rangeForUserCompletion(), client);
        *ended = true;
    }

    std::optional<Insertion> finalInsertion() const
    {
        // Browsing logs entries with isFinal false, so these are skipped. An empty result means
        // the list ended without accepting or cancelling, which the test for a vanished client
        // relies on.
        for (const Insertion& insertion : insertions) {
            if (insertion.isFinal)
                return insertion;
        }
        return std::nullopt;
    }

private slots:
    void init()
    {
        clock = std::make_shared<ManualClock>();
        // Replaces the clock left by the previous test. Time then moves only when a test advances
        // it, so the delayed closing can be checked exactly.
        controller.setClock(clock);
        insertions.clear();
        window = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(window.get());
        field = new QLineEdit;
        button = new QPushButton(QStringLiteral("Elsewhere"));
        layout->addWidget(field);
        layout->addWidget(button);
        client = new RecordingClient(field, &insertions);
        window->resize(400, 60);
        window->move(100, 100);
        window->show();
        // Focus and key input depend on an active window, so the wait comes before the field is
        // focused and typed into.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("ca"));
    }

    void cleanup()
    {
        // Ended while the window and field still exist, so that no display is left pointing at
        // them when the next line deletes them.
        controller.endDisplay();
        window.reset();
    }

    // The note editor's view completes from its own words: the choice is one
    // undo step, a cancelled list leaves the text and its history as they were.
    void theTextViewCompletesFromItsWords_data()
    {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<bool>("changed");
        // The words are offered in the order cab, Catalog, category, cats, regardless of case.
        // With the first one preselected, Return alone gives "cab" and one Down gives "Catalog".
        QTest::newRow("Return takes the first") << QList<int>{Qt::Key_Return} << "cab" << true;
        QTest::newRow("Down, Return") << QList<int>{Qt::Key_Down, Qt::Key_Return} << "Catalog" << true;
        QTest::newRow("Down, Down, Escape") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Escape} << "ca" << false;
    }

    void theTextViewCompletesFromItsWords()
    {
        QFETCH(QList<int>, keys);
        QFETCH(QString, ending);
        QFETCH(bool, changed);
        OGTextView view;
        view.resize(360, 160);
        view.show();
        QVERIFY(QTest::qWaitForWindowActive(&view));
        view.setFocus();
        QTest::keyClicks(&view, QStringLiteral("Catalog of cats, category and cab. ca"));
        // Counted after typing and before the list opens, as the baseline for the check at the
        // end.
        const int undoSteps = view.document()->availableUndoSteps();
        int firstRow = -1;
        // The partial word "ca" is itself not offered, and "Catalog" keeps its capital although
        // the typed prefix is lower case.
        QCOMPARE(view.completionsForPartialWordRange(view.rangeForUserCompletion(), &firstRow),
                 (QStringList{"cab", "Catalog", "category", "cats"}));

        QStringList shown;
        // Queued ahead of Ctrl+Space, because that key press does not return until the list has
        // ended.
        QTimer::singleShot(0, this, [&] {
            for (int key : keys) {
                // Takes the text after the last space before each key is sent, so the first entry
                // is what the list put in place with no key pressed. For Down, Return the entries
                // are "cab" and "Catalog".
                shown << view.string().section(QLatin1Char(' '), -1);
                if (key == Qt::Key_Down)
                    Screenshot::writeWindow(&view, QStringLiteral("completion-text-view"));
                QTest::keyClick(&view, Qt::Key(key));
            }
            QTimer::singleShot(0, this, [this] { controller.endDisplay(); }); // should the keys not have ended it
        });
        QTest::keyClick(&view, Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(shown.first(), QStringLiteral("cab"));
        QCOMPARE(view.string(), QStringLiteral("Catalog of cats, category and cab. ") + ending);
        QCOMPARE(view.textCursor().position(), int(view.string().size()));
        // (The document counts the commands of its history, not its steps.)
        if (changed) {
            view.document()->undo();
            QCOMPARE(view.string(), QStringLiteral("Catalog of cats, category and cab. ca"));
        }
        // Both kinds of row must come back to the baseline: an accepted word after exactly one
        // undo, a cancelled list with no undo at all.
        QCOMPARE(view.document()->availableUndoSteps(), undoSteps);
    }

    void browsingShowsEachCandidateInPlaceOfTheTypedWord()
    {
        QStringList seen;
        show([&] {
            seen << field->text();
            QTest::keyClick(field, Qt::Key_Down);
            // The completed part stays selected: with "ca" typed and "catalog" shown, the
            // selection is "talog".
            seen << field->text() << field->selectedText();
            QTest::keyClick(field, Qt::Key_Down);
            seen << field->text();
            QTest::keyClick(field, Qt::Key_Up);
            seen << field->text();
            QTest::keyClick(field, Qt::Key_Return);
        });
        QCOMPARE(seen, (QStringList{"cat", "catalog", "talog", "category", "catalog"}));
        QCOMPARE(field->text(), QStringLiteral("catalog"));
        QVERIFY(!controller.completionWindow()->isVisible());
        QCOMPARE(controller.currentClient(), nullptr);
    }

    void keysWhileTheListIsUp_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("movement");
        QTest::addColumn<bool>("closesAtOnce");

        // Movements travel through the data table as int, so the enum needs no metatype
        // registration and a failed comparison prints a number.
        const int cancel = int(OGTextMovement::Cancel);
        QTest::newRow("Escape restores the typed word") << int(Qt::Key_Escape) << 0 << "ca" << cancel << true;
        QTest::newRow("Ctrl+period is Escape")
            << int(Qt::Key_Period) << int(Qt::ControlModifier) << "ca" << cancel << true;
        QTest::newRow("a letter restores, then is typed") << int(Qt::Key_X) << 0 << "cax" << cancel << false;
        // The order matters here: "cat" first goes back to "ca", and Backspace then leaves "c".
        // Deleting from the shown candidate would have given "ca" instead.
        QTest::newRow("Backspace acts on the typed word") << int(Qt::Key_Backspace) << 0 << "c" << cancel << false;
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << "ca " << cancel << false;
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << 0 << "ca" << cancel << false;
        QTest::newRow("a plain period") << int(Qt::Key_Period) << 0 << "ca." << cancel << false;
        QTest::newRow("Return accepts") << int(Qt::Key_Return) << 0 << "cat" << int(OGTextMovement::Return) << true;
        QTest::newRow("Enter accepts") << int(Qt::Key_Enter) << 0 << "cat" << int(OGTextMovement::Return) << true;
        // Tab is reported as Return and must not move the focus to the button, which the focus
        // check in the test would notice.
        QTest::newRow("Tab accepts as Return") << int(Qt::Key_Tab) << 0 << "cat" << int(OGTextMovement::Return) << true;
        QTest::newRow("right arrow accepts") << int(Qt::Key_Right) << 0 << "cat" << int(OGTextMovement::Right) << true;
        QTest::newRow("left arrow accepts") << int(Qt::Key_Left) << 0 << "cat" << int(OGTextMovement::Left) << true;
    }

    void keysWhileTheListIsUp()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, text);
        QFETCH(int, movement);
        QFETCH(bool, closesAtOnce);

        show([&] { QTest::keyClick(field, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); });
        const std::optional<Insertion> last = finalInsertion();
        QVERIFY(last);
        QCOMPARE(int(last->movement), movement);
        QCOMPARE(field->text(), text);
        // The list must leave the keyboard focus in the field the whole time, or further typing
        // would not reach it.
        QCOMPARE(QApplication::focusWidget(), field);
        QCOMPARE(controller.completionWindow()->isVisible(), !closesAtOnce);
        if (!closesAtOnce) {
            // A cancelling key closes the list a tenth of a second later.
            clock->advance(99);
            QVERIFY(controller.completionWindow()->isVisible());
            // 99 plus 1 makes 100 on the manual clock: the panel is still visible one unit before
            // the limit and hidden on reaching it.
            clock->advance(1);
            QVERIFY(!controller.completionWindow()->isVisible());
        }
        QCOMPARE(controller.currentClient(), nullptr);
    }

    void aClickOutsideCancelsAndReachesItsTarget()
    {
        QSignalSpy clicked(button, &QPushButton::clicked);
        // One click has two effects: the typed word comes back, and the button still receives the
        // click, exactly once.
        show([&] { QTest::mouseClick(button, Qt::LeftButton); });
        QCOMPARE(field->text(), QStringLiteral("ca"));
        QCOMPARE(clicked.size(), 1);
        QVERIFY(!controller.completionWindow()->isVisible());
    }

    void aClickSelectsARowAndADoubleClickAcceptsIt()
    {
        QString shown;
        show([&] {
            QTableView* table = controller.tableView();
            // Rows count from 0, so row 2 is "category". The point is in viewport coordinates,
            // which is why the clicks go to the viewport and not to the table.
            const QPoint row2 = table->visualRect(table->model()->index(2, 0)).center();
            QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row2);
            // Read between the two clicks, to show that a single click already puts the row's word
            // in the field without accepting it.
            shown = field->text();
            QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row2);
        });
        QCOMPARE(shown, QStringLiteral("category"));
        QCOMPARE(field->text(), QStringLiteral("category"));
        QCOMPARE(int(finalInsertion()->movement), int(OGTextMovement::Return));
    }

    // The list belongs to a field shown in its window: when the field goes,
    // the loop ends and nothing is inserted.
    void theLoopEndsWhenTheClientGoesAway_data()
    {
        QTest::addColumn<int>("how");
        QTest::newRow("field destroyed") << 0;
        QTest::newRow("field hidden") << 1;
        QTest::newRow("window hidden") << 2;
        QTest::newRow("field moved to another window") << 3;
    }

    void theLoopEndsWhenTheClientGoesAway()
    {
        QFETCH(int, how);
        QWidget other;
        show([&] {
            switch (how) {
            case 0:
                delete field;
                // Cleared so that the member does not dangle; init() sets it again for the next
                // test.
                field = nullptr;
                break;
            case 1:
                field->hide();
                break;
            case 2:
                window->hide();
                break;
            default:
                // The field now belongs to the local widget, which deletes it at the end of this
                // test, so cleanup() no longer does so through the window.
                field->setParent(&other);
                break;
            }
        });
        QVERIFY(!finalInsertion());
        QVERIFY(!controller.completionWindow()->isVisible());
        QCOMPARE(controller.currentClient(), nullptr);
    }

    void leavingTheApplicationRestoresTheTypedWord()
    {
        show([&] {
            // Sent straight to the application object, so it is handled at once and no real switch
            // to another program is needed.
            QEvent deactivate(QEvent::ApplicationDeactivate);
            QCoreApplication::sendEvent(qApp, &deactivate);
        });
        QCOMPARE(field->text(), QStringLiteral("ca"));
        QVERIFY(!controller.completionWindow()->isVisible());
    }

    void thePanelHangsUnderTheWord()
    {
        QRect panel;
        qreal opacity = 0;
        QRect fieldOnScreen(field->mapToGlobal(QPoint()), field->size());
        show([&] {
            // Geometry and opacity are read inside the script, while the panel is up, and compared
            // after the list has ended.
            panel = controller.completionWindow()->frameGeometry();
            opacity = controller.completionWindow()->windowOpacity();
            Screenshot::write(window.get(), QStringLiteral("completion-field"));
            Screenshot::write(controller.completionWindow(), QStringLiteral("completion-list"));
            QTest::keyClick(field, Qt::Key_Escape);
        });
        // QRect::bottom() is top + height - 1, so bottom() + 1 is the first pixel row below the
        // field, the lowest top edge allowed.
        QVERIFY(panel.top() >= fieldOnScreen.top() && panel.top() <= fieldOnScreen.bottom() + 1);
        QVERIFY(qAbs(panel.left() - fieldOnScreen.left()) < 20);
        QVERIFY2(qAbs(opacity - 0.88) < 0.01, qPrintable(QString::number(opacity))); // kept in 8 bits
        // One row for each of the three candidates, with no extra height for a header or frame.
        QCOMPARE(panel.height(), 3 * controller.tableView()->verticalHeader()->defaultSectionSize());
    }

    void panelSize_data()
    {
        QTest::addColumn<int>("widest");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QSize>("size");
        const QRect screen(0, 0, 1200, 900);
        // A third of 900 is 300, or about 17.6 rows of 17, and the expected height is 18 whole
        // rows: 18 * 17 = 306. The widest text of 50 gives the minimum width of 100.
        QTest::newRow("40 rows of 17 on 900 points: 18 whole rows") << 50 << 40 << QSize(100, 306);
        // Width is the widest text plus 15, so 200 gives 215, and three rows of 17 give 51.
        QTest::newRow("few rows") << 200 << 3 << QSize(215, 51);
        // 900 plus 15 would exceed a third of the screen, so the width stops at 1200 / 3 = 400.
        QTest::newRow("wider than a third of the screen") << 900 << 3 << QSize(400, 51);
        QTest::newRow("no completions") << 0 << 0 << QSize(100, 0);
    }

    void panelSize()
    {
        QFETCH(int, widest);
        QFETCH(int, rows);
        QFETCH(QSize, size);
        QCOMPARE(OGTextViewCompletionController::completionWindowSize(widest, 17, rows, QRect(0, 0, 1200, 900)), size);
    }

    void panelPlacement_data()
    {
        QTest::addColumn<QRect>("word");
        QTest::addColumn<QPoint>("origin");
        // The panel starts 2 to the left of the word, 300 - 2 = 298, and at its lower edge, 100 +
        // 16 = 116.
        QTest::newRow("room below: hangs under the word") << QRect(300, 100, 40, 16) << QPoint(298, 116);
        // Below the word it would span 816 to 916, past the screen's 900, so it sits on top of the
        // word instead: 800 - 100 = 700.
        QTest::newRow("near the bottom: opens above") << QRect(300, 800, 40, 16) << QPoint(298, 700);
        // The boundary case: 784 + 16 = 800, and 100 more reaches exactly 900, which still counts
        // as fitting.
        QTest::newRow("exactly fits below") << QRect(300, 784, 40, 16) << QPoint(298, 800);
    }

    void panelPlacement()
    {
        QFETCH(QRect, word);
        QFETCH(QPoint, origin);
        QCOMPARE(OGTextViewCompletionController::completionWindowOrigin(word, QSize(120, 100), QRect(0, 0, 1200, 900)),
                 origin);
    }
};

// The moc include that follows is needed because a Q_OBJECT class declared in a .cpp file must
// have its generated code compiled in that same file.
VARNOTH_TEST_MAIN(tst_OGTextViewCompletionController)
#include "tst_OGTextViewCompletionController.moc"
