/*
 * Checks clipping and location files from both sides: the data fork and the AppleDouble sidecar
 * that holds the resource fork. A Python script embedded here and run as a separate process reads
 * what OGClippingFile writes, and writes the fixtures that OGClippingFile must read. initTestCase
 * puts the script and the fixtures into one temporary directory before the tests run, and later
 * tests find their files there by name alone. Results come back from the script as JSON, and a run
 * that fails comes back as an object with the key "failed". Other tests need no script: they
 * damage sidecars byte by byte, provoke write errors and check the tables of types, extensions and
 * schemes.
 */
#include "interchange/OGAppleDoubleFile.h"
#include "interchange/OGClippingFile.h"
#include "interchange/OGInterchangeServices.h"
#include "interchange/OGResourceFork.h"
#include "model/OGClippingFileServices.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGWebBookmark.h"
#include "platform/core/UserDefaults.h"
#include "store/OGPersistentStoreManager.h"
#include "support/ExpectedAssertions.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

// An AppleDouble and resource-file codec written in Python from the published
// layouts, so that our files are checked by a reader we did not write, and
// our reader is fed files we did not write.
static const char* const forkTool = R"PY(
import json, os, plistlib, struct, sys

def sidecar(path):
    d, n = os.path.split(path)
    return os.path.join(d, '._' + n)

def read(path):
    out = {}
    with open(path, 'rb') as f:
        data = f.read()
    out['datafork'] = data.hex()
    if data:
        try:
            out['plist'] = plistlib.loads(data)
            out['plistxml'] = data.startswith(b'<?xml')
        except Exception:
            pass
    with open(sidecar(path), 'rb') as f:
        ad = f.read()
    magic, version = struct.unpack('>II', ad[:8])
    assert magic == 0x00051607 and version == 0x00020000, 'not AppleDouble 2'
    assert ad[8:24] == b'\0' * 16
    (count,) = struct.unpack('>H', ad[24:26])
    entries = {}
    for i in range(count):
        eid, off, ln = struct.unpack('>III', ad[26 + 12 * i: 38 + 12 * i])
        assert off + ln <= len(ad)
        entries[eid] = ad[off:off + ln]
    out['entries'] = sorted(entries)
    if 9 in entries:
        fi = entries[9]
        assert len(fi) == 32
        out['type'] = fi[0:4].decode('latin-1')
        out['creator'] = fi[4:8].decode('latin-1')
        out['finderflags'] = struct.unpack('>H', fi[8:10])[0]
    fork = entries[2]
    doff, moff, dlen, mlen = struct.unpack('>IIII', fork[:16])
    m = fork[moff:moff + mlen]
    assert m[:16] == fork[:16], 'map header copy'
    tlo, nlo = struct.unpack('>HH', m[24:28])
    (ntypes,) = struct.unpack('>H', m[tlo:tlo + 2])
    ntypes = (ntypes + 1) & 0xFFFF
    resources = []
    for t in range(ntypes):
        rtype, n, rlo = struct.unpack('>4sHH', m[tlo + 2 + 8 * t: tlo + 10 + 8 * t])
        for r in range(n + 1):
            ref = m[tlo + rlo + 12 * r: tlo + rlo + 12 * (r + 1)]
            rid, noff = struct.unpack('>hH', ref[:4])
            roff = int.from_bytes(ref[5:8], 'big')
            (ln,) = struct.unpack('>I', fork[doff + roff: doff + roff + 4])
            body = fork[doff + roff + 4: doff + roff + 4 + ln]
            assert len(body) == ln
            res = {'type': rtype.decode('latin-1'), 'id': rid, 'named': noff != 0xFFFF, 'hex': body.hex()}
            if rtype == b'drag':
                ver, flags = struct.unpack('>II', body[:8])
                (cnt,) = struct.unpack('>H', body[14:16])
                res['index'] = {'version': ver, 'flags': flags, 'zero': body[8:14] == b'\0' * 6,
                                'entries': [[body[16 + 16 * i: 20 + 16 * i].decode('latin-1'),
                                             struct.unpack('>H', body[22 + 16 * i: 24 + 16 * i])[0]]
                                            for i in range(cnt)]}
            resources.append(res)
    out['resources'] = resources
    print(json.dumps(out))

def write(path, spec):
    resources = [(r[0].encode('latin-1'), r[1], bytes.fromhex(r[2])) for r in spec.get('resources', [])]
    idx = spec.get('index')
    if idx is not None:
        e = '<' if idx.get('little') else '>'
        body = struct.pack(e + 'II6xH', idx['version'], idx['flags'], len(idx['entries']))
        for code, rid in idx['entries']:
            # A host-order writer stores the code as a number, bytes and all.
            body += struct.pack(e + 'I', int.from_bytes(code.encode('latin-1'), 'big')) + struct.pack(e + '2xH8x', rid)
        resources.append((b'drag', 128, body))
    order = []
    for r in resources:
        if r[0] not in order:
            order.append(r[0])
    data = b''
    refs = {}
    for rtype, rid, body in resources:
        refs.setdefault(rtype, []).append((rid, len(data)))
        data += struct.pack('>I', len(body)) + body
    tl = struct.pack('>H', (len(order) - 1) & 0xFFFF)
    reflists = b''
    base = 2 + 8 * len(order)
    for rtype in order:
        tl += rtype + struct.pack('>HH', len(refs[rtype]) - 1, base + len(reflists))
        for rid, off in refs[rtype]:
            reflists += struct.pack('>hHB', rid, 0xFFFF, 0) + off.to_bytes(3, 'big') + b'\0' * 4
    maplen = 28 + len(tl) + len(reflists)
    doff = 256
    moff = doff + len(data)
    header = struct.pack('>IIII', doff, moff, len(data), maplen)
    fmap = header + b'\0' * 8 + struct.pack('>HH', 28, maplen) + tl + reflists
    fork = header + b'\0' * (doff - 16) + data + fmap
    entries = []
    if spec.get('type'):
        entries.append((9, spec['type'].encode('latin-1') + spec.get('creator', 'MACS').encode('latin-1') + b'\0' * 24))
    if spec.get('nofork') is None:
        entries.append((2, fork))
    ad = struct.pack('>II16sH', 0x00051607, 0x00020000, b'\0' * 16, len(entries))
    off = 26 + 12 * len(entries)
    bodies = b''
    for eid, body in entries:
        ad += struct.pack('>III', eid, off + len(bodies), len(body))
        bodies += body
    with open(path, 'wb') as f:
        f.write(bytes.fromhex(spec.get('datafork', '')))
    if entries:
        with open(sidecar(path), 'wb') as f:
            f.write(ad + bodies)

if sys.argv[1] == 'read':
    read(sys.argv[2])
else:
    with open(sys.argv[2]) as f:
        for path, spec in json.load(f):
            write(path, spec)
    print('{}')
)PY";

// Data-driven tests here come in pairs: Qt Test calls the slot ending in _data to fill the rows,
// then runs the slot of the same name once for each row. A failed QVERIFY or QCOMPARE returns from
// the slot at once, so the lines after it can rely on what it checked.
class tst_OGClippingFile : public QObject
{
    Q_OBJECT

private:
    // All tests share this directory, and it is deleted with the test object. A new test needs
    // file names that no fixture and no other test uses, or it will see their sidecars.
    QTemporaryDir m_dir;
    // Empty until initTestCase has written the script, so runTool cannot be used before that.
    QString m_tool;

    // Only joins the paths and checks nothing, so a test can also ask for a path whose folder does
    // not exist, such as "no/such/x.textclipping".
    QString pathFor(const QString& name) const { return m_dir.filePath(name); }

    // Runs the script and parses its standard output as one JSON object. The script's own
    // assertions about the layout end it with an error, so a malformed file shows up as "failed"
    // and not as odd values. Output that is not JSON gives an empty object without that key, so
    // callers must also compare the values they expect.
    QJsonObject runTool(const QStringList& arguments)
    {
        const ProcessResult result = runPythonFile(m_tool, arguments);
        if (!result.ok()) {
            // The report goes to the test log, since the caller gets no more than the fact of the
            // failure.
            qWarning("%s", result.report().constData());
            return {{QStringLiteral("failed"), true}};
        }
        return QJsonDocument::fromJson(result.out).object();
    }

    // The script needs a sidecar with a resource fork entry and fails without one. Other keys are
    // there only if the file has the part: no "type" without Finder information, no "plist" if the
    // data fork is empty or does not parse. A missing key then reads as an empty string or object,
    // which some tests rely on.
    QJsonObject readWithPython(const QString& path) { return runTool({QStringLiteral("read"), path}); }

    // Python starts slowly: every fixture is written in one run.
    bool writeWithPython(const QList<std::pair<QString, QJsonObject>>& fixtures)
    {
        // The script knows nothing of the temporary directory, so each name is made a full path
        // here. Every element is a pair of path and spec, which the script unpacks in that order.
        QJsonArray list;
        for (const auto& [name, spec] : fixtures)
            list.append(QJsonArray{pathFor(name), spec});
        const QString listPath = pathFor(QStringLiteral("fixtures.json"));
        QFile file(listPath);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(QJsonDocument(list).toJson());
        // Closing flushes the list to disk; the script opens the same file in another process and
        // could otherwise find it empty or cut short.
        file.close();
        // In write mode the script prints an empty object when it is done, so success can be told
        // only by the absence of "failed".
        return !runTool({QStringLiteral("write"), listPath}).contains(QStringLiteral("failed"));
    }

    // One clipping and what our reader must make of it. The same list is used to write the files
    // and to fill the test rows, so a case added to flavourCases needs no change elsewhere.
    struct FlavourCase
    {
        // Serves as row name and, with ".textclipping" added, as file name. It must be unique and
        // made of characters that a file name may hold.
        const char* tag;
        QJsonObject spec;
        // The types the reader must report, in order. An empty list also covers a reader that
        // reports no list at all.
        QStringList types;
        // Null, not just empty, means that the clipping must yield no text.
        QString text;
    };
    // Called once for the fixtures and again for the rows, so it must give the same cases each
    // time.
    static QList<FlavourCase> flavourCases();
    // Unlike the flavour cases, these carry their full file names, because the extension is part
    // of what they test.
    static QList<std::pair<QString, QJsonObject>> otherFixtures();

    // Builds the triple of type, ID and hex bytes that the script expects. The code must have
    // exactly four characters, so "RTF " needs its trailing space. Data with a zero byte has to
    // come in as a QByteArray with an explicit length, as a plain literal would end at the first
    // zero. The default ID 256 is the one that index() lists.
    static QJsonArray resource(const char* code, const QByteArray& bytes, int resourceID = 256)
    {
        return QJsonArray{QString::fromLatin1(code), resourceID, QString::fromLatin1(bytes.toHex())};
    }

    // Describes a 'drag' index, which the script packs and adds as resource 128. Every entry
    // points at ID 256, so a resource made with another ID is listed but not found. With little
    // set, the whole index is in little-endian order, the type codes included: 'utf8' is stored as
    // the bytes "8ftu".
    static QJsonObject index(const QList<const char*>& codes, int version = 1, int flags = 0, bool little = false)
    {
        QJsonArray entries;
        for (const char* code : codes)
            entries.append(QJsonArray{QString::fromLatin1(code), 256});
        return {{QStringLiteral("version"), version},
                {QStringLiteral("flags"), flags},
                {QStringLiteral("little"), little},
                {QStringLiteral("entries"), entries}};
    }

private slots:
    // Qt Test runs this slot before all others and skips the tests if it fails, so they can take
    // the script and the fixtures as given.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_tool = m_dir.filePath(QStringLiteral("forktool.py"));
        QFile tool(m_tool);
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write(forkTool);
        // The script must be complete on disk before Python is started on it below.
        tool.close();

        QList<std::pair<QString, QJsonObject>> fixtures = otherFixtures();
        // The name is built the same way in readFlavours; change both together or the tests look
        // for files that were never written.
        for (const FlavourCase& flavourCase : flavourCases())
            fixtures.append({QStringLiteral("%1.textclipping").arg(QLatin1String(flavourCase.tag)), flavourCase.spec});
        QVERIFY(writeWithPython(fixtures));
    }

    // A bookmark of the store manager's library, exported once the program
    // has installed this layer's services, is a location file named for its
    // URL's scheme, as an independent reader sees it; with the preference
    // set, or with nothing installed, it is text.
    void bookmarkExportsThroughTheInstalledWriter_data()
    {
        // A null finderType stands for an extension without a type code. The comparison then works
        // because the "type" key missing from the script's answer also reads as an empty string.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("finderType");
        QTest::newRow("web") << "https://example.org/caf\u00e9"
                             << "webloc" << QString();
        QTest::newRow("mail") << "mailto:someone@example.org"
                              << "mailloc"
                              << "ilma";
    }

    void bookmarkExportsThroughTheInstalledWriter()
    {
        QFETCH(QString, url);
        QFETCH(QString, extension);
        QFETCH(QString, finderType);
        // Starts each row with nothing installed, since the previous row or another test may have
        // left a writer behind. The first exportFileType() below has to show the text fallback.
        OGClippingFileServices::install({});
        // A text preference left over from elsewhere would make the later check for "webloc" or
        // "mailloc" fail even with a writer installed.
        UserDefaults::standardUserDefaults().removeObject(OGWebBookmark::ExportBookmarksAsTextKey);
        const auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
        QVERIFY(coordinator);
        OGManagedObjectContext context(coordinator);
        // The cast gives null if the context makes an object of some other class for this entity
        // name, and the next line catches that.
        auto bookmark =
            std::dynamic_pointer_cast<OGWebBookmark>(context.insertNewObject(QStringLiteral("WebBookmark")));
        QVERIFY(bookmark);
        bookmark->setName(QStringLiteral("Caf\u00e9 page"));
        bookmark->setURLString(url);
        QCOMPARE(bookmark->exportFileType(), QStringLiteral("txt"));

        TestServices services;
        // The same bookmark object is asked again after this, so the export type has to be worked
        // out at each call and not fixed when the bookmark was made.
        services.install(&OGClippingFileServices::install, OGInterchangeServices::clippingFileServices());
        QCOMPARE(bookmark->exportFileType(), extension);
        const QString path = pathFor(bookmark->exportFilename());
        // The extension has to be in the file name too, because the type that ends up in the
        // sidecar depends on it.
        QVERIFY(path.endsWith(QLatin1Char('.') + extension));
        const auto exported = bookmark->exportToFile(path);
        QVERIFY_OK(exported);

        const QJsonObject read = readWithPython(path);
        QVERIFY(!read.contains(QStringLiteral("failed")));
        // For "mailloc" the sidecar carries 'ilma'; for "webloc" there is no Finder entry, and
        // both sides are empty.
        QCOMPARE(read.value(QStringLiteral("type")).toString(), finderType);
        const QJsonObject plist = read.value(QStringLiteral("plist")).toObject();
        // The property list holds the URL as it was set, with the accented letter and not its
        // percent escape.
        QCOMPARE(plist.value(QStringLiteral("URL")).toString(), url);
        QCOMPARE(plist.value(QStringLiteral("urln")).toString(), QStringLiteral("Caf\u00e9 page"));
        // Taking only ID 256 leaves out the 'drag' index, which has ID 128.
        QStringList flavours;
        for (const auto& value : read.value(QStringLiteral("resources")).toArray())
            if (const QJsonObject res = value.toObject(); res.value(QStringLiteral("id")).toInt() == 256)
                flavours.append(res.value(QStringLiteral("type")).toString());
        // Sorting makes the check independent of the order in the fork. Capitals sort before small
        // letters and a space before "n", hence "TEXT", "url ", "urln".
        flavours.sort();
        // The URL is written in Mac Roman too, as it can be.
        QCOMPARE(flavours, (QStringList{QStringLiteral("TEXT"), QStringLiteral("url "), QStringLiteral("urln")}));

        // The writer is still installed here, so this shows that the preference wins over it.
        UserDefaults::standardUserDefaults().setBool(OGWebBookmark::ExportBookmarksAsTextKey, true);
        QCOMPARE(bookmark->exportFileType(), QStringLiteral("txt"));
        // The defaults are shared by the whole process, so the key is taken out again before other
        // tests run.
        UserDefaults::standardUserDefaults().removeObject(OGWebBookmark::ExportBookmarksAsTextKey);
    }

    // What we write, an independent reader finds: the AppleDouble layout, a
    // fork in the resource-file layout, the 'drag' index and the data fork.
    void writtenLocationFileReadsWithIndependentReader()
    {
        const QString path = pathFor(QStringLiteral("Example.webloc"));
        QMap<quint32, QByteArray> flavours{{OGClippingFile::URLFlavor, "https://example.com/p\xC3\xA4th"},
                                           {OGClippingFile::URLNameFlavor, "Beispiel \xC3\xA4"}};
        QVERIFY_OK(OGClippingFile::writeData(flavours, path));
        const QJsonObject read = readWithPython(path);
        QVERIFY(!read.contains(QStringLiteral("failed")));

        // "webloc" has no type or creator: no Finder information at all.
        QCOMPARE(read.value(QStringLiteral("entries")).toArray(), (QJsonArray{2}));
        const QJsonArray resources = read.value(QStringLiteral("resources")).toArray();
        // The two flavours plus the index that writeData makes.
        QCOMPARE(resources.size(), 3);
        QJsonObject drag;
        QStringList seen;
        for (const auto& value : resources) {
            const QJsonObject res = value.toObject();
            // The script calls a resource named if its name offset is anything but 0xFFFF, so this
            // checks that the written resources carry no names.
            QVERIFY(!res.value(QStringLiteral("named")).toBool());
            // Type and ID are joined into one string, such as "urln256", so that one sorted list
            // checks both.
            seen.append(res.value(QStringLiteral("type")).toString()
                        + QString::number(res.value(QStringLiteral("id")).toInt()));
            if (res.value(QStringLiteral("type")).toString() == QLatin1String("drag"))
                drag = res.value(QStringLiteral("index")).toObject();
        }
        seen.sort();
        QCOMPARE(seen, (QStringList{QStringLiteral("drag128"), QStringLiteral("url 256"), QStringLiteral("urln256")}));
        QCOMPARE(drag.value(QStringLiteral("version")).toInt(), 1);
        QCOMPARE(drag.value(QStringLiteral("flags")).toInt(), 0);
        // Covers the six bytes between the flags and the entry count, offsets 8 to 13 of the
        // index.
        QVERIFY(drag.value(QStringLiteral("zero")).toBool());
        // Not sorted first, so the order of the index is checked as well. It is that of the map's
        // keys, where 'url ' comes before 'urln' because a space is less than "n".
        QCOMPARE(drag.value(QStringLiteral("entries")).toArray(),
                 (QJsonArray{QJsonArray{QStringLiteral("url "), 256}, QJsonArray{QStringLiteral("urln"), 256}}));

        // True only if the data fork begins with an XML declaration; a binary property list would
        // parse just as well but fail here.
        QVERIFY(read.value(QStringLiteral("plistxml")).toBool());
        const QJsonObject plist = read.value(QStringLiteral("plist")).toObject();
        QCOMPARE(plist.value(QStringLiteral("URL")).toString(), QStringLiteral("https://example.com/p\u00e4th"));
        // The title is written under two keys with the same text, this one and "urln".
        QCOMPARE(plist.value(QStringLiteral("public.url-name")).toString(), QStringLiteral("Beispiel \u00e4"));
        QCOMPARE(plist.value(QStringLiteral("urln")).toString(), QStringLiteral("Beispiel \u00e4"));

        // And back through our own reader.
        const auto clipping = OGClippingFile::clippingFileWithPath(path);
        QVERIFY(clipping);
        // The reader returns the URL percent-encoded although both forks hold it raw: the bytes C3
        // A4 come back as %C3%A4.
        QCOMPARE(clipping->URLString(), QStringLiteral("https://example.com/p%C3%A4th"));
        QCOMPARE(clipping->URLTitle(), QStringLiteral("Beispiel \u00e4"));
        // The 'drag' resource is not reported as a type, though it is in the fork.
        QCOMPARE(*clipping->availableTypesFromResourceData(),
                 (QStringList{QStringLiteral("url "), QStringLiteral("urln")}));
        QCOMPARE(OGClippingFile::clippingFileKindAtPath(path), OGClippingFile::URLClipping);
    }

    void writtenTextClippingHasFinderTypeAndNoDataFork()
    {
        const QString path = pathFor(QStringLiteral("Note.textclipping"));
        // The literal is split before the "e" because that is a hexadecimal digit: written in one
        // piece, it would be read as part of the escape \x9F. The TEXT value differs from the
        // UTF-8 one so that string() below shows which flavour was used.
        QVERIFY(OGClippingFile::writeData({{OGClippingFile::UTF8TextFlavor, "Gr\xC3\xBC\xC3\x9F"
                                                                            "e"},
                                           {OGClippingFile::TextFlavor, "ignored"}},
                                          path));
        const QJsonObject read = readWithPython(path);
        // Entry 2 is the resource fork and entry 9 the Finder information; the script sorts them,
        // so their order in the file is not checked.
        QCOMPARE(read.value(QStringLiteral("entries")).toArray(), (QJsonArray{2, 9}));
        QCOMPARE(read.value(QStringLiteral("type")).toString(), QStringLiteral("clpt"));
        QCOMPARE(read.value(QStringLiteral("creator")).toString(), QStringLiteral("MACS"));
        QCOMPARE(read.value(QStringLiteral("finderflags")).toInt(), 0);
        // The script opens the clipping file itself to get this, so the file must exist even
        // though it is empty.
        QCOMPARE(read.value(QStringLiteral("datafork")).toString(), QString());
        const auto clipping = OGClippingFile::clippingFileWithPath(path);
        QVERIFY(clipping);
        // The reader prefers the UTF-8 flavour over TEXT, so "ignored" must not appear.
        QCOMPARE(clipping->string(), QStringLiteral("Gr\u00fc\u00dfe"));
        QVERIFY(!clipping->availableTypesFromPListData());
        // Checked apart from the text, since problems with the sidecar are reported here and not
        // by clippingFileWithPath().
        QVERIFY(!clipping->resourceForkError());
    }

    // Clippings made by the independent writer, read by us.
    void readFlavours_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<QString>("text");
        // The tag becomes the row name, from which readFlavours finds the file.
        for (const FlavourCase& flavourCase : flavourCases())
            QTest::newRow(flavourCase.tag) << flavourCase.types << flavourCase.text;
    }

    void readFlavours()
    {
        QFETCH(QStringList, types);
        QFETCH(QString, text);
        const QString path = pathFor(QStringLiteral("%1.textclipping").arg(QTest::currentDataTag()));
        const auto clipping = OGClippingFile::clippingFileWithPath(path);
        QVERIFY(clipping);
        QVERIFY(!clipping->resourceForkError());
        // A missing list and an empty one count as the same here, so the cases with a refused
        // index do not fix which of the two the reader gives.
        QCOMPARE(clipping->availableTypesFromResourceData().value_or(QStringList()), types);
        QCOMPARE(clipping->string(), text);
        // QCOMPARE takes a null string and an empty one as equal, so the difference between no
        // text and empty text needs its own check.
        QCOMPARE(clipping->string().isNull(), text.isNull());
    }

    void resourceDataByCode()
    {
        const QString path = pathFor(QStringLiteral("picture.pictclipping"));
        const auto clipping = OGClippingFile::clippingFileWithPath(path);
        QVERIFY(clipping);
        // The explicit length is needed because the data begins with a zero byte, at which a plain
        // literal would end.
        QCOMPARE(clipping->PICTData(), QByteArray("\x00\x11pict", 6));
        QCOMPARE(clipping->resourceDataForType(QStringLiteral("PICT")), QByteArray("\x00\x11pict", 6));
        // A type must be four characters that fit one byte each: these are empty, too short, too
        // long, and four characters of which the euro sign is outside Latin-1. All give null data,
        // not an error.
        for (const QString& bad :
             {QString(), QStringLiteral("PIC"), QStringLiteral("PICTS"), QStringLiteral("PI\u20acT")})
            QVERIFY(clipping->resourceDataForType(bad).isNull());
        // A picture has no text flavour to build an attributed string from.
        QVERIFY(!clipping->attributedString());
        // The fixture gives no Finder type, so the kind comes from the extension alone.
        QCOMPARE(OGClippingFile::clippingFileKindAtPath(path), OGClippingFile::PictureClipping);
    }

    void locationFileFromDataForkOnly()
    {
        // No sidecar is written at first, so everything up to the damaged one below comes from the
        // property list.
        const QString path = pathFor(QStringLiteral("Home.inetloc"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                   "<key>URL</key><string>http://example.org/a b</string>"
                   "<key>urln</key><string>second</string>"
                   "<key>public.url-name</key><string>Title</string></dict></plist>");
        file.close();
        const auto clipping = OGClippingFile::clippingFileWithPath(path);
        QVERIFY(clipping);
        QVERIFY(!clipping->availableTypesFromResourceData());
        // A sidecar that is absent is no error, unlike one that is there and cannot be read.
        QVERIFY(!clipping->resourceForkError());
        // The space in the stored URL comes back as %20, so that the string is a valid URL.
        QCOMPARE(clipping->URLString(), QStringLiteral("http://example.org/a%20b"));
        QCOMPARE(clipping->URL(), QUrl(QStringLiteral("http://example.org/a%20b")));
        // With both title keys present, "public.url-name" wins over "urln".
        QCOMPARE(clipping->URLTitle(), QStringLiteral("Title"));
        QStringList keys = clipping->availableTypesFromPListData().value();
        keys.sort();
        QCOMPARE(keys, (QStringList{"URL", "public.url-name", "urln"}));
        // Asking for a type other than the stored one gives an invalid value and no conversion:
        // the URL is a string, not data.
        QCOMPARE(clipping->plistValueForKey(QStringLiteral("URL"), QMetaType::fromType<QByteArray>()), QVariant());
        QCOMPARE(clipping->plistValueForKey(QStringLiteral("urln")).toString(), QStringLiteral("second"));

        // A damaged sidecar is reported, and the data fork still gives the URL.
        QFile sidecar(OGAppleDoubleFile::sidecarPathForPath(path));
        QVERIFY(sidecar.open(QIODevice::WriteOnly));
        // Magic number and version are right, but the file ends there, before the entry count at
        // offset 24.
        sidecar.write(QByteArray("\x00\x05\x16\x07\x00\x02\x00\x00", 8));
        sidecar.close();
        // The same clipping object gave no error a few lines above, so the sidecar must be looked
        // at again on each call. Caching the result in the object would break this.
        QVERIFY(clipping->resourceForkError());
        QCOMPARE(clipping->URLString(), QStringLiteral("http://example.org/a%20b"));
        QCOMPARE(clipping->URLTitle(), QStringLiteral("Title"));
    }

    // The two forks each hold one half: the fixture's URL is only in the TEXT flavour and its
    // title only under "urln" in the property list. The reader has to combine them.
    void URLFromTextFlavourAndTitleFallbacks()
    {
        const QString path = pathFor(QStringLiteral("text.webloc"));
        const auto clipping = OGClippingFile::clippingFileWithPath(path);
        QVERIFY(clipping);
        QCOMPARE(clipping->URLString(), QStringLiteral("mailto:a@example.com"));
        QCOMPARE(clipping->URLTitle(), QStringLiteral("only urln"));
    }

    void richTextFlavours()
    {
        const QString path = pathFor(QStringLiteral("rich.textclipping"));
        const auto clipping = OGClippingFile::clippingFileWithPath(path);
        QVERIFY(clipping);
        const auto rich = clipping->attributedString();
        QVERIFY(rich);
        // Trimmed because the check is about the text and not about white space that an RTF reader
        // may leave at the ends.
        QCOMPARE(rich->string().trimmed(), QStringLiteral("Bold text"));

        // RTF that does not read falls back to the plain text, with the given attributes.
        const QString broken = pathFor(QStringLiteral("broken.textclipping"));
        TextAttributes attributes;
        attributes.fontFamily = QStringLiteral("Helvetica");
        // This fixture's index lists the RTF before the plain text, so the bad flavour is not
        // avoided by order.
        const auto plain =
            OGClippingFile::clippingFileWithPath(broken)->attributedStringWithDefaultAttributes(attributes);
        QVERIFY(plain);
        QCOMPARE(plain->string(), QStringLiteral("plain"));
        QCOMPARE(plain->attributesAt(0).fontFamily, QStringLiteral("Helvetica"));
    }

    // Every cut of a good clipping, and a few crafted sidecars: an error that
    // says so, no flavours, no crash.
    void truncatedAndDamagedSidecars()
    {
        const QString good = pathFor(QStringLiteral("whole.textclipping"));
        QVERIFY(OGClippingFile::writeData({{OGClippingFile::UTF8TextFlavor, "whole text"}}, good));
        QFile sidecarFile(OGAppleDoubleFile::sidecarPathForPath(good));
        QVERIFY(sidecarFile.open(QIODevice::ReadOnly));
        // These bytes are the basis of every damaged sidecar below, so each of them differs from a
        // good file only in the change that is made.
        const QByteArray sidecar = sidecarFile.readAll();
        sidecarFile.close();

        const QString cut = pathFor(QStringLiteral("cut.textclipping"));
        // Creates an empty data fork, as a path without a file gives no clipping at all. The
        // temporary QFile closes it at once.
        QFile(cut).open(QIODevice::WriteOnly);
        // Stops one short of the full size, which would be valid. Length 0 is part of the test: an
        // empty sidecar is an error, while an absent one is not.
        for (qsizetype length = 0; length < sidecar.size(); ++length) {
            QFile file(OGAppleDoubleFile::sidecarPathForPath(cut));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(sidecar.left(length));
            file.close();
            const auto clipping = OGClippingFile::clippingFileWithPath(cut);
            QVERIFY(clipping);
            // The message carries the length, so a failure tells at which byte the reader went
            // wrong.
            QVERIFY2(clipping->resourceForkError(), qPrintable(QString::number(length)));
            // Every cut must give the same code, wherever in the sidecar or the fork the data
            // ends.
            QCOMPARE(clipping->resourceForkError()->code(), 259);
            QVERIFY(!clipping->resourceForkError()->localizedDescription().isEmpty());
            QVERIFY(clipping->string().isNull());
            QVERIFY(!clipping->availableTypesFromResourceData());
        }

        // Takes the good sidecar apart, lets the caller change the fork and packs it again. The
        // entry table then still matches, so the reader gets past the AppleDouble layer and meets
        // the damage in the fork itself.
        auto forkOf = [&](auto change) {
            auto parsed = OGAppleDoubleFile::fromData(sidecar);
            QByteArray fork = parsed->entry(OGAppleDoubleFile::ResourceForkEntry);
            change(fork);
            parsed->setEntry(OGAppleDoubleFile::ResourceForkEntry, fork);
            return parsed->data();
        };
        // The first two rows patch the sidecar directly. Its entry table starts at offset 26 with
        // 12 bytes per entry for ID, offset and length, so 26 + 8 = 34 is the first entry's
        // length. The others patch the fork: bytes 4 to 7 are the map offset, and the last row
        // claims 0x00FFFFFF, or 16777215, bytes for a resource.
        const QList<std::pair<const char*, QByteArray>> crafted{
            {"bad magic", QByteArray(sidecar).replace(0, 4, QByteArray("\x00\x05\x16\x00", 4))},
            {"entry past the end", QByteArray(sidecar).replace(26 + 8, 4, QByteArray("\x7F\xFF\xFF\xFF", 4))},
            {"map offset past the end",
             forkOf([](QByteArray& f) { f.replace(4, 4, QByteArray("\xFF\xFF\xFF\x00", 4)); })},
            {"type list outside the map", forkOf([](QByteArray& f) {
                 // The map's place is read from the fork header, since it depends on how much data
                 // comes before it.
                 const quint32 map = qFromBigEndian<quint32>(f.constData() + 4);
                 // Bytes 24 and 25 of the map hold the offset of its type list. With FF as the
                 // high byte it is at least 0xFF00, or 65280, far beyond the end of this small
                 // map.
                 f[map + 24] = char(0xFF);
             })},
            {"resource length past the data",
             forkOf([](QByteArray& f) { f.replace(256, 4, QByteArray("\x00\xFF\xFF\xFF", 4)); })},
        };
        for (const auto& [name, bytes] : crafted) {
            QFile file(OGAppleDoubleFile::sidecarPathForPath(cut));
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(bytes);
            file.close();
            const auto clipping = OGClippingFile::clippingFileWithPath(cut);
            // Only the presence of an error is checked for these rows, not its code, with the
            // row's name as the message.
            QVERIFY2(clipping->resourceForkError(), name);
            QVERIFY2(clipping->string().isNull(), name);
        }

        // An oversized sidecar (sparse, so the test stays cheap) is refused unread.
        QFile oversized(OGAppleDoubleFile::sidecarPathForPath(cut));
        QVERIFY(oversized.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // It begins as a good sidecar, so its size is the only thing that can be held against it.
        oversized.write(sidecar);
        // One byte over the limit, to test the boundary itself.
        QVERIFY(oversized.resize(OGAppleDoubleFile::MaximumSize + 1));
        oversized.close();
        QVERIFY(OGClippingFile::clippingFileWithPath(cut)->resourceForkError());
        QFile::remove(oversized.fileName());
    }

    void writeReplacesAndFails()
    {
        const QString path = pathFor(QStringLiteral("again.textclipping"));
        // Two flavours go in first and only one the second time, so a write that merged with the
        // old fork would leave TEXT behind and show up in the list of types below.
        QVERIFY(OGClippingFile::writeData(
            {{OGClippingFile::UTF8TextFlavor, "first"}, {OGClippingFile::TextFlavor, "first"}}, path));
        QVERIFY(OGClippingFile::writeData({{OGClippingFile::UTF8TextFlavor, "second"}}, path));
        QCOMPARE(OGClippingFile::clippingFileWithPath(path)->string(), QStringLiteral("second"));
        QCOMPARE(*OGClippingFile::clippingFileWithPath(path)->availableTypesFromResourceData(), QStringList{"utf8"});

        auto missingFolder = OGClippingFile::writeData({}, pathFor(QStringLiteral("no/such/x.textclipping")));
        QVERIFY(!missingFolder);
        // The tests compare error codes and not messages; a missing folder and an unusable name
        // have to stay distinguishable.
        QCOMPARE(missingFolder.error().code(), 4);

        // The name has 250 + 13 = 263 characters, more than the 255 that common file systems
        // allow.
        auto longName =
            OGClippingFile::writeData({}, pathFor(QString(250, QLatin1Char('n')) + QStringLiteral(".textclipping")));
        QVERIFY(!longName);
        QCOMPARE(longName.error().code(), 514);

        // More than the fork's 24-bit data offsets reach.
        const QString huge = pathFor(QStringLiteral("huge.textclipping"));
        // The limit is on where a resource starts, not on its length, so a second flavour is
        // needed. In key order TEXT comes first and takes 4 + 16777216 bytes, which would put the
        // next resource at 16777220, beyond the largest 24-bit offset, 16777215.
        auto tooLarge = OGClippingFile::writeData(
            {{OGClippingFile::TextFlavor, QByteArray(0x1000000, 'a')}, {OGClippingFile::UTF8TextFlavor, "b"}}, huge);
        QVERIFY(!tooLarge);
        // A write that is refused must not leave a data fork behind.
        QVERIFY(!QFile::exists(huge));
    }

    void notClippingFiles()
    {
        // The file exists but has neither a sidecar nor a clipping extension, which is a different
        // case from the missing file below, whose extension is right.
        const QString text = pathFor(QStringLiteral("plain.txt"));
        QFile(text).open(QIODevice::WriteOnly);
        QVERIFY(!OGClippingFile::clippingFileWithPath(text));
        QVERIFY(!OGClippingFile::clippingFileWithPath(pathFor(QStringLiteral("missing.textclipping"))));
        // A directory exists at its path as well, but is never a clipping file.
        QVERIFY(!OGClippingFile::isClippingFileAtPath(m_dir.path()));

        // The Finder type in the sidecar decides over the extension.
        const QString typed = pathFor(QStringLiteral("typed.data"));
        // The fixture is typed 'clpt'. It also has no index, so the text is found through the
        // fork's own list of types.
        QCOMPARE(OGClippingFile::clippingFileKindAtPath(typed), OGClippingFile::TextClipping);
        QCOMPARE(OGClippingFile::clippingFileWithPath(typed)->string(), QStringLiteral("typed"));
    }

    void typeTables()
    {
        // Goes from extension to type and from type to kind, so both tables have to agree.
        QCOMPARE(
            OGClippingFile::clippingFileKindForType(OGClippingFile::typeForFileType(QStringLiteral("textclipping"))),
            OGClippingFile::TextClipping);
        QCOMPARE(OGClippingFile::clippingFileKindForType(QStringLiteral("public.plain-text")),
                 OGClippingFile::NotAClipping);
        // An empty type must not match any entry by accident.
        QCOMPARE(OGClippingFile::clippingFileKindForType(QString()), OGClippingFile::NotAClipping);
        QVERIFY(!OGClippingFile::isClippingType(QString()));
        // The number and the first element are fixed on purpose: adding a type to the list means
        // changing this line too. Four-character codes are in the list with single quotes around
        // them.
        QCOMPARE(OGClippingFile::clippingFileTypes().size(), 24);
        QCOMPARE(OGClippingFile::clippingFileTypes().first(), QStringLiteral("'clpp'"));
        // The code 'ilht' and the extension lead to the same type when looked up, although getType
        // gives no code for "webloc", as typeAndCreator checks.
        QCOMPARE(OGClippingFile::typeForFileType(QStringLiteral("'ilht'")),
                 OGClippingFile::typeForFileType(QStringLiteral("webloc")));
        for (const QString& type : OGClippingFile::URLClippingTypes())
            QCOMPARE(OGClippingFile::clippingFileKindForType(type), OGClippingFile::URLClipping);
        QVERIFY(OGClippingFile::isURLClippingFilenameExtension(QStringLiteral("webloc")));
        // "vncloc" is what the scheme vnc is given as its extension, yet it does not count as a
        // URL clipping extension.
        QVERIFY(!OGClippingFile::isURLClippingFilenameExtension(QStringLiteral("vncloc")));
        QVERIFY(!OGClippingFile::isURLClippingFilenameExtension(QStringLiteral("textclipping")));
    }

    void extensionForScheme_data()
    {
        QTest::addColumn<QString>("scheme");
        QTest::addColumn<QString>("extension");
        // Schemes are matched without regard to case, as this row and "MailTo" show.
        QTest::newRow("HTTPS") << "HTTPS"
                               << "webloc";
        QTest::newRow("http") << "http"
                              << "webloc";
        // FTP gets the general extension even though "ftploc" exists and has a type code of its
        // own.
        QTest::newRow("ftp") << "ftp"
                             << "inetloc";
        // A scheme that the table does not know falls back to "inetloc" and not to an empty
        // string.
        QTest::newRow("unlisted") << "gopher"
                                  << "inetloc";
        QTest::newRow("nntp") << "nntp"
                              << "newsloc";
        QTest::newRow("mailto") << "MailTo"
                                << "mailloc";
        QTest::newRow("vnc") << "vnc"
                             << "vncloc";
        QTest::newRow("file") << "file"
                              << "fileloc";
    }

    void extensionForScheme()
    {
        QFETCH(QString, scheme);
        QFETCH(QString, extension);
        QCOMPARE(OGClippingFile::preferredClippingFileExtensionForURLScheme(scheme), extension);
    }

    void typeAndCreator_data()
    {
        // An empty type in a row means that getType must return false for the extension.
        QTest::addColumn<QString>("extension");
        QTest::addColumn<QString>("type");
        QTest::newRow("pictclipping") << "pictclipping"
                                      << "clpp";
        QTest::newRow("textclipping") << "textclipping"
                                      << "clpt";
        QTest::newRow("afploc") << "afploc"
                                << "ilaf";
        QTest::newRow("atloc") << "atloc"
                               << "ilat";
        QTest::newRow("fileloc") << "fileloc"
                                 << "ilfi";
        QTest::newRow("ftploc") << "ftploc"
                                << "ilft";
        QTest::newRow("inetloc") << "inetloc"
                                 << "ilge";
        QTest::newRow("mailloc") << "mailloc"
                                 << "ilma";
        QTest::newRow("nslloc") << "nslloc"
                                << "ilns";
        QTest::newRow("newsloc") << "newsloc"
                                 << "ilnw";
        // These last three are refused alike, whether the extension is that of a location file or
        // has nothing to do with clippings.
        QTest::newRow("webloc") << "webloc"
                                << "";
        QTest::newRow("vncloc") << "vncloc"
                                << "";
        QTest::newRow("txt") << "txt"
                             << "";
    }

    void typeAndCreator()
    {
        QFETCH(QString, extension);
        QFETCH(QString, type);
        quint32 typeCode = 0;
        quint32 creator = 0;
        // When false is expected, the two codes are not looked at, so the test says nothing of
        // what getType leaves in them.
        QCOMPARE(OGClippingFile::getType(typeCode, creator, extension), !type.isEmpty());
        if (!type.isEmpty()) {
            QCOMPARE(OGResourceFork::stringFromCode(typeCode), type);
            // The creator is the same for every extension that has a type.
            QCOMPARE(OGResourceFork::stringFromCode(creator), QStringLiteral("MACS"));
        }
    }
};

QList<tst_OGClippingFile::FlavourCase> tst_OGClippingFile::flavourCases()
{
    // TEXT is listed first, and its resource comes first too, so UTF-8 can win only by preference
    // and not by order.
    const QList<const char*> utf8AndText{"TEXT", "utf8"};
    return {
        {"utf8 wins over TEXT",
         QJsonObject{{"resources", QJsonArray{resource("TEXT", "mac \x8A"), resource("utf8", "utf \xC3\xA4")}},
                     {"index", index(utf8AndText)}},
         QStringList{"TEXT", "utf8"}, QStringLiteral("utf \u00e4")},
        {"TEXT in the Mac encoding",
         QJsonObject{{"resources", QJsonArray{resource("TEXT", "caf\x8E \xD2q\xD3")}}, {"index", index({"TEXT"})}},
         QStringList{"TEXT"}, QStringLiteral("caf\u00e9 \u201cq\u201d")},
        {"ut16 with a little-endian mark",
         QJsonObject{{"resources", QJsonArray{resource("ut16", QByteArray("\xFF\xFEh\0i\0", 6))}},
                     {"index", index({"ut16"})}},
         QStringList{"ut16"}, QStringLiteral("hi")},
        {"ut16 without a mark is big-endian",
         QJsonObject{{"resources", QJsonArray{resource("ut16", QByteArray("\0h\0i", 4))}}, {"index", index({"ut16"})}},
         QStringList{"ut16"}, QStringLiteral("hi")},
        {"utxt in machine order, odd byte dropped",
         QJsonObject{{"resources", QJsonArray{resource("utxt", QByteArray("o\0k\0!", 5))}}, {"index", index({"utxt"})}},
         QStringList{"utxt"}, QStringLiteral("ok")},
        {"index version 2 lists nothing",
         QJsonObject{{"resources", QJsonArray{resource("utf8", "x")}}, {"index", index({"utf8"}, 2)}}, QStringList(),
         QString()},
        {"index flags 4 are accepted",
         QJsonObject{{"resources", QJsonArray{resource("utf8", "four")}}, {"index", index({"utf8"}, 1, 4)}},
         QStringList{"utf8"}, QStringLiteral("four")},
        {"index flags 1 are refused",
         QJsonObject{{"resources", QJsonArray{resource("utf8", "one")}}, {"index", index({"utf8"}, 1, 1)}},
         QStringList(), QString()},
        {"little-endian index",
         QJsonObject{{"resources", QJsonArray{resource("utf8", "le")}}, {"index", index({"utf8"}, 1, 0, true)}},
         QStringList{"utf8"}, QStringLiteral("le")},
        {"no index: every type of the fork",
         QJsonObject{{"resources", QJsonArray{resource("PICT", "pict", 128), resource("TEXT", "plain", 128)}}},
         QStringList{"PICT", "TEXT"}, QStringLiteral("plain")},
        {"index entry names a missing resource",
         QJsonObject{{"resources", QJsonArray{resource("utf8", "elsewhere", 300)}}, {"index", index({"utf8"})}},
         QStringList{"utf8"}, QString()},
        {"listed text after an unlisted one",
         QJsonObject{{"resources", QJsonArray{resource("utf8", "hidden"), resource("TEXT", "shown")}},
                     {"index", index({"TEXT"})}},
         QStringList{"TEXT"}, QStringLiteral("shown")},
    };
}

QList<std::pair<QString, QJsonObject>> tst_OGClippingFile::otherFixtures()
{
    // A spec names only the parts its file should have: without "index" no 'drag' resource is
    // made, without "type" no Finder entry, and without "datafork" the file is empty. The data
    // fork is given in hex, as the resources are, because JSON cannot carry raw bytes.
    return {
        {QStringLiteral("picture.pictclipping"),
         QJsonObject{{"resources", QJsonArray{resource("PICT", QByteArray("\x00\x11pict", 6))}},
                     {"index", index({"PICT"})}}},
        {QStringLiteral("text.webloc"),
         QJsonObject{{"resources", QJsonArray{resource("TEXT", "mailto:a@example.com")}},
                     {"index", index({"TEXT"})},
                     {"datafork",
                      QString::fromLatin1(
                          QByteArray("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>urln</key><string>only "
                                     "urln</string></dict></plist>")
                              .toHex())}}},
        {QStringLiteral("rich.textclipping"),
         QJsonObject{
             {"resources", QJsonArray{resource("RTF ", "{\\rtf1\\ansi {\\b Bold} text}"), resource("utf8", "plain")}},
             {"index", index({"utf8", "RTF "})}}},
        {QStringLiteral("broken.textclipping"),
         QJsonObject{{"resources", QJsonArray{resource("RTF ", "not rtf"), resource("utf8", "plain")}},
                     {"index", index({"RTF ", "utf8"})}}},
        {QStringLiteral("typed.data"),
         QJsonObject{{"resources", QJsonArray{resource("utf8", "typed")}}, {"type", "clpt"}}},
    };
}

// The class has Q_OBJECT but is declared in a source file, so the generated moc code has to be
// included after it, below.
VARNOTH_TEST_GUILESS_MAIN(tst_OGClippingFile)
#include "tst_OGClippingFile.moc"
