// The pane around the content of items that can be encrypted: the header
// with the name and tags, the placeholder of locked content, the encryption
// commands with the real master key (the password panels answered by
// script), dropping the cleartext when the window closes, and the cloud wait.
// Each case runs on a library of its own, in the store manager's real SQLite
// file, with a test editor whose content is a plain widget.
#include "editors/OGEncryptableEditViewController.h"
#include "editors/OGEncryptedItemPlaceholderContentView.h"
#include "editors/OGItemHeaderView.h"
#include "editors/OGNoteEditViewController.h"

#include "appkit/controls/OGSquareGradientButton.h"
#include "appkit/controls/OGTokenFieldDelegate.h"
#include "model/OGBlob.h"
#include "model/OGEncryptableItem.h"
#include "model/OGEncryptionKey.h"
#include "model/OGEncryptionKeyCache.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGScriptedPasswordPanels.h"
#include "model/OGTagManager.h"
#include "platform/core/ManualClock.h"
#include "platform/core/NotificationCenter.h"
#include "platform/core/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/objectstore/FetchRequest.h"
#include "platform/objectstore/ManagedObjectModel.h"
#include "platform/objectstore/PersistentStoreCoordinator.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGPersistentStoreManager.h"
#include "store/OGSecurityPolicyManager.h"
#include "support/ExpectedAssertions.h"
#include "support/FreshHome.h"
#include "support/LibraryServices.h"
#include "support/TestPrograms.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

using Panel = OGScriptedPasswordPanels::Panel;

namespace {

// The smallest editor of the kind: a plain widget with one line edit, which
// is also where the focus goes when the content shows.
class TestEncryptableEditor : public OGEncryptableEditViewController
{
public:
    // The canPrint() checks in encryptWithSetPasswordPanel() and decryptForViewing() expect true
    // while the content shows, so the configuration turns printing on.
    TestEncryptableEditor()
        : OGEncryptableEditViewController(QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("NoteEditor")},
                                                      {QStringLiteral("SupportsPrinting"), true}})
    {
    }

    // Null until loadContentView() has made the field, and null again once the content widget is
    // gone, since m_field is a QPointer.
    QWidget* initialFirstResponder() const override { return m_field; }
    // Counting stands in for a real poll, so the cloud case can tell from the number whether the
    // poll timer ran and whether it stopped.
    void pollForCloudData() override { ++polls; }
    // Every search that reaches the pane, and whether a cloud wait was on.
    void highlightSearchTermsFromSearchString(const QString& searchString) override
    {
        // The waiting flag is read before the base class gets the call. The base class also comes
        // back through this override when it applies a saved search after the wait, and that entry
        // is then recorded with false.
        searches.append({searchString, isWaitingForCloudStall()});
        OGEncryptableEditViewController::highlightSearchTermsFromSearchString(searchString);
    }

    QLineEdit* field() const { return m_field; }

    int polls = 0;
    QList<QPair<QString, bool>> searches;

protected:
    QWidget* loadContentView() override
    {
        // The widget is handed to the caller without a parent. The line edit is its child and dies
        // with it, which is why the editor holds the field weakly.
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("content"));
        content->setAutoFillBackground(true);
        m_field = new QLineEdit(content);
        m_field->setText(QStringLiteral("The content of the item"));
        auto* layout = new QVBoxLayout(content);
        layout->addWidget(m_field);
        layout->addStretch();
        return content;
    }

private:
    QPointer<QLineEdit> m_field;
};

// A window that may refuse to close, as one with a save sheet does.
class RefusingWindow : public QWidget
{
public:
    // Set by closingTheWindow() just before it calls close(). While false, the window closes like
    // a plain widget.
    bool refuses = false;

protected:
    // QWidget::close() returns false and leaves the window open when the event is not accepted, so
    // this flag alone decides the outcome.
    void closeEvent(QCloseEvent* event) override { event->setAccepted(!refuses); }
};

// Asks the editor about one menu command and keeps three answers apart: no value when the editor
// does not handle the action, otherwise whether it is enabled. Comparing the result with false
// therefore fails for an unhandled action instead of passing by accident. `text` is written just
// when the action is handled, and it carries the title the editor put on the item.
std::optional<bool> validated(OGEncryptableEditViewController& editor, const QString& action, QString* text = nullptr)
{
    ui::ValidatedItem item;
    item.action = action;
    if (!editor.validateItem(item))
        return std::nullopt;
    if (text)
        *text = item.text;
    return item.enabled;
}

// Lets queued work run, such as the show/hide pass that a change of encryption puts off. Handling
// one event may post another, hence several turns. It does not wait for time to go by, so whatever
// depends on the window system, like focus, is checked with QTRY_VERIFY instead.
void settle()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents();
}

} // namespace

// Qt Test calls init() and cleanup() around every case and every data row, so a row never sees the
// notes, panels or window of the row before. The cases share the helpers makeNote(), openEditor()
// and encryptAndLock(), usually called in that order: a saved note, an editor shown on it, then
// the note locked under that editor.
class tst_OGEncryptableEditViewController : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void headerLayout_data();
    void headerLayout();
    void animatedHeaderEndsWhereTheStillOneDoes();
    void hidingTheHeaderEndsTheNameEdit();
    void headerStylesFollowEmbedding();
    void tagsFieldEditsTheItemsTags();
    void toggleHeaderTitleAndDefault();

    void burstOfEncryptionChangesGivesOnePass();
    void encryptWithSetPasswordPanel_data();
    void encryptWithSetPasswordPanel();
    void decryptForViewing_data();
    void decryptForViewing();
    void decryptStoresThePlainContent();
    void noteDecryptedForViewingShowsItsText_data();
    void noteDecryptedForViewingShowsItsText();
    void closingTheWindow_data();
    void closingTheWindow();

    void placeholderSize_data();
    void placeholderSize();
    void placeholderInTinyPane();

    void searchDuringCloudWaitIsAppliedOnce();

private:
    std::shared_ptr<OGNote> makeNote(const QString& name, const QString& text);
    // The editor in a window of its own (or embedded), shown, editing `note`.
    void openEditor(const std::shared_ptr<OGNote>& note, bool embedded = false);
    // `editor` (taken over by the window) shown as openEditor() shows the test editor.
    void showInWindow(OGEncryptableEditViewController* editor, const std::shared_ptr<OGNote>& note, bool embedded);
    // Encrypts with a new master password, saves and locks the note again.
    void encryptAndLock(const std::shared_ptr<OGNote>& note);
    static OGPersistentStoreManager& store() { return OGPersistentStoreManager::sharedManager(); }

    std::unique_ptr<QTemporaryDir> m_home;
    // An optional, so that init() can build the services anew for a case and cleanup() can take
    // them down at a chosen point, after the context and the panels.
    std::optional<LibraryServices> m_library;
    // Answers the password panels from a script and counts the prompts. The answer has to be set
    // before the step that asks for it.
    std::unique_ptr<OGScriptedPasswordPanels> m_panels;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<QWidget> m_window;
    // Not owned: the window is its parent and deletes it. It stays null in cases that do not go
    // through openEditor(), such as the one with the real note editor.
    TestEncryptableEditor* m_editor = nullptr;
};

// The order matters: the services come first, then the fresh home directory, and after that the
// store is opened, so that its file is made in the new home. The context is built last because it
// needs the coordinator of that store.
void tst_OGEncryptableEditViewController::init()
{
    m_library.emplace();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(moveToFreshHome(*m_home));
    QVERIFY(store().persistentStoreCoordinator());
    m_panels = std::make_unique<OGScriptedPasswordPanels>();
    m_context = std::make_unique<OGManagedObjectContext>(store().persistentStoreCoordinator());
    // With no animation time the header is in its end position as soon as a call returns. The case
    // about animation sets a time of its own.
    OGEncryptableEditViewController::setHeaderAnimationTimeForTesting(0.0);
}

void tst_OGEncryptableEditViewController::cleanup()
{
    // The window goes first, and the editor with it, while the note's context, the panels and the
    // services that the editor may use are still there. The teardown then runs back towards what
    // init() made first.
    m_window.reset();
    m_editor = nullptr;
    m_context.reset();
    m_panels.reset();
    m_library.reset();
    // The setting is static and would carry over to later cases, so the override is taken away
    // here, including the one set by the animation case.
    OGEncryptableEditViewController::setHeaderAnimationTimeForTesting(std::nullopt);
    // The defaults file outlives the case: the next one starts with the header shown.
    UserDefaults::standardUserDefaults().removeObject(QStringLiteral("OGItemHeaderViewHidden"));
}

// Inserts a note and saves it before handing it back, so a case starts from a stored, unencrypted
// item with no changes waiting.
std::shared_ptr<OGNote> tst_OGEncryptableEditViewController::makeNote(const QString& name, const QString& text)
{
    auto note = std::dynamic_pointer_cast<OGNote>(m_context->insertNewObject(QStringLiteral("Note")));
    note->setName(name);
    // The check macro leaves the function with a bare return when it fails, which does not compile
    // in a function that returns a value. The lambda gives it a void function to leave; the
    // failure is still recorded and the note is still returned.
    [&] { QVERIFY_OK(note->setAttributedStringValue(AttributedString(text))); }();
    [&] { QVERIFY_OK(m_context->save()); }();
    return note;
}

// m_editor is set before the window takes the controller over, so the case can reach the editor
// for as long as the window lives.
void tst_OGEncryptableEditViewController::openEditor(const std::shared_ptr<OGNote>& note, bool embedded)
{
    m_editor = new TestEncryptableEditor;
    showInWindow(m_editor, note, embedded);
}

// Builds the window in the order an editor meets things in use: it gets its parent, learns whether
// it is embedded, has its view made, and is then given the note. All of that comes before the
// window is shown.
void tst_OGEncryptableEditViewController::showInWindow(OGEncryptableEditViewController* editor,
                                                       const std::shared_ptr<OGNote>& note, bool embedded)
{
    m_window = std::make_unique<RefusingWindow>();
    m_window->resize(520, 360);
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The controller goes with the window, as an edit window keeps its one.
    editor->setParent(m_window.get());
    editor->setIsEmbeddedEditor(embedded);
    layout->addWidget(editor->view());
    editor->setControllerContent(note);
    m_window->show();
    m_window->activateWindow();
    // A widget has the focus in Qt's sense just while its window is active, so the cases that type
    // into the name field or look at the focus depend on this wait. The settle() after it runs any
    // pass that opening the note left due, which gives later pass counts a quiet start.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    settle();
}

// Leaves the note encrypted in the store, with neither its cleartext nor a usable key in memory.
// Works with or without an editor open on the note; if there is one, the final settle() lets it
// switch to its placeholder. Clearing the prompts makes a later promptCount() count just what the
// case itself brings about.
void tst_OGEncryptableEditViewController::encryptAndLock(const std::shared_ptr<OGNote>& note)
{
    m_panels->setPassword(QStringLiteral("master"));
    QVERIFY(OGEncryptableItem::encryptItem(*note, OGBlob::EncryptingRequest));
    QVERIFY_OK(m_context->save());
    note->blob()->discardCleartextDataCache();
    // The password was given just now; the next use must ask for it again.
    OGEncryptionKeyCache::shared().resetTimeout();
    m_panels->clearPrompts();
    settle();
}

// ---------------------------------------------------------------------------
// The header

void tst_OGEncryptableEditViewController::headerLayout_data()
{
    // The heights are chosen against a header of at least 30, which the case checks: 300 leaves
    // room for content, 10 is lower than the header, and 0 is the limit where a careless
    // subtraction would give the content a negative height.
    QTest::addColumn<int>("paneHeight");
    QTest::addColumn<bool>("hidden");
    // In header heights h: where the header's top and the content's top and
    // height end up, for a pane of paneHeight (-1: taller than the header).
    QTest::newRow("shown in a tall pane") << 300 << false;
    QTest::newRow("hidden in a tall pane") << 300 << true;
    QTest::newRow("shown in a pane lower than the header") << 10 << false;
    QTest::newRow("hidden in a pane lower than the header") << 10 << true;
    QTest::newRow("shown in a pane of no height") << 0 << false;
}

void tst_OGEncryptableEditViewController::headerLayout()
{
    // Runs on a bare editor with no note and no window around it, so the pane can be set to exact
    // sizes that a window's own layout might not allow.
    QFETCH(int, paneHeight);
    QFETCH(bool, hidden);
    TestEncryptableEditor editor;
    QWidget* pane = editor.view();
    const int h = editor.headerView()->height();
    QVERIFY(h >= 30);
    editor.setHeaderViewHidden(hidden);
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    pane->resize(400, paneHeight);
    QCoreApplication::processEvents();

    // With a header of 40, say, a shown header in a pane of 300 leaves content of 260 starting at
    // 40, and the header sits at 300 - 260 - 40 = 0. In a pane of 10 the content height is held at
    // 0, starts at 10, and the header lands at 10 - 0 - 40 = -30: its lower edge stays in view and
    // its top is cut off. When hidden, the content fills the pane and the header waits at -40.
    const int contentHeight = hidden ? paneHeight : std::max(0, paneHeight - h);
    const QRect content(0, paneHeight - contentHeight, 400, contentHeight);
    QCOMPARE(editor.contentView()->geometry(), content);
    QCOMPARE(editor.placeholderView()->geometry(), content);
    QCOMPARE(editor.headerView()->geometry(), QRect(0, hidden ? -h : paneHeight - contentHeight - h, 400, h));
    QVERIFY(editor.contentView()->height() >= 0);
    QCOMPARE(editor.isHeaderViewHidden(), hidden);
    // The ideal size counts the header just while it is shown, so hiding it makes the pane ask for
    // less height by exactly h.
    QCOMPARE(editor.idealFrameSize().height(), editor.idealContentFrameSize().height() + (hidden ? 0 : h));
}

void tst_OGEncryptableEditViewController::animatedHeaderEndsWhereTheStillOneDoes()
{
    auto note = makeNote(QStringLiteral("Slides"), QStringLiteral("Text"));
    openEditor(note);
    // Both positions are taken from the unanimated state that openEditor() leaves, and serve as
    // the yardstick for the animated moves below.
    const QRect shownHeader = m_editor->headerView()->geometry();
    const QRect shownContent = m_editor->contentView()->geometry();
    OGEncryptableEditViewController::setHeaderAnimationTimeForTesting(0.05);

    // The second argument asks for the animation. The positions are compared straight after the
    // call, with no settle() between, so the call has to return with the views already at their
    // end positions.
    m_editor->setHeaderViewHidden(true, true);
    QVERIFY(m_editor->isHeaderViewHidden());
    QCOMPARE(m_editor->contentView()->geometry(), m_editor->view()->rect());
    QCOMPARE(m_editor->headerView()->geometry(), shownHeader.translated(0, -shownHeader.height()));
    Screenshot::write(m_window.get(), QStringLiteral("encryptable-header-hidden"));

    m_editor->setHeaderViewHidden(false, true);
    QVERIFY(!m_editor->isHeaderViewHidden());
    QCOMPARE(m_editor->headerView()->geometry(), shownHeader);
    QCOMPARE(m_editor->contentView()->geometry(), shownContent);
}

void tst_OGEncryptableEditViewController::hidingTheHeaderEndsTheNameEdit()
{
    // Hiding the header takes the name field out of reach, so a name still being typed must be
    // committed at that moment or it would be lost. The case first shows that typing alone leaves
    // the note's name as it was, and then that hiding commits it.
    auto note = makeNote(QStringLiteral("Before"), QStringLiteral("Text"));
    openEditor(note);
    OGShadowTextField* name = m_editor->nameTextField();
    QCOMPARE(name->text(), QStringLiteral("Before"));
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("After"));
    QCOMPARE(note->name(), QStringLiteral("Before"));

    // Hiding without animation must do both things before it returns: take the focus from the
    // field and write "After" to the note.
    m_editor->setHeaderViewHidden(true, false);
    QVERIFY(!name->hasFocus());
    QCOMPARE(note->name(), QStringLiteral("After"));
}

void tst_OGEncryptableEditViewController::headerStylesFollowEmbedding()
{
    auto note = makeNote(QStringLiteral("Styled"), QStringLiteral("Text"));
    // Starts embedded, which gives the light style, and then switches both ways on the same
    // editor. The style has to follow the flag after the view has been made, not just when it is
    // loaded.
    openEditor(note, true);
    OGItemHeaderView* header = m_editor->itemHeaderView();
    // The button is put into the header by the case itself, after the header was set up. The later
    // checks show that a change of style reaches buttons found inside the header at that time.
    auto* button = new OGSquareGradientButton(QStringLiteral("Info"), header);
    QCOMPARE(header->backgroundStyle(), int(OGItemHeaderView::LightBackgroundStyle));
    QCOMPARE(header->backgroundGradient(), OGItemHeaderView::lightBackgroundGradient());
    QCOMPARE(header->borderMask(), quint64(OGColorBackgroundView::BottomEdge));
    QCOMPARE(header->bevelMask(), quint64(OGColorBackgroundView::TopEdge));
    Screenshot::write(m_window.get(), QStringLiteral("encryptable-header-light"));

    m_editor->setIsEmbeddedEditor(false);
    QCOMPARE(header->backgroundStyle(), int(OGItemHeaderView::DarkBackgroundStyle));
    QCOMPARE(header->backgroundGradient(), OGItemHeaderView::darkBackgroundGradient());
    QCOMPARE(button->buttonStyle(), OGItemHeaderView::darkBackgroundGradientButtonStyle());
    Screenshot::write(m_window.get(), QStringLiteral("encryptable-header-dark"));

    m_editor->setIsEmbeddedEditor(true);
    QCOMPARE(button->buttonStyle(), OGItemHeaderView::lightBackgroundGradientButtonStyle());
    QCOMPARE(OGItemHeaderView::lightBackgroundGradientButtonStyle().borderColor(),
             QColor::fromRgbF(0.6f, 0.6f, 0.6f, 1.0f));
    QVERIFY(!(OGItemHeaderView::lightBackgroundGradientButtonStyle()
              == OGSquareGradientButtonStyle::defaultSquareGradientButtonStyle()));
    QCOMPARE(OGItemHeaderView::darkBackgroundGradientButtonStyle(),
             OGSquareGradientButtonStyle::defaultSquareGradientButtonStyle());
    // A number that stands for no known background gives no button style at all, rather than
    // falling back to one of the two.
    QVERIFY(!OGItemHeaderView::buttonStyleForBackgroundStyle(2));
}

void tst_OGEncryptableEditViewController::tagsFieldEditsTheItemsTags()
{
    // Follows tags in both directions: from the field to the note, and from the note to the field.
    // Gardening and Travel are created without being put on the note, so that they exist for the
    // tag manager but not in the field.
    auto note = makeNote(QStringLiteral("Tagged"), QStringLiteral("Text"));
    QVERIFY_OK(note->setTagNames({QStringLiteral("Garden")}));
    QVERIFY_OK(
        OGTagManager::sharedManager().createTagsForNames({QStringLiteral("Gardening"), QStringLiteral("Travel")}));
    openEditor(note);
    OGShadowTokenField* tags = m_editor->tagsTokenField();
    QCOMPARE(tags->objectValue(), QStringList{QStringLiteral("Garden")});

    // Completions come from the tag manager, less the tags already there.
    int selected = -1;
    // "gar" begins both Garden and Gardening, in spite of the capital letter. Garden is already in
    // the field and is left out, and Travel does not match, so just Gardening remains.
    const auto completions = tags->delegate()->completionsForSubstring(tags, QStringLiteral("gar"), 1, &selected);
    QVERIFY(completions);
    QCOMPARE(*completions, QStringList{QStringLiteral("Gardening")});

    // The field writes through to the note at once: the names are compared with no settle() and no
    // save in between. The opposite direction, below, is checked after settle().
    tags->setObjectValue({QStringLiteral("Garden"), QStringLiteral("Travel")});
    QCOMPARE(note->tagNames(), (QStringList{QStringLiteral("Garden"), QStringLiteral("Travel")}));
    // And the field follows the item.
    QVERIFY_OK(note->setTagNames({QStringLiteral("Travel")}));
    settle();
    QCOMPARE(tags->objectValue(), QStringList{QStringLiteral("Travel")});
}

void tst_OGEncryptableEditViewController::toggleHeaderTitleAndDefault()
{
    auto note = makeNote(QStringLiteral("Toggled"), QStringLiteral("Text"));
    openEditor(note);
    QString title;
    // The title names what the command would do next, so it reads "Hide" while the header is shown
    // and "Show" once it is hidden.
    QCOMPARE(validated(*m_editor, QStringLiteral("toggleHeaderViewShown"), &title), true);
    QCOMPARE(title, QStringLiteral("Hide Item Details"));
    QVERIFY(m_editor->performAction(QStringLiteral("toggleHeaderViewShown"), nullptr));
    QVERIFY(m_editor->isHeaderViewHidden());
    QVERIFY(UserDefaults::standardUserDefaults().boolForKey(QStringLiteral("OGItemHeaderViewHidden")));
    QCOMPARE(validated(*m_editor, QStringLiteral("toggleHeaderViewShown"), &title), true);
    QCOMPARE(title, QStringLiteral("Show Item Details"));

    // The next editor starts with the header as the user left it.
    TestEncryptableEditor next;
    // Called for its effect: the view has to be made before the header can take up the stored
    // default. No note is needed for that.
    next.view();
    QVERIFY(next.isHeaderViewHidden());
}

// ---------------------------------------------------------------------------
// Encryption

void tst_OGEncryptableEditViewController::burstOfEncryptionChangesGivesOnePass()
{
    auto note = makeNote(QStringLiteral("Burst"), QStringLiteral("Text"));
    openEditor(note);
    // The pass count below is meaningful just when nothing is due yet; the settle() in
    // showInWindow() sees to that.
    QVERIFY(!m_editor->isShowHidePassPending());
    const quint64 before = m_editor->showHidePassCount();

    // Five changes of what decides between content and placeholder, in one turn.
    note->setEncrypted(true);
    note->setEncrypted(false);
    note->blob()->setBytes(QByteArray("{\\rtf1 one}"));
    note->setEncrypted(true);
    note->setEncrypted(false);
    // The changes have merely scheduled a pass, and the count has not moved. Once the events run
    // it goes up by one, not by five: a count of 3 would become 4. That single pass looks at the
    // state left by the last change, which is unencrypted, so the content stays in view.
    QVERIFY(m_editor->isShowHidePassPending());
    QCOMPARE(m_editor->showHidePassCount(), before);
    settle();
    QCOMPARE(m_editor->showHidePassCount(), before + 1);
    QVERIFY(!m_editor->isDisplayingPlaceholderView());
}

void tst_OGEncryptableEditViewController::encryptWithSetPasswordPanel_data()
{
    QTest::addColumn<bool>("autoDecryptForViewing");
    QTest::newRow("policy off: the placeholder") << false;
    QTest::newRow("policy on: the content stays") << true;
}

void tst_OGEncryptableEditViewController::encryptWithSetPasswordPanel()
{
    QFETCH(bool, autoDecryptForViewing);
    // Set before the encryption, because the policy decides whether the cleartext is kept in
    // memory when the content is encrypted. The pane's choice between content and placeholder
    // follows from that.
    OGSecurityPolicyManager::sharedManager().setPolicy(autoDecryptForViewing, OGSecPolicyAutoDecryptForViewing);
    auto note = makeNote(QStringLiteral("Plans"), QStringLiteral("The secret plans"));
    openEditor(note);
    // A plain note can be encrypted and nothing else. After the command the first two answers
    // swap, and decryptForViewing is offered just when the note is encrypted and its cleartext is
    // not at hand.
    QCOMPARE(validated(*m_editor, QStringLiteral("encrypt")), true);
    QCOMPARE(validated(*m_editor, QStringLiteral("decrypt")), false);
    QCOMPARE(validated(*m_editor, QStringLiteral("decryptForViewing")), false);

    // A name typed but not committed goes in before the content is encrypted.
    m_editor->nameTextField()->setFocus();
    QTRY_VERIFY(m_editor->nameTextField()->hasFocus());
    m_editor->nameTextField()->selectAll();
    QTest::keyClicks(m_editor->nameTextField(), QStringLiteral("Hidden plans"));

    m_panels->setPassword(QStringLiteral("master"), QStringLiteral("the usual"));
    // No master password exists yet in this fresh library, so the command brings up the panel for
    // setting one, once. The name is checked straight afterwards to show that the command itself
    // ended the edit.
    QVERIFY(m_editor->performAction(QStringLiteral("encrypt"), nullptr));
    QCOMPARE(m_panels->promptCount(Panel::SetPassword), 1);
    QCOMPARE(note->name(), QStringLiteral("Hidden plans"));
    QVERIFY(note->isEncrypted());
    QVERIFY(note->blob()->isEncrypted());
    QVERIFY(!note->blob()->bytes().contains("secret plans"));
    // Looked at before settle(), so keeping or dropping the cleartext is part of the command. The
    // switch of views comes later, with the pass.
    QCOMPARE(note->blob()->isCachingCleartextData(), autoDecryptForViewing);
    settle();
    QCOMPARE(m_editor->isDisplayingPlaceholderView(), !autoDecryptForViewing);
    QCOMPARE(m_editor->contentView()->isHidden(), !autoDecryptForViewing);
    QCOMPARE(m_editor->canPrint(), autoDecryptForViewing);
    QCOMPARE(validated(*m_editor, QStringLiteral("encrypt")), false);
    QCOMPARE(validated(*m_editor, QStringLiteral("decrypt")), true);
    QCOMPARE(validated(*m_editor, QStringLiteral("decryptForViewing")), !autoDecryptForViewing);
    QVERIFY_OK(m_context->save());
    if (!autoDecryptForViewing)
        Screenshot::write(m_window.get(), QStringLiteral("encryptable-placeholder"));
}

void tst_OGEncryptableEditViewController::decryptForViewing_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("the password") << false;
    QTest::newRow("Cancel") << true;
}

void tst_OGEncryptableEditViewController::decryptForViewing()
{
    QFETCH(bool, cancel);
    auto note = makeNote(QStringLiteral("Locked"), QStringLiteral("Behind the lock"));
    openEditor(note);
    encryptAndLock(note);
    // Sure to hold before the click: with the content still in view, the later checks of the
    // password row would pass without anything having been decrypted.
    QVERIFY(m_editor->isDisplayingPlaceholderView());
    QVERIFY(!m_editor->canPrint());
    QCOMPARE(validated(*m_editor, QStringLiteral("decryptForViewing")), true);

    if (cancel)
        m_panels->cancel(Panel::Authentication);
    else
        m_panels->enterPassword(QStringLiteral("master"));
    QTest::mouseClick(m_editor->placeholderDecryptForViewingButton(), Qt::LeftButton);
    settle();

    // One prompt in both rows: Cancel ends the attempt and does not ask again. The placeholder
    // then stays and the command remains enabled, so the user can try once more.
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    QCOMPARE(m_panels->prompts().value(0).requestReason, 6u);
    QCOMPARE(m_editor->isDisplayingPlaceholderView(), cancel);
    QCOMPARE(m_editor->contentView()->isHidden(), cancel);
    QCOMPARE(m_editor->canPrint(), !cancel);
    QCOMPARE(validated(*m_editor, QStringLiteral("decryptForViewing")), cancel);
    if (!cancel) {
        QCOMPARE(note->stringValue(), QStringLiteral("Behind the lock"));
        // The content took the focus back from the button that went away.
        QCOMPARE(m_window->focusWidget(), m_editor->field());
    }
}

// Unlike decrypting for viewing, this command takes the encryption off the item for good: the
// flags of both the note and its blob are cleared, and the text can still be read after the save.
void tst_OGEncryptableEditViewController::decryptStoresThePlainContent()
{
    auto note = makeNote(QStringLiteral("Opened"), QStringLiteral("Plain again"));
    openEditor(note);
    encryptAndLock(note);
    m_panels->enterPassword(QStringLiteral("master"));
    QVERIFY(m_editor->performAction(QStringLiteral("decrypt"), nullptr));
    settle();
    QVERIFY(!note->isEncrypted());
    QVERIFY(!note->blob()->isEncrypted());
    QVERIFY(!m_editor->isDisplayingPlaceholderView());
    QVERIFY_OK(m_context->save());
    QCOMPARE(note->stringValue(), QStringLiteral("Plain again"));
}

void tst_OGEncryptableEditViewController::noteDecryptedForViewingShowsItsText_data()
{
    // Crosses the two places an editor can live in with the two ways a note can come to be locked:
    // dropped from memory in the same session, or read from the file after the library was opened
    // again.
    QTest::addColumn<bool>("embedded");
    QTest::addColumn<bool>("restarted");
    QTest::newRow("its own window") << false << false;
    QTest::newRow("the library window's pane") << true << false;
    QTest::newRow("its own window, after a restart") << false << true;
    QTest::newRow("the library window's pane, after a restart") << true << true;
}

// The real note editor, shown on a note that is locked when it comes: the
// text must be in the text view once the password is given, and what is
// typed there must reach the library encrypted.
void tst_OGEncryptableEditViewController::noteDecryptedForViewingShowsItsText()
{
    QFETCH(bool, embedded);
    QFETCH(bool, restarted);
    auto note = makeNote(QStringLiteral("Diary"), QStringLiteral("Behind the lock"));
    encryptAndLock(note);
    if (restarted) {
        // The library closed and opened again: no cleartext, no key in memory.
        const QString uuid = note->uuid();
        // Everything that holds on to the old library is let go before it is closed. The uuid is
        // copied beforehand, since it is what finds the same note again in the new context.
        note.reset();
        m_context.reset();
        m_panels.reset();
        m_library->closeLibrary();
        // Asking for the coordinator opens the store again; the new context is then built on it
        // just as init() does.
        QVERIFY(store().persistentStoreCoordinator());
        m_panels = std::make_unique<OGScriptedPasswordPanels>();
        m_context = std::make_unique<OGManagedObjectContext>(store().persistentStoreCoordinator());
        auto found = m_context->fetchObjects(
            objectstore::FetchRequest(m_context->coordinator()->model()->entity(u"Note"),
                                      objectstore::Predicate::fromFormat(QStringLiteral("uuid == %@"), {uuid})));
        QVERIFY(found && found->size() == 1);
        note = std::dynamic_pointer_cast<OGNote>(found->first());
        QVERIFY(note);
    }
    // Both ways of locking must arrive at the same start: an encrypted note with no cleartext in
    // memory.
    QVERIFY(note->isEncrypted());
    QVERIFY(!note->blob()->isCachingCleartextData());

    auto* editor =
        new OGNoteEditViewController(QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("NoteEditor")}});
    showInWindow(editor, note, embedded);
    // The text view must be empty too, not just covered by the placeholder, since the locked text
    // has not been given out yet.
    QVERIFY(editor->isDisplayingPlaceholderView());
    QVERIFY(editor->textView()->document()->isEmpty());

    m_panels->enterPassword(QStringLiteral("master"));
    QTest::mouseClick(editor->placeholderDecryptForViewingButton(), Qt::LeftButton);
    settle();
    QCOMPARE(m_panels->promptCount(Panel::Authentication), 1);
    QVERIFY(!editor->isDisplayingPlaceholderView());
    QVERIFY(editor->textView()->isVisible());
    QCOMPARE(editor->textView()->toPlainText(), QStringLiteral("Behind the lock"));
    QVERIFY(!editor->textView()->isReadOnly());
    Screenshot::write(m_window.get(), QStringLiteral("encryptable-note-decrypted-for-viewing"));

    editor->textView()->setFocus();
    QTRY_VERIFY(editor->textView()->hasFocus());
    // The cursor goes to the end so that the typed text follows the old: "Behind the lock" plus ",
    // kept". Both parts in one string show that the edit was added to the decrypted text and did
    // not replace it.
    editor->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->textView(), QStringLiteral(", kept"));
    QCOMPARE(editor->textView()->toPlainText(), QStringLiteral("Behind the lock, kept"));
    // Typed text has to be handed from the view to the note before the save, or the save would
    // store the note without it.
    QVERIFY(m_context->commitEditing());
    QVERIFY_OK(m_context->save());

    // Read back from the file: still encrypted, and the change is in it.
    OGManagedObjectContext reader(store().persistentStoreCoordinator());
    const auto read = std::dynamic_pointer_cast<OGNote>(reader.objectWithID(note->objectID()));
    QVERIFY(read);
    QVERIFY(read->isEncrypted());
    QVERIFY(read->blob()->isEncrypted());
    QVERIFY(!read->blob()->isCachingCleartextData());
    // Without this check the next one would pass on a blob with no bytes at all, as an empty array
    // does not contain "kept" either.
    QVERIFY(!read->blob()->bytes().isEmpty());
    QVERIFY(!read->blob()->bytes().contains("kept"));
    m_panels->enterPassword(QStringLiteral("master"));
    // The note from the second context has a blob without cleartext, so reading the text here goes
    // through the stored encrypted bytes and not through what the editor still holds.
    QVERIFY(OGEncryptableItem::decryptItemForViewing(*read));
    QCOMPARE(read->stringValue(), QStringLiteral("Behind the lock, kept"));

    // Locked again: the view lets go of the text behind the placeholder.
    note->blob()->discardCleartextDataCache();
    settle();
    QVERIFY(editor->isDisplayingPlaceholderView());
    QVERIFY(editor->textView()->document()->isEmpty());
    QVERIFY(editor->textView()->isReadOnly());
}

void tst_OGEncryptableEditViewController::closingTheWindow_data()
{
    QTest::addColumn<bool>("autoDecryptForViewing");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("keepsCleartext");
    // The cleartext is kept when the policy is on or the window stays open. The last row shares
    // the policy of the first, so just the refusal accounts for the different result.
    QTest::newRow("policy off") << false << false << false;
    QTest::newRow("policy on") << true << false << true;
    QTest::newRow("policy off, the window refuses to close") << false << true << true;
}

void tst_OGEncryptableEditViewController::closingTheWindow()
{
    QFETCH(bool, autoDecryptForViewing);
    QFETCH(bool, refused);
    QFETCH(bool, keepsCleartext);
    auto note = makeNote(QStringLiteral("Closing"), QStringLiteral("Read and closed"));
    openEditor(note);
    encryptAndLock(note);
    m_panels->enterPassword(QStringLiteral("master"));
    QVERIFY(m_editor->performAction(QStringLiteral("decryptForViewing"), nullptr));
    settle();
    QVERIFY(!m_editor->isDisplayingPlaceholderView());
    // Set after the note has been locked and opened again, so that those steps run alike in every
    // row and the policy bears on the closing alone.
    OGSecurityPolicyManager::sharedManager().setPolicy(autoDecryptForViewing, OGSecPolicyAutoDecryptForViewing);

    // An uncommitted name edit, and a pass still due when the window goes.
    m_editor->nameTextField()->setFocus();
    QTRY_VERIFY(m_editor->nameTextField()->hasFocus());
    m_editor->nameTextField()->selectAll();
    QTest::keyClicks(m_editor->nameTextField(), QStringLiteral("Renamed"));
    // Off and on again leaves the note encrypted as it was, but each change asks for a pass. No
    // events run before close(), so the pass is still due at that point.
    note->setEncrypted(false);
    note->setEncrypted(true);
    QVERIFY(m_editor->isShowHidePassPending());
    const quint64 passes = m_editor->showHidePassCount();

    static_cast<RefusingWindow*>(m_window.get())->refuses = refused;
    // close() reports whether the window went. The cleartext is looked at without a settle(), so
    // it has to be dropped while the window closes, and just when the close is accepted.
    QCOMPARE(m_window->close(), !refused);
    QCOMPARE(note->blob()->isCachingCleartextData(), keepsCleartext);
    if (!refused) {
        QVERIFY(!m_editor->isShowHidePassPending());
        // Closing hides the window without deleting it, so the editor can still be asked. Running
        // the events shows that the pass due earlier was called off: the count stays where it was
        // before the close.
        settle();
        QCOMPARE(m_editor->showHidePassCount(), passes);
    }
}

// ---------------------------------------------------------------------------
// The placeholder

void tst_OGEncryptableEditViewController::placeholderSize_data()
{
    QTest::addColumn<QSize>("scrollViewSize");
    QTest::addColumn<QSize>("expectedSize");
    // The document is at least 200 by 200, and a scroll bar needed in one direction takes room
    // from the other. With a bar of 16, a view of 150 by 600 scrolls across and leaves 600 - 16 =
    // 584 of height. In the tiny view both directions fall to the minimum, and at exactly 200 by
    // 200 no bar appears.
    const int bar = QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QTest::newRow("large") << QSize(600, 500) << QSize(600, 500);
    QTest::newRow("tiny") << QSize(50, 40) << QSize(200, 200);
    QTest::newRow("narrow and tall: scrolls across") << QSize(150, 600) << QSize(200, 600 - bar);
    QTest::newRow("wide and low: scrolls down") << QSize(600, 120) << QSize(600 - bar, 200);
    QTest::newRow("exactly the minimum") << QSize(200, 200) << QSize(200, 200);
}

void tst_OGEncryptableEditViewController::placeholderSize()
{
    QFETCH(QSize, scrollViewSize);
    QFETCH(QSize, expectedSize);
    QScrollArea scrollView;
    // A frame would take some pixels from the viewport, and the expected sizes count on having the
    // whole scroll view.
    scrollView.setFrameShape(QFrame::NoFrame);
    auto* document = new OGEncryptedItemPlaceholderContentView;
    auto* group = new QWidget(document);
    // The fixed size accounts for the numbers in the position check: 60 is half of 120 and 15 is a
    // third of 45. In a document of 600 by 500 the group goes to x = 300 - 60 = 240 and y = 166.67
    // - 15 = 151.67, rounded up to 152. At the minimum of 200 by 200 it goes to 40 and 52.
    group->setFixedSize(120, 45);
    document->setEnclosingScrollView(&scrollView);
    scrollView.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scrollView));
    scrollView.resize(scrollViewSize);
    QCoreApplication::processEvents();

    QCOMPARE(document->size(), expectedSize);
    // Centred across, a third of the way down, rounded up.
    QCOMPARE(group->pos(),
             QPoint(int(std::ceil(expectedSize.width() / 2.0 - 60)), int(std::ceil(expectedSize.height() / 3.0 - 15))));
}

void tst_OGEncryptableEditViewController::placeholderInTinyPane()
{
    auto note = makeNote(QStringLiteral("Tiny"), QStringLiteral("Text"));
    openEditor(note);
    encryptAndLock(note);
    QVERIFY(m_editor->isDisplayingPlaceholderView());
    // Smaller than the placeholder's minimum in both directions, even before the header takes its
    // share, so the document has to keep its size and be scrolled.
    m_window->resize(120, 90);
    settle();
    auto* document = m_editor->placeholderView()->findChild<OGEncryptedItemPlaceholderContentView*>();
    QVERIFY(document);
    QVERIFY(document->width() >= 200);
    QVERIFY(document->height() >= 200);
    QWidget* button = m_editor->placeholderDecryptForViewingButton();
    // The button's rectangle is brought into the document's coordinates first. Lying wholly inside
    // the document means that scrolling can reach it, however small the pane is.
    QVERIFY(document->rect().contains(QRect(button->mapTo(document, QPoint()), button->size())));
}

// ---------------------------------------------------------------------------
// Cloud wait

void tst_OGEncryptableEditViewController::searchDuringCloudWaitIsAppliedOnce()
{
    auto note = makeNote(QStringLiteral("Cloud"), QStringLiteral("Still on its way"));
    openEditor(note);
    // Time moves just when the case calls advance(), so polling can be checked without waiting.
    // The clock is put in before the wait begins, so that the wait's timer runs on it.
    const auto clock = std::make_shared<ManualClock>();
    m_editor->setClock(clock);
    QWidget* content = m_editor->contentView();
    m_editor->prepareForCloudStall(content);
    QVERIFY(m_editor->isWaitingForCloudStall());
    QWidget* loading = m_editor->loadingFromCloudView();
    QVERIFY(loading && loading->isVisible());
    QVERIFY(content->isHidden());
    // The loading view takes the exact place of the hidden content, so the pane's layout does not
    // shift during the wait.
    QCOMPARE(loading->geometry(), content->geometry());
    // A second request while waiting changes nothing.
    m_editor->prepareForCloudStall(content);
    QCOMPARE(m_editor->loadingFromCloudView(), loading);
    Screenshot::write(m_window.get(), QStringLiteral("encryptable-cloud-wait"));
    // One full interval must bring at least one poll; the check leaves open whether more come.
    clock->advance(OGEncryptableEditViewController::CloudPollMilliseconds);
    QVERIFY(m_editor->polls >= 1);

    // Two searches while waiting: the last one is kept, none is applied.
    m_editor->highlightSearchTermsFromSearchString(QStringLiteral("caf"));
    m_editor->highlightSearchTermsFromSearchString(QStringLiteral("café au lait"));
    QCOMPARE(m_editor->searchStringSavedDuringCloudStall(), QStringLiteral("café au lait"));

    // Ending the wait takes the loading view away, brings the content back and applies the saved
    // search, in one call.
    m_editor->doneWithCloudStall(content);
    QVERIFY(!m_editor->isWaitingForCloudStall());
    QVERIFY(!content->isHidden());
    QVERIFY(!m_editor->loadingFromCloudView());
    const int polls = m_editor->polls;
    // The first two entries are the calls made above, during the wait. The third is the kept
    // search coming through the override once the wait is over, which is why its flag is false.
    // The "caf" that was replaced does not come a second time.
    const QList<QPair<QString, bool>> expected = {
        {QStringLiteral("caf"), true}, {QStringLiteral("café au lait"), true}, {QStringLiteral("café au lait"), false}};
    QCOMPARE(m_editor->searches, expected);

    // Done again, and a wait whose search was emptied: nothing more is applied.
    m_editor->doneWithCloudStall(content);
    m_editor->prepareForCloudStall(content);
    m_editor->highlightSearchTermsFromSearchString(QString());
    m_editor->doneWithCloudStall(content);
    // The four calls above add a single entry: the empty search that the case makes itself during
    // the second wait. Its flag is true, which shows that neither doneWithCloudStall() applied a
    // search afterwards.
    QCOMPARE(m_editor->searches.size(), expected.size() + 1);
    QVERIFY(m_editor->searches.last().second);
    // The timer stopped with the wait.
    clock->advance(OGEncryptableEditViewController::CloudPollMilliseconds * 3);
    QCOMPARE(m_editor->polls, polls);
}

VARNOTH_TEST_MAIN(tst_OGEncryptableEditViewController)
#include "tst_OGEncryptableEditViewController.moc"
