/*
 * Checks the plain text drawn from HTML pages and from resources of other types. Most of it is
 * tables: a _data slot lists the input bytes, the label for their encoding and the expected text,
 * and the slot of the same name runs once for each row. The rows for fromHTML first cover
 * structure, meaning what is left out and where lines and tabs appear, and then how the encoding
 * is chosen. The rows for fromResource cover the choice by MIME type that comes before any of
 * that. A last test feeds generated documents that are very deep or very long.
 */
#include "platform/webarchive/HTMLText.h"
#include "support/TestPrograms.h"

#include <QtTest>

class TestHTMLText : public QObject
{
    Q_OBJECT

private slots:
    void fromHTML_data()
    {
        QTest::addColumn<QByteArray>("html");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("expected");

        QTest::newRow("paragraph") << QByteArray("<html><body><p>Hello <b>world</b></p></body></html>") << QString()
                                   << QStringLiteral("Hello world");
        QTest::newRow("script and style left out")
            << QByteArray("<body>A<script>var hidden = '<p>no</p>';</script>B<style>p { color: red }</style>C</body>")
            << QString() << QStringLiteral("ABC");
        QTest::newRow("head and title left out")
            << QByteArray("<html><head><title>Title</title><meta name=x content=y></head><body>Body</body></html>")
            << QString() << QStringLiteral("Body");
        QTest::newRow("noscript, template and comments left out") << QByteArray(
            "<body>a<noscript>enable scripts</noscript>b<template><p>t</p></template>c<!-- note -->d</body>")
                                                                  << QString() << QStringLiteral("abcd");
        QTest::newRow("entities") << QByteArray(
            "<p>caf&eacute; &amp; cr&#232;me &lt;tag&gt; &#x20AC;5 &quot;q&quot;</p>")
                                  << QString() << QStringLiteral("caf\u00e9 & cr\u00e8me <tag> \u20ac5 \"q\"");
        // Each entity gives a character of its own, whereas the row after this shrinks every run
        // of ordinary white space to one space and drops it at the ends of the paragraph.
        QTest::newRow("no-break spaces kept")
            << QByteArray("<p>a&nbsp;&nbsp;b</p>") << QString() << QStringLiteral("a  b");
        QTest::newRow("white space collapsed")
            << QByteArray("<p>  many\n\n   spaces\there </p>") << QString() << QStringLiteral("many spaces here");
        QTest::newRow("blocks on lines of their own")
            << QByteArray("<h1>Title</h1><p>One</p><div>Two</div><ul><li>a</li><li>b</li></ul>") << QString()
            << QStringLiteral("Title\nOne\nTwo\na\nb");
        // A block starts a new line only once there is text to put on it, so nested, empty and
        // blank blocks leave no empty lines between x and y.
        QTest::newRow("empty blocks add no lines")
            << QByteArray("<div><div></div><p> </p><div>x</div></div><div></div><p>y</p>") << QString()
            << QStringLiteral("x\ny");
        QTest::newRow("line breaks") << QByteArray("<p>line1<br>line2<br/>line3</p>") << QString()
                                     << QStringLiteral("line1\nline2\nline3");
        QTest::newRow("inline elements join words") << QByteArray("<p>un<em>break</em>able <a href=x>link</a>.</p>")
                                                    << QString() << QStringLiteral("unbreakable link.");
        // Inside pre the indentation and the line break survive, yet the block as a whole still
        // stands on lines of its own between x and y.
        QTest::newRow("preformatted text kept")
            << QByteArray("<p>x</p><pre>  a\n    b</pre><p>y</p>") << QString() << QStringLiteral("x\n  a\n    b\ny");
        // Cells of one row are joined by a tab and rows by a line break, with no tab after the
        // last cell.
        QTest::newRow("table cells and rows")
            << QByteArray("<table><tr><th>h1</th><th>h2</th></tr><tr><td>a</td><td>b</td></tr></table>") << QString()
            << QStringLiteral("h1\th2\na\tb");
        // The second p starts a new block although b and i were never closed, so "next" gets its
        // own line.
        QTest::newRow("broken markup recovered") << QByteArray("<p>unclosed <b>bold <i>both</p><p>next") << QString()
                                                 << QStringLiteral("unclosed bold both\nnext");
        QTest::newRow("bare text") << QByteArray("just text") << QString() << QStringLiteral("just text");
        QTest::newRow("frameset without text")
            << QByteArray("<html><frameset><frame src=a.html></frameset></html>") << QString() << QString();
        QTest::newRow("empty") << QByteArray() << QString() << QString();
        QTest::newRow("only markup") << QByteArray("<html><body></body></html>") << QString() << QString();

        // Encodings.
        QTest::newRow("UTF-8 by label") << QByteArray("<p>Stra\xc3\x9f"
                                                      "e</p>")
                                        << QStringLiteral("utf-8") << QStringLiteral("Stra\u00dfe");
        // The literal is split after \x80 because a hex escape takes in every hex digit that
        // follows, the 5 included. Byte 0x80 is the euro sign in Windows-1252 and a control
        // character in ISO-8859-1, so it shows which table was used.
        QTest::newRow("Latin-1 label read as Windows-1252")
            << QByteArray("<p>caf\xe9 \x80"
                          "5</p>")
            << QStringLiteral("ISO-8859-1") << QStringLiteral("caf\u00e9 \u20ac5");
        QTest::newRow("label wins over a contradicting meta")
            << QByteArray("<html><head><meta charset=\"utf-8\"></head><body>gr\xfc\xdf"
                          "e</body></html>")
            << QStringLiteral("iso-8859-1") << QStringLiteral("gr\u00fc\u00dfe");
        // The second character is the byte 0x96 followed by an ordinary "{": the second byte of a
        // Shift_JIS pair may lie in the ASCII range, so the pairs have to be decoded before any
        // byte is read on its own.
        QTest::newRow("Shift_JIS by label") << QByteArray("<p>\x93\xfa\x96{\x8c\xea</p>") << QStringLiteral("Shift_JIS")
                                            << QStringLiteral("\u65e5\u672c\u8a9e");
        // The markup up to the meta element is plain ASCII, so the charset can be read from it
        // before the encoding is known.
        QTest::newRow("Shift_JIS by meta, no label")
            << QByteArray("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">"
                          "</head><body>\x93\xfa\x96{\x8c\xea</body></html>")
            << QString() << QStringLiteral("\u65e5\u672c\u8a9e");
        QTest::newRow("unknown label falls back to the document")
            << QByteArray("<p>Stra\xc3\x9f"
                          "e</p>")
            << QStringLiteral("x-no-such-charset") << QStringLiteral("Stra\u00dfe");
        QTest::newRow("no label, UTF-8 bytes") << QByteArray("<p>Stra\xc3\x9f"
                                                             "e</p>")
                                               << QString() << QStringLiteral("Stra\u00dfe");
        // The bytes EF BF BD are valid UTF-8 for U+FFFD. Finding that character in the decoded
        // text is therefore no proof of a wrong guess; taking it as one would garble the \xc3\xa9
        // that follows.
        QTest::newRow("no label, UTF-8 with a replacement character of its own")
            << QByteArray("<p>a\xef\xbf\xbd \xc3\xa9</p>") << QString() << QStringLiteral("a\ufffd \u00e9");
        // Without a label, a lone 0xE9 before "<" cannot be UTF-8, so the page is read as a
        // single-byte encoding.
        QTest::newRow("no label, bytes not UTF-8")
            << QByteArray("<p>caf\xe9</p>") << QString() << QStringLiteral("caf\u00e9");
        // With a label the encoding stays fixed: the bad byte turns into U+FFFD and the text on
        // both sides is kept.
        QTest::newRow("invalid byte in a UTF-8 page keeps the rest")
            << QByteArray("<p>ok \xff then more</p>") << QStringLiteral("utf-8")
            << QStringLiteral("ok \ufffd then more");
        const QString utf16Text = QStringLiteral("<p>\u00e9t\u00e9 \u65e5</p>");
        QByteArray utf16("\xff\xfe");
        // Each UTF-16 unit takes two bytes and is copied in the machine's own byte order, which
        // agrees with the little-endian mark FF FE on a little-endian host.
        utf16.append(reinterpret_cast<const char*>(utf16Text.utf16()), utf16Text.size() * 2);
        QTest::newRow("UTF-16 with byte-order mark")
            << utf16 << QStringLiteral("utf-16") << QStringLiteral("\u00e9t\u00e9 \u65e5");
    }

    void fromHTML()
    {
        QFETCH(QByteArray, html);
        QFETCH(QString, encoding);
        QFETCH(QString, expected);
        // A null and an empty QString compare equal, so rows that expect QString() accept either.
        QCOMPARE(HTMLText::fromHTML(html, encoding), expected);
    }

    void fromResource_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("expected");
        QTest::newRow("HTML") << QByteArray("<p>a &amp; b</p>") << "text/html" << QString() << "a & b";
        // MIME types are matched without regard to case.
        QTest::newRow("HTML, type in capitals") << QByteArray("<p>x</p>") << "Text/HTML" << QString() << "x";
        QTest::newRow("XHTML") << QByteArray(
            "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x</p></body></html>")
                               << "application/xhtml+xml" << QString() << "x";
        // The same bytes read as HTML would lose the tag, decode the entity and collapse the white
        // space.
        QTest::newRow("plain text kept as is")
            << QByteArray("a <b> &amp;\n  b") << "text/plain" << QString() << "a <b> &amp;\n  b";
        QTest::newRow("plain text in Latin-1") << QByteArray("caf\xe9") << "text/plain"
                                               << "latin1" << QStringLiteral("caf\u00e9");
        // Types that hold no text give an empty string, and their bytes are not decoded as if they
        // were text.
        QTest::newRow("image") << QByteArray("\x89PNG\r\n\x1a\n") << "image/png" << QString() << QString();
        QTest::newRow("PDF") << QByteArray("%PDF-1.4") << "application/pdf" << QString() << QString();
    }

    void fromResource()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, mimeType);
        QFETCH(QString, encoding);
        QFETCH(QString, expected);
        QCOMPARE(HTMLText::fromResource(data, mimeType, encoding), expected);
    }

    void deepAndLargeDocuments()
    {
        // Generated pages nest deeply; 1000 levels still give their text.
        QByteArray nested;
        for (int i = 0; i < 1000; ++i)
            nested += "<div>";
        QCOMPARE(HTMLText::fromHTML(nested + "bottom"), QStringLiteral("bottom"));
        // Hostile nesting is cut off by the parser, never a crash.
        QByteArray deep;
        for (int i = 0; i < 100000; ++i)
            deep += "<span>";
        const QString deepText = HTMLText::fromHTML(deep + "bottom");
        // Both outcomes pass, since the depth at which the parser gives up is its own affair. A
        // text cut in the middle would fail.
        QVERIFY(deepText.isEmpty() || deepText == QLatin1String("bottom"));

        QByteArray large = "<body>";
        for (int i = 0; i < 20000; ++i)
            large += "<p>word" + QByteArray::number(i) + "</p>";
        const QString text = HTMLText::fromHTML(large);
        // Checking both ends shows that the order is kept and that nothing is cut off after 20000
        // paragraphs. The last word also has no line break after it.
        QVERIFY(text.startsWith(QLatin1String("word0\nword1\n")));
        QVERIFY(text.endsWith(QLatin1String("\nword19999")));
    }
};

VARNOTH_TEST_GUILESS_MAIN(TestHTMLText)
#include "tst_htmltext.moc"
