/*
 * Runs the index builder as a separate process on a folder holding index.plist, and checks its
 * exit code and the files it writes. Python creates the plist; the tool turns it into index.html,
 * index.json and index.json.js; xmllint, Python and plain text searches then examine those. Other
 * tests give the tool an index it cannot use and expect the earlier output to stay as it was, or
 * look the tool up as a helper. The paths of the tool, of Python and of the binary folder come in
 * as macros.
 */
#include "foundation/BundleExtensions.h"
#include "support/TestPrograms.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Declared before the scripts below: moc stops reading at their raw strings.
class tst_buildWebsiteIndex : public QObject
{
    Q_OBJECT

private slots:
    void writesIndexPageAndJSON_data();
    void writesIndexPageAndJSON();
    void unreadableIndexKeepsPreviousFiles_data();
    void unreadableIndexKeepsPreviousFiles();
    void foundInTheHelpersFolder();
};

namespace {

// Written by Python's plistlib, so the tool reads what a plist writer
// nobody here wrote makes: binary and XML alike.
const char* const fixtureScript = R"PY(
import plistlib, sys, datetime
folder, fmt = sys.argv[1], sys.argv[2]
def entry(uuid, name, kind, page, **extra):
    e = {"itemUUID": uuid, "itemName": name, "itemKind": kind,
         "relativePackagePath": "contents/01/02/" + uuid,
         "relativeMainResourcePath": "contents/01/02/" + uuid + "/" + page,
         "mainResourceFilename": page}
    e.update(extra)
    return e
d = datetime.datetime(2024, 3, 1, 12, 30, 0)
index = {
  "A1": entry("A1", "item 10", "Note", "item-10.html"),
  "A2": entry("A2", "item 9", "Note", "item-9.html", tags=["work", "Home"], label="Red",
              collections=["Projects"], dateModified=d, lastChanged=d),
  "A3": entry("A3", "\u00c4pfel", "Note", "apfel.html"),
  "A4": entry("A4", "banana", "Note", "banana.html"),
  "B1": entry("B1", "<img src=x onerror=\"window.marker=1\"> & 'quotes'", "Bookmark", "img-src.html",
              tags=["<b>t</b>"]),
  "B2": entry("B2", "link", "Bookmark", "x.html"),
  "C1": "not a dictionary",
}
index["B2"]["relativeMainResourcePath"] = "javascript:window.marker=1"
index["A4"]["relativeMainResourcePath"] = "../../outside.html"
index["A3"]["relativeMainResourcePath"] = "contents/01/02/A3/\u00e4 b#c.html"
with open(folder + "/index.plist", "wb") as f:
    plistlib.dump(index, f, fmt=plistlib.FMT_BINARY if fmt == "binary" else plistlib.FMT_XML)
)PY";

// Gives the tool's exit code, -1 when it did not start or finish within 60 seconds, and -2 when it
// crashed. The negative values keep those cases apart from the codes 0, 1 and 2 that the tests
// expect.
int runTool(const QStringList& arguments, QString* errors = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral(BUILD_WEBSITE_INDEX), arguments);
    if (!tool.waitForFinished(60000))
        return -1;
    if (errors)
        *errors = QString::fromUtf8(tool.readAllStandardError());
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -2;
}

// With -c the script's own arguments start at sys.argv[1]. A script that raises ends with a
// non-zero code, and its traceback goes to the test log through the warning.
bool runPython(const QString& script, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess python;
    python.start(QStringLiteral(VARNOTH_PYTHON), QStringList{QStringLiteral("-c"), script} + arguments);
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning() << python.readAllStandardError();
        return false;
    }
    if (output)
        *output = python.readAllStandardOutput();
    return true;
}

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void tst_buildWebsiteIndex::writesIndexPageAndJSON_data()
{
    QTest::addColumn<QString>("format");
    // The value goes to the fixture script as its second argument, where "binary" selects the
    // binary format and anything else gives XML.
    QTest::newRow("binary plist") << "binary";
    QTest::newRow("XML plist") << "xml";
}

void tst_buildWebsiteIndex::writesIndexPageAndJSON()
{
    QFETCH(QString, format);
    QTemporaryDir dir;
    QVERIFY(runPython(QString::fromLatin1(fixtureScript), {dir.path(), format}));
    QString errors;
    QCOMPARE(runTool({dir.path()}, &errors), 0);

    // Well-formed XHTML by a parser of someone else's.
    QProcess xmllint;
    // With --noout nothing is printed for a good document, so the exit code is the result.
    xmllint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), dir.filePath(QStringLiteral("index.html"))});
    QVERIFY(xmllint.waitForFinished(30000));
    QVERIFY2(xmllint.exitCode() == 0, xmllint.readAllStandardError().constData());

    // Python reads the JSON; items by kind, by name with numbers in order.
    QByteArray summary;
    // Prints one line per item: uuid, kind, href, tags, label, collections and whether both dates
    // are there, with "-" for what is missing.
    QVERIFY(runPython(QStringLiteral(R"PY(
import json, sys
items = json.load(open(sys.argv[1] + "/index.json"))["items"]
for i in items:
    print(i["uuid"], i["kind"], i.get("href", "-"), ",".join(i.get("tags", [])) or "-", i.get("label", "-"),
          ",".join(i.get("collections", [])) or "-", "dated" if "dateModified" in i and "lastChanged" in i else "-")
)PY"),
                      {dir.path()}, &summary));
    const QStringList lines = QString::fromUtf8(summary).trimmed().split(u'\n');
    // C1 is not a dictionary and is dropped. B2 (a javascript: address) and A4 (a path climbing
    // out of the folder) stay as items but lose their href. In A3's href the letter ä becomes
    // %C3%A4, the space %20 and # %23, so the # does not start a fragment. "item 9" (A2) precedes
    // "item 10" (A1) because the numbers are compared as numbers; as plain text, "1" would sort
    // before "9".
    QCOMPARE(lines, QStringList({
                        QStringLiteral("B1 Bookmark contents/01/02/B1/img-src.html <b>t</b> - - -"),
                        QStringLiteral("B2 Bookmark - - - - -"),
                        QStringLiteral("A3 Note contents/01/02/A3/%C3%A4%20b%23c.html - - - -"),
                        QStringLiteral("A4 Note - - - - -"),
                        QStringLiteral("A2 Note contents/01/02/A2/item-9.html work,Home Red Projects dated"),
                        QStringLiteral("A1 Note contents/01/02/A1/item-10.html - - - -"),
                    }));

    // The page lists every entry, and the hostile name stays text.
    const QString html = QString::fromUtf8(readFile(dir.filePath(QStringLiteral("index.html"))));
    // Seven entries in the fixture less C1 makes six.
    QCOMPARE(html.count(QStringLiteral("<li class=\"item\"")), 6);
    QVERIFY(!html.contains(QStringLiteral("<img")));
    QVERIFY(!html.contains(QStringLiteral("javascript:")));
    QVERIFY(!html.contains(QStringLiteral("outside.html")));
    QVERIFY(
        html.contains(QStringLiteral("&lt;img src=x onerror=&quot;window.marker=1&quot;&gt; &amp; &#39;quotes&#39;")));
    QVERIFY(html.indexOf(QStringLiteral("<h2>Bookmark</h2>")) < html.indexOf(QStringLiteral("<h2>Note</h2>")));
    // The match stops at the T, which leaves the hour and the zone open.
    QVERIFY(html.contains(QStringLiteral("<time class=\"modified\" datetime=\"2024-03-01T")));

    // The search box's copy is the same JSON.
    const QByteArray script = readFile(dir.filePath(QStringLiteral("index.json.js")));
    QVERIFY(script.startsWith("window.varnothSiteIndex = "));
    // The script must hold the exact bytes of index.json, so formatting the two differently would
    // fail here.
    QVERIFY(script.contains(readFile(dir.filePath(QStringLiteral("index.json")))));

    // Nothing else is left behind (temporary files are renamed into place).
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({QStringLiteral("index.html"), QStringLiteral("index.json"), QStringLiteral("index.json.js"),
                          QStringLiteral("index.plist")}));
}

void tst_buildWebsiteIndex::unreadableIndexKeepsPreviousFiles_data()
{
    QTest::addColumn<QByteArray>("plist");
    QTest::addColumn<bool>("present");
    // This starts with the signature of a binary plist, so it is the content after it that has to
    // be rejected.
    QTest::newRow("damaged") << QByteArray("bplist00\x01\x02garbage") << true;
    QTest::newRow("truncated XML") << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>") << true;
    // Well formed, but the root is an array and so holds no entries by key.
    QTest::newRow("not a dictionary") << QByteArray("<?xml version=\"1.0\"?><plist><array/></plist>") << true;
    QTest::newRow("missing") << QByteArray() << false;
}

void tst_buildWebsiteIndex::unreadableIndexKeepsPreviousFiles()
{
    QFETCH(QByteArray, plist);
    QFETCH(bool, present);
    QTemporaryDir dir;
    // These stand for the output of an earlier run; each QFile closes at the end of its pass,
    // before the tool starts.
    for (const QString& name : {QStringLiteral("index.html"), QStringLiteral("index.json")}) {
        QFile previous(dir.filePath(name));
        QVERIFY(previous.open(QIODevice::WriteOnly));
        previous.write("previous");
    }
    if (present) {
        QFile file(dir.filePath(QStringLiteral("index.plist")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(plist);
    }
    // Exit code 1 means that the index could not be used; a call without a folder, below, gives 2.
    QCOMPARE(runTool({dir.path()}), 1);
    QCOMPARE(readFile(dir.filePath(QStringLiteral("index.html"))), QByteArray("previous"));
    QCOMPARE(readFile(dir.filePath(QStringLiteral("index.json"))), QByteArray("previous"));

    QCOMPARE(runTool({}), 2);
}

void tst_buildWebsiteIndex::foundInTheHelpersFolder()
{
    // Where the application looks, relative to its own executable.
    const auto path = pathForHelper(QStringLiteral("build-website-index"), {}, QStringLiteral(VARNOTH_BIN_DIR));
    QVERIFY(path.has_value());
    // Canonical paths resolve links and "..", so two spellings of the same file compare equal.
    QCOMPARE(QFileInfo(*path).canonicalFilePath(), QFileInfo(QStringLiteral(BUILD_WEBSITE_INDEX)).canonicalFilePath());
}

VARNOTH_TEST_GUILESS_MAIN(tst_buildWebsiteIndex)
#include "tst_buildWebsiteIndex.moc"
