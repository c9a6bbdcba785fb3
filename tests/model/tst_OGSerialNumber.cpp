/*
 * Checks a serial number item in three areas: its setters, the owner details it takes from the
 * address book, and its text export. Before each test, init opens a new SQLite library in a
 * temporary folder and puts a context on it, so the items are real managed objects; cleanup takes
 * both down again. Tests that need an address book install a provider lambda through m_services,
 * so the card comes from the test instead of the user's own contacts. Exports go into the same
 * temporary folder as the library.
 */
#include "LibraryStack.h"

#include "model/OGAddressBookCard.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGSerialNumber.h"
#include "support/ExpectedAssertions.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace objectstore;

class OGSerialNumberTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init and cleanup around each test function, and around each data row of
    // addressBookDefaults, so no row sees what an earlier one inserted.
    void init();
    void cleanup();

    void settersStampModificationDate();
    void addressBookDefaults_data();
    void addressBookDefaults();
    void populateFromAddressBook();
    void exportWritesSixLinesWithoutActivationKey();
    void exportToUnwritablePlaceFails();

private:
    // The cast gives null if the model does not build an OGSerialNumber for this entity. The item
    // is inserted but not saved, which is enough for these tests.
    std::shared_ptr<OGSerialNumber> newSerialNumber()
    {
        return std::dynamic_pointer_cast<OGSerialNumber>(m_context->insertNewObject(QStringLiteral("SerialNumber")));
    }

    // Declared first so that it is destroyed last: the library file lies in this folder, and the
    // stack and the context must be gone before the folder is removed.
    std::unique_ptr<QTemporaryDir> m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    TestServices m_services;
};

void OGSerialNumberTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_stack.open(m_dir->filePath("Library.sqlite")));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGSerialNumberTest::cleanup()
{
    // The context goes before the stack it was built on is closed. The folder stays until the next
    // init replaces it.
    m_context.reset();
    m_stack.close();
    m_services.end();
}

void OGSerialNumberTest::settersStampModificationDate()
{
    auto serial = newSerialNumber();
    // Three days back leaves a wide gap, so the strict comparison below does not depend on the
    // clock's resolution.
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    const QList<std::function<void()>> setters = {
        [&] { serial->setOwnerName(QStringLiteral("A")); },
        [&] { serial->setOwnerEmail(QStringLiteral("a@example.org")); },
        [&] { serial->setOrganization(QStringLiteral("Org")); },
        [&] { serial->setSerialNumber(QStringLiteral("1234")); },
        [&] { serial->setActivationKey(QStringLiteral("KEY")); },
    };
    for (const auto& set : setters) {
        // The old date is put back before each setter. Without this, the stamp left by
        // setOwnerName would make the checks of the other four pass by themselves.
        serial->setValue(u"dateModified", old);
        set();
        QVERIFY(serial->dateModified() > old);
    }
    // A duplicate takes the values, including the activation key.
    auto copy = newSerialNumber();
    copy->copyPropertiesFromObject(*serial);
    QCOMPARE(copy->serialNumber(), QStringLiteral("1234"));
    QCOMPARE(copy->activationKey(), QStringLiteral("KEY"));
}

void OGSerialNumberTest::addressBookDefaults_data()
{
    QTest::addColumn<bool>("hasCard");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("organization");
    QTest::addColumn<QStringList>("emails"); // "identifier=address"
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("no card") << false << ""
                             << ""
                             << "" << QStringList{} << "" << QVariantMap{};
    QTest::newRow("full card, primary second")
        << true << "Ada"
        << "Lovelace"
        << "Engines" << QStringList{"a=first@x.org", "b=primary@x.org"} << "b"
        << QVariantMap{{"ownerName", "Ada Lovelace"}, {"organization", "Engines"}, {"ownerEmail", "primary@x.org"}};
    QTest::newRow("only last name") << true << ""
                                    << "Lovelace"
                                    << "" << QStringList{} << "" << QVariantMap{{"ownerName", "Lovelace"}};
    QTest::newRow("only first name") << true << "Ada"
                                     << ""
                                     << "" << QStringList{} << "" << QVariantMap{{"ownerName", "Ada"}};
    // A card without names still yields an ownerName key with an empty string, whereas no card at
    // all yields an empty map. An empty organization or a missing email leaves its key out.
    QTest::newRow("no names still sets owner") << true << ""
                                               << ""
                                               << "" << QStringList{} << "" << QVariantMap{{"ownerName", ""}};
    QTest::newRow("primary not found takes first") << true << "Ada"
                                                   << ""
                                                   << "" << QStringList{"a=first@x.org", "b=second@x.org"} << "zz"
                                                   << QVariantMap{{"ownerName", "Ada"}, {"ownerEmail", "first@x.org"}};
    QTest::newRow("no primary takes first")
        << true << "Ada"
        << ""
        << "" << QStringList{"a=first@x.org"} << "" << QVariantMap{{"ownerName", "Ada"}, {"ownerEmail", "first@x.org"}};
}

void OGSerialNumberTest::addressBookDefaults()
{
    QFETCH(bool, hasCard);
    QFETCH(QString, first);
    QFETCH(QString, last);
    QFETCH(QString, organization);
    QFETCH(QStringList, emails);
    QFETCH(QString, primary);
    QFETCH(QVariantMap, expected);

    // Captured by value, so the provider holds its own copies of the row and stays valid after
    // this function returns, until cleanup ends it.
    m_services.install(&OGAddressBookCard::setMeCardProvider, [=]() -> std::optional<OGAddressBookCard> {
        if (!hasCard)
            return std::nullopt;
        OGAddressBookCard card;
        card.firstName = first;
        card.lastName = last;
        card.organization = organization;
        for (const QString& entry : emails)
            card.emailAddresses.append({entry.section('=', 0, 0), entry.section('=', 1)});
        card.primaryEmailIdentifier = primary;
        return card;
    });
    const QVariantMap defaults = OGSerialNumberGetDefaultValuesByScrapingAddressBook();
    // Comparing the key lists first catches a superfluous key, such as an empty organization,
    // which the loop over the expected keys would not notice. QVariantMap keeps its keys sorted,
    // so the order in which they were set does not matter.
    QCOMPARE(defaults.keys(), expected.keys());
    for (const QString& key : expected.keys())
        QCOMPARE(defaults.value(key).toString(), expected.value(key).toString());
}

void OGSerialNumberTest::populateFromAddressBook()
{
    m_services.install(&OGAddressBookCard::setMeCardProvider, [] {
        OGAddressBookCard card;
        card.firstName = QStringLiteral("Grace");
        card.lastName = QStringLiteral("Hopper");
        // No primary identifier is set on this card, so the only address is taken, as in the "no
        // primary takes first" row.
        card.emailAddresses.append({QStringLiteral("w"), QStringLiteral("grace@example.org")});
        return std::optional(card);
    });
    auto serial = newSerialNumber();
    serial->setOrganization(QStringLiteral("Kept"));
    serial->populateDefaultValuesFromAddressBook();
    QCOMPARE(serial->ownerName(), QStringLiteral("Grace Hopper"));
    QCOMPARE(serial->ownerEmail(), QStringLiteral("grace@example.org"));
    // The card has no organisation: what the item had stays.
    QCOMPARE(serial->organization(), QStringLiteral("Kept"));
}

void OGSerialNumberTest::exportWritesSixLinesWithoutActivationKey()
{
    auto serial = newSerialNumber();
    // The check mark here and the accented letter in the owner name make the comparison fail if
    // the export is not UTF-8. Email and organization are left unset to show that their labels are
    // written all the same.
    serial->setName(QStringLiteral("Sketch Pro ✓"));
    serial->setOwnerName(QStringLiteral("Zoë"));
    serial->setSerialNumber(QStringLiteral("SN-1"));
    serial->setActivationKey(QStringLiteral("SECRET-ACTIVATION"));
    serial->setComments(QStringLiteral("bought 2020"));
    const QString path = m_dir->filePath("serial.txt");
    QVERIFY_OK(serial->exportToFile(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QCOMPARE(QString::fromUtf8(bytes), QStringLiteral("Product Name: Sketch Pro ✓\n"
                                                      "Owner Name: Zoë\n"
                                                      "Email Address: \n"
                                                      "Organization: \n"
                                                      "Serial Number: SN-1\n"
                                                      "Comments: bought 2020\n"));
    // Searches the raw bytes, so the activation key is looked for independently of the layout
    // compared above.
    QVERIFY(!bytes.contains("SECRET"));
}

void OGSerialNumberTest::exportToUnwritablePlaceFails()
{
    auto serial = newSerialNumber();
    // The folder in this path does not exist and the export does not create it, so opening the
    // file fails on any platform without changing permissions.
    const auto result = serial->exportToFile(m_dir->filePath("missing-folder/serial.txt"));
    QVERIFY(!result);
    QCOMPARE(result.error().domain(), Error::CocoaDomain);
    QCOMPARE(result.error().code(), 512);
}

VARNOTH_TEST_GUILESS_MAIN(OGSerialNumberTest)
#include "tst_OGSerialNumber.moc"
