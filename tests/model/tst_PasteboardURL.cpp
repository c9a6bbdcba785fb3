/*
 * Checks which URL schemes count as known and when text on a pasteboard is taken for a URL.
 * initTestCase builds a small desktop of scheme handlers in a scratch folder and points the XDG
 * variables at it, which has to happen before the first lookup. init renews the preferences and
 * the remembered schemes for each row, and the answers about desktop handlers are also compared
 * with what xdg-mime prints.
 */
#include "model/PasteboardURL.h"
#include "platform/core/UserDefaults.h"
#include "support/CoreServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Schemes count as known when the desktop of the test's own XDG folders has a
// handler for them, judged against xdg-mime reading the same folders.
class tst_PasteboardURL : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void schemesWithDesktopHandlers_data();
    void schemesWithDesktopHandlers();
    void additionalSchemesComeFromThePreference();
    void stringURLsNeedAKnownSchemeAndOneLine_data();
    void stringURLsNeedAKnownSchemeAndOneLine();

private:
    void write(const QString& relativePath, const QByteArray& contents);
    QTemporaryDir m_desktop;
    std::optional<DefaultsServices> m_defaults;
    std::optional<StartsAfresh<&PasteboardURL::resetKnownSchemes>> m_schemes;
};

// Makes the folders on the way. A failed QVERIFY marks the test as failed but leaves only this
// helper, so the caller goes on with its next file.
void tst_PasteboardURL::write(const QString& relativePath, const QByteArray& contents)
{
    const QString path = m_desktop.filePath(relativePath);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

void tst_PasteboardURL::initTestCase()
{
    QVERIFY(m_desktop.isValid());
    // Every folder the lookup and xdg-mime read lies in the scratch desktop;
    // no desktop environment is named, so xdg-mime reads the files itself.
    qputenv("XDG_CONFIG_HOME", m_desktop.filePath("config").toUtf8());
    qputenv("XDG_CONFIG_DIRS", m_desktop.filePath("etc").toUtf8());
    qputenv("XDG_DATA_HOME", m_desktop.filePath("data").toUtf8());
    qputenv("XDG_DATA_DIRS", m_desktop.filePath("system").toUtf8());
    for (const char* variable :
         {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "XDG_MENU_PREFIX"})
        qunsetenv(variable);

    // Exec=true names a command found on the PATH, so entries built from this count as having a
    // program.
    const QByteArray runnable = "[Desktop Entry]\nType=Application\nName=Handler\nExec=true %u\n";
    write("config/mimeapps.list", "[Default Applications]\n"
                                  "x-scheme-handler/alpha=alpha.desktop\n"
                                  "x-scheme-handler/ghost=ghost.desktop\n"
                                  "x-scheme-handler/idle=idle.desktop\n"
                                  "x-scheme-handler/vendored=vendor-app.desktop;\n");
    write("data/applications/alpha.desktop", runnable);
    write("data/applications/idle.desktop",
          "[Desktop Entry]\nType=Application\nName=Idle\nExec=varnoth-no-such-program %u\n");
    // The name vendor-app.desktop in the list above leads to this file: the dash may stand for a
    // subfolder.
    write("system/applications/vendor/app.desktop", runnable);
    // Nothing lists gamma as a default; it is found through the MimeType line.
    write("data/applications/gamma.desktop", runnable + "MimeType=text/plain;x-scheme-handler/gamma;\n");
    write("system/applications/tools/subby.desktop", runnable + "MimeType=x-scheme-handler/subby;\n");
    // There is no beta.desktop, nor a zeta.desktop for the next file, yet both schemes count as
    // handled, whereas ghost, a default in mimeapps.list, is refused for want of its entry.
    write("system/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/beta=beta.desktop;\n");
    write("system/applications/defaults.list", "[Default Applications]\nx-scheme-handler/zeta=zeta.desktop\n");
    write("system/applications/mimeapps.list", "[Added Associations]\nx-scheme-handler/delta=delta.desktop;\n");
    // The entry exists but lists no MimeType, so an added association is all that speaks for
    // delta.
    write("system/applications/delta.desktop", runnable);
    // The entry named here exists and can run, so epsilon is not refused for lack of a program.
    write("etc/mimeapps.list", "[Removed Associations]\nx-scheme-handler/epsilon=alpha.desktop;\n");
}

void tst_PasteboardURL::init()
{
    // emplace ends the previous row's object before it makes the new one. The preferences come
    // first, as the additional schemes are read from them.
    m_defaults.emplace();
    m_schemes.emplace();
}

void tst_PasteboardURL::schemesWithDesktopHandlers_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("handled");
    QTest::newRow("default application") << "alpha" << true;
    QTest::newRow("default application, any case") << "ALPHA" << true;
    QTest::newRow("default without its desktop entry") << "ghost" << false;
    QTest::newRow("default whose program is missing") << "idle" << false;
    QTest::newRow("default in a vendor folder") << "vendored" << true;
    QTest::newRow("desktop entry lists the type") << "gamma" << true;
    QTest::newRow("desktop entry in a subfolder") << "subby" << true;
    QTest::newRow("mime cache") << "beta" << true;
    QTest::newRow("defaults list") << "zeta" << true;
    QTest::newRow("added association only") << "delta" << false;
    QTest::newRow("removed association only") << "epsilon" << false;
    QTest::newRow("nothing") << "varnothnothing" << false;
}

void tst_PasteboardURL::schemesWithDesktopHandlers()
{
    QFETCH(QString, scheme);
    QFETCH(bool, handled);
    QCOMPARE(PasteboardURL::isKnownScheme(scheme), handled);
    // Asked twice, as a found scheme is remembered.
    QCOMPARE(PasteboardURL::isKnownScheme(scheme), handled);

    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        QSKIP_MISSING_TOOL("xdg-mime is not installed (scripts/setup installs xdg-utils)");
    QProcess query;
    // The files list the schemes in lower case, so ALPHA is asked for as alpha.
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme.toLower()});
    QVERIFY(query.waitForFinished(30000));
    const QString handler = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    // xdg-mime prints the name of the desktop entry, or nothing; only whether it found one is
    // compared.
    QCOMPARE(!handler.isEmpty(), handled);
}

void tst_PasteboardURL::additionalSchemesComeFromThePreference()
{
    // "rdar" is known without any handler, by the registered preference.
    QVERIFY(PasteboardURL::isKnownScheme(QStringLiteral("rdar")));
    QVERIFY(PasteboardURL::isKnownScheme(QStringLiteral("RDAR")));
    QVERIFY(!PasteboardURL::isKnownScheme(QString()));
    // A near miss: the whole scheme has to match.
    QVERIFY(!PasteboardURL::isKnownScheme(QStringLiteral("radar")));

    // A stored preference replaces the registered list.
    UserDefaults::standardUserDefaults().setObject(QStringLiteral("OGAdditionalURLSchemes"),
                                                   QStringList{QStringLiteral("Tracker")});
    // The list is remembered once read, so the new preference shows only after a restart.
    m_schemes->restart();
    // Stored with a capital and asked for in lower case, so case is ignored in the preference too.
    QVERIFY(PasteboardURL::isKnownScheme(QStringLiteral("tracker")));
    QVERIFY(!PasteboardURL::isKnownScheme(QStringLiteral("rdar")));
    UserDefaults::standardUserDefaults().removeObject(QStringLiteral("OGAdditionalURLSchemes"));
}

void tst_PasteboardURL::stringURLsNeedAKnownSchemeAndOneLine_data()
{
    QTest::addColumn<QString>("text");
    // An empty url means that no URL is to be found.
    QTest::addColumn<QString>("url");
    QTest::newRow("rdar without a handler") << "  rdar://problem/4242  "
                                            << "rdar://problem/4242";
    QTest::newRow("scheme with a desktop handler") << "alpha:thing"
                                                   << "alpha:thing";
    QTest::newRow("two lines") << "rdar://problem/1\nrdar://problem/2"
                               << "";
    QTest::newRow("unhandled scheme") << "varnothnothing://x"
                                      << "";
    QTest::newRow("no scheme") << "just words"
                               << "";
}

void tst_PasteboardURL::stringURLsNeedAKnownSchemeAndOneLine()
{
    QFETCH(QString, text);
    QFETCH(QString, url);
    QMimeData mime;
    mime.setText(text);
    const auto found = PasteboardURL::URLFromPasteboard(&mime, PasteboardURL::AllowStringURLs);
    // A null string compares equal to the empty one in the table.
    QCOMPARE(found ? found->toString() : QString(), url);
    // Without AllowStringURLs text is not considered, even where it holds a good URL.
    QVERIFY(!PasteboardURL::URLFromPasteboard(&mime, 0));
}

VARNOTH_TEST_GUILESS_MAIN(tst_PasteboardURL)
#include "tst_PasteboardURL.moc"
