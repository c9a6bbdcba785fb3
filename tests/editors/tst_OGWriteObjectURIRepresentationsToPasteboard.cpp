// The links of items and collections on the clipboard, in the forms other
// programs read: plain text, a URI list, browsers' link-and-title pairs, and
// the single link and title of one object.
#include "editors/OGWriteObjectURIRepresentationsToPasteboard.h"

#include "model/LibraryStack.h"

#include "interchange/WebURLsWithTitlesPasteboard.h"
#include "model/OGCollection.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/PasteboardURL.h"
#include "support/TestPrograms.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>

using objectstore::ObjectRef;

namespace {

// Expects an item or a collection. Anything that is not an item is taken to be a collection, so
// callers must leave out objects without a link, such as labels.
QString linkOf(const ObjectRef& object)
{
    if (const auto item = std::dynamic_pointer_cast<OGItem>(object))
        return item->URIString();
    return std::dynamic_pointer_cast<OGCollection>(object)->URIString();
}

// Browsers' form: UTF-16 in the machine's byte order, no byte-order mark.
QString decodeMozillaURL(const QByteArray& data)
{
    // The length is in bytes and a UTF-16 unit takes two, so 8 bytes are read as 4 units. Without
    // a byte-order mark, fromUtf16() assumes the machine's own order.
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData()), data.size() / 2);
}

} // namespace

// Each test makes its objects in one shared context, hands them to the writer and reads the
// clipboard back. The objects of earlier tests stay in the context; this does no harm because a
// test looks only at the objects it made itself.
class OGWriteObjectURIRepresentationsToPasteboardTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void writesEveryForm_data();
    void writesEveryForm();
    void replacesTheClipboard();
    void nothingToLinkLeavesTheClipboard();
    void ourReadersGetTheLinksBack();

private:
    // Objects from "item:<name>", "collection:<name>" or "label:<name>"
    // descriptions; an empty name leaves the object unnamed.
    QList<ObjectRef> makeObjects(const QStringList& descriptions);

    QTemporaryDir m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
};

void OGWriteObjectURIRepresentationsToPasteboardTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_stack.open(m_dir.filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGWriteObjectURIRepresentationsToPasteboardTest::cleanupTestCase()
{
    QApplication::clipboard()->clear();
    // The context depends on the stack's coordinator and therefore goes before the stack.
    m_context.reset();
    m_stack.close();
}

QList<ObjectRef> OGWriteObjectURIRepresentationsToPasteboardTest::makeObjects(const QStringList& descriptions)
{
    QList<ObjectRef> objects;
    for (const QString& description : descriptions) {
        const QString kind = description.section(u':', 0, 0);
        // Takes everything after the first colon, so a name may itself hold colons: "item:a:b"
        // gives the kind "item" and the name "a:b", and "item:" gives an empty name.
        const QString name = description.section(u':', 1);
        // Any kind other than item or collection becomes a Label, the object without a link.
        const QString entity = kind == u"item"         ? QStringLiteral("Note")
                               : kind == u"collection" ? QStringLiteral("FolderCollection")
                                                       : QStringLiteral("Label");
        ObjectRef object = m_context->insertNewObject(entity);
        // An empty name is stored as null, not as an empty string, so that the object is truly
        // unnamed.
        object->setValue(u"name", name.isEmpty() ? QVariant() : QVariant(name));
        objects.append(object);
    }
    return objects;
}

void OGWriteObjectURIRepresentationsToPasteboardTest::writesEveryForm_data()
{
    QTest::addColumn<QStringList>("objects");
    // The expected titles, one for each object that has a link. A label therefore appears among
    // the objects but has no title here.
    QTest::addColumn<QStringList>("titles");

    QTest::newRow("three items") << QStringList{QStringLiteral("item:Alpha"), QStringLiteral("item:Beta"),
                                                QStringLiteral("item:Gamma")}
                                 << QStringList{QStringLiteral("Alpha"), QStringLiteral("Beta"),
                                                QStringLiteral("Gamma")};
    // The name holds characters outside Latin-1, so a wrong encoding in the UTF-16 or UTF-8 forms
    // would show in the comparison.
    QTest::newRow("one item") << QStringList{QStringLiteral("item:Café ☕ notes")}
                              << QStringList{QStringLiteral("Café ☕ notes")};
    // An unnamed object keeps its link, and its place, with an empty title.
    QTest::newRow("one unnamed item") << QStringList{QStringLiteral("item:")} << QStringList{QString()};
    QTest::newRow("unnamed among named") << QStringList{QStringLiteral("item:First"), QStringLiteral("item:"),
                                                        QStringLiteral("item:Last")}
                                         << QStringList{QStringLiteral("First"), QString(), QStringLiteral("Last")};
    QTest::newRow("collections") << QStringList{QStringLiteral("collection:Projects"), QStringLiteral("collection:")}
                                 << QStringList{QStringLiteral("Projects"), QString()};
    // Objects that have no link are passed over.
    QTest::newRow("label left out") << QStringList{QStringLiteral("label:Red"), QStringLiteral("item:Kept")}
                                    << QStringList{QStringLiteral("Kept")};
}

void OGWriteObjectURIRepresentationsToPasteboardTest::writesEveryForm()
{
    QFETCH(QStringList, objects);
    QFETCH(QStringList, titles);

    const QList<ObjectRef> made = makeObjects(objects);
    QStringList links;
    for (const ObjectRef& object : made)
        if (std::dynamic_pointer_cast<OGItem>(object) || std::dynamic_pointer_cast<OGCollection>(object))
            links.append(linkOf(object));
    // Both lists are read with the same index further down, so their lengths must agree first. In
    // the "label left out" row two objects give one link and one title.
    QCOMPARE(links.size(), titles.size());
    for (const QString& link : std::as_const(links))
        QVERIFY2(link.startsWith(QLatin1String("x-varnoth-item://"))
                     || link.startsWith(QLatin1String("x-varnoth-collection://")),
                 qPrintable(link));

    // The writer gets the whole list, label included, and has to pass over it by itself.
    QVERIFY(OGWriteObjectURIRepresentationsToPasteboard(made));
    const QMimeData* written = QApplication::clipboard()->mimeData();
    QVERIFY(written);

    // One link per line, exactly as the objects spell them.
    QCOMPARE(written->text(), links.join(u'\n'));
    // The URI list ends every line with CRLF.
    QCOMPARE(written->data(QStringLiteral("text/uri-list")), (links.join(QStringLiteral("\r\n")) + "\r\n").toUtf8());
    // Link and title on alternate lines, in UTF-16.
    QStringList pairs;
    // Links and titles alternate: two named items give link, title, link, title. An unnamed item
    // adds an empty string, so its title line is empty but the pairs after it stay in step.
    for (qsizetype i = 0; i < links.size(); ++i)
        pairs << links.at(i) << titles.at(i);
    QCOMPARE(decodeMozillaURL(written->data(QStringLiteral("text/x-moz-url"))), pairs.join(u'\n'));

    // One object also goes as a single link with its title.
    const bool single = made.size() == 1;
    // What counts is the number of objects passed in, not the number of links. The "label left
    // out" row ends with one link but started from two objects, so it must not have the
    // single-link formats.
    QCOMPARE(written->hasFormat(PasteboardURL::URLType), single);
    QCOMPARE(written->hasFormat(PasteboardURL::URLNameType), single);
    if (single) {
        QCOMPARE(QString::fromUtf8(written->data(PasteboardURL::URLType)), links.first());
        // These two formats are UTF-8, unlike the UTF-16 pairs above. The unnamed item must have
        // the title format present and empty.
        QCOMPARE(QString::fromUtf8(written->data(PasteboardURL::URLNameType)), titles.first());
    }
}

void OGWriteObjectURIRepresentationsToPasteboardTest::replacesTheClipboard()
{
    // The clipboard takes ownership of this object in setMimeData(), so the test does not delete
    // it.
    auto* before = new QMimeData;
    before->setHtml(QStringLiteral("<b>old</b>"));
    before->setData(QStringLiteral("image/png"), QByteArrayLiteral("\x89PNG"));
    QApplication::clipboard()->setMimeData(before);

    QVERIFY(OGWriteObjectURIRepresentationsToPasteboard(makeObjects({QStringLiteral("item:New")})));
    const QMimeData* written = QApplication::clipboard()->mimeData();
    // The old formats must be gone. If the writer only added its own forms, a program that prefers
    // HTML or an image would paste the old content.
    QVERIFY(!written->hasHtml());
    QVERIFY(!written->hasFormat(QStringLiteral("image/png")));
    QVERIFY(written->text().startsWith(QLatin1String("x-varnoth-item://")));
}

void OGWriteObjectURIRepresentationsToPasteboardTest::nothingToLinkLeavesTheClipboard()
{
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // Two ways to have nothing to link: an empty list, and a list in which no object has a link.
    // Both return false, and both must leave the text set above in place.
    QVERIFY(!OGWriteObjectURIRepresentationsToPasteboard({}));
    QVERIFY(!OGWriteObjectURIRepresentationsToPasteboard(makeObjects({QStringLiteral("label:Blue")})));
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("kept"));
}

void OGWriteObjectURIRepresentationsToPasteboardTest::ourReadersGetTheLinksBack()
{
    // What a drop or paste in the library reads from this clipboard.
    const QList<ObjectRef> made =
        makeObjects({QStringLiteral("item:Minutes"), QStringLiteral("collection:Archive"), QStringLiteral("item:")});
    QVERIFY(OGWriteObjectURIRepresentationsToPasteboard(made));
    // The reader returns links and titles as two parallel lists, in the order of the objects. The
    // unnamed third item keeps its place with an empty title.
    const auto list = WebURLsWithTitlesPasteboard::read(QApplication::clipboard()->mimeData());
    QVERIFY(list);
    QCOMPARE(list->URLStrings, (QStringList{linkOf(made.at(0)), linkOf(made.at(1)), linkOf(made.at(2))}));
    QCOMPARE(list->titles, (QStringList{QStringLiteral("Minutes"), QStringLiteral("Archive"), QString()}));

    // Written again with one object, because the single link and title read below are present only
    // then.
    QVERIFY(OGWriteObjectURIRepresentationsToPasteboard({made.at(0)}));
    QString title;
    const auto url = PasteboardURL::URLFromPasteboard(QApplication::clipboard()->mimeData(), 0, &title);
    QVERIFY(url);
    // QUrl turns the host part of an address into lower case, so the text may come back with other
    // letter case than the object's own link. The comparison ignores that difference.
    QCOMPARE(url->toString().compare(linkOf(made.at(0)), Qt::CaseInsensitive), 0);
    QCOMPARE(title, QStringLiteral("Minutes"));
}

VARNOTH_TEST_MAIN(OGWriteObjectURIRepresentationsToPasteboardTest)
#include "tst_OGWriteObjectURIRepresentationsToPasteboard.moc"
