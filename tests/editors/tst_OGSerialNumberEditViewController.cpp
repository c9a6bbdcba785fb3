// The serial number form over a real library: its owner e-mail choices come
// from the user's own address card and follow it when it changes.
#include "editors/OGSerialNumberEditViewController.h"

#include "model/LibraryStack.h"

#include "model/OGAddressBookCard.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGSerialNumber.h"
#include "platform/core/NotificationCenter.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Reads the entries by index, so the result keeps their order and any duplicates. A combo box with
// no entries gives an empty list, which the tests compare with QStringList().
QStringList choices(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// Builds a card whose name stays fixed and whose addresses vary. Empty addresses are kept and
// still take a number: for three addresses with the second empty, the identifiers are email-0,
// email-1 and email-2, so it is left to the form to drop the empty one.
OGAddressBookCard cardWithEmails(const QStringList& addresses)
{
    OGAddressBookCard card;
    card.firstName = QStringLiteral("Ada");
    card.lastName = QStringLiteral("Quill");
    for (qsizetype i = 0; i < addresses.size(); ++i)
        card.emailAddresses.append({QStringLiteral("email-%1").arg(i), addresses.at(i)});
    return card;
}

} // namespace

// The test functions share one library and one context. cleanup() takes back the card provider and
// rolls back the inserted serial numbers, so each function starts from the default card and no
// pending objects.
class OGSerialNumberEditViewControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void emailChoicesFollowTheCard();
    void cardNotificationIsPostedOnEveryProviderChange();
    void choosingAnEmailSetsTheOwner();

private:
    std::shared_ptr<OGSerialNumber> newSerialNumber();

    // Members are destroyed in reverse order, so the context goes before the stack it was made
    // from, and the directory with the database file goes last.
    QTemporaryDir m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    // Holds the replaced card provider until end() is called in cleanup(). Installing again for
    // the same setter within one test replaces the earlier provider.
    TestServices m_services;
};

void OGSerialNumberEditViewControllerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_stack.open(m_dir.filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGSerialNumberEditViewControllerTest::cleanup()
{
    m_services.end();
    // The serial numbers are inserted but not saved, so a rollback is enough to drop them between
    // tests.
    m_context->rollback();
}

void OGSerialNumberEditViewControllerTest::cleanupTestCase()
{
    // The context works through the stack's coordinator, so it is released before the stack
    // closes.
    m_context.reset();
    m_stack.close();
}

std::shared_ptr<OGSerialNumber> OGSerialNumberEditViewControllerTest::newSerialNumber()
{
    auto serial = std::dynamic_pointer_cast<OGSerialNumber>(m_context->insertNewObject(QStringLiteral("SerialNumber")));
    serial->setName(QStringLiteral("Editor Pro 5"));
    serial->setOwnerName(QStringLiteral("Ada Quill"));
    // This address is in none of the cards used here, so a test can tell a kept owner e-mail from
    // one picked out of the list.
    serial->setOwnerEmail(QStringLiteral("typed@example.org"));
    serial->setOrganization(QStringLiteral("Quill & Daughters"));
    serial->setSerialNumber(QStringLiteral("EP5-2211-0098-ABCD"));
    serial->setComments(QStringLiteral("Bought in the spring sale.\nTwo seats."));
    return serial;
}

void OGSerialNumberEditViewControllerTest::emailChoicesFollowTheCard()
{
    // The account's own card has no e-mail: no choices by default.
    OGSerialNumberEditViewController editor;
    const auto serial = newSerialNumber();
    editor.setControllerContent(serial);
    QWidget* pane = editor.view();
    pane->resize(480, 420);
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    QComboBox* combo = editor.ownerEmailComboBox();
    QCOMPARE(choices(combo), QStringList());
    // The combo box shows the item's own address even though the list of choices is empty: the
    // current text does not depend on the entries.
    QCOMPARE(combo->currentText(), QStringLiteral("typed@example.org"));

    // A card with addresses, one of them empty, while the form is open.
    m_services.install(&OGAddressBookCard::setMeCardProvider, [] {
        // Three addresses go in and two choices come out: the empty middle one is skipped and the
        // other two keep the card's order.
        return cardWithEmails({QStringLiteral("ada@quill.example"), QString(), QStringLiteral("ada@work.example")});
    });
    QCOMPARE(choices(combo), (QStringList{QStringLiteral("ada@quill.example"), QStringLiteral("ada@work.example")}));
    // The owner's e-mail is untouched by new choices.
    QCOMPARE(combo->currentText(), QStringLiteral("typed@example.org"));
    // Both the shown text and the stored value are compared, because refilling a combo box can
    // change its current text and so write to the item.
    QCOMPARE(serial->ownerEmail(), QStringLiteral("typed@example.org"));
    Screenshot::write(pane, QStringLiteral("serial-number-form"));

    // A source that changed its card by itself says so.
    QStringList addresses{QStringLiteral("new@quill.example")};
    // The provider captures addresses by reference. The assignment below therefore changes what it
    // returns without a new provider being set, and the form learns of it through
    // meCardDidChange().
    m_services.install(&OGAddressBookCard::setMeCardProvider, [&addresses] { return cardWithEmails(addresses); });
    QCOMPARE(choices(combo), addresses);
    addresses = {QStringLiteral("newer@quill.example"), QStringLiteral("ada@quill.example")};
    OGAddressBookCard::meCardDidChange();
    QCOMPARE(choices(combo), addresses);

    // No card at all.
    m_services.install(&OGAddressBookCard::setMeCardProvider, [] { return std::optional<OGAddressBookCard>(); });
    // A provider may return an empty optional. The form then clears the choices left from the
    // previous card instead of keeping them.
    QCOMPARE(choices(combo), QStringList());
}

void OGSerialNumberEditViewControllerTest::cardNotificationIsPostedOnEveryProviderChange()
{
    // Two posts are expected: one when the provider is installed, and one when the inner
    // TestServices ends and the default source comes back.
    int posts = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(OGAddressBookCard::DidChangeNotification, nullptr,
                                                                 [&](const Notification&) {
                                                                     // Observers read the new card, not the old one.
                                                                     const auto card = OGAddressBookCard::meCard();
                                                                     // The card's size is checked on the first post
                                                                     // alone, when the provider with one address is in
                                                                     // place. On the second post the default card is
                                                                     // back, and that one has no e-mail.
                                                                     if (posts == 0)
                                                                         QCOMPARE(card->emailAddresses.size(), 1);
                                                                     ++posts;
                                                                 });
    {
        // The inner block sets the lifetime: leaving it restores the default source while the
        // observer is still registered, which makes the second post.
        TestServices card; // the default source again at its end
        card.install(&OGAddressBookCard::setMeCardProvider,
                     [] { return cardWithEmails({QStringLiteral("a@b.example")}); });
    }
    // The observer writes to the local counter by reference, so it is taken off before the
    // function ends.
    token.reset();
    QCOMPARE(posts, 2);
}

void OGSerialNumberEditViewControllerTest::choosingAnEmailSetsTheOwner()
{
    // The provider is installed before the editor exists, so here the choices come from the form's
    // first fill and not from a later notification.
    m_services.install(&OGAddressBookCard::setMeCardProvider, [] {
        return cardWithEmails({QStringLiteral("ada@quill.example"), QStringLiteral("ada@work.example")});
    });
    OGSerialNumberEditViewController editor;
    const auto serial = newSerialNumber();
    editor.setControllerContent(serial);
    QWidget* pane = editor.view();
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane));
    // A widget gets keyboard focus only in the active window, so the pane is activated before the
    // combo box is given focus.
    QApplication::setActiveWindow(pane);
    QComboBox* combo = editor.ownerEmailComboBox();
    combo->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(combo->hasFocus());
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(serial->ownerEmail(), QStringLiteral("ada@quill.example"));
}

VARNOTH_TEST_MAIN(OGSerialNumberEditViewControllerTest)
#include "tst_OGSerialNumberEditViewController.moc"
