/*
 * Runs small scripts through OGJavaScript and checks what comes back: converted results, error
 * codes with their details, file loading, and the crypto functions offered to scripts. A script is
 * loaded from text, a file or a URL, which yields either an engine or an error; named functions
 * are then called with a list of QVariants, and each call again yields a value or an error. The
 * table-driven tests take their rows from the slot of the same name ending in _data. Tests build
 * their own engines, so no script state passes from one test or row to the next.
 */
#include "interchange/webexport/OGJavaScript.h"
#include "support/TestPrograms.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

namespace {

// Most functions here trigger one case of result conversion or failure; echo, typeOf and join
// report how arguments arrived. theGlobal is set while the script is being evaluated at top level,
// so receiverIsGlobal can later compare its own receiver with it.
const char* const library = R"JS(
function three() { return 3; }
function twoAndAHalf() { return 2.5; }
function almostThree() { return 2.9999999; }
function minusAlmostTwo() { return -1.9999999; }
function anObject() { return { a: 1 }; }
function anArray() { return [1, 2]; }
function aFunction() { return function () {}; }
function nothing() { }
function aNull() { return null; }
function yes() { return true; }
function echo(x) { return x; }
function typeOf(x) { return x === null ? "null" : typeof x; }
function join(a, b, c) { return a + "|" + b + "|" + c; }
function throwsString() { throw "boom"; }
function throwsError() {
    var x = 1;
    throw new Error("bad thing");
}
function throwsUndefined() { throw undefined; }
var theGlobal = this;
function receiverIsGlobal() { return this === theGlobal; }
var notAFunction = 5;
)JS";

// Failure to load ends the whole run through qFatal, because the QVERIFY macros return without a
// value and so cannot be used in a function that returns one.
std::unique_ptr<OGJavaScript> makeLibrary()
{
    auto js = OGJavaScript::fromString(QString::fromLatin1(library));
    if (!js)
        qFatal("library script failed: %s", qPrintable(js.error().debugDescription()));
    // The engine is held by a unique_ptr, which cannot be copied, so it has to be moved out of the
    // result object.
    return std::move(*js);
}

} // namespace

// Qt Test calls the private slots as tests, running a _data slot first to fill the table for its
// partner.
class tst_OGJavaScript : public QObject
{
    Q_OBJECT

private slots:
    void results_data();
    void results();
    void arguments_data();
    void arguments();
    void callErrors_data();
    void callErrors();
    void thrownErrorCarriesLineAndSource();
    void syntaxErrorGivesLineNumber();
    void evaluationErrors();
    void filesAndURLs();
    void randomValues();
    void pbkdf2MatchesOpenSSL();
    void engineLivesOnItsThread();
};

void tst_OGJavaScript::results_data()
{
    QTest::addColumn<QString>("function");
    // The expected QVariant fixes the type as well as the value, which is why whole numbers are
    // written as qint64: a plain 3 would make an int variant.
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("whole number is an integer") << "three" << QVariant::fromValue<qint64>(3);
    QTest::newRow("fraction stays a double") << "twoAndAHalf" << QVariant(2.5);
    // Within 1e-6 of a whole number: that number, not one below it.
    QTest::newRow("near a whole number") << "almostThree" << QVariant::fromValue<qint64>(3);
    // -1.9999999 is 0.0000001 away from -2, so it becomes -2. Plain truncation towards zero would
    // give -1.
    QTest::newRow("near a negative whole number") << "minusAlmostTwo" << QVariant::fromValue<qint64>(-2);
    // Script undefined and null both arrive as a variant holding nullptr, which has a different
    // metatype from a default-constructed, invalid QVariant.
    QTest::newRow("undefined is null") << "nothing" << QVariant::fromValue(nullptr);
    QTest::newRow("null is null") << "aNull" << QVariant::fromValue(nullptr);
    QTest::newRow("boolean") << "yes" << QVariant(true);
    QTest::newRow("receiver is the global object") << "receiverIsGlobal" << QVariant(true);
}

void tst_OGJavaScript::results()
{
    QFETCH(QString, function);
    QFETCH(QVariant, expected);
    auto js = makeLibrary();
    const auto result = js->executeFunctionNamed(function, {});
    // The ternary keeps error() from being called on a result that holds a value.
    QVERIFY2(result.has_value(), result ? "" : qPrintable(result.error().debugDescription()));
    // Types are compared separately because QVariant equality converts between numeric types: a
    // double 3.0 would equal a qint64 3 and hide a missed conversion.
    QCOMPARE(result->metaType(), expected.metaType());
    QCOMPARE(*result, expected);
}

void tst_OGJavaScript::arguments_data()
{
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<QString>("jsType");
    // The accent, line break and quotes would be damaged if the argument were pasted unescaped
    // into script text or squeezed into ASCII.
    QTest::newRow("string") << QVariant(QStringLiteral("é\n\"x\"")) << "string";
    QTest::newRow("bool") << QVariant(false) << "boolean";
    QTest::newRow("int") << QVariant(7) << "number";
    QTest::newRow("double") << QVariant(0.25) << "number";
    // An invalid QVariant and one holding nullptr must both reach the script as null. The script's
    // typeOf handles null itself, since JavaScript's typeof would answer "object".
    QTest::newRow("no object") << QVariant() << "null";
    QTest::newRow("null object") << QVariant::fromValue(nullptr) << "null";
}

void tst_OGJavaScript::arguments()
{
    QFETCH(QVariant, argument);
    QFETCH(QString, jsType);
    auto js = makeLibrary();
    const auto type = js->executeFunctionNamed(QStringLiteral("typeOf"), {argument});
    QVERIFY(type.has_value());
    QCOMPARE(type->toString(), jsType);
    // typeOf proves only the kind of value, so strings also make a round trip through echo to show
    // that their characters survive.
    if (jsType == u"string") {
        const auto back = js->executeFunctionNamed(QStringLiteral("echo"), {argument});
        QCOMPARE(back->toString(), argument.toString());
    }
    // Three arguments of different types in one call show that order and type are kept: join gives
    // "a|1.5|true".
    const auto joined = js->executeFunctionNamed(QStringLiteral("join"), {QStringLiteral("a"), 1.5, true});
    QCOMPARE(joined->toString(), QStringLiteral("a|1.5|true"));
}

void tst_OGJavaScript::callErrors_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QVariantList>("arguments");
    QTest::addColumn<qint64>("code");
    // An empty reason means that the row checks just the domain and code.
    QTest::addColumn<QString>("reason");
    QTest::newRow("thrown string") << "throwsString" << QVariantList{} << qint64(6301) << "boom";
    QTest::newRow("thrown Error") << "throwsError" << QVariantList{} << qint64(6301) << "Error: bad thing";
    // There is no thrown value to turn into text here, so a fixed message is expected.
    QTest::newRow("thrown undefined") << "throwsUndefined" << QVariantList{} << qint64(6301)
                                      << "JavaScript exception: (null)";
    // The name exists but holds 5, so the call itself fails with a script exception, 6301. A name
    // that is not defined at all gives 6302 in the next row.
    QTest::newRow("not a function") << "notAFunction" << QVariantList{} << qint64(6301)
                                    << "TypeError: notAFunction is not a function";
    QTest::newRow("no such name") << "missing" << QVariantList{} << qint64(6302) << "";
    // For 6303 the script function runs normally, but its result is an object, array or function,
    // which is not handed back as a value.
    QTest::newRow("object result") << "anObject" << QVariantList{} << qint64(6303) << "";
    QTest::newRow("array result") << "anArray" << QVariantList{} << qint64(6303) << "";
    QTest::newRow("function result") << "aFunction" << QVariantList{} << qint64(6303) << "";
    // For 6304 an argument has a type that is not passed to scripts. echo would simply return it,
    // so the error has to come from the argument check.
    QTest::newRow("date argument") << "echo" << QVariantList{QDateTime::currentDateTime()} << qint64(6304) << "";
    // The explicit QVariant makes the inner list a single argument; without it the braces could be
    // read as a copy of that list, passing just the number 1.
    QTest::newRow("list argument") << "echo" << QVariantList{QVariant(QVariantList{1})} << qint64(6304) << "";
    // The valid first argument shows that checking goes on beyond the first position.
    QTest::newRow("bad second argument") << "join" << QVariantList{QStringLiteral("a"), QVariant(QByteArray("b"))}
                                         << qint64(6304) << "";
}

void tst_OGJavaScript::callErrors()
{
    QFETCH(QString, function);
    QFETCH(QVariantList, arguments);
    QFETCH(qint64, code);
    QFETCH(QString, reason);
    auto js = makeLibrary();
    const auto result = js->executeFunctionNamed(function, arguments);
    QVERIFY(!result.has_value());
    QCOMPARE(result.error().domain(), QStringLiteral("OGErrorDomain"));
    QCOMPARE(result.error().code(), code);
    if (!reason.isEmpty())
        QCOMPARE(result.error().localizedFailureReason(), reason);
    // The engine stays usable after any failure.
    QCOMPARE(js->executeFunctionNamed(QStringLiteral("three"), {})->toLongLong(), 3);
}

void tst_OGJavaScript::thrownErrorCarriesLineAndSource()
{
    // The URL is just a label for the text passed in. The throw stands on the third line, after
    // the function header and an empty line, and line numbers count from 1, hence the 3 expected
    // below.
    auto js = OGJavaScript::fromString(QStringLiteral("function f() {\n\n  throw new TypeError('nope');\n}\n"),
                                       QUrl(QStringLiteral("https://example.invalid/lib.js")));
    QVERIFY(js.has_value());
    const auto result = (*js)->executeFunctionNamed(QStringLiteral("f"), {});
    QVERIFY(!result.has_value());
    QCOMPARE(result.error().code(), 6301);
    QCOMPARE(result.error().localizedFailureReason(), QStringLiteral("TypeError: nope"));
    QCOMPARE(result.error().userInfoValue(QStringLiteral("lineNumber")).toInt(), 3);
    QCOMPARE(result.error().userInfoValue(QStringLiteral("sourceURL")).toUrl(),
             QUrl(QStringLiteral("https://example.invalid/lib.js")));

    // A thrown string has neither key.
    auto library = makeLibrary();
    // A string, unlike an Error object, carries no record of where it was thrown.
    const auto thrown = library->executeFunctionNamed(QStringLiteral("throwsString"), {});
    QVERIFY(!thrown.error().userInfo().contains(QStringLiteral("lineNumber")));
    QVERIFY(!thrown.error().userInfo().contains(QStringLiteral("sourceURL")));
}

void tst_OGJavaScript::syntaxErrorGivesLineNumber()
{
    // The function on the third line has no name, which is not allowed in a statement. Loading
    // evaluates the text, so the error appears here and no engine is returned.
    const auto js = OGJavaScript::fromString(QStringLiteral("var a = 1;\nvar b = 2;\nfunction (\n"));
    QVERIFY(!js.has_value());
    QCOMPARE(js.error().code(), 6301);
    QVERIFY2(js.error().localizedFailureReason().contains(QStringLiteral("SyntaxError")),
             qPrintable(js.error().localizedFailureReason()));
    QCOMPARE(js.error().userInfoValue(QStringLiteral("lineNumber")).toInt(), 3);
}

void tst_OGJavaScript::evaluationErrors()
{
    auto js = makeLibrary();
    // A script may end with an Error value without throwing it.
    QVERIFY(js->evaluateJavaScriptString(QStringLiteral("new Error('just a value')")).has_value());

    // Together with the check above, this shows that failure depends on throwing and not on the
    // kind of value: a returned Error succeeds, a thrown string fails. The completed statement 1
    // must not be taken as the result.
    const auto thrownString = js->evaluateJavaScriptString(QStringLiteral("1;\nthrow 'top level';"));
    QVERIFY(!thrownString.has_value());
    QCOMPARE(thrownString.error().code(), 6301);
    QCOMPARE(thrownString.error().localizedFailureReason(), QStringLiteral("top level"));

    const auto referenceError = js->evaluateJavaScriptString(QStringLiteral("\n\nundefinedName + 1"),
                                                             QUrl::fromLocalFile(QStringLiteral("/tmp/x.js")));
    QVERIFY(!referenceError.has_value());
    QVERIFY(referenceError.error().localizedFailureReason().startsWith(QStringLiteral("ReferenceError")));
    QCOMPARE(referenceError.error().userInfoValue(QStringLiteral("lineNumber")).toInt(), 3);
    QCOMPARE(referenceError.error().userInfoValue(QStringLiteral("sourceURL")).toUrl(),
             QUrl::fromLocalFile(QStringLiteral("/tmp/x.js")));

    // Definitions of an evaluated text join the globals.
    QVERIFY(js->evaluateJavaScriptString(QStringLiteral("function four() { return 4; }")).has_value());
    QCOMPARE(js->executeFunctionNamed(QStringLiteral("four"), {})->toLongLong(), 4);
}

void tst_OGJavaScript::filesAndURLs()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("script.js"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // UTF-16 with a byte-order mark: the encoding is detected from it.
    const QString text = QStringLiteral("function greet() { return 'grüß'; }");
    // These two bytes announce little-endian UTF-16. The text below is written in the host's byte
    // order, so the two agree on a little-endian host.
    file.write("\xFF\xFE");
    // The length is given explicitly, two bytes per UTF-16 unit, because ASCII letters contain a
    // zero byte in this encoding and a write up to the first zero would stop early.
    file.write(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // Closing flushes buffered data, so the load below sees the complete file.
    file.close();

    auto js = OGJavaScript::fromURL(QUrl::fromLocalFile(path));
    QVERIFY2(js.has_value(), js ? "" : qPrintable(js.error().debugDescription()));
    QCOMPARE((*js)->scriptURL(), QUrl::fromLocalFile(path));
    QCOMPARE((*js)->executeFunctionNamed(QStringLiteral("greet"), {})->toString(), QStringLiteral("grüß"));

    const auto remote = OGJavaScript::fromURL(QUrl(QStringLiteral("https://example.invalid/a.js")));
    QVERIFY(!remote.has_value());
    QVERIFY(remote.error().is(QStringLiteral("NSCocoaErrorDomain"), 262));

    // A file that does not exist must give an error, not an engine with an empty script.
    const auto missing = OGJavaScript::fromFile(dir.filePath(QStringLiteral("missing.js")));
    QVERIFY(!missing.has_value());
}

void tst_OGJavaScript::randomValues()
{
    auto js = makeLibrary();
    // randomHex pads bytes below 16 with a zero, so 10 becomes "0a" and n bytes always give 2n
    // digits. offsetView fills a view of bytes 2 to 5 in an 8-byte buffer and checks that the
    // bytes on both sides stay zero, which catches a fill that ignores the view's offset or
    // length. tooMuch asks for 65537 bytes, one more than 65536.
    QVERIFY(js->evaluateJavaScriptString(QStringLiteral(R"(
        function randomHex(n) {
            var a = crypto.getRandomValues(new Uint8Array(n));
            var s = "";
            for (var i = 0; i < a.length; i++) s += (a[i] < 16 ? "0" : "") + a[i].toString(16);
            return s;
        }
        function offsetView() {
            var buffer = new Uint8Array(8);
            crypto.getRandomValues(new Uint8Array(buffer.buffer, 2, 4));
            return buffer[0] === 0 && buffer[1] === 0 && buffer[6] === 0 && buffer[7] === 0;
        }
        function tooMuch() { crypto.getRandomValues(new Uint8Array(65537)); }
    )"))
                .has_value());
    const QString a = js->executeFunctionNamed(QStringLiteral("randomHex"), {32})->toString();
    const QString b = js->executeFunctionNamed(QStringLiteral("randomHex"), {32})->toString();
    QCOMPARE(a.size(), 64);
    // Two independent draws of 32 bytes are equal with a chance of 1 in 2^256, so a match means
    // the values are not random. An array left unfilled would give the 64 zeros ruled out next.
    QVERIFY(a != b);
    QVERIFY(a != QString(64, u'0'));
    QCOMPARE(js->executeFunctionNamed(QStringLiteral("offsetView"), {})->toBool(), true);
    const auto tooMuch = js->executeFunctionNamed(QStringLiteral("tooMuch"), {});
    QVERIFY(!tooMuch.has_value());
    QVERIFY(tooMuch.error().localizedFailureReason().startsWith(QStringLiteral("RangeError")));
}

void tst_OGJavaScript::pbkdf2MatchesOpenSSL()
{
    auto js = makeLibrary();
    // derive stores each salt character as one byte, so the salt must stay within character codes
    // 0 to 255. The password is passed on as a string, leaving its encoding to the function under
    // test.
    QVERIFY(js->evaluateJavaScriptString(QStringLiteral(R"(
        function derive(password, saltText, iterations, length) {
            var salt = new Uint8Array(saltText.length);
            for (var i = 0; i < saltText.length; i++) salt[i] = saltText.charCodeAt(i);
            var key = crypto.pbkdf2HmacSha256Sync(password, salt, iterations, length);
            var s = "";
            for (var j = 0; j < key.length; j++) s += (key[j] < 16 ? "0" : "") + key[j].toString(16);
            return s;
        }
    )"))
                .has_value());
    // The ä makes the password's encoding count: both sides must turn it into the same bytes or
    // the keys differ.
    const QString ours = js->executeFunctionNamed(QStringLiteral("derive"),
                                                  {QStringLiteral("pässword"), QStringLiteral("NaCl-salt"), 1000, 32})
                             ->toString();
    // The openssl command line derives the same key.
    QProcess openssl;
    // This needs an openssl program with the kdf command on the search path. Password, salt,
    // iteration count and key length must match the call above.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("kdf"), QStringLiteral("-keylen"), QStringLiteral("32"), QStringLiteral("-kdfopt"),
                   QStringLiteral("digest:SHA256"), QStringLiteral("-kdfopt"), QStringLiteral("pass:pässword"),
                   QStringLiteral("-kdfopt"), QStringLiteral("salt:NaCl-salt"), QStringLiteral("-kdfopt"),
                   QStringLiteral("iter:1000"), QStringLiteral("PBKDF2")});
    // waitForFinished also returns false when the program could not be started, so a missing
    // openssl fails here.
    QVERIFY(openssl.waitForFinished(30000));
    // openssl prints upper-case pairs joined by colons, so "0A:FF" and a line break become "0aff",
    // the form derive returns.
    const QString theirs = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed().remove(u':').toLower();
    QCOMPARE(ours, theirs);

    // Zero iterations are refused with a RangeError, which passes through derive uncaught and
    // reaches the caller as a failed call.
    const auto bad =
        js->executeFunctionNamed(QStringLiteral("derive"), {QStringLiteral("p"), QStringLiteral("s"), 0, 32});
    QVERIFY(!bad.has_value());
    QVERIFY(bad.error().localizedFailureReason().startsWith(QStringLiteral("RangeError")));
}

void tst_OGJavaScript::engineLivesOnItsThread()
{
    // Made and used on a worker thread, as the exporter's worker does.
    QVariant result;
    // The engine is created, used and destroyed inside the lambda, all on the worker thread.
    // result is captured by reference and is read only after wait() has returned. If loading or
    // the call fails it stays invalid and converts to 0, so the comparison with 42 fails.
    QThread* thread = QThread::create([&result] {
        auto js = OGJavaScript::fromString(QStringLiteral("function f(a) { return a * 2; }"));
        if (js)
            result = (*js)->executeFunctionNamed(QStringLiteral("f"), {21}).value_or(QVariant());
    });
    thread->start();
    QVERIFY(thread->wait(60000));
    // Deletion must follow a successful wait, since destroying a QThread that is still running
    // aborts the program.
    delete thread;
    QCOMPARE(result.toLongLong(), 42);
}

// The class uses Q_OBJECT inside a .cpp file, so the code generated by moc is included at the end,
// where the class is already defined.
VARNOTH_TEST_GUILESS_MAIN(tst_OGJavaScript)
#include "tst_OGJavaScript.moc"
