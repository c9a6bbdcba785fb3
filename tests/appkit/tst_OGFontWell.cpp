/*
 * Runs OGFontWell from three sides: a target font set directly, the font dialog that the wells
 * share, and a defaults key a well is bound to. A choice in the dialog becomes the target font,
 * goes to the bound key if there is one and sends the action; a change made to the key from
 * elsewhere comes back to the well without the action. init puts the defaults services and the
 * preferences file back to empty before each test function. Tests with a Pane wait until its
 * window is active before they send keys and clicks or open the dialog.
 */
#include "appkit/controls/OGFontWell.h"
#include "appkit/extensions/FontExtensions.h"
#include "model/OGNote.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/UserDefaultsController.h"
#include "support/DefaultsControllerServices.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A family of this machine other than the application's own font.
QString otherFamily()
{
    const QString current = QFontInfo(QApplication::font()).family();
    for (const QString& family : QFontDatabase::families())
        if (family != current && !QFontDatabase::isPrivateFamily(family))
            return family;
    // With no other public family installed the current one is returned, so callers get a usable
    // name but no promise that it differs.
    return current;
}

// Reads a key of the preferences file with Python's plistlib; for data, the
// bytes as text.
QString plistValue(const QString& path, const QString& key)
{
    // A separate process opens the file, so the answer is what was written to disk and not what
    // UserDefaults holds in memory. Path and key go in as arguments and need no quoting inside the
    // script.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"),
                                             QStringLiteral("import plistlib,sys\n"
                                                            "v = plistlib.load(open(sys.argv[1], 'rb'))[sys.argv[2]]\n"
                                                            "print(v.decode() if isinstance(v, bytes) else v, end='')"),
                                             path, key});
    // A missing key makes the script exit with an error. That, or half a minute without an end,
    // comes back as a message in place of the value, so a caller's comparison fails and shows what
    // Python said.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QStringLiteral("<python failed: %1>").arg(QString::fromUtf8(python.readAllStandardError()));
    return QString::fromUtf8(python.readAllStandardOutput());
}

// Wells in a window of their own, the window active.
struct Pane
{
    QWidget window;
    // Qt's Tab order follows the order in which the children are made, so tabPassesTheWellBy
    // relies on before, well, second, after staying in this sequence.
    QLineEdit* before = new QLineEdit(&window);
    OGFontWell* well = new OGFontWell(&window);
    OGFontWell* second = new OGFontWell(&window);
    QLineEdit* after = new QLineEdit(&window);

    Pane()
    {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* widget : {static_cast<QWidget*>(before), static_cast<QWidget*>(well),
                                static_cast<QWidget*>(second), static_cast<QWidget*>(after)})
            layout->addWidget(widget);
        well->setFixedHeight(22);
        second->setFixedHeight(22);
        window.resize(320, 140);
        window.show();
        QApplication::setActiveWindow(&window);
    }
    // The shared font dialog goes before the window.
    StartsAfresh<&OGFontWell::resetSharedFontDialog> fontDialog;
};

} // namespace

class tst_OGFontWell : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void displayShrinksToFit_data();
    void displayShrinksToFit();
    void tabPassesTheWellBy();
    void doubleClickAimsTheSharedDialog();
    void choosingAFontStoresItAndSendsTheActionOnce();
    void storedFontChangedElsewhereIsShown();
    void userFontKeyFollowsNSFont();
    void screenshot();

private:
    std::optional<DefaultsControllerServices> m_defaults;
};

void tst_OGFontWell::init()
{
    // emplace destroys the services of the test before, then makes new ones. The file is deleted
    // next, at the path the new defaults report, and relaunch comes last so that the defaults
    // start over without the old file's values.
    m_defaults.emplace();
    QFile::remove(UserDefaults::standardUserDefaults().filePath());
    m_defaults->relaunch();
}

void tst_OGFontWell::displayShrinksToFit_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points");
    // 48 and 200 are above the ceiling of 18 + 15 = 33 points and begin from there, 12 begins from
    // itself, 9 is the smallest size still shown in the font's own family, and 8 falls below it.
    QTest::newRow("Helvetica 48") << "Helvetica" << 48.0;
    QTest::newRow("Helvetica 12") << "Helvetica" << 12.0;
    QTest::newRow("Helvetica 9") << "Helvetica" << 9.0;
    QTest::newRow("Helvetica 8") << "Helvetica" << 8.0;
    QTest::newRow("Helvetica 200") << "Helvetica" << 200.0;
}

void tst_OGFontWell::displayShrinksToFit()
{
    QFETCH(QString, family);
    QFETCH(qreal, points);
    OGFontWell well;
    well.resize(240, 22);
    QFont font(family);
    font.setPointSizeF(points);
    well.setTargetFont(font);
    QCOMPARE(well.displayText(), QStringLiteral("%1 \u2014 %2").arg(family).arg(points));

    const QFont shown = well.displayFont();
    // What the test takes as the height left for a line in the 22 high well, 4 less than the
    // whole.
    const qreal room = 18;
    if (points < 9) {
        QCOMPARE(shown, QApplication::font("QLabel"));
        return;
    }
    // The largest size not above the font's (nor above room + 15) whose line fits.
    QCOMPARE(shown.family(), family);
    const qreal size = shown.pointSizeF();
    QVERIFY(size <= std::min(points, room + 15));
    QVERIFY(size >= 9);
    QVERIFY2(cellHeight(shown) <= room, qPrintable(QString::number(cellHeight(shown))));
    // A size under the ceiling must have been reduced for lack of room, so one point more must not
    // fit. At the ceiling itself a larger size is ruled out anyway and needs no measuring.
    if (size < std::min(points, room + 15)) {
        QFont larger = shown;
        larger.setPointSizeF(size + 1);
        QVERIFY(cellHeight(larger) > room);
    }
}

void tst_OGFontWell::tabPassesTheWellBy()
{
    Pane pane;
    QVERIFY(QTest::qWaitForWindowActive(&pane.window));
    pane.before->setFocus();
    QTest::keyClick(pane.before, Qt::Key_Tab);
    QVERIFY(pane.after->hasFocus());
}

void tst_OGFontWell::doubleClickAimsTheSharedDialog()
{
    Pane pane;
    QVERIFY(QTest::qWaitForWindowActive(&pane.window));
    QFont first(QStringLiteral("DejaVu Serif"));
    first.setPointSizeF(14);
    pane.well->setTargetFont(first);

    QTest::mouseClick(pane.well, Qt::LeftButton);
    QVERIFY(!OGFontWell::fontDialogTarget());

    // The dialog opens as the second click ends.
    QTest::mouseDClick(pane.well, Qt::LeftButton);
    QVERIFY(!OGFontWell::fontDialogTarget());
    QTest::mouseRelease(pane.well, Qt::LeftButton);
    QCOMPARE(OGFontWell::fontDialogTarget(), pane.well);
    QFontDialog* dialog = OGFontWell::sharedFontDialog();
    QVERIFY(dialog->isVisible());
    QVERIFY(!dialog->isModal());
    QCOMPARE(QFontInfo(dialog->currentFont()).family(), QFontInfo(first).family());
    QCOMPARE(dialog->currentFont().pointSizeF(), 14.0);

    // The other well takes the same dialog; changes reach only it.
    QApplication::setActiveWindow(&pane.window);
    QVERIFY(QTest::qWaitForWindowActive(&pane.window));
    QSignalSpy firstAction(pane.well, &OGFontWell::actionTriggered);
    QSignalSpy secondAction(pane.second, &OGFontWell::actionTriggered);
    pane.second->chooseFont();
    QCOMPARE(OGFontWell::sharedFontDialog(), dialog);
    QCOMPARE(OGFontWell::fontDialogTarget(), pane.second);
    QCOMPARE(dialog->currentFont().pointSizeF(), pane.second->targetFont().pointSizeF());
    QFont chosen(otherFamily());
    chosen.setPointSizeF(17);
    dialog->setCurrentFont(chosen);
    QCOMPARE(pane.second->targetFont().pointSizeF(), 17.0);
    QCOMPARE(pane.well->targetFont().pointSizeF(), 14.0);
    QCOMPARE(firstAction.count(), 0);
    // The spies were made before chooseFont, so this single signal shows that aiming the dialog at
    // the second well sent none and the new font sent one.
    QCOMPARE(secondAction.count(), 1);
}

void tst_OGFontWell::choosingAFontStoresItAndSendsTheActionOnce()
{
    Pane pane;
    QVERIFY(QTest::qWaitForWindowActive(&pane.window));
    pane.well->setFontUserDefaultsKey(QStringLiteral("OGItemsFont"));
    QSignalSpy action(pane.well, &OGFontWell::actionTriggered);
    pane.well->chooseFont();
    QCOMPARE(action.count(), 0); // aiming the dialog is not a choice

    // The user's choice, as the dialog reports it.
    QFont chosen(QStringLiteral("DejaVu Serif"));
    chosen.setPointSizeF(15);
    OGFontWell::sharedFontDialog()->setCurrentFont(chosen);
    QCOMPARE(action.count(), 1);
    QCOMPARE(pane.well->targetFont().family(), QStringLiteral("DejaVu Serif"));

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // Flushes the defaults to disk, since plistValue reads the file from another process.
    defaults.synchronize();
    const QString stored = plistValue(defaults.filePath(), QStringLiteral("OGItemsFont"));
    // The bytes are QFont::toString text, family and point size first. The fields after them are
    // left open by startsWith.
    QVERIFY2(stored.startsWith(QStringLiteral("DejaVu Serif,15")), qPrintable(stored));

    // The note editor's reader takes the same stored form.
    defaults.setObject(OGNote::NoteFontKey, defaults.objectForKey(QStringLiteral("OGItemsFont")));
    QCOMPARE(OGNoteGetDefaultFont().fontFamily, QStringLiteral("DejaVu Serif"));
    QCOMPARE(OGNoteGetDefaultFont().fontSize, 15.0);
    QCOMPARE(action.count(), 1);
}

void tst_OGFontWell::storedFontChangedElsewhereIsShown()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    QFont registered(QStringLiteral("DejaVu Sans Mono"));
    registered.setPointSizeF(11);
    defaults.registerDefaults({{QStringLiteral("OGCollectionsFont"), registered.toString().toUtf8()}});
    OGFontWell well;
    QSignalSpy action(&well, &OGFontWell::actionTriggered);
    well.setFontUserDefaultsKey(QStringLiteral("OGCollectionsFont"));
    QCOMPARE(well.targetFont().family(), QStringLiteral("DejaVu Sans Mono"));

    QFont serif(QStringLiteral("DejaVu Serif"));
    serif.setPointSizeF(19);
    defaults.setObject(QStringLiteral("OGCollectionsFont"), serif.toString().toUtf8());
    // No event loop runs in between: for a plain key the well has changed by the time setObject
    // returns.
    QCOMPARE(well.targetFont().family(), QStringLiteral("DejaVu Serif"));
    QCOMPARE(well.targetFont().pointSizeF(), 19.0);

    // A font that cannot be made shows the registered default's.
    defaults.setObject(QStringLiteral("OGCollectionsFont"), QByteArray("No Such Family Anywhere,12"));
    QCOMPARE(well.targetFont().family(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(action.count(), 0);

    // Unbound, the well no longer follows the key.
    well.setFontUserDefaultsKey(QString());
    defaults.setObject(QStringLiteral("OGCollectionsFont"), serif.toString().toUtf8());
    // Still the font last shown, the registered default: unbinding keeps it, and the serif font
    // written afterwards does not arrive.
    QCOMPARE(well.targetFont().family(), QStringLiteral("DejaVu Sans Mono"));
}

void tst_OGFontWell::userFontKeyFollowsNSFont()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    OGFontWell well;
    well.setFontUserDefaultsKey(OGFontWell::UserFontDefaultsKey);
    // Nothing stored: the desktop's general font.
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    QCOMPARE(well.targetFont().family(), general.family());
    QCOMPARE(well.targetFont().pointSizeF(), general.pointSizeF());

    // One font lies under two keys, and writing them takes two calls. A well that answered the
    // first at once would show the new family at the old size.
    defaults.setString(QStringLiteral("NSFont"), QStringLiteral("DejaVu Serif"));
    defaults.setDouble(QStringLiteral("NSFontSize"), 21);
    // A turn later, with both keys read together.
    QCOMPARE(well.targetFont().pointSizeF(), general.pointSizeF());
    QTRY_COMPARE(well.targetFont().pointSizeF(), 21.0);
    QCOMPARE(well.targetFont().family(), QStringLiteral("DejaVu Serif"));

    // A choice in the well is the user font.
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPointSizeF(13);
    // changeFont takes the part of the dialog's choice and splits the font back into both keys
    // before it returns, without a turn of the event loop.
    well.changeFont(mono);
    QCOMPARE(defaults.objectForKey(QStringLiteral("NSFont")).toString(), QStringLiteral("DejaVu Sans Mono"));
    QCOMPARE(defaults.objectForKey(QStringLiteral("NSFontSize")).toDouble(), 13.0);
    QCOMPARE(OGFontWell::userFont().family(), QStringLiteral("DejaVu Sans Mono"));
}

void tst_OGFontWell::screenshot()
{
    Pane pane;
    QVERIFY(QTest::qWaitForWindowActive(&pane.window));
    QFont large(QStringLiteral("Helvetica"));
    large.setPointSizeF(48);
    pane.well->setTargetFont(large);
    QFont serif(QStringLiteral("DejaVu Serif"));
    serif.setPointSizeF(12);
    pane.second->setTargetFont(serif);
    pane.second->chooseFont();
    QApplication::setActiveWindow(&pane.window);
    QVERIFY(QTest::qWaitForWindowActive(&pane.window));
    Screenshot::write(&pane.window, QStringLiteral("font-wells"));
}

VARNOTH_TEST_MAIN(tst_OGFontWell)
#include "tst_OGFontWell.moc"
