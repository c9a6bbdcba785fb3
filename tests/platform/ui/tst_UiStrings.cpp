/*
 * Checks how a text is found for a key and how printf-like formats are filled in. Each test writes
 * small JSON tables into a temporary folder and points the lookup at it; init() and cleanup()
 * switch that process-wide folder and put it back. A lookup asks the installed translators first,
 * then the English table of the given name, and falls back to the key itself. The format rows call
 * the formatter directly, and the last test joins both halves.
 */
#include "platform/ui/Strings.h"
#include "support/TestPrograms.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

// A translation loaded for one table, as a .qm file would give it.
class TableTranslator : public QTranslator
{
public:
    TableTranslator(QString table, QHash<QString, QString> texts) : m_table(std::move(table)), m_texts(std::move(texts))
    {
    }
    // A QTranslator without a loaded file reports itself empty, and installTranslator() then
    // returns false. This override lets the check at installation pass.
    bool isEmpty() const override { return false; }
    // The table name arrives as the translation context and the key as the source text. A miss
    // returns a null string, which Qt takes as "not translated here", so the lookup goes on to the
    // English table.
    QString translate(const char* context, const char* sourceText, const char*, int) const override
    {
        if (QString::fromUtf8(context) != m_table)
            return {};
        return m_texts.value(QString::fromUtf8(sourceText));
    }

private:
    QString m_table;
    QHash<QString, QString> m_texts;
};

class TestUiStrings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void theKeyIsTheDefault();
    void englishTablesByName();
    void aTranslationWinsOverTheEnglishTable();
    void theCompiledTableLoads();
    void cocoaFormats_data();
    void cocoaFormats();
    void localizedFormatFillsTheTablesText();

private:
    void writeTable(const QString& name, const QByteArray& json);

    // One folder serves all the tests, and files written by an earlier test stay in it. A test
    // therefore writes the tables whose contents it relies on.
    QTemporaryDir m_folder;
    QString m_compiledFolder;
};

void TestUiStrings::init()
{
    QVERIFY(m_folder.isValid());
    // Read before the folder is replaced, since cleanup() needs the original. As cleanup()
    // restores it every time, the next init() reads the same value again.
    m_compiledFolder = ui::stringTablesFolder();
    ui::setStringTablesFolder(m_folder.path());
}

void TestUiStrings::cleanup()
{
    ui::setStringTablesFolder(m_compiledFolder);
}

void TestUiStrings::writeTable(const QString& name, const QByteArray& json)
{
    QFile file(m_folder.filePath(name + QStringLiteral(".json")));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(json);
    // Closed before the folder is set again, so that the whole text is on disk when the table is
    // next read.
    file.close();
    ui::setStringTablesFolder(m_folder.path()); // forget tables read before
}

// The key comes back unchanged in each case: missing from its table, table without a file, table
// that does not parse, and empty key. None of these raises an error.
void TestUiStrings::theKeyIsTheDefault()
{
    writeTable(QStringLiteral("Localizable"), R"({"Quit": "Quit Varnoth"})");
    writeTable(QStringLiteral("Broken"), "{ not json");
    QCOMPARE(ui::localizedString(QStringLiteral("Move to Trash")), QStringLiteral("Move to Trash"));
    QCOMPARE(ui::localizedString(QStringLiteral("Quit"), QStringLiteral("NoSuchTable")), QStringLiteral("Quit"));
    QCOMPARE(ui::localizedString(QStringLiteral("Quit"), QStringLiteral("Broken")), QStringLiteral("Quit"));
    QCOMPARE(ui::localizedString(QString()), QString());
}

void TestUiStrings::englishTablesByName()
{
    writeTable(QStringLiteral("Localizable"), R"({"Quit": "Quit Varnoth", "ACTUAL_SIZE": "Default table"})");
    writeTable(QStringLiteral("OGPDFView"), R"({"ACTUAL_SIZE": "Actual Size", "ZOOM_IN": "Zoom In"})");
    QCOMPARE(ui::localizedString(QStringLiteral("Quit")), QStringLiteral("Quit Varnoth"));
    QCOMPARE(ui::localizedString(QStringLiteral("ACTUAL_SIZE"), QStringLiteral("OGPDFView")),
             QStringLiteral("Actual Size"));
    // ACTUAL_SIZE is in both tables with different texts, which shows that a call without a table
    // name reads Localizable.
    QCOMPARE(ui::localizedString(QStringLiteral("ACTUAL_SIZE")), QStringLiteral("Default table"));
    // A key of one table is not looked up in another.
    QCOMPARE(ui::localizedString(QStringLiteral("ZOOM_IN")), QStringLiteral("ZOOM_IN"));
}

void TestUiStrings::aTranslationWinsOverTheEnglishTable()
{
    writeTable(QStringLiteral("OGPDFView"), R"({"ACTUAL_SIZE": "Actual Size", "ZOOM_IN": "Zoom In"})");
    // Translates one of the two keys only, so ZOOM_IN shows the fallback to the English table
    // while a translator is installed.
    TableTranslator german(QStringLiteral("OGPDFView"),
                           {{QStringLiteral("ACTUAL_SIZE"), QStringLiteral("Originalgröße")}});
    QVERIFY(QCoreApplication::installTranslator(&german));
    const QString translated = ui::localizedString(QStringLiteral("ACTUAL_SIZE"), QStringLiteral("OGPDFView"));
    const QString untranslated = ui::localizedString(QStringLiteral("ZOOM_IN"), QStringLiteral("OGPDFView"));
    // Removed before the comparisons, because a failing QCOMPARE returns at once and would skip
    // this line.
    QCoreApplication::removeTranslator(&german);
    QCOMPARE(translated, QStringLiteral("Originalgröße"));
    QCOMPARE(untranslated, QStringLiteral("Zoom In"));
}

void TestUiStrings::theCompiledTableLoads()
{
    ui::setStringTablesFolder(m_compiledFolder);
    QCOMPARE(m_compiledFolder, QStringLiteral(":/strings"));
    // Opened directly, because a lookup alone would prove nothing: without the table it would
    // still answer with the key.
    QFile table(QStringLiteral(":/strings/Localizable.json"));
    QVERIFY(table.open(QIODevice::ReadOnly));
    QCOMPARE(ui::localizedString(QStringLiteral("Not a key of any table")), QStringLiteral("Not a key of any table"));
}

void TestUiStrings::cocoaFormats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<QString>("expected");

    QTest::newRow("count") << "Info for %d Items" << QVariantList{3} << "Info for 3 Items";
    // 0x2014 is the code of the dash in the expected text. A precision of "." without digits means
    // 0, so 2.6 is rounded to 3.
    QTest::newRow("object, character, rounded number")
        << "%@ %C %.f" << QVariantList{QStringLiteral("Tags"), 0x2014, 2.6} << QStringLiteral("Tags \u2014 3");
    QTest::newRow("character given as text") << "[%C]" << QVariantList{QStringLiteral("x")} << "[x]";
    // The number before the $ picks the argument, counted from 1: the second, "3", is written
    // first.
    QTest::newRow("positional") << "%2$@ of %1$@" << QVariantList{QStringLiteral("10"), QStringLiteral("3")}
                                << "3 of 10";
    QTest::newRow("positional reused") << "%1$@-%1$@" << QVariantList{QStringLiteral("a")} << "a-a";
    QTest::newRow("percent") << "100%% of %d%%" << QVariantList{50} << "100% of 50%";
    // The first value does not fit into 32 bits, so the row fails if %ld is narrowed to int.
    QTest::newRow("lengths") << "%ld, %lu, %lld, %hu, %i, %u"
                             << QVariantList{qint64(-5'000'000'000), quint64(7), qint64(8), 9, -1, 4}
                             << "-5000000000, 7, 8, 9, -1, 4";
    // Without a precision %f writes six decimals, so 1.5 becomes 1.500000. Digits are rounded, not
    // cut: 9.7 with none gives 10.
    QTest::newRow("precision") << "%.2f|%f|%.4f|%.0f" << QVariantList{3.14159, 1.5, 0.5, 9.7}
                               << "3.14|1.500000|0.5000|10";
    QTest::newRow("number as object") << "%@ and %@" << QVariantList{5, 2.5} << "5 and 2.5";
    // Flags and widths, as printf reads them (dates, times, hexadecimal codes).
    QTest::newRow("zero padded") << "%02d:%02d" << QVariantList{5, 17} << "05:17";
    // The case of the letter sets the case of the digits: 255 is FF, padded with zeros to eight
    // places, and 48879 is beef.
    QTest::newRow("hexadecimal") << "%08X %02x %x" << QVariantList{255, 10, 48879} << "000000FF 0a beef";
    // A width is a minimum: "abcd" in a width of 3 stays whole, while "ab" is filled up to 6. The
    // minus sign puts the padding on the right.
    QTest::newRow("widths") << "[%5d|%-5d|%-6@|%3@]"
                            << QVariantList{42, 42, QStringLiteral("ab"), QStringLiteral("abcd")}
                            << "[   42|42   |ab    |abcd]";
    QTest::newRow("C string") << "%s: %s" << QVariantList{QStringLiteral("path"), QStringLiteral("/tmp")}
                              << "path: /tmp";
    QTest::newRow("truncating precision") << "%.3@" << QVariantList{QStringLiteral("abcdef")} << "abc";
    // An argument that is not there leaves an object empty and makes a number 0.
    QTest::newRow("missing argument") << "%@|%d" << QVariantList{} << "|0";
    // The unknown %K is copied as it stands and uses up no argument, so "x" is still there for %@.
    QTest::newRow("unknown conversion kept") << "%K and %@" << QVariantList{QStringLiteral("x")} << "%K and x";
    QTest::newRow("lone percent at the end") << "50%" << QVariantList{} << "50%";
    QTest::newRow("no placeholders") << "Plain text" << QVariantList{1} << "Plain text";
}

void TestUiStrings::cocoaFormats()
{
    QFETCH(QString, format);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(ui::formatString(format, arguments), expected);
}

void TestUiStrings::localizedFormatFillsTheTablesText()
{
    // The format itself is the key. The text found in the table is then filled with the arguments,
    // while the second format below has no entry and is filled as it stands.
    writeTable(QStringLiteral("Localizable"), R"({"Info for %d Items": "Information about %d items"})");
    QCOMPARE(ui::localizedFormat(QStringLiteral("Info for %d Items"), 12),
             QStringLiteral("Information about 12 items"));
    QCOMPARE(ui::localizedFormat(QStringLiteral("%@ (%lu)"), QStringLiteral("Library"), quint64(4)),
             QStringLiteral("Library (4)"));
}

VARNOTH_TEST_GUILESS_MAIN(TestUiStrings)
#include "tst_UiStrings.moc"
