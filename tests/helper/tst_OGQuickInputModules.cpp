// The Quick Input modules against real clipboard contents set in-process:
// which module a copy chooses (images, office copies, URLs with a picture),
// the image well's paste, drop and clear, the image too large for the link,
// the note's text in the note font without its near-white colours, and the
// pictures the panel draws.
#include "appkit/views/OGDropZoneImageView.h"
#include "helper/OGQuickInputImageArchiveModule.h"
#include "helper/OGQuickInputLinkClient.h"
#include "helper/OGQuickInputNoteModule.h"
#include "helper/OGQuickInputPanel.h"
#include "helper/OGQuickInputTextView.h"
#include "helper/OGQuickInputWindowController.h"
#include "model/OGNote.h"
#include "platform/core/UserDefaults.h"
#include "platform/desktop/SystemUIMode.h"
#include "platform/ipc/LinkServer.h"
#include "platform/richtext/LightForegroundColors.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/ui/Images.h"
#include "platform/ui/ValidatedItem.h"
#include "support/CoreServices.h"
#include "support/ExpectedAssertions.h"
#include "support/ImageFixtures.h"
#include "support/TestPrograms.h"
#include "support/TestServices.h"
#include "support/WaitFor.h"
#include "support/ui/DialogScript.h"
#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <sys/stat.h>

namespace quickinputmodulestest {

// The application's end of the link: records each create, answers nothing
// but the label menu (empty).
struct RecordingApplication
{
    // Members are destroyed in reverse order, so the server goes before the folder that holds its
    // socket is removed.
    QTemporaryDir folder;
    ipc::LinkServer server;
    // What is kept of one createItem request. An entity or properties value that is absent or of
    // another type reads as an empty string or map, so the request is still counted.
    struct Request
    {
        quint64 id = 0;
        QString entity;
        QCborMap properties;
    };
    QList<Request> creates;
    int labelMenus = 0;

    // Brings up both ends of the link and returns true once the client reports itself connected.
    // Each step depends on the one before it, and the first that fails ends the call with false,
    // so a test should stop there.
    bool linkTo(OGQuickInputLinkClient& client)
    {
        // Mode 0700 leaves the folder that will hold the socket to its owner alone. It is set
        // before the server listens, so the socket is at no time in a folder open to others.
        if (!folder.isValid() || ::chmod(QFile::encodeName(folder.path()).constData(), 0700) != 0)
            return false;
        const QString path = folder.filePath(QStringLiteral("varnoth-test.quickinput"));
        // Connected before listen() so that no helper can arrive unnoticed. The inner connection
        // has the helper as its context object and so ends with it.
        QObject::connect(&server, &ipc::LinkServer::helperConnected, &server, [this](ipc::LinkConnection* helper) {
            QObject::connect(helper, &ipc::LinkConnection::requestReceived, helper,
                             [this](quint64 id, const QString& type, const QCborValue& body) {
                                 // The empty array completes the request on the helper's side,
                                 // which lets a test use labelMenu as a round trip to the
                                 // application and back.
                                 if (type == QStringLiteral("labelMenu")) {
                                     ++labelMenus;
                                     server.helper()->reply(id, QCborArray{});
                                 }
                                 // A create is recorded but gets no reply, so a test can examine
                                 // what was sent without the panel being told that it succeeded or
                                 // failed.
                                 if (type == QStringLiteral("createItem"))
                                     creates.append({id, body.toMap().value(QStringLiteral("entity")).toString(),
                                                     body.toMap().value(QStringLiteral("properties")).toMap()});
                             });
        });
        // The server has to be listening before the client tries the same path.
        if (!server.listen(path))
            return false;
        // wait() counts signals that arrive after it starts, so "connected" has to come from the
        // event loop rather than from inside connectToApplication. If the connect call itself
        // fails, && skips the wait; otherwise it gives up after five seconds.
        QSignalSpy connected(&client, &OGQuickInputLinkClient::connected);
        return bool(client.connectToApplication(path, 0)) && connected.wait(5000);
    }
};

// These must equal what the modules return from identifier(), because the tests both compare with
// them and look modules up by them.
const QString ImageModule = QStringLiteral("OGQuickInputImageArchiveModule");
const QString NoteModule = QStringLiteral("OGQuickInputNoteModule");
// What LibreOffice puts beside its text and picture when a drawing is copied.
const QString OfficeDrawingFormat =
    QStringLiteral("application/x-openoffice-objectdescriptor-xml;windows_formatname=\"Star Object Descriptor (XML)\";"
                   "classname=\"47BBB4CB-CE4C-4E80-A591-42D9AE74950F\";typename=\"LibreOffice 7.4 Drawing\";"
                   "viewaspect=\"1\";width=\"8000\";height=\"4000\";posx=\"0\";posy=\"0\"");

// The tests compare these exact bytes with what the image module holds, so a module that decoded
// and re-encoded the picture would fail them.
QByteArray pngBytes()
{
    return writtenByQt(twoColourImage(64, 40), "png");
}

// An uncompressed 24-bit BMP of `side` x `side` pixels: a real picture of a
// known, large size without the cost of encoding one.
QByteArray bmpBytes(int side)
{
    // BMP rows are padded to a multiple of four bytes. A side of 5 gives 15 bytes, (15 + 3) & ~3 =
    // 16; a side of 4736 gives 14208, which is a multiple already.
    const quint32 row = quint32((side * 3 + 3) & ~3);
    // The product is 32 bits wide, as are the size fields of the format, so the side has to stay
    // below about 37,800 pixels.
    const quint32 pixels = row * quint32(side);
    // 54 bytes are the 14-byte file header and the 40-byte information header. Filling with zeros
    // also sets the fields not written below, among them the compression field, where 0 means
    // uncompressed.
    QByteArray data(qsizetype(54 + pixels), '\0');
    char* header = data.data();
    header[0] = 'B';
    header[1] = 'M';
    // BMP numbers are little-endian on every machine, and several of these offsets, such as 2 and
    // 10, are not multiples of four. qToLittleEndian takes care of both, which a plain store
    // through a cast pointer would not.
    qToLittleEndian<quint32>(quint32(data.size()), header + 2);
    // Where the pixels begin, counted from the start of the file: directly after both headers, the
    // same place that the memset fills.
    qToLittleEndian<quint32>(54, header + 10);
    qToLittleEndian<quint32>(40, header + 14);
    qToLittleEndian<qint32>(side, header + 18);
    // A positive height means that the rows are stored from the bottom up. In an evenly grey
    // picture the order makes no visible difference.
    qToLittleEndian<qint32>(side, header + 22);
    qToLittleEndian<quint16>(1, header + 26);
    qToLittleEndian<quint16>(24, header + 28);
    qToLittleEndian<quint32>(pixels, header + 34);
    // A grey picture, so that it is no all-black accident.
    std::memset(header + 54, 0x80, pixels);
    return data;
}

// Puts all the formats on the clipboard as one copy, replacing what was there. The values may be
// byte arrays or plain literals: a literal becomes a string in the QVariant, and toByteArray()
// turns it into UTF-8.
void setClipboard(const QVariantMap& formats)
{
    auto* mime = new QMimeData;
    for (auto it = formats.cbegin(); it != formats.cend(); ++it)
        mime->setData(it.key(), it.value().toByteArray());
    // The clipboard takes ownership of the mime data, so it must be neither deleted nor put on the
    // stack.
    QGuiApplication::clipboard()->setMimeData(mime);
}

} // namespace quickinputmodulestest

using namespace quickinputmodulestest;

class tst_OGQuickInputModules : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each row of a data-driven one,
    // so no row sees the clipboard or the settings of the row before it.
    void init();
    void clipboardChoosesTheModule_data();
    void clipboardChoosesTheModule();
    void imageWellPasteDropAndClear();
    void imageTooLargeForTheLinkIsNotSent();
    void notePrefill_data();
    void notePrefill();
    void noteResetTypesInTheNoteFont();
    void noteTextIsNotSpellChecked();
    void pictures();

private:
    CoreServices m_core;
    StartsAfresh<&desktop::SystemUIMode::resetShared> m_uiMode;
};

void tst_OGQuickInputModules::init()
{
    desktop::SystemUIMode::shared()->setOverrideMode(desktop::SystemUIMode::Normal);
    // imageWellPasteDropAndClear depends on this: it expects a panel that opens with no picture to
    // create from.
    QGuiApplication::clipboard()->clear();
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The note tests write both settings into the shared defaults. Removing them here puts the
    // next test back on the built-in values.
    defaults.removeObject(OGNote::NoteFontKey);
    defaults.removeObject(ShouldRemoveLightForegroundColorsWhenImportingKey);
}

void tst_OGQuickInputModules::clipboardChoosesTheModule_data()
{
    // The column names and types must match the QFETCH lines of the test. Each row is a whole
    // clipboard, with the module it should select and the name and comments the panel should then
    // offer.
    QTest::addColumn<QVariantMap>("formats");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("comments");
    // Whether the image module holds a picture afterwards.
    QTest::addColumn<bool>("imageKept");
    const QByteArray png = pngBytes();
    const QByteArray url = "https://example.org/pictures/cat.png";
    const QString untitled = QStringLiteral("untitled");

    // A line of a URI list ends in CR LF. The row adds that ending to the clipboard but expects
    // the name and comments without it.
    QTest::newRow("image and URL: named and commented by the URL")
        << QVariantMap{{QStringLiteral("image/png"), png}, {QStringLiteral("text/uri-list"), url + "\r\n"}}
        << ImageModule << QString::fromLatin1(url) << QString::fromLatin1(url) << true;
    QTest::newRow("image alone") << QVariantMap{{QStringLiteral("image/png"), png}} << ImageModule << untitled
                                 << QString() << true;
    // The caption must neither win the copy for the note module nor become the name, which stays
    // "untitled".
    QTest::newRow("image and plain text: still the image")
        << QVariantMap{{QStringLiteral("image/png"), png}, {QStringLiteral("text/plain"), "a caption for it"}}
        << ImageModule << untitled << QString() << true;
    // An office copy of text with a picture is text first; the picture is
    // still there for the image module.
    QTest::newRow("office copy with text and picture: note")
        << QVariantMap{{OfficeDrawingFormat, "<descriptor/>"},
                       {QStringLiteral("text/plain"), "Quarterly figures for the north region"},
                       {QStringLiteral("image/png"), png}}
        << NoteModule << QStringLiteral("Quarterly figures for the north region") << QString() << true;
    // There is no plain text here, so the choice of module and the name both have to come from the
    // text inside the RTF.
    QTest::newRow("office copy with rich text and picture: note")
        << QVariantMap{{OfficeDrawingFormat, "<descriptor/>"},
                       {QStringLiteral("text/rtf"), "{\\rtf1\\ansi Three little words}"},
                       {QStringLiteral("image/png"), png}}
        << NoteModule << QStringLiteral("Three little words") << QString() << true;
    // The office format alone does not make a note. Without text beside it the picture decides, as
    // in a copy from any other program.
    QTest::newRow("office drawing without text: image")
        << QVariantMap{{OfficeDrawingFormat, "<descriptor/>"}, {QStringLiteral("image/png"), png}} << ImageModule
        << untitled << QString() << true;
    // Bytes under an image type that are no picture are not kept as one.
    QTest::newRow("an image type whose bytes do not decode")
        << QVariantMap{{QStringLiteral("image/png"), QByteArray("not a picture at all")}} << ImageModule << untitled
        << QString() << false;
}

void tst_OGQuickInputModules::clipboardChoosesTheModule()
{
    QFETCH(QVariantMap, formats);
    QFETCH(QString, module);
    QFETCH(QString, name);
    QFETCH(QString, comments);
    QFETCH(bool, imageKept);
    // The clipboard is filled before the panel exists, because nothing below asks the panel to
    // read it again. The panel gets no link, since this test creates no item.
    setClipboard(formats);
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();

    QCOMPARE(panel.currentModule()->identifier(), module);
    QCOMPARE(panel.parameters().value(QStringLiteral("name")).toString(), name);
    QCOMPARE(panel.parameters().value(QStringLiteral("comments")).toString(), comments);
    // The image module is looked up by identifier and not taken from currentModule(), because the
    // office rows select the note module and still expect the picture to be held here.
    auto* image = qobject_cast<OGQuickInputImageArchiveModule*>(panel.module(ImageModule));
    QVERIFY(image);
    const QVariantMap held = image->parameters();
    if (imageKept) {
        // Every row that keeps its image supplies it as image/png, so one type, public.png, fits
        // them all.
        QCOMPARE(held.value(OGQuickInputImageArchiveModule::DataKey).toByteArray(),
                 formats.value(QStringLiteral("image/png")).toByteArray());
        QCOMPARE(held.value(OGQuickInputImageArchiveModule::ImageTypeKey).toString(), QStringLiteral("public.png"));
        QVERIFY(image->imageView()->hasImage());
    } else {
        // The keys must be absent altogether; a key with an empty value would fail here.
        QVERIFY(!held.contains(OGQuickInputImageArchiveModule::DataKey));
        QVERIFY(!held.contains(OGQuickInputImageArchiveModule::ImageTypeKey));
    }
    QCOMPARE(image->canCreateItem(), imageKept);
    // When the note module is current, the panel's answer does not depend on the picture, so it is
    // compared in the image rows alone.
    if (module == ImageModule)
        QCOMPARE(panel.canCreateItem(), imageKept);
    // The text must equal the row's name exactly, otherwise no picture is written for it.
    if (QTest::currentDataTag() == QByteArrayLiteral("image and URL: named and commented by the URL"))
        Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-image-module"));
}

// Paste and drop into the well make the module's picture, clearing takes it
// away, and each time the create button follows. No context menu.
void tst_OGQuickInputModules::imageWellPasteDropAndClear()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    // The clipboard is empty, so it cannot select the image module; the test asks for it by
    // identifier.
    panel.showInputModuleWithIdentifier(ImageModule);
    auto* image = qobject_cast<OGQuickInputImageArchiveModule*>(panel.currentModule());
    QVERIFY(image);
    auto* create = panel.window()->findChild<QPushButton*>(QStringLiteral("createItemButton"));
    OGDropZoneImageView* well = image->imageView();
    QVERIFY(well->isVisible());
    QVERIFY(!panel.canCreateItem());
    QVERIFY(!create->isEnabled());
    // The spy is cleared before the later steps, so each change of the well has to send its own
    // signal and cannot pass on an earlier one.
    QSignalSpy changes(image, &OGQuickInputModule::canCreateItemChanged);
    Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-image-module-empty"));

    const QByteArray png = pngBytes();
    // The picture is copied after the panel has opened, so it is the paste that has to bring it in
    // and not the filling at opening.
    setClipboard({{QStringLiteral("image/png"), png}});
    well->setFocus();
    QTest::keyClick(well, Qt::Key_V, Qt::ControlModifier);
    QVERIFY(!changes.isEmpty());
    QCOMPARE(image->parameters().value(OGQuickInputImageArchiveModule::DataKey).toByteArray(), png);
    QCOMPARE(image->parameters().value(OGQuickInputImageArchiveModule::ImageTypeKey).toString(),
             QStringLiteral("public.png"));
    QVERIFY(create->isEnabled());

    changes.clear();
    // Clearing has to empty the module as well as the view: with parameters left behind, a create
    // could still send the removed picture.
    QTest::keyClick(well, Qt::Key_Backspace);
    QVERIFY(!changes.isEmpty());
    QVERIFY(!well->hasImage());
    QVERIFY(image->parameters().isEmpty());
    QVERIFY(!create->isEnabled());

    changes.clear();
    // A JPEG this time, so that the bytes and the type differ from the pasted PNG and nothing left
    // over from that step could match.
    const QByteArray jpeg = writtenByQt(twoColourImage(30, 20), "jpeg");
    // The drag events hold just a pointer to the mime data, so it is declared before them and
    // outlives both.
    QMimeData dropped;
    dropped.setData(QStringLiteral("image/jpeg"), jpeg);
    // sendEvent goes past Qt's drag handling, which delivers a drop only after an accepted enter.
    // The test therefore sends both events in that order and checks each acceptance itself.
    QDragEnterEvent enter(well->rect().center(), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(well, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(well->rect().center()), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(well, &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(!changes.isEmpty());
    QCOMPARE(image->parameters().value(OGQuickInputImageArchiveModule::DataKey).toByteArray(), jpeg);
    QCOMPARE(image->parameters().value(OGQuickInputImageArchiveModule::ImageTypeKey).toString(),
             QStringLiteral("public.jpeg"));
    QVERIFY(create->isEnabled());

    QContextMenuEvent menu(QContextMenuEvent::Mouse, well->rect().center(), well->mapToGlobal(well->rect().center()));
    QApplication::sendEvent(well, &menu);
    // A menu opened by the event would be the active popup, so a null pointer here means that none
    // appeared.
    QVERIFY(!QApplication::activePopupWidget());
}

// A picture whose request would pass the link's 64 MiB: the panel says so on
// itself, keeps everything and sends nothing.
void tst_OGQuickInputModules::imageTooLargeForTheLinkIsNotSent()
{
    // The application and the link are declared before the panel and so outlive it; the panel
    // works with a pointer to the link.
    RecordingApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    // 4736 x 4736 x 3 bytes: just over 64 MiB.
    const QByteArray bmp = bmpBytes(4736);
    // 14208 bytes a row times 4736 rows, plus 54, is 67,289,142 bytes, against 67,108,864 in 64
    // MiB. The picture alone is over the limit, whatever else the request adds.
    QVERIFY(bmp.size() > qsizetype(64) * 1024 * 1024);
    // The URL gives the panel a name, which the end of the test uses to show that the fields
    // survive the refusal too.
    setClipboard({{QStringLiteral("image/bmp"), bmp}, {QStringLiteral("text/uri-list"), "https://example.org/big"}});
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    QCOMPARE(panel.currentModule()->identifier(), ImageModule);
    QVERIFY(panel.canCreateItem());

    // The answers are scripted before the click, so they are ready when the alert opens. The first
    // measures and photographs the sheet while it is still up, and the second presses OK.
    DialogScript dialogs;
    QRect sheetFrame;
    dialogs
        .answer([&panel, &sheetFrame](QDialog* sheet) {
            sheetFrame = sheet->frameGeometry();
            Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-too-large"));
        })
        .answer("OK");
    panel.window()->findChild<QPushButton*>(QStringLiteral("createItemButton"))->click();
    // Nothing waits for the alert.
    QVERIFY(!panel.isCreating());
    QVERIFY(dialogs.waitForDialogs(1));
    const auto& alert = dialogs.records().at(0);
    QCOMPARE(alert.kind, ui::DialogKind::AlertSheet);
    QCOMPARE(alert.window.data(), panel.window());
    QCOMPARE(alert.message, QStringLiteral("The image is too large to send to Varnoth."));
    QVERIFY(alert.informativeText.contains(QStringLiteral("64 MB")));
    // Waiting for both answers to be used ensures that sheetFrame has been filled before its
    // position is compared.
    QVERIFY(waitFor([&] { return dialogs.unusedAnswers() == 0; }, 5000));
    // It drops from below the panel's header, not over it.
    auto* header = panel.window()->findChild<QWidget*>(QStringLiteral("headerBackgroundView"));
    QVERIFY(header && header->height() > 0);
    // mapTo gives the header's position within the window even if it is nested in other widgets.
    // With the window at 100 and a header at 0 that is 60 high, the sheet has to begin at 160.
    QCOMPARE(sheetFrame.top(),
             panel.window()->geometry().top() + header->mapTo(panel.window(), QPoint()).y() + header->height());
    QVERIFY(qAbs(sheetFrame.center().x() - panel.window()->geometry().center().x()) <= 3);

    // A request after it reaches the application; the create never did.
    bool answered = false;
    // An empty list straight after the click would prove little, as a request could still be on
    // its way. Once this later request has been answered over the same connection, an earlier
    // create would have been recorded.
    QVERIFY(link.labelMenu([&answered](auto) { answered = true; }));
    QVERIFY(waitFor([&] { return answered; }, 5000));
    QVERIFY(application.creates.isEmpty());
    QVERIFY(panel.isWindowVisible());
    // The module still holds the full picture, so the user could go on from here without copying
    // it again.
    QCOMPARE(panel.module(ImageModule)->parameters().value(OGQuickInputImageArchiveModule::DataKey).toByteArray(), bmp);
    QCOMPARE(panel.parameters().value(QStringLiteral("name")).toString(), QStringLiteral("https://example.org/big"));
    QVERIFY(panel.canCreateItem());
}

void tst_OGQuickInputModules::notePrefill_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("removeLightColours");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("name");
    // The font of every run: family and points.
    QTest::addColumn<QString>("family");
    // RTF counts font sizes in half points, so \fs24 in the last row is expected as 12.0.
    QTest::addColumn<double>("points");
    // The colour of the first character of each word, "none" for none.
    QTest::addColumn<QVariantMap>("colours");
    // This family and the 15.0 in the rows repeat the note font that notePrefill() sets; change
    // them together.
    const QString serif = QStringLiteral("DejaVu Serif");
    // Neither the paragraph nor its spans name a font, so the whole text has to take the note font
    // while the colours are judged separately.
    const QByteArray html = "<p><span style=\"color:#fcfcfc\">Ghost</span> words and "
                            "<span style=\"color:#c00000\">red</span> words</p>";
    const QString none = QStringLiteral("none");

    // A short first line of two words is no title: the lines make the name.
    QTest::newRow("plain text in the note font")
        << QStringLiteral("text/plain") << QByteArray("Groceries\nmilk\neggs") << true
        << QStringLiteral("Groceries\nmilk\neggs") << QStringLiteral("Groceries milk eggs") << serif << 15.0
        << QVariantMap{{QStringLiteral("milk"), none}};
    QTest::newRow("HTML: the near-white colour goes, the red stays")
        << QStringLiteral("text/html") << html << true << QStringLiteral("Ghost words and red words")
        << QStringLiteral("Ghost words and red words") << serif << 15.0
        << QVariantMap{{QStringLiteral("Ghost"), none},
                       {QStringLiteral("red"), QStringLiteral("#c00000")},
                       {QStringLiteral("and"), none}};
    // The same HTML as in the row above with only the setting changed, so a different result for
    // "Ghost" can come from that setting alone.
    QTest::newRow("HTML with the import rule off keeps it")
        << QStringLiteral("text/html") << html << false << QStringLiteral("Ghost words and red words")
        << QStringLiteral("Ghost words and red words") << serif << 15.0
        << QVariantMap{{QStringLiteral("Ghost"), QStringLiteral("#fcfcfc")},
                       {QStringLiteral("red"), QStringLiteral("#c00000")},
                       {QStringLiteral("and"), none}};
    // RTF names its own font; only what it leaves unsaid takes the note font.
    QTest::newRow("RTF keeps its font")
        << QStringLiteral("text/rtf")
        << QByteArray("{\\rtf1\\ansi{\\fonttbl\\f0\\fmodern Courier;}{\\colortbl;\\red250\\green250\\blue250;}"
                      "\\f0\\fs24 \\cf1 pale\\cf0  and dark}")
        << true << QStringLiteral("pale and dark") << QStringLiteral("pale and dark") << QStringLiteral("Courier")
        << 12.0 << QVariantMap{{QStringLiteral("pale"), none}, {QStringLiteral("dark"), none}};
}

void tst_OGQuickInputModules::notePrefill()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, data);
    QFETCH(bool, removeLightColours);
    QFETCH(QString, text);
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(QVariantMap, colours);
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    // The setting is one string, the family and the size in points parted by a comma. Both
    // settings are written before the panel is built, so they hold when it takes in the clipboard.
    defaults.setObject(OGNote::NoteFontKey, QStringLiteral("DejaVu Serif,15"));
    defaults.setBool(ShouldRemoveLightForegroundColorsWhenImportingKey, removeLightColours);
    setClipboard({{format, data}});

    RecordingApplication application;
    OGQuickInputLinkClient link;
    QVERIFY(application.linkTo(link));
    OGQuickInputWindowController panel(&link, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    QCOMPARE(panel.currentModule()->identifier(), NoteModule);
    QCOMPARE(panel.parameters().value(QStringLiteral("name")).toString(), name);
    auto* note = qobject_cast<OGQuickInputNoteModule*>(panel.currentModule());
    QCOMPARE(note->textView()->toPlainText(), text);
    if (QTest::currentDataTag() == QByteArrayLiteral("HTML: the near-white colour goes, the red stays"))
        Screenshot::writeWindow(panel.window(), QStringLiteral("quickinput-note-from-html"));

    // What the application receives, through the text view and back.
    panel.window()->findChild<QPushButton*>(QStringLiteral("createItemButton"))->click();
    // The request crosses a socket, so it is recorded some time after the click and has to be
    // waited for.
    QVERIFY(waitFor([&] { return application.creates.size() == 1; }, 5000));
    // The text travels as flattened RTFD inside the properties. Reading it back tests the whole
    // way from clipboard through text view to serialized note, and not merely what the view shows.
    const auto sent = RtfdPackage::readFlatData(
        application.creates.at(0).properties.value(QStringLiteral("blob.attributedString")).toByteArray());
    // Reading can fail, so this check has to come before sent is dereferenced.
    QVERIFY_OK(sent);
    const AttributedString& body = sent->text;
    QCOMPARE(body.string(), text);
    // A change of colour starts a new run, so the HTML rows have several, and each of them must
    // carry the expected font. The string comparison above has already shown that the text is not
    // empty.
    for (const auto& run : body.runs()) {
        QCOMPARE(run.attributes().fontFamily, family);
        QCOMPARE(run.attributes().fontSize, points);
    }
    for (auto it = colours.cbegin(); it != colours.cend(); ++it) {
        // Looks at the first occurrence: "red" in "Ghost words and red words" is found at 16. Each
        // key has to be a word of the row's text, since indexOf gives -1 for anything else.
        const QColor colour = body.attributesAt(int(body.string().indexOf(it.key()))).foregroundColor;
        // A removed colour is an invalid QColor and not black or white. QColor::name() writes
        // lower-case #rrggbb, so the table has to use that form too.
        QCOMPARE(colour.isValid() ? colour.name() : QStringLiteral("none"), it.value().toString());
    }
}

// After a reset what is typed is in the note font, whatever was there before.
// The note's text is not checked as it is typed (nothing is underlined in a
// pasted address), and its spelling toggle stays off until the view is told
// to use the spell checker.
void tst_OGQuickInputModules::noteTextIsNotSpellChecked()
{
    OGQuickInputTextView text;
    QVERIFY(!text.usesSpellChecker());
    QVERIFY(!text.isContinuousSpellCheckingEnabled());
    ui::ValidatedItem toggle;
    toggle.action = QStringLiteral("toggleContinuousSpellChecking");
    // validateItem answers in two ways: it returns true for this action and separately sets the
    // item's enabled flag, here to false.
    QVERIFY(text.validateItem(toggle));
    QVERIFY(!toggle.enabled);
    // While the spell checker is not in use, a direct request to switch checking on has no effect
    // either.
    text.setContinuousSpellCheckingEnabled(true);
    QVERIFY(!text.isContinuousSpellCheckingEnabled());

    // The order matters: the checker has to be in use before continuous checking can be switched
    // on.
    text.setUsesSpellChecker(true);
    text.setContinuousSpellCheckingEnabled(true);
    QVERIFY(text.isContinuousSpellCheckingEnabled());
    // Giving up the checker turns continuous checking off with it, without a separate call.
    text.setUsesSpellChecker(false);
    QVERIFY(!text.isContinuousSpellCheckingEnabled());
}

void tst_OGQuickInputModules::noteResetTypesInTheNoteFont()
{
    UserDefaults::standardUserDefaults().setObject(OGNote::NoteFontKey, QStringLiteral("DejaVu Serif,15"));
    // Family and size both differ from the note font, so formatting left over from the pasted text
    // would show in what is typed later.
    setClipboard(
        {{QStringLiteral("text/html"), QByteArray("<p style=\"font-family:Courier; font-size:30pt\">Big</p>")}});
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    panel.showWindow();
    auto* note = qobject_cast<OGQuickInputNoteModule*>(panel.currentModule());
    QVERIFY(note);
    OGQuickInputTextView* text = note->textView();
    QCOMPARE(text->toPlainText(), QStringLiteral("Big"));

    note->resetParameters();
    QVERIFY(text->document()->isEmpty());
    QVERIFY(note->parameters().isEmpty());
    // The text is typed by key events and not inserted by a call, because it is the format at the
    // cursor of the emptied document that is being tested.
    text->setFocus();
    QTest::keyClicks(text, QStringLiteral("typed"));
    const AttributedString typed = text->attributedString();
    QCOMPARE(typed.string(), QStringLiteral("typed"));
    // A single run means that all five letters share one set of attributes, so checking the first
    // run covers the whole word.
    QCOMPARE(typed.runs().size(), 1);
    QCOMPARE(typed.runs().at(0).attributes().fontFamily, QStringLiteral("DejaVu Serif"));
    QCOMPARE(typed.runs().at(0).attributes().fontSize, 15.0);
}

// Every module's list icon is its kind's; the inspector toggle's two states are ours.
void tst_OGQuickInputModules::pictures()
{
    OGQuickInputWindowController panel(nullptr, OGQuickInputWindowController::defaultConfiguration());
    // A module added to or removed from the panel needs this number changed with it.
    QCOMPARE(panel.moduleIdentifiers().size(), 6);
    for (const QString& identifier : panel.moduleIdentifiers()) {
        const QIcon icon = panel.module(identifier)->image();
        QVERIFY2(!icon.isNull(), qPrintable(identifier));
        // The kind's picture from the icon theme, or our own drawing where
        // the theme has none: either way drawn at the list's size.
        QVERIFY2(!icon.pixmap(16, 16).isNull(), qPrintable(identifier));
    }
    QCOMPARE(panel.module(ImageModule)->entityName(), QStringLiteral("ImageArchive"));

    // QIcon has no comparison operator, so the icons are drawn at one fixed size and compared
    // pixel by pixel.
    const auto picture = [](const QIcon& icon) { return icon.pixmap(20, 20).toImage(); };
    const QImage gray = picture(ui::Images::named(QStringLiteral("ToggleQIPInspectorViewGray")));
    const QImage glowing = picture(ui::Images::named(QStringLiteral("ToggleQIPInspectorViewBlueGlowing")));
    // The two pictures must differ, otherwise the comparisons below could not tell one state of
    // the toggle from the other.
    QVERIFY(!gray.isNull() && !glowing.isNull() && gray != glowing);
    panel.showWindow();
    auto* toggle = panel.window()->findChild<QPushButton*>(QStringLiteral("inspectorToggle"));
    QCOMPARE(picture(toggle->icon()), gray);
    toggle->click();
    QVERIFY(panel.inspectorViewShown());
    QCOMPARE(picture(toggle->icon()), glowing);
    // The panel's own indicator image has to agree with the button, as both show the same state.
    QCOMPARE(picture(panel.inspectorViewIndicatorImage()), glowing);
    toggle->click();
    QCOMPARE(picture(toggle->icon()), gray);
}

// The class with Q_OBJECT is defined in this .cpp, so the moc output has to be included here,
// after the class, for its slots to be found and linked.
VARNOTH_TEST_MAIN(tst_OGQuickInputModules)
#include "tst_OGQuickInputModules.moc"
