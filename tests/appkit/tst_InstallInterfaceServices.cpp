// What the toolkit installs for the layers below it, seen from those layers.

#include "appkit/windows/OGProgressPanel.h"

#include "foundation/OGAssertionHandler.h"
#include "model/OGCollection.h"
#include "model/OGInterfaceServices.h"
#include "model/OGProgressPanelController.h"
#include "platform/ui/Binding.h"
#include "platform/ui/Images.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/UiStoreFixture.h"
#include "platform/ui/ValueTransformer.h"
#include "support/TestPrograms.h"
#include "support/ui/DialogScript.h"
#include "support/ui/InterfaceAnswers.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QVBoxLayout>

// The tests call the model and foundation classes and check that the toolkit's own dialogs, images
// and panel answer. They share one m_services, set up before the first test and ended after the
// last.
class tst_InstallInterfaceServices : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { installInterfaceAnswers(m_services); }
    void cleanupTestCase() { m_services.end(); }

    // A save commits what is typed in a field bound to the object, wherever
    // focus is, and gives focus back to the field.
    void committingAContextReachesItsFields()
    {
        // Locals are destroyed in reverse order, so the bound field goes before its controller,
        // and the controller before the store that holds the item.
        UiStore store;
        QVERIFY(store.open());
        auto items = store.context().fetchObjects(
            objectstore::FetchRequest(store.context().coordinator()->model()->entity(QStringLiteral("Item"))));
        // A failed fetch and an empty result both stop the test here, before first() is called on
        // the list.
        QVERIFY(items && !items->isEmpty());
        const objectstore::ObjectRef item = items->first();
        ui::ObjectController controller;
        controller.setContentObject(item);
        QMainWindow window;
        auto* field = new QLineEdit;
        window.setCentralWidget(field);
        ui::bind(field, QStringLiteral("value"), &controller, QStringLiteral("selection.name"));
        window.show();
        // Waiting for exposure would not be enough, since a field only gets keyboard focus in the
        // active window.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        // Typing then replaces the name shown by the binding; otherwise the text would be added to
        // it and the exact comparison below would fail.
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("Typed, not yet committed"));
        // Only the context is passed, not the field, so the commit has to find the field through
        // its binding to the item.
        QVERIFY(OGInterfaceServices::commitEditing(store.context()));
        QCOMPARE(item->value(u"name").toString(), QStringLiteral("Typed, not yet committed"));
        QCOMPARE(QApplication::focusWidget(), field);
    }

    void errorsAreSheetsOnTheActiveWindow()
    {
        QMainWindow window;
        window.resize(400, 300);
        window.show();
        // presentError is given no window, so the sheet can only land on this one if it is active
        // by then.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        DialogScript dialogs;
        // The answer must be in place before the error is presented, so that the dialog finds it
        // when it opens.
        dialogs.answer("OK");
        OGInterfaceServices::presentError(Error::withDescription(Error::CocoaDomain, 4,
                                                                 QStringLiteral("The item could not be saved."),
                                                                 QStringLiteral("The disk is full.")));
        QVERIFY(dialogs.waitForDialogs(1));
        QCOMPARE(dialogs.records().at(0).window, &window);
        QCOMPARE(dialogs.records().at(0).message, QStringLiteral("The item could not be saved."));
        QVERIFY(dialogs.records().at(0).informativeText.contains(QStringLiteral("The disk is full.")));
    }

    void assertionAlertOffersContinueAndQuit()
    {
        auto handler = OGAssertionHandler::assertionHandler();
        handler->setHandlerAction(OGAssertionHandler::LogAndAlert);
        DialogScript dialogs;
        dialogs.answer("Continue");
        handler->handleFailureInFunction(QStringLiteral("check"), QStringLiteral("file.cpp"), 12,
                                         QStringLiteral("the count is wrong"));
        // Unlike the error sheet, this alert is not waited for: the call above must return only
        // after it has been answered.
        QCOMPARE(dialogs.records().size(), 1);
        const DialogScript::Record& alert = dialogs.records().at(0);
        QCOMPARE(alert.message, QStringLiteral("Assertion Failure"));
        QCOMPARE(alert.buttons, (QStringList{"Continue", "Quit"}));
        QVERIFY(alert.informativeText.contains(QStringLiteral("the count is wrong")));
    }

    void toolkitServicesAreInPlace()
    {
        // The theme's trash, not the model's placeholder.
        const QImage trash = OGCollection::namedImage(QStringLiteral("TrashIcon"), QSize(32, 32));
        QCOMPARE(trash, ui::Images::named(QStringLiteral("TrashIcon")).pixmap(QSize(32, 32)).toImage());

        const std::unique_ptr<OGProgressPanelController> panel = OGProgressPanelController::progressPanelController();
        // The factory belongs to the model layer and returns its base type; the cast shows that
        // the toolkit's panel is what it builds.
        QVERIFY(dynamic_cast<OGProgressPanel*>(panel.get()));

        // The name is also the failure message, so a failing run tells which transformer is
        // absent.
        for (const char* name :
             {"OGFontFromFontDescriptorDataValueTransformer", "OGUnarchiveFromKeyedDataValueTransformer"})
            QVERIFY2(ui::ValueTransformer::valueTransformerForName(QString::fromLatin1(name)), name);

        // Installing twice changes nothing.
        installInterfaceAnswers(m_services);
        QVERIFY(ui::ValueTransformer::valueTransformerForName(
            QStringLiteral("OGFontFromFontDescriptorDataValueTransformer")));
    }

private:
    TestServices m_services;
};

VARNOTH_TEST_MAIN(tst_InstallInterfaceServices)
#include "tst_InstallInterfaceServices.moc"
