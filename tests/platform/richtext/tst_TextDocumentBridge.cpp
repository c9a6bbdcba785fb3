#include "RichTextTestSupport.h"

#include "platform/richtext/TextDocumentBridge.h"
#include "support/TestPrograms.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QtTest>

using namespace RichTextTestSupport;

class tst_TextDocumentBridge : public QObject
{
    Q_OBJECT

private slots:
    // The rows come from the shared table in the test support code, which has to supply the "text"
    // column fetched in roundTrip.
    void roundTrip_data() { styleTable(); }
    void roundTrip();
    void attachmentsRoundTrip();
    void documentShowsWhatTheModelHolds();
    void editsInTheDocumentReachTheModel();
    void foreignImagesBecomePngAttachments();
};

void tst_TextDocumentBridge::roundTrip()
{
    QFETCH(AttributedString, text);
    QTextDocument document;
    TextDocumentBridge::toDocument(text, &document);
    // Each newline starts a new block, so "a\nb\n" gives three, the last one empty. An empty text
    // still has one block, as a QTextDocument is never without one.
    QCOMPARE(document.blockCount(), std::max<int>(1, int(text.string().count(u'\n')) + 1));
    const AttributedString back = TextDocumentBridge::fromDocument(document);
    // The descriptions are compared first because QCOMPARE can print both sides, while the ==
    // below only says that something differs.
    QCOMPARE(describe(back), describe(text));
    QVERIFY(back == text);
}

void tst_TextDocumentBridge::attachmentsRoundTrip()
{
    // The size passed last, 16 by 12, differs from the 8 by 6 pixels of the image, so the two
    // cannot be mistaken for each other.
    const TextAttachment image(QStringLiteral("Photo 1.png"), pngImage(8, 6, Qt::blue), QSizeF(16, 12));
    // The length of 10 counts the zero byte and the 0xff, which must come back unharmed; without
    // it the array would end before the zero.
    const TextAttachment file(QStringLiteral("notes.pdf"), QByteArray("%PDF-1.4\0\xff", 10));
    AttributedString text(QStringLiteral("Image "));
    text.append(AttributedString::fromAttachment(image));
    text.append(AttributedString(QStringLiteral(" and file ")));
    TextAttributes bold;
    bold.bold = true;
    text.append(AttributedString::fromAttachment(file, bold));
    text.append(AttributedString(QStringLiteral("\nend")));
    QTextDocument document;
    TextDocumentBridge::toDocument(text, &document);
    const AttributedString back = TextDocumentBridge::fromDocument(document);
    QCOMPARE(describe(back), describe(text));
    QVERIFY(back == text);
}

void tst_TextDocumentBridge::documentShowsWhatTheModelHolds()
{
    AttributedString text;
    TextAttributes link;
    link.link = QStringLiteral("https://example.com/");
    link.foregroundColor = Qt::red;
    text.append(QStringLiteral("linked\n"), link);
    TextAttributes listed;
    listed.paragraphStyle = ParagraphStyle();
    listed.paragraphStyle->textLists = {TextList(TextList::MarkerStyle::Decimal)};
    listed.paragraphStyle->alignment = ParagraphStyle::Alignment::Center;
    text.append(QStringLiteral("one\ntwo\n"), listed);
    text.append(AttributedString::fromAttachment(TextAttachment(QStringLiteral("p.png"), pngImage(4, 4, Qt::green))));

    QTextDocument document;
    TextDocumentBridge::toDocument(text, &document);
    // Three newlines make four blocks: linked, one, two and the picture.
    QCOMPARE(document.blockCount(), 4);
    const QTextBlock first = document.begin();
    QTextCursor cursor(first);
    // charFormat describes the character before the cursor, so the cursor has to step past the
    // first letter to see its link and colour.
    cursor.movePosition(QTextCursor::NextCharacter);
    QCOMPARE(cursor.charFormat().anchorHref(), QStringLiteral("https://example.com/"));
    QCOMPARE(cursor.charFormat().foreground().color(), QColor(Qt::red));
    const QTextBlock one = first.next();
    QVERIFY(one.textList());
    // Neighbouring items must share one QTextList object. Two separate lists would each start at
    // 1, and the second item could not be numbered "2.".
    QCOMPARE(one.textList(), one.next().textList());
    QCOMPARE(one.textList()->format().style(), QTextListFormat::ListDecimal);
    QCOMPARE(one.textList()->itemText(one.next()), QStringLiteral("2."));
    // The mask removes the vertical bits, which would otherwise take part in the comparison.
    QCOMPARE(one.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    const QString html = document.toHtml();
    QVERIFY(html.contains(QStringLiteral("href=\"https://example.com/\"")));
    QVERIFY(html.contains(QStringLiteral("<img src=\"varnoth-attachment:1/p.png\"")));
    // The image is stored as a resource under the same URL that the HTML names; if the two
    // differed, the picture would not be found when drawn.
    QVERIFY(!document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("varnoth-attachment:1/p.png")))
                 .value<QImage>()
                 .isNull());
}

void tst_TextDocumentBridge::editsInTheDocumentReachTheModel()
{
    AttributedString text(QStringLiteral("first\nsecond"));
    QTextDocument document;
    TextDocumentBridge::toDocument(text, &document);
    // What a text view does for Bold, Align Right and Double Spacing.
    QTextCursor cursor(&document);
    // KeepAnchor selects from the start to the end of the word, so the bold below covers "first"
    // and nothing else.
    cursor.movePosition(QTextCursor::EndOfWord, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    // Moving without KeepAnchor drops the selection, so the block format set below applies to the
    // second paragraph alone.
    cursor.movePosition(QTextCursor::NextBlock);
    // setBlockFormat replaces the whole format, so the current one is fetched, changed and put
    // back.
    QTextBlockFormat block = cursor.blockFormat();
    block.setAlignment(Qt::AlignRight);
    // Proportional height is in percent, so 200 must arrive in the model as a multiple of 2.0.
    block.setLineHeight(200, QTextBlockFormat::ProportionalHeight);
    cursor.setBlockFormat(block);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" more"));

    const AttributedString back = TextDocumentBridge::fromDocument(document);
    QCOMPARE(back.string(), QStringLiteral("first\nsecond more"));
    QVERIFY(back.attributesAt(0).bold);
    // "first" takes positions 0 to 4 and the newline 5, so 6 is the s of "second" and 8 lies
    // inside the same word.
    QVERIFY(!back.attributesAt(6).bold);
    QCOMPARE(back.attributesAt(8).paragraphStyle->alignment, ParagraphStyle::Alignment::Right);
    QCOMPARE(back.attributesAt(8).paragraphStyle->lineHeightMultiple, 2.0);
    // A paragraph left at its defaults must come back with no paragraph style at all, not with one
    // full of default values.
    QVERIFY(!back.attributesAt(0).paragraphStyle);
}

void tst_TextDocumentBridge::foreignImagesBecomePngAttachments()
{
    QTextDocument document;
    // A QImage holds pixels and no encoded file, so fromDocument has to produce the PNG bytes
    // itself.
    QImage image(3, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("pasted/picture.gif")), image);
    document.setHtml(QStringLiteral("<p>see <img src=\"pasted/picture.gif\"></p>"));
    const AttributedString back = TextDocumentBridge::fromDocument(document);
    // The object replacement character marks the place of the image in the text.
    QCOMPARE(back.string(), QStringLiteral("see \uFFFC"));
    const auto attachments = back.attachments();
    QCOMPARE(attachments.size(), 1);
    // .png is added to the last part of the URL instead of replacing .gif, and the folder is
    // dropped.
    QCOMPARE(attachments[0].second.fileName(), QStringLiteral("picture.gif.png"));
    QCOMPARE(attachments[0].second.imageFormat(), QByteArray("png"));
    QCOMPARE(attachments[0].second.imageSize(), QSize(3, 2));
}

VARNOTH_TEST_MAIN(tst_TextDocumentBridge)
#include "tst_TextDocumentBridge.moc"
