/*
 * Checks the HTML made from attributed text in three ways: xmllint judges whether it is
 * well-formed, QTextDocument reads it back as a browser would, and string searches pin the exact
 * markup of attachments, lists and excluded elements. Each test builds its own text with the
 * helpers of RichTextTestSupport, and no state passes between tests. The style table behind the
 * first test also feeds the RTF round trip, so a row added to it has to pass both.
 */
#include "RichTextTestSupport.h"

#include "platform/richtext/HtmlWriter.h"
#include "support/ExternalProcess.h"
#include "support/TestPrograms.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

using namespace RichTextTestSupport;

class tst_HtmlWriter : public QObject
{
    Q_OBJECT

private slots:
    void wellFormedForXmlTools_data() { styleTable(); }
    void wellFormedForXmlTools();
    void browsersReadTheStyles();
    void attachmentsAreFileLinksAtTheRoot();
    void listsNest();
    void excludedElements();
};

namespace {

// Checks with libxml2's own tool, as the HTML exporter's pages are checked.
void checkWithXmllint(const QByteArray& html)
{
    if (!toolInstalled(QStringLiteral("xmllint")))
        QSKIP_MISSING_TOOL("xmllint is not installed (scripts/setup installs libxml2-utils)");
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("page.html")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(html);
    // xmllint opens the file by name, so the buffered bytes have to reach the disk first.
    file.close();
    const ProcessResult xmllint = runProcess(QStringLiteral("xmllint"), {QStringLiteral("--noout"), file.fileName()});
    QVERIFY2(xmllint.ok(), xmllint.report().constData());
}

} // namespace

void tst_HtmlWriter::wellFormedForXmlTools()
{
    QFETCH(AttributedString, text);
    AttributedString withAttachments = text;
    // Each row gets these extras: file names with markup characters in them, and control
    // characters, which XML 1.0 forbids even as character references.
    withAttachments.append(
        AttributedString::fromAttachment(TextAttachment(QStringLiteral("A & B <1>.png"), pngImage(2, 2, Qt::red))));
    withAttachments.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("\"quoted\".pdf"), "x")));
    withAttachments.append(AttributedString(QStringLiteral("\x01\x02 <&> \"")));
    checkWithXmllint(HtmlWriter::html(withAttachments, {QStringLiteral("Title <&>"), {}}));
}

void tst_HtmlWriter::browsersReadTheStyles()
{
    AttributedString text;
    text.append(withParagraph(QStringLiteral("Centred\n"),
                              paragraph([](auto& p) { p.alignment = ParagraphStyle::Alignment::Center; })));
    text.append(styled(QStringLiteral("bold"), [](auto& a) { a.bold = true; }));
    text.append(styled(QStringLiteral(" red"), [](auto& a) {
        a.foregroundColor = QColor(255, 0, 0);
        a.italic = true;
    }));
    text.append(
        styled(QStringLiteral(" link"), [](auto& a) { a.link = QStringLiteral("https://example.com/?a=1&b=2"); }));
    // HTML collapses a double space and a tab by default, so they read back only if the writer
    // marks them to be kept.
    text.append(AttributedString(QStringLiteral("\ncaf\u00e9  two spaces\tand a tab")));
    QTextDocument document;
    document.setHtml(QString::fromUtf8(HtmlWriter::html(text)));
    QCOMPARE(document.toPlainText(), QStringLiteral("Centred\nbold red link\ncaf\u00e9  two spaces\tand a tab"));
    QCOMPARE(document.begin().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QTextCursor cursor(document.begin().next());
    // A cursor's charFormat() is that of the character before it. In "bold red link" the offsets
    // 2, 7 and 12 therefore test the o of bold, the e of red and the n of link.
    cursor.setPosition(cursor.position() + 2);
    QCOMPARE(cursor.charFormat().fontWeight(), int(QFont::Bold));
    cursor.setPosition(cursor.position() + 5);
    QVERIFY(cursor.charFormat().fontItalic());
    QCOMPARE(cursor.charFormat().foreground().color(), QColor(255, 0, 0));
    cursor.setPosition(cursor.position() + 5);
    QCOMPARE(cursor.charFormat().anchorHref(), QStringLiteral("https://example.com/?a=1&b=2"));
}

void tst_HtmlWriter::attachmentsAreFileLinksAtTheRoot()
{
    AttributedString text(QStringLiteral("see "));
    text.append(AttributedString::fromAttachment(
        TextAttachment(QStringLiteral("Photo 1.JPG"), pngImage(3, 3, Qt::blue), QSizeF(30, 20))));
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("r\u00e9sum\u00e9.pdf"), "%PDF")));
    const QString html = QString::fromUtf8(HtmlWriter::html(text));
    // The name is percent-encoded in the URL but stays readable in alt, and the given size of 30
    // by 20 wins over the 3 by 3 pixels.
    QVERIFY2(html.contains(
                 QStringLiteral("<img src=\"file:///Photo%201.JPG\" alt=\"Photo 1.JPG\" width=\"30\" height=\"20\"/>")),
             qPrintable(html));
    QVERIFY2(html.contains(QStringLiteral("<a href=\"file:///r%C3%A9sum%C3%A9.pdf\">r\u00e9sum\u00e9.pdf</a>")),
             qPrintable(html));
    // Decoding the URL gives the file name back behind a single slash.
    QCOMPARE(QUrl(QStringLiteral("file:///r%C3%A9sum%C3%A9.pdf")).toLocalFile(),
             QStringLiteral("/r\u00e9sum\u00e9.pdf"));
}

void tst_HtmlWriter::listsNest()
{
    AttributedString text;
    // The lists go from the outermost to the innermost, so their number is the depth of the item.
    const auto item = [&](const QString& words, QList<TextList> lists) {
        text.append(withParagraph(words + u'\n', paragraph([&](auto& p) { p.textLists = lists; })));
    };
    const TextList bullets(TextList::MarkerStyle::Disc);
    const TextList numbers(TextList::MarkerStyle::Decimal);
    item(QStringLiteral("a"), {bullets});
    item(QStringLiteral("a1"), {bullets, numbers});
    item(QStringLiteral("a2"), {bullets, numbers});
    item(QStringLiteral("b"), {bullets});
    text.append(AttributedString(QStringLiteral("after")));
    const QString html = QString::fromUtf8(HtmlWriter::html(text)).simplified();
    // The inner list belongs inside the li of "a", after its paragraph. Item "b", with one list
    // again, closes the ol and that li; "after", with none, closes the ul.
    QVERIFY2(html.contains(QStringLiteral("<ul style=\"list-style-type: disc\"><li><p>a</p><ol type=\"1\" "
                                          "start=\"1\"><li><p>a1</p></li><li><p>a2</p></li></ol>"
                                          "</li><li><p>b</p></li></ul><p>after</p>")),
             qPrintable(html));
    checkWithXmllint(HtmlWriter::html(text));
}

void tst_HtmlWriter::excludedElements()
{
    AttributedString text = styled(QStringLiteral("styled"), [](auto& a) {
        a.fontFamily = QStringLiteral("Helvetica");
        a.bold = true;
        a.link = QStringLiteral("https://example.com/");
    });
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("p.png"), pngImage(2, 2, Qt::red))));
    // Without font elements the styling still has to come out, as span.
    const QString all = QString::fromUtf8(HtmlWriter::html(text, {{}, {QStringLiteral("font")}}));
    QVERIFY(!all.contains(QStringLiteral("<font")));
    QVERIFY(all.contains(QStringLiteral("<span")));
    const QString none = QString::fromUtf8(HtmlWriter::html(
        text, {{}, {QStringLiteral("span"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("img")}}));
    QVERIFY(!none.contains(QStringLiteral("<span")));
    // The closing bracket matters, as "<b" alone would also match "<body".
    QVERIFY(!none.contains(QStringLiteral("<b>")));
    QVERIFY(!none.contains(QStringLiteral("<a ")));
    QVERIFY(!none.contains(QStringLiteral("<img")));
    // Excluding an element drops its tags, not its content: the words stay, and the image leaves
    // its file name.
    QVERIFY(none.contains(QStringLiteral("<p>styledp.png</p>")));
}

VARNOTH_TEST_MAIN(tst_HtmlWriter)
#include "tst_HtmlWriter.moc"
