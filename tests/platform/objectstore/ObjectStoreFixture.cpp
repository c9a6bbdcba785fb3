/*
 * Gives the object store tests one shared model, a way to open an SQLite stack on it, and a fixed
 * set of objects to query. A test opens a stack, checks it as a bool, hands its context to
 * populate() and saves when it wants the rows in the file. The model is loaded once per process
 * and shared by the stacks opened without a model of their own. Tags and labels are inserted
 * first, because the item rows refer to them by name.
 */
#include "ObjectStoreFixture.h"

#include "platform/core/OGException.h"

#include <QTimeZone>

using namespace objectstore;

namespace ObjectStoreFixture {

// The model is kept in a function static, so the JSON file is parsed on the first call only. If
// loading fails the exception leaves the static null, and the next call tries again.
std::shared_ptr<ManagedObjectModel> model()
{
    static std::shared_ptr<ManagedObjectModel> cached;
    if (!cached) {
        auto loaded = ManagedObjectModel::load(QStringLiteral(VARNOTH_TEST_DATA "/objectstore/TestModel.json"));
        if (!loaded)
            throw OGException(OGException::InternalInconsistencyException, loaded.error().localizedDescription());
        cached = *loaded;
    }
    return cached;
}

// Failure comes back in the result instead of being thrown: store and context stay null, error
// holds the reason and the stack tests as false. The context is made only once the store has been
// added, so a stack that tests true has both.
Stack open(const QString& path, const StoreOptions& options, std::shared_ptr<ManagedObjectModel> m)
{
    Stack stack;
    stack.coordinator = std::make_shared<PersistentStoreCoordinator>(m);
    auto store = stack.coordinator->addSQLiteStore(path, options);
    if (!store) {
        stack.error = store.error();
        return stack;
    }
    stack.store = *store;
    stack.context = std::make_unique<ManagedObjectContext>(stack.coordinator);
    return stack;
}

// The time of day is fixed and includes milliseconds, so a store that drops fractions of a second
// shows up in comparisons. UTC keeps the instant the same on machines in different time zones.
QDateTime date(int year, int month, int day)
{
    return QDateTime(QDate(year, month, day), QTime(12, 30, 15, 250), Qt::UTC);
}

// Nothing is saved here; the objects stay pending in the context until the caller saves. The two
// hashes map names to the new tags and labels so that the rows below can link to them.
void populate(ManagedObjectContext& context)
{
    QHash<QString, ObjectRef> tags;
    for (const char* name : {"work", "Work2", "home", "été", "Tag 10", "Tag 2"}) {
        ObjectRef tag = context.insertNewObject(QStringLiteral("Tag"));
        tag->setValue(u"name", QString::fromUtf8(name));
        tags.insert(QString::fromUtf8(name), tag);
    }
    QHash<QString, ObjectRef> labels;
    qint64 index = 0;
    for (const char* name : {"Red", "Green", "Ελληνικά"}) {
        ObjectRef label = context.insertNewObject(QStringLiteral("Label"));
        label->setValue(u"name", QString::fromUtf8(name));
        label->setValue(u"displayIndex", ++index);
        labels.insert(QString::fromUtf8(name), label);
    }

    // For the string columns nullptr means that the key is not set at all, while "" stores an
    // empty string: row 11 has no name, row 20 has an empty one. An empty rating or date is set
    // explicitly, as nil.
    struct Row
    {
        const char* entity;
        const char* name; // nullptr: nil
        const char* guid;
        const char* comments;
        int kind;
        bool inTrash;
        bool flagged;
        QVariant rating;
        QVariant date;
        const char* label;
        QStringList tags;
        const char* extra;    // Note.text or Bookmark.URLString
        const char* blobText; // BlobStringRep.string; "" for a blob without one
    };
    const QList<Row> rows = {
        {"Note",
         "Alpha",
         "g-1",
         nullptr,
         1,
         false,
         false,
         1.5,
         date(2021, 3, 4),
         "Red",
         {"work"},
         "hello",
         "Hello World"},
        {"Note", "alpha", nullptr, "first draft", 2, false, false, {}, date(2019, 1, 1), nullptr, {}, nullptr, nullptr},
        {"Note", "ÉCLAIR", "G-3", nullptr, 1, true, false, 2.5, {}, nullptr, {"work", "home"}, nullptr, "crème brûlée"},
        {"Note", "éclair", "g_4", "Chocolate", 3, false, true, 3.0, date(2022, 7, 1), "Green", {}, nullptr, nullptr},
        {"Bookmark",
         "a_b@example.com",
         "x%y",
         nullptr,
         2,
         false,
         false,
         {},
         {},
         nullptr,
         {"home"},
         "https://example.com/A",
         nullptr},
        {"Bookmark",
         "axb@example.com",
         "g-6",
         nullptr,
         0,
         false,
         false,
         4.0,
         date(2020, 2, 29),
         nullptr,
         {"été"},
         "http://Test.org",
         nullptr},
        {"Bookmark", "ΣΊΣΥΦΟΣ", nullptr, "σίσυφος", 1, false, false, 2.0, {}, "Ελληνικά", {}, nullptr, nullptr},
        {"Note", "σίσυφος", "g-8", "ΣΊΣΥΦΟΣ", 2, false, false, {}, {}, nullptr, {"Tag 2"}, nullptr, "Σίσυφος"},
        {"Note", "Straße", "g-9", nullptr, 0, true, true, {}, date(2018, 5, 5), "Red", {}, nullptr, nullptr},
        {"Note", "5", "5", "5", 5, false, false, 5, {}, nullptr, {}, nullptr, nullptr},
        {"Note", nullptr, "g-11", "", 0, false, false, 0.0, {}, nullptr, {}, nullptr, ""},
        {"Note",
         "Tag 10",
         "g-12",
         nullptr,
         1,
         false,
         false,
         1.0,
         date(2021, 3, 4),
         nullptr,
         {"Tag 10", "Tag 2"},
         nullptr,
         nullptr},
        {"Bookmark",
         "İstanbul",
         "g-13",
         nullptr,
         2,
         false,
         true,
         {},
         {},
         "Ελληνικά",
         {"work", "Work2", "home"},
         "http://istanbul.example",
         nullptr},
        {"Note", "abc", "g-14", "a?c", 1, false, false, {}, {}, nullptr, {}, nullptr, nullptr},
        {"Note", "a%c", "g-15", nullptr, 1, false, false, {}, {}, nullptr, {}, nullptr, nullptr},
        {"Note",
         "50% off",
         "g-16",
         nullptr,
         2,
         false,
         false,
         1.0,
         date(2020, 1, 1),
         nullptr,
         {"work"},
         nullptr,
         nullptr},
        {"Note", "Hello\nWorld", "g-17", nullptr, 0, false, false, {}, {}, nullptr, {}, nullptr, "Hello\nWorld"},
        {"Note", "日本語テキスト", "g-18", "テキスト", 3, false, false, {}, {}, "Green", {"home"}, nullptr, nullptr},
        {"Note", "e\u0301clair", "g-19", nullptr, 3, false, false, {}, {}, nullptr, {}, nullptr, nullptr},
        {"Note", "", "g-20", nullptr, 0, false, false, -1.0, {}, nullptr, {}, nullptr, nullptr},
        {"Bookmark",
         "Tag 2",
         "G-21",
         nullptr,
         1,
         false,
         false,
         10,
         {},
         nullptr,
         {"Tag 10"},
         "HTTP://TEST.ORG/x",
         nullptr},
    };
    int n = 0;
    for (const Row& row : rows) {
        ObjectRef item = context.insertNewObject(QString::fromLatin1(row.entity));
        // The number is padded to two digits, so the rows get U-01 to U-21 in list order and
        // sorting by uuid as text gives that order too. Inserting a row in the middle renumbers
        // the ones after it.
        item->setValue(u"uuid", QStringLiteral("U-%1").arg(++n, 2, 10, QLatin1Char('0')));
        if (row.name)
            item->setValue(u"name", QString::fromUtf8(row.name));
        if (row.guid)
            item->setValue(u"guid", QString::fromUtf8(row.guid));
        if (row.comments)
            item->setValue(u"comments", QString::fromUtf8(row.comments));
        item->setValue(u"kind", row.kind);
        item->setValue(u"inTrash", row.inTrash);
        item->setValue(u"flagged", row.flagged);
        item->setValue(u"rating", row.rating);
        item->setValue(u"dateCreated", row.date);
        if (row.label)
            item->setValue(u"label", QVariant::fromValue(labels.value(QString::fromUtf8(row.label))));
        ObjectSet itemTags;
        // The lookup gives a null reference for an unknown name, so a tag used in a row has to be
        // in the list at the top. The same holds for labels.
        for (const QString& tag : row.tags)
            itemTags.insert(tags.value(tag));
        item->setValue(u"tags", QVariant::fromValue(itemTags));
        if (row.extra)
            item->setValue(QString::fromLatin1(row.entity) == u"Note" ? u"text" : u"URLString",
                           QString::fromUtf8(row.extra));
        if (row.blobText) {
            ObjectRef blob = context.insertNewObject(QStringLiteral("Blob"));
            // The length is passed because the data starts with a zero byte, which would otherwise
            // end the string at once. The row number at the end makes the blobs differ: row 1 ends
            // in "payload1", row 11 in "payload11".
            blob->setValue(u"bytes", QByteArray("\x00\x01payload", 9) + QByteArray::number(n));
            item->setValue(u"blob", QVariant::fromValue(blob));
            // Row 11 has "" here and so gets a blob without a string representation, a case apart
            // from the rows with no blob at all.
            if (*row.blobText) {
                ObjectRef rep = context.insertNewObject(QStringLiteral("BlobStringRep"));
                rep->setValue(u"string", QString::fromUtf8(row.blobText));
                rep->setValue(u"blob", QVariant::fromValue(blob));
            }
        }
    }
}

} // namespace ObjectStoreFixture
