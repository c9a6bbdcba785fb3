/*
 * Tests password sealing from both sides. Secrets sealed by the exporter must open with node's
 * crypto module, text sealed in node must open with the page's script, and a filled-in password
 * page must show or withhold its secret in a browser engine. initTestCase seals a fixed list of
 * secrets into m_sealed, and the first and last of these checks read that list by position, so its
 * order matters. Node runs as a child process that is given a file path and answers in JSON on
 * standard output. The refusals use their own small scripts and compare error codes.
 */
#include "interchange/webexport/OGWebsiteExporterPasswordSDA.h"

#include "interchange/webexport/OGStringTemplate.h"

#include "support/TestPrograms.h"
#include "support/WaitFor.h"
#include "support/ui/Screenshot.h"
#include "support/web/PageScript.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

// A plain text kept beside its sealed form, so that whatever opens the second can be compared with
// the first.
struct Sealed
{
    QString secret;
    // Five fields joined by colons: the tag sda1, the PBKDF2 iteration count, the salt, the iv,
    // and the ciphertext with its 16-byte GCM tag at the end. The last three are base64url, which
    // has no colon, so splitting is unambiguous.
    QString sda;
};

// Declared before the scripts below: moc stops reading at their raw strings.
class tst_OGWebsiteExporterPasswordSDA : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot by its name before the others and skips them if it fails, so they
    // can count on a full m_sealed.
    void initTestCase();
    void sealedFormOpensWithNodeCrypto();
    void pageHalfOpensNodeSealedSecrets();
    void refusals();
    void passwordPageInWebEngine_data();
    void passwordPageInWebEngine();

private:
    // Only initTestCase adds to it. Index 0 is the secret that gets sealed a second time, index 2
    // the non-ASCII one shown in the browser; moving entries changes what those tests cover.
    QList<Sealed> m_sealed;
};

namespace {

// The middle dot is not ASCII, so the key matches only when both sides turn the password into the
// same UTF-8 bytes; the dot alone gives two, C2 B7.
const QString exportPassword = QStringLiteral("correct horse · battery");

// Node's own crypto module, nothing of ours: the sealed form as documented
// in sda.js, opened from the export password.
const char* const nodeOpener = R"JS(
const crypto = require("crypto");
const fs = require("fs");
const input = JSON.parse(fs.readFileSync(process.argv[process.argv.length - 1], "utf8"));
const out = [];
for (const item of input.items) {
    const parts = item.sda.split(":");
    if (parts.length !== 5 || parts[0] !== "sda1") throw new Error("bad form " + item.sda);
    const iterations = parseInt(parts[1], 10);
    const salt = Buffer.from(parts[2], "base64url"), iv = Buffer.from(parts[3], "base64url");
    const sealed = Buffer.from(parts[4], "base64url");
    const open = (password) => {
        const key = crypto.pbkdf2Sync(Buffer.from(password, "utf8"), salt, iterations, 32, "sha256");
        const decipher = crypto.createDecipheriv("aes-256-gcm", key, iv);
        decipher.setAAD(Buffer.from(parts.slice(0, 4).join(":"), "ascii"));
        decipher.setAuthTag(sealed.subarray(sealed.length - 16));
        return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]).toString("utf8");
    };
    let wrongOpened = true;
    try { open(input.password + "x"); } catch (e) { wrongOpened = false; }
    out.push({ iterations, saltLength: salt.length, ivLength: iv.length, secret: open(input.password), wrongOpened });
}
process.stdout.write(JSON.stringify(out));
)JS";

// The page's half of sda.js, run in node: it opens what node's crypto
// sealed, with WebCrypto (node's globalThis.crypto.subtle) and in plain
// JavaScript, and refuses a wrong password either way.
const char* const nodePageHalf = R"JS(
const nodeCrypto = require("crypto");
require(process.argv[process.argv.length - 1]);
const iterations = 2000, password = "pässwort", secret = "geheim \u{1F511} <b>&amp;</b>";
const salt = nodeCrypto.randomBytes(16), iv = nodeCrypto.randomBytes(12);
const header = ["sda1", iterations, salt.toString("base64url"), iv.toString("base64url")].join(":");
const key = nodeCrypto.pbkdf2Sync(Buffer.from(password), salt, iterations, 32, "sha256");
const cipher = nodeCrypto.createCipheriv("aes-256-gcm", key, iv);
cipher.setAAD(Buffer.from(header, "ascii"));
const sealed = Buffer.concat([cipher.update(secret, "utf8"), cipher.final(), cipher.getAuthTag()]);
const sda = header + ":" + sealed.toString("base64url");
const results = {};
results.plain = sk_open_sda_plain(sda, password);
try { sk_open_sda_plain(sda, "wrong"); results.plainWrong = "opened"; }
catch (e) { results.plainWrong = e.wrongPassword ? "refused" : "other " + e; }
try { sk_open_sda_plain(sda.slice(0, -3) + "AAA", password); results.tampered = "opened"; }
catch (e) { results.tampered = e.wrongPassword ? "refused" : "other " + e; }
sk_open_sda(sda, password).then((text) => {
    results.subtle = text;
    return sk_open_sda(sda, "wrong").then(() => "opened", (e) => e.wrongPassword ? "refused" : "other " + e);
}).then((wrong) => {
    results.subtleWrong = wrong;
    results.expected = secret;
    process.stdout.write(JSON.stringify(results));
});
)JS";

// A bare name makes QProcess search PATH, so node has to be found there.
QString nodeProgram()
{
    return QStringLiteral("node");
}

// Blocks until node ends and gives its standard output only after a normal exit with code 0. An
// exception the script doesn't catch ends node with another code, so it comes back as nullopt,
// like a failed start or a timeout.
std::optional<QByteArray> runNode(const QStringList& arguments)
{
    QProcess node;
    node.start(nodeProgram(), arguments);
    // Four minutes, because nodeOpener derives two keys for each item, one from the wrong password
    // and one from the right: 10 derivations for five items, each of 600000 iterations or more.
    if (!node.waitForFinished(240000) || node.exitStatus() != QProcess::NormalExit || node.exitCode() != 0) {
        qWarning() << "node failed:" << node.readAllStandardError();
        return std::nullopt;
    }
    return node.readAllStandardOutput();
}

// A password page as the exporter lays it out: the application's own
// template filled in, four folders below the export folder, the site
// content at "site".
QString writePasswordPage(const QString& exportFolder, const QString& sda)
{
    QFile templateFile(QStringLiteral(":/OGWebsiteExporterTemplates/OGPassword.tmpl"));
    if (!templateFile.open(QIODevice::ReadOnly))
        return {};
    const auto filled = OGStringTemplate(QString::fromUtf8(templateFile.readAll()))
                            .evaluateWithSubstitutionVariables({{QStringLiteral("name"), QStringLiteral("Bank")},
                                                                {QStringLiteral("account"), QStringLiteral("me")},
                                                                {QStringLiteral("location"), QString()},
                                                                {QStringLiteral("comments"), QString()},
                                                                {QStringLiteral("passwordSDA"), sda}});
    // Evaluation can fail, or succeed without a text. Both must be ruled out before
    // filled->value() below; the caller sees either as an empty path.
    if (!filled || !*filled)
        return {};
    const QString folder = exportFolder + QStringLiteral("/contents/01/02/0A1B2C3D-0000-4000-8000-000000000001");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/bank.html");
    QFile page(path);
    if (!page.open(QIODevice::WriteOnly))
        return {};
    // The QFile goes out of scope at the return, which flushes and closes it before the caller
    // loads the page.
    page.write(filled->value().toUtf8());
    return path;
}

} // namespace

void tst_OGWebsiteExporterPasswordSDA::initTestCase()
{
    // Each entry strains something different: multi-byte characters, markup with quotes and
    // control characters, and length. The last is 703 bytes, which is 43 full AES blocks and one
    // of 15 bytes.
    const QStringList secrets{QStringLiteral("hunter2"), QString(), QStringLiteral("pässwörd 🔑 ∑"),
                              QStringLiteral("\"'<script>alert(1)</script>&amp;\n\ttab"),
                              QString(700, u'x') + QStringLiteral("end")};
    for (const QString& secret : secrets) {
        const auto sda = OGWebsiteExporterPasswordSDA(secret, exportPassword);
        // The message may be evaluated even when the check passes, and error() is valid only on a
        // failure, hence the condition.
        QVERIFY2(sda.has_value(), sda ? "" : qPrintable(sda.error().debugDescription()));
        m_sealed.append({secret, *sda});
    }
}

void tst_OGWebsiteExporterPasswordSDA::sealedFormOpensWithNodeCrypto()
{
    // The sealed form is put into the page's HTML, so a quote, an angle bracket or an ampersand
    // anywhere in it must fail the match.
    static const QRegularExpression pageSafe(QStringLiteral("^[A-Za-z0-9_.:-]+$"));
    QJsonArray items;
    for (const Sealed& sealed : m_sealed) {
        QVERIFY2(pageSafe.match(sealed.sda).hasMatch(), qPrintable(sealed.sda));
        // Node is given the sealed string without its secret, so the text it reports can only come
        // from decrypting.
        items.append(QJsonObject{{QStringLiteral("sda"), sealed.sda}});
    }
    // A new salt and iv every time: the same secret never seals the same way.
    QCOMPARE(m_sealed.size(), 5);
    const auto again = OGWebsiteExporterPasswordSDA(m_sealed.first().secret, exportPassword);
    QVERIFY(again.has_value());
    QVERIFY(*again != m_sealed.first().sda);
    // Fields count from 0, so 2 is the salt: 16 bytes make 22 base64url characters without
    // padding, whatever their values.
    QCOMPARE(again->section(u':', 2, 2).size(), m_sealed.first().sda.section(u':', 2, 2).size());
    // Fields 2 to 3 are salt and iv together. Comparing them apart from the whole string shows
    // that the difference is there and not just in the ciphertext.
    QVERIFY(again->section(u':', 2, 3) != m_sealed.first().sda.section(u':', 2, 3));

    QTemporaryDir dir;
    QFile input(dir.filePath(QStringLiteral("input.json")));
    QVERIFY(input.open(QIODevice::WriteOnly));
    input.write(
        QJsonDocument(QJsonObject{{QStringLiteral("password"), exportPassword}, {QStringLiteral("items"), items}})
            .toJson());
    // Node opens the file by path, so the buffered text must be on disk before it starts.
    input.close();

    // The "--" ends node's own options, so the path is handed on to the script, which reads it as
    // the last element of argv.
    const auto output =
        runNode({QStringLiteral("-e"), QString::fromLatin1(nodeOpener), QStringLiteral("--"), input.fileName()});
    QVERIFY(output.has_value());
    const QJsonArray opened = QJsonDocument::fromJson(*output).array();
    QCOMPARE(opened.size(), m_sealed.size());
    // nodeOpener adds one result per item in input order, so equal positions belong together.
    for (qsizetype i = 0; i < m_sealed.size(); ++i) {
        const QJsonObject item = opened.at(i).toObject();
        QCOMPARE(item.value(QStringLiteral("secret")).toString(), m_sealed.at(i).secret);
        QVERIFY(item.value(QStringLiteral("iterations")).toInt() >= 600000);
        QCOMPARE(item.value(QStringLiteral("saltLength")).toInt(), 16);
        QCOMPARE(item.value(QStringLiteral("ivLength")).toInt(), 12);
        // The wrong password is the right one with an "x" added; GCM's tag check must make
        // decryption throw for it.
        QCOMPARE(item.value(QStringLiteral("wrongOpened")).toBool(), false);
    }
}

// nodePageHalf ignores what require returns, so sda.js has to put its two opening functions on the
// global object for the script to find them.
void tst_OGWebsiteExporterPasswordSDA::pageHalfOpensNodeSealedSecrets()
{
    QTemporaryDir dir;
    const QString script = dir.filePath(QStringLiteral("sda.js"));
    QVERIFY(QFile::copy(OGWebsiteExporterSDAScriptPath(), script));
    const auto output =
        runNode({QStringLiteral("-e"), QString::fromLatin1(nodePageHalf), QStringLiteral("--"), script});
    QVERIFY(output.has_value());
    const QJsonObject results = QJsonDocument::fromJson(*output).object();
    const QString expected = results.value(QStringLiteral("expected")).toString();
    // Missing JSON fields read as empty strings, so without this check an answer lacking both the
    // expected and the opened text would compare as equal.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(results.value(QStringLiteral("plain")).toString(), expected);
    QCOMPARE(results.value(QStringLiteral("subtle")).toString(), expected);
    // The script says "refused" only when the exception carries wrongPassword; an error of another
    // kind arrives as "other ..." and fails the comparison.
    QCOMPARE(results.value(QStringLiteral("plainWrong")).toString(), QStringLiteral("refused"));
    QCOMPARE(results.value(QStringLiteral("subtleWrong")).toString(), QStringLiteral("refused"));
    // The tampered form has its last three characters replaced, which lie in the GCM tag. A
    // damaged tag and a wrong key fail the same check, so both count as a wrong password.
    QCOMPARE(results.value(QStringLiteral("tampered")).toString(), QStringLiteral("refused"));
}

void tst_OGWebsiteExporterPasswordSDA::refusals()
{
    // Nothing is sealed without an export password.
    const auto noPassword = OGWebsiteExporterPasswordSDA(QStringLiteral("secret"), QString());
    QVERIFY(!noPassword.has_value());
    // The script that does not parse, further down, gives this same code, so 6301 alone does not
    // tell the two cases apart.
    QCOMPARE(noPassword.error().code(), 6301);

    QTemporaryDir dir;
    // The file is closed when the lambda returns, before the sealing call that takes the path as
    // its argument begins to run.
    const auto write = [&](const QString& name, const QByteArray& text) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(text);
        return file.fileName();
    };
    // A script whose answer could break out of the page is refused.
    const auto unsafe = OGWebsiteExporterPasswordSDA(
        QStringLiteral("s"), exportPassword,
        write(QStringLiteral("unsafe.js"), "function sk_make_sda(s, p) { return '\"><script>x</script>'; }"));
    QVERIFY(!unsafe.has_value());
    QCOMPARE(unsafe.error().code(), 6303);
    const auto noFunction = OGWebsiteExporterPasswordSDA(QStringLiteral("s"), exportPassword,
                                                         write(QStringLiteral("empty.js"), "var x = 1;"));
    // This script runs without error but defines no sk_make_sda.
    QCOMPARE(noFunction.error().code(), 6302);
    const auto broken = OGWebsiteExporterPasswordSDA(QStringLiteral("s"), exportPassword,
                                                     write(QStringLiteral("broken.js"), "function (\n"));
    QCOMPARE(broken.error().code(), 6301);
    // Nothing was written under this name; only the failure is checked here, not its code.
    QVERIFY(!OGWebsiteExporterPasswordSDA(QStringLiteral("s"), exportPassword, dir.filePath(QStringLiteral("none.js")))
                 .has_value());
}

// Qt Test pairs this with passwordPageInWebEngine by the _data suffix and runs that test once per
// row: two ways of decrypting times two passwords. Column names and types must match the QFETCH
// lines.
void tst_OGWebsiteExporterPasswordSDA::passwordPageInWebEngine_data()
{
    QTest::addColumn<bool>("plainJavaScript");
    QTest::addColumn<QString>("typed");
    QTest::newRow("WebCrypto, right password") << false << exportPassword;
    QTest::newRow("WebCrypto, wrong password") << false << QStringLiteral("guess");
    QTest::newRow("plain JavaScript, right password") << true << exportPassword;
    QTest::newRow("plain JavaScript, wrong password") << true << QStringLiteral("guess");
}

void tst_OGWebsiteExporterPasswordSDA::passwordPageInWebEngine()
{
    QFETCH(bool, plainJavaScript);
    QFETCH(QString, typed);
    // The secret with accents and an emoji, so the page must also decode UTF-8 correctly,
    // including a character outside the 16-bit range.
    const Sealed& sealed = m_sealed.at(2);
    QTemporaryDir dir;
    QVERIFY(copyFolderTree(OGWebsiteExporterSiteContentPath(), dir.filePath(QStringLiteral("site"))));
    const QString pagePath = writePasswordPage(dir.path(), sealed.sda);
    QVERIFY(!pagePath.isEmpty());

    // Declared before the page because locals are destroyed in reverse order, and a page must be
    // gone before its profile.
    QWebEngineProfile profile;
    QWebEnginePage page(&profile);
    if (plainJavaScript) {
        // A page served over plain http has no WebCrypto.
        QWebEngineScript noSubtle;
        // The override has to be in place before the page's own scripts run, since they could
        // otherwise still find WebCrypto.
        noSubtle.setInjectionPoint(QWebEngineScript::DocumentCreation);
        // Scripts in an isolated world have their own view of window, so the page would not see
        // the changed property from there.
        noSubtle.setWorldId(QWebEngineScript::MainWorld);
        noSubtle.setSourceCode(
            QStringLiteral("Object.defineProperty(window.crypto, 'subtle', {value: undefined, configurable: true});"));
        page.scripts().insert(noSubtle);
    }
    QWebEngineView view;
    view.setPage(&page);
    view.resize(640, 360);
    // Takes the load's result, so a failed load leaves it false and the wait below times out. The
    // connection is made before load() so that the signal can't be missed.
    bool loaded = false;
    connect(&page, &QWebEnginePage::loadFinished, this, [&](bool ok) { loaded = ok; });
    view.load(QUrl::fromLocalFile(pagePath));
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(waitFor([&] { return loaded; }, 30000));
    // Shows that the page found its script in the copied site folder from where it lies.
    QCOMPARE(evaluateInPage(&page, QStringLiteral("typeof sk_open_sda")).toString(), QStringLiteral("function"));
    // Confirms that the row really tests the intended path; without it, a script injected to no
    // effect would let WebCrypto answer for plain JavaScript.
    QCOMPARE(evaluateInPage(&page, QStringLiteral("!!(window.crypto && window.crypto.subtle)")).toBool(),
             !plainJavaScript);

    evaluateInPage(&page, QStringLiteral("document.querySelector('.sda-password').focus(); true"));
    // QtWebEngine takes keyboard input in an inner widget, the view's focus proxy. Focus is
    // therefore set twice: on the field inside the page and on this widget.
    QWidget* input = view.focusProxy();
    QVERIFY(input);
    input->setFocus();
    QTest::keyClicks(input, typed);
    // Keys travel to the renderer process and may arrive after keyClicks has returned, so Return
    // is held back until the field holds the whole text.
    QVERIFY(waitFor(
        [&] {
            return evaluateInPage(&page, QStringLiteral("document.querySelector('.sda-password').value")).toString()
                   == typed;
        },
        20000));
    QTest::keyClick(input, Qt::Key_Return);

    // While the attribute is unset the page answers null, which becomes an empty string here; the
    // wait below relies on that.
    const auto state = [&] {
        return evaluateInPage(&page,
                              QStringLiteral("document.querySelector('.sda-form').getAttribute('data-sda-state')"))
            .toString();
    };
    // Two minutes leave room for deriving the key in plain JavaScript, at 600000 iterations or
    // more.
    QVERIFY(waitFor([&] { return !state().isEmpty(); }, 120000));
    const QString shown =
        evaluateInPage(&page, QStringLiteral("document.querySelector('.sda-secret').textContent")).toString();
    const QString message =
        evaluateInPage(&page, QStringLiteral("document.querySelector('.sda-message').textContent")).toString();
    // The view paints a moment after the page changed, when QtWebEngine's
    // renderer process sends a frame; only the screenshot waits for it.
    QTest::qWait(500);
    // Each row gets a file name of its own; plain JavaScript with the right password gives
    // password-page-plain-open.
    Screenshot::write(&view, (plainJavaScript ? QStringLiteral("password-page-plain-%1")
                                              : QStringLiteral("password-page-webcrypto-%1"))
                                 .arg(typed == exportPassword ? QStringLiteral("open") : QStringLiteral("wrong")));
    if (typed == exportPassword) {
        QCOMPARE(state(), QStringLiteral("open"));
        QCOMPARE(shown, sealed.secret);
        QCOMPARE(message, QString());
    } else {
        // A wrong password must leave the secret's element empty as well as show the message.
        QCOMPARE(state(), QStringLiteral("wrong-password"));
        QCOMPARE(shown, QString());
        QCOMPARE(message, QStringLiteral("The password is not correct."));
    }
}

static int tst_OGWebsiteExporterPasswordSDAMain(int argc, char** argv)
{
    // Qt requires this attribute to be set before the application object exists; QtWebEngine
    // shares OpenGL contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    tst_OGWebsiteExporterPasswordSDA test;
    const int status = QTest::qExec(&test, argc, argv);
    // Called after the last test but while the QApplication still exists; the status is kept so
    // that this step can't change the result.
    TestPrograms::endSharedServices();
    return status;
}
VARNOTH_TEST_PROGRAM(tst_OGWebsiteExporterPasswordSDAMain)

#include "tst_OGWebsiteExporterPasswordSDA.moc"
