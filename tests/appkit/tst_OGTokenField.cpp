// The tag field: tokens from typing, completions through the shared list,
// the Tab registry, and the editing registry the model's autosave asks.

#include "appkit/controls/OGTokenField.h"
#include "appkit/controls/OGTokenFieldDelegate.h"
#include "appkit/text/OGIgnoreTabKeyRegistery.h"
#include "appkit/text/OGTextViewCompletionController.h"
#include "model/OGInterfaceServices.h"
#include "model/OGManagedObjectContextListener.h"
#include "platform/core/ManualClock.h"
#include "platform/ui/Binding.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/UiStoreFixture.h"
#include "support/TestPrograms.h"
#include "support/ui/InterfaceAnswers.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Stands in for the application's tag source with a fixed list of names. Two of them share a
// prefix, so "wo" offers Work and Workshop while "ho" offers Home alone.
class Tags : public OGTokenFieldDelegate
{
public:
    QStringList names{QStringLiteral("Work"), QStringLiteral("Workshop"), QStringLiteral("Home")};

    // Collects the names that start with the typed text in any letter case, then passes them
    // through the field's own filter so that tags already entered drop out. The selected-index
    // pointer is left untouched.
    std::optional<QStringList> completionsForSubstring(OGTokenField* field, const QString& substring, int,
                                                       int*) override
    {
        QStringList found;
        for (const QString& name : names) {
            if (name.startsWith(substring, Qt::CaseInsensitive))
                found << name;
        }
        return field->filterCompletions(found, Qt::CaseInsensitive);
    }
    // Refuses empty tokens and accepts the rest in their order. A token of blanks would pass here,
    // since the check is for zero length.
    std::optional<QStringList> shouldAddObjects(OGTokenField*, const QStringList& tokens, int) override
    {
        QStringList kept;
        for (const QString& token : tokens) {
            if (!token.isEmpty())
                kept << token;
        }
        return kept;
    }
};

} // namespace

class tst_OGTokenField : public QObject
{
    Q_OBJECT

    std::shared_ptr<ManualClock> clock;
    // Owns the layout, the field and the line edit; the raw pointers below point into it and
    // dangle once it is reset.
    std::unique_ptr<QWidget> window;
    // Belongs to the window after addWidget(). A test may delete it early, because a deleted Qt
    // child leaves its parent, so the later window.reset() does not free it twice.
    OGTokenField* field = nullptr;
    QLineEdit* next = nullptr;
    // Kept as a member so that it outlives the field, which cleanup() destroys with the window
    // after each test.
    Tags tags;

    // Runs `script` while the completion list is up, after the field's
    // completion delay has passed.
    void whileCompleting(const std::function<void()>& script)
    {
        // Shared rather than a plain local: the inner timer may fire after this function has
        // returned, and must then still be able to read the flag.
        auto ended = std::make_shared<bool>(false);
        // Queued before the clock moves, because the call that opens the list does not return
        // until the list has ended. The zero timer fires from the event loop running meanwhile.
        QTimer::singleShot(0, this, [this, script, ended] {
            script();
            // A script that stops early (a failed comparison) still ends the list.
            QTimer::singleShot(0, this, [ended] {
                // Ends the list only while the advance below is still in progress; otherwise a
                // late timer could close a list opened by a later step.
                if (!*ended)
                    OGTextViewCompletionController::sharedController().endDisplay();
            });
        });
        // Moves no time forward, so it runs just what is already due, and returns when the list is
        // gone. Tests that measure a pause afterwards therefore start from an unchanged clock.
        clock->advance(0);
        *ended = true;
    }

private slots:
    // Installed once for the whole run, unlike the window and the clock, which are new for each
    // test.
    void initTestCase() { installInterfaceAnswers(m_services); }
    void cleanupTestCase() { m_services.end(); }

    // Builds a fresh window with the token field above a plain line edit, which gives Tab and
    // focus changes somewhere to go.
    void init()
    {
        clock = std::make_shared<ManualClock>();
        // The completion controller and the Tab registry are shared objects that live on from test
        // to test, so each test must hand them its own clock, the same one the field gets.
        OGTextViewCompletionController::sharedController().setClock(clock);
        OGIgnoreTabKeyRegistery::sharedRegistry().setClock(clock);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new OGTokenField;
        field->setClock(clock);
        field->setDelegate(&tags);
        next = new QLineEdit;
        layout->addWidget(field);
        layout->addWidget(next);
        window->resize(360, 120);
        window->show();
        // Focus is given to a widget only in an active window, and many checks below compare
        // QApplication::focusWidget(), so activation has to come first.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
    }

    void cleanup()
    {
        // A list still up is ended while the field it serves exists; the window is destroyed after
        // that.
        OGTextViewCompletionController::sharedController().endDisplay();
        window.reset();
    }

    // Follows one field through typing, Return, Backspace, loss of focus, copy and paste. Each
    // step starts from the tokens the previous one left, so the order matters.
    void typingMakesTokens()
    {
        field->setDelegate(nullptr); // no completions in the way
        // The commas close "alpha" and " beta", the latter trimmed. The empty piece and the piece
        // of two blanks make no token, and "gamma" stays as plain text because no comma follows
        // it.
        QTest::keyClicks(field->editor(), QStringLiteral("alpha, beta,,  ,gamma"));
        QCOMPARE(field->objectValue(), (QStringList{"alpha", "beta"}));
        QCOMPARE(field->editor()->text(), QStringLiteral("gamma"));
        QVERIFY(field->hasUntokenizedText());
        QTest::keyClick(field->editor(), Qt::Key_Return);
        QCOMPARE(field->objectValue(), (QStringList{"alpha", "beta", "gamma"}));
        QCOMPARE(QApplication::focusWidget(), field->editor());
        // Return has emptied the editor, so Backspace has no character to delete and takes away
        // the last token, "gamma".
        QTest::keyClick(field->editor(), Qt::Key_Backspace);
        QCOMPARE(field->objectValue(), (QStringList{"alpha", "beta"}));
        QTest::keyClicks(field->editor(), QStringLiteral("delta"));
        // Leaving the field turns the pending "delta" into a token without any separator.
        next->setFocus();
        QCOMPARE(field->objectValue(), (QStringList{"alpha", "beta", "delta"}));

        // Copied and pasted as text.
        field->setFocus();
        QTest::keyClick(field->editor(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field->editor(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("alpha, beta, delta"));
        // Both the comma and the line break separate pasted tokens. The paste adds to the existing
        // tokens even though Ctrl+A came before it.
        QApplication::clipboard()->setText(QStringLiteral("one, two\nthree"));
        QTest::keyClick(field->editor(), Qt::Key_V, Qt::ControlModifier);
        // The value is compared after this Tab, which also commits any pasted text still in the
        // editor and then moves the focus on.
        QTest::keyClick(field->editor(), Qt::Key_Tab);
        QCOMPARE(field->objectValue(), (QStringList{"alpha", "beta", "delta", "one", "two", "three"}));
        QCOMPARE(QApplication::focusWidget(), next);
    }

    // Columns are the tokens already entered, the text still in the editor, the raw candidates and
    // what should remain of them.
    void filterCompletions_data()
    {
        QTest::addColumn<QStringList>("tokens");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("completions");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("nothing entered yet")
            << QStringList{} << "wo" << QStringList{"Work", "Workshop"} << QStringList{"Work", "Workshop"};
        QTest::newRow("an entered token is not offered again")
            << QStringList{"Work"} << "wo" << QStringList{"Work", "Workshop"} << QStringList{"Workshop"};
        // "Work" is still being typed and is no token yet, so it stays on offer; "Home" goes
        // because it is one.
        QTest::newRow("the typed word may complete to itself")
            << QStringList{"Home"} << "Work" << QStringList{"Work", "Home"} << QStringList{"Work"};
        // Being typed does not rescue a candidate that is already a token, so the result is an
        // empty list.
        QTest::newRow("the typed word already a token is not")
            << QStringList{"Work"} << "Work" << QStringList{"Work"} << QStringList{};
        QTest::newRow("entered tokens not among the candidates")
            << QStringList{"Home"} << "wo" << QStringList{"Work"} << QStringList{"Work"};
    }

    void filterCompletions()
    {
        QFETCH(QStringList, tokens);
        QFETCH(QString, typed);
        QFETCH(QStringList, completions);
        QFETCH(QStringList, offered);
        // Without a delegate no list opens during the typing, and the filter is tried on its own
        // with the row's candidates.
        field->setDelegate(nullptr);
        field->setObjectValue(tokens);
        // The text holds no separator, so it is still untokenized when the filter looks at the
        // field.
        QTest::keyClicks(field->editor(), typed);
        QCOMPARE(field->filterCompletions(completions, Qt::CaseInsensitive), offered);
    }

    void tokenBeingCompleted_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("caret");
        // A QVariant tells two cases apart that a string would blur: an invalid one means there is
        // no word to complete, a valid empty one means the word is empty.
        QTest::addColumn<QVariant>("completing");
        QTest::newRow("the word") << "wor" << 3 << QVariant("wor");
        // The caret counts the blanks too: two of them plus three letters puts it at 5, the end of
        // the text.
        QTest::newRow("two leading spaces trimmed") << "  wor" << 5 << QVariant("wor");
        QTest::newRow("blanks only: empty at their end") << "   " << 3 << QVariant("");
        // At 2 the caret has "rd" to its right, and a word is completed only from its end.
        QTest::newRow("caret inside the word: none") << "word" << 2 << QVariant();
    }

    void tokenBeingCompleted()
    {
        QFETCH(QString, typed);
        QFETCH(int, caret);
        QFETCH(QVariant, completing);
        field->setDelegate(nullptr);
        QTest::keyClicks(field->editor(), typed);
        field->editor()->setCursorPosition(caret);
        const std::optional<QString> word = field->tokenBeingCompleted();
        // Presence is compared before content, so an empty word cannot pass for a missing one.
        QCOMPARE(word.has_value(), completing.isValid());
        if (word)
            QCOMPARE(*word, completing.toString());
    }

    void tentativeCompletionsKeepTheTypedCapitalisation()
    {
        field->setObjectValue({QStringLiteral("Home")});
        QTest::keyClicks(field->editor(), QStringLiteral("wo"));
        // Filled inside the script and compared after it, since accepting the candidate turns the
        // editor's text into a token.
        QString shown;
        whileCompleting([&] {
            shown = field->editor()->text();
            Screenshot::writeWindow(window.get(), QStringLiteral("token-field-completing"));
            QTest::keyClick(field->editor(), Qt::Key_Return);
        });
        // While the list is up the typed "wo" is kept and only "rk" is added from the first
        // candidate. Accepting it then stores the candidate's own spelling, "Work".
        QCOMPARE(shown, QStringLiteral("work"));
        QCOMPARE(field->objectValue(), (QStringList{"Home", "Work"}));
        QCOMPARE(QApplication::focusWidget(), field->editor());
    }

    // A Tab that takes a candidate makes a token and keeps focus; a Tab right
    // after it keeps focus too while there is typed text, but only within 0.2 s.
    void tabAcceptingACompletion_data()
    {
        // Milliseconds on the manual clock between the two Tabs.
        QTest::addColumn<int>("pause");
        QTest::addColumn<bool>("typeMore");
        QTest::addColumn<bool>("secondTabKeepsFocus");
        QTest::newRow("second Tab, nothing typed: moves on") << 0 << false << false;
        QTest::newRow("second Tab at once with typed text: stays") << 0 << true << true;
        // Exactly 200 ms already counts as too late, so the limit itself lies outside the period.
        QTest::newRow("second Tab after 0.2 s: as usual") << 200 << true << false;
    }

    void tabAcceptingACompletion()
    {
        QFETCH(int, pause);
        QFETCH(bool, typeMore);
        QFETCH(bool, secondTabKeepsFocus);
        QTest::keyClicks(field->editor(), QStringLiteral("ho"));
        // "Home" is the one match for "ho", so this Tab takes it and leaves the editor empty.
        whileCompleting([&] { QTest::keyClick(field->editor(), Qt::Key_Tab); });
        QCOMPARE(field->objectValue(), QStringList{"Home"});
        QCOMPARE(QApplication::focusWidget(), field->editor());

        // Moved before the typing; the clock then stands still, so the second Tab comes exactly
        // `pause` after the first.
        clock->advance(pause);
        if (typeMore) {
            // Keeps the "x" from opening a list that would take the second Tab for itself.
            field->setDelegate(nullptr);
            QTest::keyClicks(field->editor(), QStringLiteral("x"));
        }
        QTest::keyClick(field->editor(), Qt::Key_Tab);
        // "x" becomes a token whether or not the focus stays; the rows with typed text differ only
        // in the focus.
        QCOMPARE(field->objectValue(), typeMore ? (QStringList{"Home", "x"}) : QStringList{"Home"});
        QCOMPARE(QApplication::focusWidget() == field->editor(), secondTabKeepsFocus);
    }

    void theEditingRegistry()
    {
        UiStore store;
        QVERIFY(store.open());
        // Shows that the answer depends on the context: typing into a field bound to the first
        // store must not mark this one.
        UiStore otherStore;
        QVERIFY(otherStore.open());
        ui::ObjectController controller;
        controller.setManagedObjectContext(&store.context());
        controller.setContentObject(store.item(QStringLiteral("Alpha")));
        ui::bind(field, QStringLiteral("value"), &controller, QStringLiteral("selection.comments"));
        field->setDelegate(nullptr);

        // Asks for the bound context, an unrelated one and null. Null stands for any context, so
        // it answers true as soon as one field is being edited.
        const auto editing = [&] {
            return QList<bool>{
                OGInterfaceServices::isTokenFieldEditingValueInManagedObjectContext(&store.context()),
                OGInterfaceServices::isTokenFieldEditingValueInManagedObjectContext(&otherStore.context()),
                OGInterfaceServices::isTokenFieldEditingValueInManagedObjectContext(nullptr)};
        };
        // Having a binding and the focus is not editing; it begins with typed text.
        QCOMPARE(editing(), (QList<bool>{false, false, false}));
        QTest::keyClicks(field->editor(), QStringLiteral("tra"));
        QCOMPARE(editing(), (QList<bool>{true, false, true}));
        QTest::keyClick(field->editor(), Qt::Key_Escape);
        QCOMPARE(editing(), (QList<bool>{false, false, false}));
        QTest::keyClicks(field->editor(), QStringLiteral("tra"));
        QCOMPARE(editing(), (QList<bool>{true, false, true}));
        // Hiding the field in the middle of typing must end the editing as well, or the context
        // would stay marked.
        field->hide();
        QCOMPARE(editing(), (QList<bool>{false, false, false}));
        field->show();
        field->setFocus();
        QTest::keyClicks(field->editor(), QStringLiteral("tra"));
        // Deleted with text still pending: the registry has to let go of a field that disappears.
        // Clearing the pointer keeps later code from using it.
        delete field;
        field = nullptr;
        QCOMPARE(editing(), (QList<bool>{false, false, false}));
    }

    // The model's autosave holds back while tags are being typed into a
    // field, and saves once the field is left.
    void autosaveWaitsWhileTagsAreTyped()
    {
        UiStore store;
        QVERIFY(store.open());
        // Declared after the store, so it is destroyed first and never outlives the context it
        // listens to.
        OGManagedObjectContextListener listener(&store.context(), this);
        listener.setClock(clock);
        listener.setAutosaveBehavior(OGManagedObjectContextListener::AutosaveImmediately);
        ui::ObjectController controller;
        controller.setManagedObjectContext(&store.context());
        controller.setContentObject(store.item(QStringLiteral("Alpha")));
        ui::bind(field, QStringLiteral("value"), &controller, QStringLiteral("selection.comments"));
        field->setDelegate(nullptr);

        QTest::keyClicks(field->editor(), QStringLiteral("trav"));
        // Changes another attribute of the same item, so there is something to save that does not
        // depend on the tag text.
        store.item(QStringLiteral("Alpha"))->setValue(QStringLiteral("rating"), 4.5);
        store.context().processPendingChanges();
        QCoreApplication::processEvents();
        // Three separate seconds, each checked, so that a save at any of these steps is noticed.
        for (int second = 0; second < 3; ++second) {
            clock->advance(1000);
            QVERIFY2(store.context().hasChanges(), "saved while a tag was being typed");
        }
        // Escape ends the editing, and the held-back change must be saved by the end of the next
        // second.
        QTest::keyClick(field->editor(), Qt::Key_Escape);
        clock->advance(1000);
        QVERIFY(!store.context().hasChanges());
    }

private:
    TestServices m_services;
};

VARNOTH_TEST_MAIN(tst_OGTokenField)
#include "tst_OGTokenField.moc"
