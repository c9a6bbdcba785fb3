// The Quick Input panel with real widgets and keys, against an in-process
// server that plays the application: the module keys, a note made with the
// keypad's Enter (and what the application receives), the wait for its
// answer, the untitled rule, the system UI mode, the lost application, the
// clipboard choosing the module, the animations of a composited desktop, tag
// completions, and the password and serial-number fields.
#include "appkit/extensions/ColorExtensions.h"
#include "appkit/text/OGSpellChecker.h"
#include "helper/OGQuickInputBookmarkModule.h"
#include "helper/OGQuickInputHelperDefaults.h"
#include "helper/OGQuickInputInspectorViewController.h"
#include "helper/OGQuickInputLinkClient.h"
#include "helper/OGQuickInputModuleSelectorTableView.h"
#include "helper/OGQuickInputNoteModule.h"
#include "helper/OGQuickInputPanel.h"
#include "helper/OGQuickInputPasswordModule.h"
#include "helper/OGQuickInputSerialNumberModule.h"
#include "helper/OGQuickInputTextView.h"
#include "helper/OGQuickInputWindowController.h"
#include "model/OGAddressBookCard.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/SystemUIMode.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/ipc/LinkServer.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/ui/ObjectController.h"
#include "support/CoreServices.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QAbstractAnimation>
#include <QAbstractItemView>
#include <QApplication>
#include <QCborArray>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QCompleter>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace quickinputpaneltest {

// The application's end of the link: records each create and answers it
// when told to.
struct PlayedApplication
{
    QTemporaryDir folder;
    ipc::LinkServer server;
    QString path;
    struct Request
    {
        quint64 id = 0;
        QString entity;
        QCborMap properties;
    };
    QList<Request> creates;
    struct CompletionRequest
    {
        quint64 id = 0;
        QString substring;
    };
    QList<CompletionRequest> completionRequests;
    QCborArray labelMenu{QCborMap{{QStringLiteral("title"), QStringLiteral("None")},
                                  {QStringLiteral("colour"), nullptr},
                                  {QStringLiteral("uri"), nullptr}},
                         QCborMap{{QStringLiteral("title"), QStringLiteral("Urgent")},
                                  {QStringLiteral("colour"), QStringLiteral("#e03030")},
                                  {QStringLiteral("uri"), QStringLiteral("x-objectstore://s/Label/p1")}},
                         QCborMap{{QStringLiteral("title"), QStringLiteral("Later")},
                                  {QStringLiteral("colour"), QStringLiteral("#3070e0")},
                                  {QStringLiteral("uri"), QStringLiteral("x-objectstore://s/Label/p2")}}};

    bool listen()
    {
        if (!folder.isValid() || ::chmod(QFile::encodeName(folder.path()).constData(), 0700) != 0)
            return false;
        path = folder.filePath(QStringLiteral("varnoth-test.quickinput"));
        QObject::connect(&server, &ipc::LinkServer::helperConnected, &server, [this](ipc::LinkConnection* helper) {
            QObject::connect(
                helper, &ipc::LinkConnection::requestReceived, helper,
                [this](quint64 id, const QString& type, const QCborValue& body) {
                    if (type == QStringLiteral("labelMenu"))
                        server.helper()->reply(id, labelMenu);
                    if (type == QStringLiteral("tagCompletions"))
                        completionRequests.append({id, body.toMap().value(QStringLiteral("substring")).toString()});
                    if (type == QStringLiteral("createItem"))
                        creates.append({id, body.toMap().value(QStringLiteral("entity")).toString(),
                                        body.toMap().value(QStringLiteral("properties")).toMap()});
                });
        });
        return bool(server.listen(path));
    }
    // Listens and links the helper's client, which has been answered.
    bool linkTo(OGQuickInputLinkClient& client)
    {
        if (!listen())
            return false;
        QSignalSpy connected(&client, &OGQuickInputLinkClient::connected);
        return bool(client.connectToApplication(path, 0)) && connected.wait(5000);
    }
    void answer(const Request& request, bool created) { server.helper()->reply(request.id, created); }
    void answer(const CompletionRequest& request, const QStringList& completions, qint64 index = -1)
    {
        server.helper()->reply(request.id,
                               QCborMap{{QStringLiteral("completions"), QCborArray::fromStringList(completions)},
                                        {QStringLiteral("index"), index}});
    }
};

template <class Widget = QWidget> Widget* child(const OGQuickInputWindowController& panel, const char* name)
{
    return panel.window()->findChild<Widget*>(QString::fromLatin1(name));
}

// How far an animation's fade has come: 1 when nothing fades the widget.
qreal opacity(QWidget* widget)
{
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Waits in the event loop until the animation reaches its end.
bool finishes(QAbstractAnimation* animation)
{
    if (!animation)
        return false;
    QSignalSpy finished(animation, &QAbstractAnimation::finished);
    return finished.wait(5000);
}

QStringList choices(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

OGAddressBookCard card(const QStringList& emails, const QString& primary = {})
{
    OGAddressBookCard card;
    card.firstName = QStringLiteral("Ada");
    card.lastName = QStringLiteral("Lovelace");
    card.organization = QStringLiteral("Analytical Engines");
    for (qsizetype i = 0; i < emails.size(); ++i)
        card.emailAddresses.append({QString::number(i), emails.at(i)});
    if (!primary.isEmpty())
        card.primaryEmailIdentifier = QString::number(emails.indexOf(primary));
    return card;
}

const QString PasswordModule = QStringLiteral("OGQuickInputPasswordModule");
const QString SerialNumberModule = QStringLiteral("OGQuickInputSerialNumberModule");
const QString BookmarkModule = QStringLiteral("OGQuickInputBookmarkModule");

QVariantMap moduleEntry(const QString& identifier, const QString& principalClass = {})
{
    QVariantMap entry{{QStringLiteral("Identifier"), identifier},
                      {QStringLiteral("Name"), identifier},
                      {QStringLiteral("EntityName"), QStringLiteral("Note")}};
    if (!principalClass.isEmpty())
        entry.insert(QStringLiteral("PrincipalClass"), principalClass);
    return entry;
}

// Whether the label shows the module's image, as the header draws it.
bool showsImageOf(const QLabel* icon, const OGQuickInputModule* module)
{
    const int size = OGQuickInputWindowController::DetailsBarIconSize;
    const QImage expected = module->image().pixmap(QSize(size, size)).toImage();
    return !expected.isNull() && icon->pixmap().toImage() == expected;
}

QVariantList modulesNamed(const QStringList& identifiers)
{
    QVariantList entries;
    for (const QString& identifier : identifiers)
        entries.append(moduleEntry(identifier));
    return entries;
}

} // namespace quickinputpaneltest

using namespace quickinputpaneltest;

class tst_OGQuickInputPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void configurationListsTheModules();
    void moduleKeys_data();
    void moduleKeys();
    void keypadEnterMakesTheNote();
    void comesForwardWithTheDesktopsToken();
    void refusedCreateKeepsTheValues();
    void applicationGoneWhileCreating();
    void returnInAOneLineFieldCreates_data();
    void returnInAOneLineFieldCreates();
    void inspectorLabelPopUp();
    void untitledRule();
    void hiddenInFullScreenMode();
    void fadesOutWhenTheHelperIsNoLongerActive();
    void closesOnlyWhenActiveSinceShown();
    void withoutTheApplicationTheAlertComes();
    void passwordAndSerialNumberTests_data();
    void passwordAndSerialNumberTests();
    void clipboardChoosesTheModule_data();
    void clipboardChoosesTheModule();
    void unchangedClipboardKeepsTheValues();
    void moduleSwitchAnimates();
    void autofillStripAnimates();
    void inspectorSlidesIn();
    void tagCompletionsReachTheCompleter();
    void passwordShowsInTheClearOnRequest();
    void serialNumberOwnerComesFromTheCard();
    void labelPopUpSizesItself_data();
    void labelPopUpSizesItself();
    void tabGoesThroughTheModuleFields_data();
    void tabGoesThroughTheModuleFields();
    void moduleListRowHeights_data();
    void moduleListRowHeights();
    void moduleListLooksInset();
    void moduleListNeverTakesTheFocus();
    void headerIconFollowsTheModule();

private:
    CoreServices m_core;
    StartsAfresh<&desktop::SystemUIMode::resetShared> m_uiMode;
    StartsAfresh<&OGSpellChecker::resetShared> m_spelling;
    StartsAfresh<&OGQuickInputHelperDefaults::resetShared> m_helperDefaults;
};

void tst_OGQuickInputPanel::init()
{
    desktop::SystemUIMode::shared()->setOverrideMode(desktop::SystemUIMode::Normal);
    QGuiApplication::clipboard()->clear();
}

void tst_OGQuickInputPanel::configurationListsTheModules()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    QVERIFY(panel.moduleIdentifiers().size() >= 2);
    QCOMPARE(panel.moduleIdentifiers().constFirst(), QStringLiteral("OGQuickInputNoteModule"));
    QVERIFY(qobject_cast<OGQuickInputNoteModule*>(panel.module(QStringLiteral("OGQuickInputNoteModule"))));
    auto* bookmark =
        qobject_cast<OGQuickInputBookmarkModule*>(panel.module(QStringLiteral("OGQuickInputBookmarkModule")));
    QVERIFY(bookmark);
    QCOMPARE(bookmark->entityName(), QStringLiteral("WebBookmark"));
    // Entries of an unknown class or a repeated identifier are left out.
    OGQuickInputWindowController odd(nullptr, {moduleEntry(QStringLiteral("a")),
                                               moduleEntry(QStringLiteral("b"), QStringLiteral("NoSuchModule")),
                                               moduleEntry(QStringLiteral("a"))});
    QCOMPARE(odd.moduleIdentifiers(), QStringList{QStringLiteral("a")});
}

void tst_OGQuickInputPanel::moduleKeys_data()
{
    QTest::addColumn<int>("startRow");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("expectedRow");
    QTest::addColumn<QString>("nameTyped");
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Ctrl+4 picks the fourth") << 0 << int(Qt::Key_4) << ctrl << 3 << QString();
    QTest::newRow("Ctrl+1 picks the first") << 2 << int(Qt::Key_1) << ctrl << 0 << QString();
    QTest::newRow("Ctrl+5 past the last does nothing") << 1 << int(Qt::Key_5) << ctrl << 1 << QString();
    QTest::newRow("Ctrl+9 does nothing") << 1 << int(Qt::Key_9) << ctrl << 1 << QString();
    QTest::newRow("Ctrl+[ on the first wraps to the last") << 0 << int(Qt::Key_BracketLeft) << ctrl << 3 << QString();
    QTest::newRow("Ctrl+[ goes back") << 2 << int(Qt::Key_BracketLeft) << ctrl << 1 << QString();
    QTest::newRow("Ctrl+] on the last wraps to the first") << 3 << int(Qt::Key_BracketRight) << ctrl << 0 << QString();
    QTest::newRow("Ctrl+] goes on") << 1 << int(Qt::Key_BracketRight) << ctrl << 2 << QString();
    QTest::newRow("a plain digit types") << 0 << int(Qt::Key_2) << 0 << 0 << QStringLiteral("2");
}

void tst_OGQuickInputPanel::moduleKeys()
{
    QFETCH(int, startRow);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, expectedRow);
    QFETCH(QString, nameTyped);
    QVariantList four;
    for (const char* identifier : {"first", "second", "third", "fourth"})
        four.append(moduleEntry(QString::fromLatin1(identifier)));
    OGQuickInputWindowController panel(nullptr, four);
    panel.showWindow();
    auto* list = panel.window()->findChild<OGQuickInputModuleSelectorTableView*>();
    auto* name = panel.window()->findChild<QLineEdit*>(QStringLiteral("nameEditField"));
    QVERIFY(list && name);
    list->setCurrentRow(startRow);
    name->clear();
    name->setFocus();

    QTest::keyClick(name, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(list->currentRow(), expectedRow);
    QCOMPARE(panel.currentModule(), panel.module(panel.moduleIdentifiers().at(expectedRow)));
    QCOMPARE(name->text(), nameTyped);
}

void tst_OGQuickInputPanel::keypadEnterMakesTheNote()
{
    PlayedApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    QSignalSpy states(&panel, &OGQuickInputWindowController::panelStateChanged);

    panel.toggle();
    QVERIFY(panel.isWindowVisible());
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.at(0), (QVariantList{true, true}));
    // An empty clipboard leaves the note chosen and the name untitled.
    auto* note = qobject_cast<OGQuickInputNoteModule*>(panel.currentModule());
    QVERIFY(note);
    auto* name = panel.window()->findChild<QLineEdit*>(QStringLiteral("nameEditField"));
    QCOMPARE(name->text(), QStringLiteral("untitled"));

    // The name comes selected, so what the user types replaces it.
    QCOMPARE(name->selectedText(), QStringLiteral("untitled"));
    QTest::keyClicks(name, QStringLiteral("Groceries"));
    QTest::keyClicks(panel.window()->findChild<QLineEdit*>(QStringLiteral("tagsEditField")),
                     QStringLiteral("food, weekly,food"));
    QTest::keyClicks(panel.window()->findChild<QLineEdit*>(QStringLiteral("commentsEditField")),
                     QStringLiteral("for Saturday"));
    // A module value of a panel key loses to the panel's.
    note->setParameter(QStringLiteral("name"), QStringLiteral("from the module"));
    OGQuickInputTextView* text = note->textView();
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("milk"));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, QStringLiteral("eggs"));
    QTest::keyClick(text, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(text->toPlainText(), QStringLiteral("milk\neggs"));

    QVERIFY(waitFor([&] { return application.creates.size() == 1; }, 5000));
    // Waiting: the panel stays with its values and its progress.
    QVERIFY(panel.isWindowVisible());
    QVERIFY(panel.isCreating());
    QVERIFY(panel.window()->findChild<QProgressBar*>(QStringLiteral("asyncProgressIndicator"))->isVisible());
    QVERIFY(!panel.window()->findChild<QPushButton*>(QStringLiteral("createItemButton"))->isEnabled());
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-note-creating"));

    const auto& request = application.creates.constFirst();
    QCOMPARE(request.entity, QStringLiteral("Note"));
    QCOMPARE(request.properties.value(QStringLiteral("name")).toString(), QStringLiteral("Groceries"));
    QCOMPARE(request.properties.value(QStringLiteral("comments")).toString(), QStringLiteral("for Saturday"));
    QCOMPARE(request.properties.value(QStringLiteral("tagNames")).toArray(),
             (QCborArray{QStringLiteral("food"), QStringLiteral("weekly")}));
    QVERIFY(!request.properties.contains(QStringLiteral("attributedString")));
    const auto body =
        RtfdPackage::readFlatData(request.properties.value(QStringLiteral("blob.attributedString")).toByteArray());
    QVERIFY_OK(body);
    QCOMPARE(body->text.string(), QStringLiteral("milk\neggs"));

    application.answer(request, true);
    QVERIFY(waitFor([&] { return !panel.isWindowVisible(); }, 5000));
    QVERIFY(!panel.isCreating());
    // Made: the next show fills the panel afresh.
    QCOMPARE(panel.pasteboardChangeCount(), -1);
    QCOMPARE(states.constLast(), (QVariantList{false, true}));
    panel.showWindow();
    QCOMPARE(name->text(), QStringLiteral("untitled"));
    QVERIFY(note->textView()->toPlainText().isEmpty());
}

// The token of the hot key press reaches the toolkit before the panel shows
// (the window's activation is what uses it); a toggle that closes the panel
// has nothing to bring forward.
void tst_OGQuickInputPanel::comesForwardWithTheDesktopsToken()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    QList<std::pair<QString, bool>> handed;
    TestServices services;
    services.install(&desktop::setActivationTokenUser, [&](const QString& token) {
        handed.append({token, panel.window()->isVisible()});
    });

    panel.toggle(QStringLiteral("tok-press-1"), 0);
    QVERIFY(panel.isWindowVisible());
    QCOMPARE(handed, (QList<std::pair<QString, bool>>{{QStringLiteral("tok-press-1"), false}}));

    panel.toggle(QStringLiteral("tok-press-2"), 0);
    QTRY_VERIFY(!panel.isWindowVisible());
    QCOMPARE(handed.size(), 1);

    panel.showWindow(QStringLiteral("tok-press-3"), 0);
    QCOMPARE(handed.size(), 2);
    QCOMPARE(handed.last(), std::make_pair(QStringLiteral("tok-press-3"), false));
}

void tst_OGQuickInputPanel::refusedCreateKeepsTheValues()
{
    PlayedApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    auto* name = panel.window()->findChild<QLineEdit*>(QStringLiteral("nameEditField"));
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Kept"));
    panel.window()->findChild<QPushButton*>(QStringLiteral("createItemButton"))->click();
    QVERIFY(waitFor([&] { return application.creates.size() == 1; }, 5000));
    application.answer(application.creates.constFirst(), false);
    QVERIFY(waitFor([&] { return !panel.isWindowVisible(); }, 5000));
    QVERIFY(panel.pasteboardChangeCount() != -1);
    panel.showWindow();
    QCOMPARE(name->text(), QStringLiteral("Kept"));
}

// The application goes away while a create waits: the create fails, the
// panel closes with its values kept, and the alert comes after the link has
// finished closing, not in a loop of its own inside the link's callback.
void tst_OGQuickInputPanel::applicationGoneWhileCreating()
{
    PlayedApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    bool lost = false;
    connect(&link, &OGQuickInputLinkClient::linkLost, this, [&] { lost = true; });
    bool lostWhenTheAlertCame = false;
    DialogScript dialogs;
    dialogs.answer([&](QDialog* dialog) {
        lostWhenTheAlertCame = lost;
        auto* alert = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(alert);
        alert->buttons().constFirst()->click();
    });
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    QTest::keyClicks(panel.window()->findChild<QLineEdit*>(QStringLiteral("nameEditField")), QStringLiteral("Kept"));
    panel.window()->findChild<QPushButton*>(QStringLiteral("createItemButton"))->click();
    QVERIFY(waitFor([&] { return application.creates.size() == 1; }, 5000));

    application.server.helper()->close();
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(dialogs.records().at(0).informativeText,
             QStringLiteral("The Varnoth Quick Input Panel could not communicate with the main application."));
    QVERIFY(lostWhenTheAlertCame);
    QVERIFY(!panel.isWindowVisible());
    QVERIFY(!panel.isCreating());
    QCOMPARE(panel.parameters().value(QStringLiteral("name")).toString(), QStringLiteral("Kept"));
}

// Return in a one-line field presses Create, as a dialog's default button
// would; while Create is off it does nothing.
void tst_OGQuickInputPanel::returnInAOneLineFieldCreates_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("creates");
    QTest::newRow("name") << QStringLiteral("nameEditField") << QStringLiteral("https://example.org/") << true;
    QTest::newRow("tags") << QStringLiteral("tagsEditField") << QStringLiteral("https://example.org/") << true;
    QTest::newRow("comments") << QStringLiteral("commentsEditField") << QStringLiteral("https://example.org/") << true;
    QTest::newRow("the bookmark's address") << QString() << QStringLiteral("https://example.org/") << true;
    QTest::newRow("no address, Create off") << QStringLiteral("nameEditField") << QString() << false;
}

void tst_OGQuickInputPanel::returnInAOneLineFieldCreates()
{
    QFETCH(QString, field);
    QFETCH(QString, url);
    QFETCH(bool, creates);
    PlayedApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    panel.showInputModuleWithIdentifier(QStringLiteral("OGQuickInputBookmarkModule"));
    auto* bookmark = qobject_cast<OGQuickInputBookmarkModule*>(panel.currentModule());
    QVERIFY(bookmark);
    QTest::keyClicks(bookmark->urlField(), url);
    QWidget* target = field.isEmpty() ? bookmark->urlField() : panel.window()->findChild<QLineEdit*>(field);
    QVERIFY(target);

    QTest::keyClick(target, Qt::Key_Return);
    QCOMPARE(panel.isCreating(), creates);
    if (!creates) {
        QVERIFY(panel.isWindowVisible());
        return;
    }
    QVERIFY(waitFor([&] { return application.creates.size() == 1; }, 5000));
    QCOMPARE(application.creates.constFirst().entity, QStringLiteral("WebBookmark"));
    QCOMPARE(application.creates.constFirst().properties.value(QStringLiteral("URLString")).toString(), url);
}

// The label pop-up sets "labelObjectID" and follows it; a label the
// application no longer has shows as no label; the chosen label goes with
// the item, and no label goes as null.
void tst_OGQuickInputPanel::inspectorLabelPopUp()
{
    PlayedApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    panel.window()->findChild<QPushButton*>(QStringLiteral("inspectorToggle"))->click();
    QVERIFY(panel.inspectorViewShown());
    QVERIFY(!panel.window()->findChild<QWidget*>(QStringLiteral("moduleContainerView"))->isVisible());
    auto* popUp = panel.inspectorViewController()->labelPopUp();
    QVERIFY(waitFor([&] { return popUp->count() == 3; }, 5000));
    QCOMPARE(popUp->currentText(), QStringLiteral("None"));
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-inspector"));

    const QString urgent = QStringLiteral("x-objectstore://s/Label/p1");
    const QString later = QStringLiteral("x-objectstore://s/Label/p2");
    popUp->setCurrentIndex(1);
    emit popUp->activated(1);
    QCOMPARE(panel.parameters().value(QStringLiteral("labelObjectID")).toString(), urgent);
    panel.objectController()->setValueForKeyPath(QStringLiteral("selection.labelObjectID"), later);
    QCOMPARE(popUp->currentText(), QStringLiteral("Later"));
    panel.objectController()->setValueForKeyPath(QStringLiteral("selection.labelObjectID"),
                                                 QStringLiteral("x-objectstore://s/Label/deleted"));
    QCOMPARE(popUp->currentText(), QStringLiteral("None"));

    popUp->setCurrentIndex(1);
    emit popUp->activated(1);
    panel.createItem();
    QVERIFY(waitFor([&] { return application.creates.size() == 1; }, 5000));
    QCOMPARE(application.creates.at(0).properties.value(QStringLiteral("labelObjectID")).toString(), urgent);
    application.answer(application.creates.at(0), false);
    QVERIFY(waitFor([&] { return !panel.isWindowVisible(); }, 5000));
    // Closing puts the module's fields back.
    QVERIFY(!panel.inspectorViewShown());

    panel.showWindow();
    panel.showInspectorView(true);
    emit popUp->activated(0);
    panel.createItem();
    QVERIFY(waitFor([&] { return application.creates.size() == 2; }, 5000));
    QVERIFY(application.creates.at(1).properties.value(QStringLiteral("labelObjectID")).isNull());
}

void tst_OGQuickInputPanel::untitledRule()
{
    OGQuickInputHelperDefaults::shared().setBool(OGQuickInputWindowController::AllowCreatingUntitledItemsKey, false);
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    auto* name = panel.window()->findChild<QLineEdit*>(QStringLiteral("nameEditField"));
    auto* create = panel.window()->findChild<QPushButton*>(QStringLiteral("createItemButton"));
    QVERIFY(create->isEnabled());
    name->clear();
    QVERIFY(!panel.canCreateItem());
    QVERIFY(!create->isEnabled());
    QTest::keyClicks(name, QStringLiteral("x"));
    QVERIFY(create->isEnabled());

    // The bookmark also needs its address, whatever the name.
    panel.showInputModuleWithIdentifier(QStringLiteral("OGQuickInputBookmarkModule"));
    QVERIFY(!create->isEnabled());
    auto* bookmark = qobject_cast<OGQuickInputBookmarkModule*>(panel.currentModule());
    QTest::keyClicks(bookmark->urlField(), QStringLiteral("https://example.org/"));
    QVERIFY(create->isEnabled());

    // The helper's key lives in its own domain, not the application's.
    QVERIFY(!UserDefaults::standardUserDefaults().persistentDomain().contains(
        OGQuickInputWindowController::AllowCreatingUntitledItemsKey));
    // Allowed again: an empty name makes an untitled item.
    OGQuickInputHelperDefaults::shared().setBool(OGQuickInputWindowController::AllowCreatingUntitledItemsKey, true);
    name->clear();
    QVERIFY(panel.canCreateItem());
}

void tst_OGQuickInputPanel::hiddenInFullScreenMode()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    QSignalSpy states(&panel, &OGQuickInputWindowController::panelStateChanged);
    desktop::SystemUIMode::shared()->setOverrideMode(desktop::SystemUIMode::AllHidden);
    QVERIFY(!panel.canShowQuickInputWindowForCurrentSystemUIMode());
    panel.toggle();
    QVERIFY(!panel.isWindowVisible());
    QVERIFY(!states.isEmpty());
    QCOMPARE(states.constLast(), (QVariantList{false, false}));
    desktop::SystemUIMode::shared()->setOverrideMode(desktop::SystemUIMode::Normal);
    QCOMPARE(states.constLast(), (QVariantList{false, true}));
    panel.toggle();
    QVERIFY(panel.isWindowVisible());
    // A second toggle hides it (at once: no compositing manager offscreen).
    panel.toggle();
    QVERIFY(!panel.isWindowVisible());
}

// With a compositing manager the panel fades out and is shown (as hidden)
// only when the fade ends; a show during the fade takes the panel back, while
// a toggle (the menu still reads "Hide") lets the fade go on.
void tst_OGQuickInputPanel::fadesOutWhenTheHelperIsNoLongerActive()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.setCompositing(true);
    QSignalSpy states(&panel, &OGQuickInputWindowController::panelStateChanged);
    panel.showWindow();
    QVERIFY(panel.isWindowVisible());

    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    QVERIFY(panel.isWindowVisible());
    QCOMPARE(states.constLast(), (QVariantList{true, true}));
    // Shown again while fading: the fade stops, the panel stays.
    panel.showWindow();
    QCOMPARE(panel.window()->windowOpacity(), 1.0);

    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    QVERIFY(panel.isWindowVisible());
    panel.toggle();
    QVERIFY(panel.isWindowVisible());
    QVERIFY(panel.fadeOutAnimation());
    QVERIFY(waitFor([&] { return !panel.isWindowVisible(); }, 5000));
    QCOMPARE(states.constLast(), (QVariantList{false, true}));
    QCOMPARE(panel.window()->windowOpacity(), 1.0);
}

// The helper hears that it is no longer active a while after the focus left
// (Qt waits to see whether another of its windows takes it): when the panel
// came forward again meanwhile, that late word must not close the new show.
// Once the panel was active, losing that closes it.
void tst_OGQuickInputPanel::closesOnlyWhenActiveSinceShown()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    QVERIFY(QTest::qWaitForWindowActive(panel.window()));
    panel.toggle();
    QVERIFY(!panel.isWindowVisible());
    // The focus goes elsewhere, as it does once the panel is hidden.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));

    panel.showWindow();
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    QVERIFY(panel.isWindowVisible());

    QVERIFY(QTest::qWaitForWindowActive(panel.window()));
    emit qApp->applicationStateChanged(Qt::ApplicationInactive);
    QVERIFY(!panel.isWindowVisible());
}

void tst_OGQuickInputPanel::withoutTheApplicationTheAlertComes()
{
    DialogScript dialogs;
    dialogs.answer([](QDialog* dialog) {
        Screenshot::writeWindow(dialog, QStringLiteral("quickinput-alert"));
        auto* alert = qobject_cast<QMessageBox*>(dialog);
        QVERIFY(alert && alert->buttons().size() == 1);
        alert->buttons().constFirst()->click();
    });
    OGQuickInputLinkClient link; // never connected
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    panel.window()->findChild<QPushButton*>(QStringLiteral("createItemButton"))->click();
    QVERIFY(dialogs.waitForDialogs(1));
    QCOMPARE(dialogs.records().at(0).informativeText,
             QStringLiteral("The Varnoth Quick Input Panel could not communicate with the main application."));
    QVERIFY(!panel.isWindowVisible());
}

void tst_OGQuickInputPanel::passwordAndSerialNumberTests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("password");
    QTest::addColumn<bool>("serialNumber");
    // The word the dictionary judges, cross-checked with hunspell itself.
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("wordMisspelled");
    QTest::newRow("a space") << QStringLiteral("correct horse") << false << false << QString() << false;
    QTest::newRow("not ASCII") << QStringLiteral("p\u00e4ssw\u00f6rd12") << false << false << QString() << false;
    QTest::newRow("nine unknown letters")
        << QStringLiteral("xkqzvbtrw") << true << true << QStringLiteral("xkqzvbtrw") << true;
    QTest::newRow("a nine-letter word") << QStringLiteral("something") << false << false << QStringLiteral("something")
                                        << false;
    QTest::newRow("an e-mail address") << QStringLiteral("jo@abc.com") << false << false << QString() << false;
    QTest::newRow("a domain name") << QStringLiteral("abcdef.com") << false << false << QString() << false;
    QTest::newRow("two hyphens") << QStringLiteral("ab12-cd34-ef56") << false << true << QString() << false;
    QTest::newRow("one hyphen") << QStringLiteral("qz7-vv8kk") << true << true << QStringLiteral("qz7") << true;
    QTest::newRow("seven characters") << QStringLiteral("qz7vv8k") << false << true << QString() << false;
    QTest::newRow("32 characters") << QStringLiteral("a1b2c3d4e5f6g7h8i9j0k1l2m3n4o5p6") << false << true << QString()
                                   << false;
    QTest::newRow("second hyphen last, words")
        << QStringLiteral("an-on-") << false << false << QStringLiteral("an") << false;
    QTest::newRow("second hyphen last, flagged")
        << QStringLiteral("xq-zvk-") << false << true << QStringLiteral("zvk") << true;
}

void tst_OGQuickInputPanel::passwordAndSerialNumberTests()
{
    QFETCH(QString, text);
    QFETCH(bool, password);
    QFETCH(bool, serialNumber);
    QFETCH(QString, word);
    QFETCH(bool, wordMisspelled);
    // scripts/setup installs hunspell with its en_US dictionary.
    const QString hunspell = QStandardPaths::findExecutable(QStringLiteral("hunspell"));
    if (hunspell.isEmpty())
        QSKIP_MISSING_TOOL("no hunspell");
    QVERIFY2(OGSpellChecker::shared()->hasDictionary(), "hunspell is here, its en_US dictionary is not");
    if (!word.isEmpty()) {
        QProcess check;
        check.start(hunspell, {QStringLiteral("-d"), QStringLiteral("en_US"), QStringLiteral("-l")});
        QVERIFY(check.waitForStarted());
        check.write(word.toUtf8() + '\n');
        check.closeWriteChannel();
        QVERIFY(check.waitForFinished());
        QCOMPARE(!check.readAllStandardOutput().trimmed().isEmpty(), wordMisspelled);
        QCOMPARE(!OGSpellChecker::shared()->isCorrect(word), wordMisspelled);
    }
    QCOMPARE(OGQuickInputPasswordModule::looksLikePassword(text), password);
    QCOMPARE(OGQuickInputSerialNumberModule::looksLikeSerialNumber(text.trimmed()), serialNumber);

    // A one-line string fills the password module even when it is not chosen.
    OGQuickInputPasswordModule module({});
    QMimeData pasteboard;
    pasteboard.setText(text);
    bool select = true;
    QCOMPARE(module.canPrefillWithPasteboard(&pasteboard, &select), true);
    QCOMPARE(select, password);
}

void tst_OGQuickInputPanel::clipboardChoosesTheModule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("urlBehavior");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("name");
    const QString page = QStringLiteral("https://example.org/page");
    QTest::newRow("an http URL, behaviour 0: bookmark")
        << page << 0 << QStringLiteral("OGQuickInputBookmarkModule") << QString();
    QTest::newRow("an http URL, behaviour 2: web archive")
        << page << 2 << QStringLiteral("OGQuickInputWebArchiveModule") << QString();
    // A file's URL as a URL (a file manager's copy), not as text.
    QTest::newRow("a file URL fills the bookmark, the note is chosen")
        << QStringLiteral("url:file:///tmp/x.txt") << 0 << QStringLiteral("OGQuickInputNoteModule")
        << QStringLiteral("untitled");
    QTest::newRow("text: note, named by its first line")
        << QStringLiteral("\n  Shopping list for the weekend\nmilk") << 0 << QStringLiteral("OGQuickInputNoteModule")
        << QStringLiteral("Shopping list for the weekend");
    QTest::newRow("a password") << QStringLiteral("xK9qmQ2vLp") << 0 << QStringLiteral("OGQuickInputPasswordModule")
                                << QStringLiteral("untitled");
    QTest::newRow("a serial number") << QStringLiteral("  ABCD-1234-EFGH\n") << 0
                                     << QStringLiteral("OGQuickInputSerialNumberModule") << QStringLiteral("untitled");
    QTest::newRow("words: note") << QStringLiteral("hello world") << 0 << QStringLiteral("OGQuickInputNoteModule")
                                 << QStringLiteral("hello world");
}

void tst_OGQuickInputPanel::clipboardChoosesTheModule()
{
    QFETCH(QString, text);
    QFETCH(int, urlBehavior);
    QFETCH(QString, module);
    QFETCH(QString, name);
    UserDefaults::standardUserDefaults().setInteger(OGQuickInputWindowController::PreferredURLBehaviorKey, urlBehavior);
    if (text.startsWith(QStringLiteral("url:"))) {
        auto* urls = new QMimeData;
        urls->setUrls({QUrl(text.mid(4))});
        QGuiApplication::clipboard()->setMimeData(urls);
    } else {
        QGuiApplication::clipboard()->setText(text);
    }
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    QCOMPARE(panel.currentModule()->identifier(), module);
    if (text.startsWith(QStringLiteral("url:file:")))
        QCOMPARE(
            panel.module(QStringLiteral("OGQuickInputBookmarkModule"))->parameters().value(QStringLiteral("URLString")),
            QVariant(text.mid(4)));
    if (!name.isEmpty())
        QCOMPARE(panel.parameters().value(QStringLiteral("name")).toString(), name);
    QVERIFY(!panel.autofillControlsVisible());
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-") + module);

    // A new copy while hidden offers the strip; its button fills again.
    panel.close();
    QGuiApplication::clipboard()->setText(QStringLiteral("https://example.com/other"));
    panel.showWindow();
    QVERIFY(panel.autofillControlsVisible());
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-autofill-strip"));
    panel.window()->findChild<QPushButton*>(QStringLiteral("autofillButton"))->click();
    QVERIFY(!panel.autofillControlsVisible());
    QCOMPARE(panel.currentModule()->identifier(), urlBehavior == 2 ? QStringLiteral("OGQuickInputWebArchiveModule")
                                                                   : QStringLiteral("OGQuickInputBookmarkModule"));
}

// Showing the panel again while the clipboard is as it was keeps what was
// typed and offers no strip.
void tst_OGQuickInputPanel::unchangedClipboardKeepsTheValues()
{
    QGuiApplication::clipboard()->setText(QStringLiteral("hello world"));
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    auto* name = child<QLineEdit>(panel, "nameEditField");
    name->selectAll();
    QTest::keyClicks(name, QStringLiteral("Typed"));
    panel.close();
    panel.showWindow();
    QCOMPARE(name->text(), QStringLiteral("Typed"));
    QVERIFY(!panel.autofillControlsVisible());
    QVERIFY(!child(panel, "autofillControlsContainerView")->isVisible());
}

// With a compositing manager a switch takes its time: the window keeps its
// top edge and takes the new module's height, the old fields fade out and
// the new in, and no item can be made until the new module is in.
void tst_OGQuickInputPanel::moduleSwitchAnimates()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.setCompositing(true);
    panel.showWindow();
    auto* create = child<QPushButton>(panel, "createItemButton");
    auto* container = child(panel, "moduleContainerView");
    QVERIFY(create->isEnabled());
    OGQuickInputModule* note = panel.currentModule();
    OGQuickInputModule* serial = panel.module(SerialNumberModule);
    const int serialRow = int(panel.moduleIdentifiers().indexOf(SerialNumberModule));
    const QRect before = panel.window()->geometry();
    const int height = qMax(panel.minimumModuleHeight(), serial->view()->sizeHint().height());
    const int grown = before.height() + height - container->height();
    QVERIFY(grown != before.height());

    QTest::keyClick(child<QLineEdit>(panel, "nameEditField"), Qt::Key(Qt::Key_1 + serialRow), Qt::ControlModifier);
    QAbstractAnimation* animation = panel.moduleSwitchAnimation();
    QVERIFY(animation);
    QCOMPARE(panel.currentModule(), note);
    QCOMPARE(panel.moduleBeingAnimatedIn(), serial);
    QVERIFY(!panel.canCreateItem());
    QVERIFY(!create->isEnabled());
    // The same module asked for again while it comes in: nothing new starts.
    panel.showInputModuleWithIdentifier(SerialNumberModule, true);
    QCOMPARE(panel.moduleSwitchAnimation(), animation);

    animation->setCurrentTime(OGQuickInputWindowController::AnimationMs / 2);
    QVERIFY(note->view()->isVisible() && serial->view()->isVisible());
    QVERIFY(qAbs(opacity(note->view()) - 0.5) < 0.05);
    QVERIFY(qAbs(opacity(serial->view()) - 0.5) < 0.05);
    QCOMPARE(panel.window()->geometry().top(), before.top());
    QVERIFY(qAbs(panel.window()->height() - (before.height() + grown) / 2) <= 1);
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-module-switch-halfway"));

    QVERIFY(finishes(animation));
    QVERIFY(!panel.moduleSwitchAnimation());
    QCOMPARE(panel.currentModule(), serial);
    QVERIFY(!panel.moduleBeingAnimatedIn());
    QVERIFY(create->isEnabled());
    QVERIFY(!note->view()->isVisible());
    QVERIFY(!serial->view()->graphicsEffect());
    QCOMPARE(panel.window()->geometry(), QRect(before.topLeft(), QSize(before.width(), grown)));
    QCOMPARE(container->height(), height);
    QCOMPARE(serial->view()->geometry(), container->rect());

    // Without compositing the switch back is done at once.
    panel.setCompositing(false);
    QTest::keyClick(child<QLineEdit>(panel, "nameEditField"), Qt::Key_1, Qt::ControlModifier);
    QVERIFY(!panel.moduleSwitchAnimation());
    QCOMPARE(panel.currentModule(), note);
    QVERIFY(!serial->view()->isVisible());
}

// The strip comes and goes with the window's bottom edge: the window grows or
// shrinks by the strip's height with its top edge kept, and the fields below
// the strip keep their size throughout. A refill that changes the module
// updates the strip only once the new module is in.
void tst_OGQuickInputPanel::autofillStripAnimates()
{
    UserDefaults::standardUserDefaults().setInteger(OGQuickInputWindowController::PreferredURLBehaviorKey, 0);
    QGuiApplication::clipboard()->setText(QStringLiteral("hello world"));
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.setCompositing(true);
    auto* strip = child(panel, "autofillControlsContainerView");
    auto* container = child(panel, "moduleContainerView");
    panel.showWindow();
    QVERIFY(!panel.toggleAutofillControlsAnimation());
    panel.close();
    QVERIFY(finishes(panel.fadeOutAnimation()));
    QVERIFY(!panel.isWindowVisible());

    QGuiApplication::clipboard()->setText(QStringLiteral("https://example.org/page"));
    const QRect closed = panel.window()->geometry();
    const int fields = container->height();
    panel.showWindow();
    QVERIFY(panel.autofillControlsVisible());
    QAbstractAnimation* animation = panel.toggleAutofillControlsAnimation();
    QVERIFY(animation);
    animation->setCurrentTime(OGQuickInputWindowController::AnimationMs / 2);
    QCOMPARE(panel.window()->geometry().top(), closed.top());
    QVERIFY(panel.window()->height() > closed.height());
    QCOMPARE(container->height(), fields);
    QVERIFY(qAbs(opacity(strip) - 0.5) < 0.05);
    QVERIFY(finishes(animation));
    const int stripHeight = strip->height();
    QVERIFY(stripHeight > 0);
    QCOMPARE(panel.window()->geometry(), closed.adjusted(0, 0, 0, stripHeight));
    QCOMPARE(container->height(), fields);
    QVERIFY(!strip->graphicsEffect());

    // Its button refills: the bookmark comes in first, then the strip goes.
    child<QPushButton>(panel, "autofillButton")->click();
    QAbstractAnimation* switching = panel.moduleSwitchAnimation();
    QVERIFY(switching);
    QCOMPARE(panel.moduleBeingAnimatedIn(), panel.module(BookmarkModule));
    QVERIFY(!panel.toggleAutofillControlsAnimation());
    QVERIFY(panel.autofillControlsVisible());
    QVERIFY(finishes(switching));
    QCOMPARE(panel.currentModule(), panel.module(BookmarkModule));
    QVERIFY(!panel.autofillControlsVisible());
    QVERIFY(finishes(panel.toggleAutofillControlsAnimation()));
    QVERIFY(!strip->isVisible());
    const QRect refilled = panel.window()->geometry();

    // Finishing everything at once runs the strip's update without animation.
    panel.close();
    QVERIFY(finishes(panel.fadeOutAnimation()));
    QGuiApplication::clipboard()->setText(QStringLiteral("xK9qmQ2vLp"));
    panel.showWindow();
    QVERIFY(finishes(panel.toggleAutofillControlsAnimation()));
    child<QPushButton>(panel, "autofillButton")->click();
    QVERIFY(panel.moduleSwitchAnimation());
    panel.completeInFlightAnimations();
    QVERIFY(!panel.moduleSwitchAnimation());
    QVERIFY(!panel.toggleAutofillControlsAnimation());
    QCOMPARE(panel.currentModule(), panel.module(PasswordModule));
    QVERIFY(!strip->isVisible());
    QCOMPARE(panel.window()->geometry().top(), refilled.top());
}

// The inspector slides in from the right while it fades in, over the
// module's fields, which hide once it is in; back out the same way. A module
// switch first finishes the slide.
void tst_OGQuickInputPanel::inspectorSlidesIn()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.setCompositing(true);
    panel.showWindow();
    auto* container = child(panel, "moduleContainerView");
    panel.toggleInspectorViewShown();
    QWidget* inspector = panel.inspectorViewController()->view();
    QAbstractAnimation* animation = panel.toggleInspectorAnimation();
    QVERIFY(animation);
    QVERIFY(inspector->isVisible() && container->isVisible());
    animation->setCurrentTime(OGQuickInputWindowController::AnimationMs / 2);
    QVERIFY(qAbs(inspector->x() - (container->x() + container->width() / 2)) <= 1);
    QVERIFY(qAbs(opacity(inspector) - 0.5) < 0.05);
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-inspector-halfway"));
    QVERIFY(finishes(animation));
    QVERIFY(panel.inspectorViewShown());
    QVERIFY(!container->isVisible());
    // In the fields' place, with room for its notch above them.
    const QRect home = container->geometry().adjusted(0, -10, 0, 0);
    QCOMPARE(inspector->geometry(), home);
    QVERIFY(!inspector->graphicsEffect());
    // The card takes clicks; the room above and below it is the panel's.
    const auto inInspector = [&](QWidget* hit) { return hit && (hit == inspector || inspector->isAncestorOf(hit)); };
    QVERIFY(!inInspector(panel.window()->childAt(home.left() + 20, home.top() + 7)));
    QVERIFY(!inInspector(panel.window()->childAt(home.left() + 20, home.bottom() - 3)));
    QWidget* hit = panel.window()->childAt(home.left() + 2, home.top() + 14);
    QVERIFY(inInspector(hit));
    QVERIFY2(inInspector(panel.window()->childAt(home.right() - 22, home.top() + 4)), "the notch");

    panel.toggleInspectorViewShown();
    QVERIFY(finishes(panel.toggleInspectorAnimation()));
    QVERIFY(!inspector->isVisible());
    QVERIFY(container->isVisible());

    panel.toggleInspectorViewShown();
    QVERIFY(panel.toggleInspectorAnimation());
    panel.showInputModuleWithIdentifier(BookmarkModule, true);
    QVERIFY(!panel.toggleInspectorAnimation());
    QCOMPARE(inspector->geometry().x(), container->geometry().x());
    QVERIFY(finishes(panel.moduleSwitchAnimation()));
    QCOMPARE(inspector->geometry(), container->geometry().adjusted(0, -10, 0, 0));
}

// The application's tags for the tag being typed reach the completion list,
// without those already entered (whatever their case) and without answers
// to what was typed before; a choice replaces only that tag, and the item
// carries the tags as a list.
void tst_OGQuickInputPanel::tagCompletionsReachTheCompleter()
{
    PlayedApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    auto* tags = child<QLineEdit>(panel, "tagsEditField");
    QCompleter* completer = panel.tagCompleter();
    QTest::keyClicks(tags, QStringLiteral("food, h"));
    QVERIFY(waitFor([&] { return application.completionRequests.size() == 5; }, 5000));
    QTest::keyClicks(tags, QStringLiteral("o"));
    QVERIFY(waitFor([&] { return application.completionRequests.size() == 6; }, 5000));
    QStringList asked;
    for (const auto& request : std::as_const(application.completionRequests))
        asked.append(request.substring);
    // Blanks after a comma begin no tag: nothing is asked for them.
    QCOMPARE(asked, (QStringList{QStringLiteral("f"), QStringLiteral("fo"), QStringLiteral("foo"),
                                 QStringLiteral("food"), QStringLiteral("h"), QStringLiteral("ho")}));

    // An answer to "h" comes after "o" was typed: not shown. The label menu's
    // answer, which follows it on the link, says when it has been read.
    application.answer(application.completionRequests.at(4), {QStringLiteral("Hardware")});
    panel.showInspectorView(true);
    QVERIFY(waitFor([&] { return panel.inspectorViewController()->labelPopUp()->count() == 3; }, 5000));
    QCOMPARE(completer->model()->rowCount(), 0);

    application.answer(application.completionRequests.at(5),
                       {QStringLiteral("Home"), QStringLiteral("FOOD"), QStringLiteral("hobby")}, 0);
    QVERIFY(waitFor([&] { return completer->model()->rowCount() == 2; }, 5000));
    QCOMPARE(qobject_cast<QStringListModel*>(completer->model())->stringList(),
             (QStringList{QStringLiteral("Home"), QStringLiteral("hobby")}));
    QCOMPARE(completer->completionPrefix(), QStringLiteral("ho"));
    QVERIFY(completer->popup()->isVisible());
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-tag-completions"));

    QTest::keyClick(completer->popup(), Qt::Key_Return);
    QCOMPARE(tags->text(), QStringLiteral("food, Home"));
    panel.createItem();
    QVERIFY(waitFor([&] { return application.creates.size() == 1; }, 5000));
    QCOMPARE(application.creates.at(0).properties.value(QStringLiteral("tagNames")).toArray(),
             (QCborArray{QStringLiteral("food"), QStringLiteral("Home")}));
}

// The "show password" box is the helper's preference: it swaps the masked
// field for the clear one (the typing goes on where it was), and a change of
// the preference made elsewhere swaps them too.
void tst_OGQuickInputPanel::passwordShowsInTheClearOnRequest()
{
    const QString key = OGQuickInputPasswordModule::ShowPasswordDefaultsKey;
    TestServices preference;
    preference.atEnd([key] { OGQuickInputHelperDefaults::shared().removeObject(key); });
    QGuiApplication::clipboard()->setText(QStringLiteral("xK9qmQ2vLp"));
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    auto* password = qobject_cast<OGQuickInputPasswordModule*>(panel.currentModule());
    QVERIFY(password);
    QLineEdit* masked = password->passwordField();
    QLineEdit* clear = password->cleartextPasswordField();
    QVERIFY(masked->isVisible() && !clear->isVisible());
    QCOMPARE(masked->echoMode(), QLineEdit::Password);
    QCOMPARE(masked->text(), QStringLiteral("xK9qmQ2vLp"));

    QApplication::setActiveWindow(panel.window());
    masked->setFocus();
    QVERIFY(waitFor([&] { return masked->hasFocus(); }, 5000));
    masked->end(false);
    QTest::keyClicks(masked, QStringLiteral("Z"));
    QTest::mouseClick(password->showPasswordBox(), Qt::LeftButton);
    QVERIFY(OGQuickInputHelperDefaults::shared().boolForKey(key));
    QVERIFY(clear->isVisible() && !masked->isVisible());
    QVERIFY(clear->hasFocus());
    QCOMPARE(clear->text(), QStringLiteral("xK9qmQ2vLpZ"));
    QTest::keyClicks(clear, QStringLiteral("9"));
    QCOMPARE(password->parameters().value(OGQuickInputPasswordModule::PasswordKey).toString(),
             QStringLiteral("xK9qmQ2vLpZ9"));
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-password-shown"));

    OGQuickInputHelperDefaults::shared().setBool(key, false);
    QVERIFY(masked->isVisible() && !clear->isVisible());
    QVERIFY(!password->showPasswordBox()->isChecked());
    QVERIFY(masked->hasFocus());
    QCOMPARE(masked->text(), QStringLiteral("xK9qmQ2vLpZ9"));

    // A panel made later starts as the preference says.
    OGQuickInputHelperDefaults::shared().setBool(key, true);
    OGQuickInputPasswordModule later({});
    QWidget* view = later.view();
    QVERIFY(later.cleartextPasswordField()->isVisibleTo(view));
    QVERIFY(!later.passwordField()->isVisibleTo(view));
    QVERIFY(later.showPasswordBox()->isChecked());
    delete view;
}

// The owner's fields start from the user's card; the e-mail choices are
// every address of the card, in its order, rebuilt when the card changes
// without touching the owner's e-mail; what is typed goes with the item.
void tst_OGQuickInputPanel::serialNumberOwnerComesFromTheCard()
{
    TestServices services;
    const QString first = QStringLiteral("ada@home.example");
    const QString work = QStringLiteral("ada@engines.example");
    services.install(&OGAddressBookCard::setMeCardProvider, [=] { return card({first, work}, work); });
    PlayedApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    QGuiApplication::clipboard()->setText(QStringLiteral(" ABCD-1234-EFGH \n"));
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    auto* serial = qobject_cast<OGQuickInputSerialNumberModule*>(panel.currentModule());
    QVERIFY(serial);
    QComboBox* email = serial->ownerEmailComboBox();
    QCOMPARE(choices(email), (QStringList{first, work}));
    QCOMPARE(email->currentText(), work);
    QCOMPARE(serial->serialNumberField()->text(), QStringLiteral("ABCD-1234-EFGH"));
    QCOMPARE(child<QLineEdit>(panel, "ownerNameField")->text(), QStringLiteral("Ada Lovelace"));
    QCOMPARE(child<QLineEdit>(panel, "organizationField")->text(), QStringLiteral("Analytical Engines"));
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-serial-number-owner"));

    const QString other = QStringLiteral("a.lovelace@new.example");
    services.install(&OGAddressBookCard::setMeCardProvider, [=] { return card({other, first}); });
    QCOMPARE(choices(email), (QStringList{other, first}));
    QCOMPARE(email->currentText(), work);

    auto* owner = child<QLineEdit>(panel, "ownerNameField");
    owner->selectAll();
    QTest::keyClicks(owner, QStringLiteral("Grace Hopper"));
    email->lineEdit()->selectAll();
    QTest::keyClicks(email->lineEdit(), QStringLiteral("grace@navy.example"));
    panel.createItem();
    QVERIFY(waitFor([&] { return application.creates.size() == 1; }, 5000));
    const auto& request = application.creates.constFirst();
    QCOMPARE(request.entity, QStringLiteral("SerialNumber"));
    QCOMPARE(request.properties.value(QStringLiteral("serialNumber")).toString(), QStringLiteral("ABCD-1234-EFGH"));
    QCOMPARE(request.properties.value(QStringLiteral("ownerName")).toString(), QStringLiteral("Grace Hopper"));
    QCOMPARE(request.properties.value(QStringLiteral("ownerEmail")).toString(), QStringLiteral("grace@navy.example"));
    QCOMPARE(request.properties.value(QStringLiteral("organization")).toString(), QStringLiteral("Analytical Engines"));

    // Made: the next fill starts again from the card.
    application.answer(request, true);
    QVERIFY(waitFor([&] { return !panel.isWindowVisible(); }, 5000));
    panel.showWindow();
    QCOMPARE(child<QLineEdit>(panel, "ownerNameField")->text(), QStringLiteral("Ada Lovelace"));
    QCOMPARE(email->currentText(), other);
}

void tst_OGQuickInputPanel::labelPopUpSizesItself_data()
{
    QTest::addColumn<int>("viewWidth");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("expected");
    QTest::newRow("short titles: half the room") << 480 << QStringLiteral("Later") << QStringLiteral("half");
    QTest::newRow("a long title: what it needs")
        << 480 << QStringLiteral("Waiting for the answer of the insurance company") << QStringLiteral("natural");
    QTest::newRow("too long for the view: all the room")
        << 240 << QStringLiteral("Waiting for the answer of the insurance company") << QStringLiteral("all");
}

// The label pop-up takes half the room right of it (less a margin of 10), or
// what its titles need, but never more than the room.
void tst_OGQuickInputPanel::labelPopUpSizesItself()
{
    QFETCH(int, viewWidth);
    QFETCH(QString, title);
    QFETCH(QString, expected);
    ui::ObjectController parameters;
    parameters.setContent(QVariantMap{});
    OGQuickInputInspectorViewController inspector(&parameters);
    QWidget* view = inspector.view();
    view->resize(viewWidth, 120);
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    inspector.updateLabelPopUpWithLabelMenu({{QStringLiteral("Urgent"), QStringLiteral("#e03030"), QStringLiteral("u")},
                                             {title, QStringLiteral("#3070e0"), QStringLiteral("t")}});
    QComboBox* popUp = inspector.labelPopUp();
    const int room = view->width() - 10 - popUp->x();
    const int natural = popUp->sizeHint().width();
    if (expected == QStringLiteral("half")) {
        QVERIFY(natural < room / 2);
        QCOMPARE(popUp->width(), room / 2);
    } else if (expected == QStringLiteral("natural")) {
        QVERIFY(natural > room / 2 && natural < room);
        QCOMPARE(popUp->width(), natural);
    } else {
        QVERIFY(natural > room);
        QCOMPARE(popUp->width(), room);
    }
    // A wider view makes room again.
    view->resize(viewWidth * 2, 120);
    QVERIFY(popUp->width() >= qMin(natural, view->width() - 10 - popUp->x()));
}

void tst_OGQuickInputPanel::tabGoesThroughTheModuleFields_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("bookmark") << BookmarkModule << QStringList{QStringLiteral("URLStringField")};
    QTest::newRow("password") << PasswordModule
                              << QStringList{QStringLiteral("passwordField"), QStringLiteral("showPasswordBox")};
    QTest::newRow("serial number") << SerialNumberModule
                                   << QStringList{QStringLiteral("serialNumberField"), QStringLiteral("ownerNameField"),
                                                  QStringLiteral("organizationField"),
                                                  QStringLiteral("ownerEmailComboBox")};
    QTest::newRow("the inspector in place of the fields") << QString() << QStringList{QStringLiteral("labelPopUp")};
}

// From the name, Tab goes through the shown module's fields (or the
// inspector's label), then to the tags.
void tst_OGQuickInputPanel::tabGoesThroughTheModuleFields()
{
    QFETCH(QString, module);
    QFETCH(QStringList, fields);
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    if (module.isEmpty())
        panel.showInspectorView(true);
    else
        panel.showInputModuleWithIdentifier(module);
    QApplication::setActiveWindow(panel.window());
    auto* name = child<QLineEdit>(panel, "nameEditField");
    name->setFocus();
    QVERIFY(waitFor([&] { return name->hasFocus(); }, 5000));
    for (const QString& field : fields + QStringList{QStringLiteral("tagsEditField")}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        // An editable combo box takes the focus in its line edit.
        if (focus && qobject_cast<QComboBox*>(focus->parentWidget()))
            focus = focus->parentWidget();
        QVERIFY2(focus, qPrintable(field));
        QCOMPARE(focus->objectName(), field);
    }
}

void tst_OGQuickInputPanel::moduleListRowHeights_data()
{
    QTest::addColumn<QStringList>("modules");
    QTest::addColumn<QList<int>>("margins");
    const int m = OGQuickInputModuleSelectorTableView::verticalMargin;
    QTest::newRow("one row has both margins") << QStringList{QStringLiteral("a")} << QList<int>{2 * m};
    QTest::newRow("two rows") << QStringList{QStringLiteral("a"), QStringLiteral("b")} << QList<int>{m, m};
    QTest::newRow("four rows, the middle ones plain")
        << QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}
        << QList<int>{m, 0, 0, m};
}

// The first and the last row are taller by the margin, which their cells
// leave empty (above the first, below the last); the rows follow each other
// without gaps, and the panel is tall enough for the list to show them all.
void tst_OGQuickInputPanel::moduleListRowHeights()
{
    QFETCH(QStringList, modules);
    QFETCH(QList<int>, margins);
    OGQuickInputWindowController panel(nullptr, modulesNamed(modules));
    panel.showWindow();
    auto* list = panel.window()->findChild<OGQuickInputModuleSelectorTableView*>();
    QVERIFY(list);
    QCOMPARE(list->count(), modules.size());
    const int m = OGQuickInputModuleSelectorTableView::verticalMargin;
    int top = list->visualItemRect(list->item(0)).top();
    for (int row = 0; row < list->count(); ++row) {
        const QRect rect = list->visualItemRect(list->item(row));
        QCOMPARE(rect.top(), top);
        QCOMPARE(rect.height(), list->rowHeight() + margins.at(row));
        const QRect cell = list->cellFrameForRow(row, rect);
        QCOMPARE(cell.height(), list->rowHeight());
        QCOMPARE(cell.top(), rect.top() + (row == 0 ? m : 0));
        top = rect.bottom() + 1;
    }
    QVERIFY2(top <= list->viewport()->height(), qPrintable(QString::number(top)));
    QCOMPARE(list->verticalScrollBar()->maximum(), 0);

    // A row added later makes the one before it a middle row.
    if (modules.size() == 1) {
        new QListWidgetItem(QStringLiteral("later"), list);
        QCOMPARE(list->visualItemRect(list->item(0)).height(), list->rowHeight() + m);
        QCOMPARE(list->visualItemRect(list->item(1)).height(), list->rowHeight() + m);
    }
}

// Looked at in a grab of the list: the selection's lines are the light border
// colour and its gradient darkens downward; the right edge is a line of the
// dark border colour with a shadow inside it, and the top has one below it.
// Screenshots of the panel with each module chosen are written alongside.
void tst_OGQuickInputPanel::moduleListLooksInset()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    auto* list = panel.window()->findChild<OGQuickInputModuleSelectorTableView*>();
    QVERIFY(list && list->count() >= 4);
    for (const QString& identifier : panel.moduleIdentifiers()) {
        panel.showInputModuleWithIdentifier(identifier);
        Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-module-") + identifier);
    }
    list->setCurrentRow(2);
    const QImage image = list->viewport()->grab().toImage();
    QCOMPARE(image.devicePixelRatio(), 1.0);
    const QRect row = list->visualItemRect(list->item(2));
    const QRect plain = list->visualItemRect(list->item(1));
    const int x = 2;
    const QRgb light = lightGrayBorderColor().rgb();
    QCOMPARE(image.pixel(x, row.top()), light);
    QCOMPARE(image.pixel(x, row.bottom()), light);
    const int upper = qGray(image.pixel(x, row.top() + 2));
    const int lower = qGray(image.pixel(x, row.bottom() - 2));
    QVERIFY2(lower < upper, qPrintable(QStringLiteral("%1 %2").arg(upper).arg(lower)));
    QVERIFY(upper < 255 && lower > qGray(light));
    // An unselected row has no highlight of its own.
    QCOMPARE(image.pixel(x, plain.center().y()), list->palette().color(QPalette::Base).rgb());

    const QRgb dark = OGQuickInputModuleSelectorTableView::edgeColor().rgb();
    QCOMPARE(dark, darkGrayBorderColor().rgb());
    const int right = image.width() - 1;
    const int y = plain.center().y();
    QCOMPARE(image.pixel(right, y), dark);
    QCOMPARE(image.pixel(image.width() / 2, 0), dark);
    // Darker toward the edges, and not at all past the shadow's depth.
    const int depth = OGQuickInputModuleSelectorTableView::edgeGradientWidth;
    QVERIFY(qGray(image.pixel(right - 1, y)) < qGray(image.pixel(right - depth + 2, y)));
    QCOMPARE(image.pixel(right - depth - 2, y), list->palette().color(QPalette::Base).rgb());
    const int across = right - depth - 4;
    QVERIFY(qGray(image.pixel(across, 1)) < qGray(image.pixel(across, depth - 1)));
}

// Neither Tab nor a click puts the focus on the list: after a click the
// focus stays where it was, and the module still changes.
void tst_OGQuickInputPanel::moduleListNeverTakesTheFocus()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    QApplication::setActiveWindow(panel.window());
    auto* list = panel.window()->findChild<OGQuickInputModuleSelectorTableView*>();
    auto* name = child<QLineEdit>(panel, "nameEditField");
    name->setFocus();
    QVERIFY(waitFor([&] { return name->hasFocus(); }, 5000));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(1)).center());
    QCOMPARE(panel.currentModule(), panel.module(panel.moduleIdentifiers().at(1)));
    QCOMPARE(QApplication::focusWidget(), name);

    QSet<QWidget*> visited;
    for (int step = 0; step < 40; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        QVERIFY(focus);
        QVERIFY2(focus != list && !list->isAncestorOf(focus), qPrintable(QString::number(step)));
        visited.insert(focus);
    }
    // The walk went round the fields, not stuck on one.
    QVERIFY(visited.contains(name) && visited.size() > 2);
}

// The header shows the shown module's image. An animated switch fades it to
// the incoming module's image, which the alternate icon carries meanwhile;
// at the end the icon shows the new image and the alternate is put away.
void tst_OGQuickInputPanel::headerIconFollowsTheModule()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.setCompositing(true);
    panel.showWindow();
    auto* icon = child<QLabel>(panel, "detailsBarIconView");
    auto* alternate = child<QLabel>(panel, "detailsBarAlternateIconView");
    QVERIFY(icon && alternate);
    OGQuickInputModule* note = panel.currentModule();
    OGQuickInputModule* serial = panel.module(SerialNumberModule);
    QVERIFY(showsImageOf(icon, note));
    QVERIFY(!showsImageOf(icon, serial));
    QVERIFY(!alternate->isVisible());

    panel.showInputModuleWithIdentifier(SerialNumberModule, true);
    QAbstractAnimation* animation = panel.moduleSwitchAnimation();
    QVERIFY(animation);
    animation->setCurrentTime(OGQuickInputWindowController::AnimationMs / 2);
    QVERIFY(showsImageOf(icon, note));
    QVERIFY(alternate->isVisible());
    QVERIFY(showsImageOf(alternate, serial));
    QVERIFY(qAbs(opacity(icon) - 0.5) < 0.05);
    QVERIFY(qAbs(opacity(alternate) - 0.5) < 0.05);
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-header-icon-halfway"));

    QVERIFY(finishes(animation));
    QVERIFY(showsImageOf(icon, serial));
    QCOMPARE(opacity(icon), 1.0);
    QVERIFY(!alternate->isVisible());

    // Cut short by another change, the switch still leaves the icon right.
    panel.showInputModuleWithIdentifier(BookmarkModule, true);
    QVERIFY(panel.moduleSwitchAnimation());
    panel.completeInFlightAnimations();
    QVERIFY(showsImageOf(icon, panel.module(BookmarkModule)));
    QCOMPARE(opacity(icon), 1.0);
    QVERIFY(!alternate->isVisible());

    // Without animation too.
    panel.setCompositing(false);
    panel.showInputModuleWithIdentifier(note->identifier());
    QVERIFY(showsImageOf(icon, note));
}

VARNOTH_TEST_MAIN(tst_OGQuickInputPanel)
#include "tst_OGQuickInputPanel.moc"
