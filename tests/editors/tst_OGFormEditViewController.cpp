// The form editors' common behaviour, on the serial number form over a real
// library: the comments field grows with its text and the form with it,
// Return and the keypad's Enter in the comments, and which focus changes
// scroll the form.
#include "editors/OGCommentsTextView.h"
#include "editors/OGFlippedDocumentView.h"
#include "editors/OGSerialNumberEditViewController.h"

#include "model/LibraryStack.h"

#include "model/OGManagedObjectContext.h"
#include "model/OGSerialNumber.h"
#include "support/TestPrograms.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

namespace {

QString numberedLines(int count)
{
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(QStringLiteral("line %1").arg(i));
    return lines.join(u'\n');
}

// Where a widget lies in the form's document view.
QRect rectInDocument(QWidget* widget, OGFlippedDocumentView* document)
{
    return QRect(widget->mapTo(document, QPoint(0, 0)), widget->size());
}

} // namespace

class OGFormEditViewControllerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void commentsGrowWithTheirText();
    void returnBreaksTheLineEnterEndsTheText();
    void tabScrollsTheFieldIntoViewAClickDoesNot();
    void caretStaysInViewWhileTyping();

private:
    // The form in a window with a default button under it.
    void showForm(int height);
    QLineEdit* field(const QString& key) const
    {
        return m_editor->contentView()->findChild<QLineEdit*>(key + QStringLiteral("Field"));
    }
    QScrollBar* verticalScroller() const { return m_editor->scrollView()->verticalScrollBar(); }

    QTemporaryDir m_dir;
    LibraryStack m_stack;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::shared_ptr<OGSerialNumber> m_serial;
    std::unique_ptr<QWidget> m_window;
    QPointer<QPushButton> m_defaultButton;
    std::unique_ptr<OGSerialNumberEditViewController> m_editor;
};

void OGFormEditViewControllerTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_stack.open(m_dir.filePath(QStringLiteral("Library.sqlite"))));
    m_context = std::make_unique<OGManagedObjectContext>(m_stack.coordinator);
}

void OGFormEditViewControllerTest::init()
{
    m_serial = std::dynamic_pointer_cast<OGSerialNumber>(m_context->insertNewObject(QStringLiteral("SerialNumber")));
    QVERIFY(m_serial);
    m_serial->setName(QStringLiteral("Editor Pro"));
    QVERIFY(m_context->save());
    m_editor = std::make_unique<OGSerialNumberEditViewController>(
        QVariantMap{{QStringLiteral("ControllerKind"), QStringLiteral("SerialNumberEditor")}});
}

void OGFormEditViewControllerTest::cleanup()
{
    m_window.reset();
    m_editor.reset();
    m_context->rollback();
}

void OGFormEditViewControllerTest::cleanupTestCase()
{
    m_context.reset();
    m_stack.close();
}

void OGFormEditViewControllerTest::showForm(int height)
{
    m_window = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(m_window.get());
    QWidget* pane = m_editor->view();
    column->addWidget(pane);
    m_defaultButton = new QPushButton(QStringLiteral("OK"));
    m_defaultButton->setDefault(true);
    column->addWidget(m_defaultButton);
    m_editor->setControllerContent(m_serial);
    m_window->resize(520, height);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QApplication::setActiveWindow(m_window.get());
}

void OGFormEditViewControllerTest::commentsGrowWithTheirText()
{
    showForm(700);
    OGCommentsTextView* comments = m_editor->commentsTextField();
    OGFlippedDocumentView* document = m_editor->documentView();
    QWidget* name = field(QStringLiteral("name"));
    const int emptyDocumentHeight = document->height();
    const QPoint commentsTop = comments->mapTo(document, QPoint(0, 0));
    const QPoint nameAt = name->mapTo(document, QPoint(0, 0));
    QCOMPARE(comments->height(), 75);

    // One line still fits the smallest field.
    m_serial->setComments(QStringLiteral("one line"));
    QTRY_COMPARE(comments->toPlainText(), QStringLiteral("one line"));
    QCOMPARE(comments->height(), 75);
    QCOMPARE(document->height(), emptyDocumentHeight);

    // A text that needs 200 points: lines of the field's font, with the
    // inner margin making up the last points.
    const int lineCount = int(180 / QFontMetricsF(comments->font()).lineSpacing());
    m_serial->setComments(numberedLines(lineCount));
    QTRY_COMPARE(comments->toPlainText(), numberedLines(lineCount));
    QTextDocument* text = comments->document();
    const qreal margin = text->documentMargin();
    const qreal heightAtMargin = comments->usedTextHeight();
    text->setDocumentMargin(margin + 1);
    const qreal perMarginPoint = comments->usedTextHeight() - heightAtMargin;
    QVERIFY(perMarginPoint > 0);
    QVERIFY2(heightAtMargin < 200, qPrintable(QString::number(heightAtMargin)));
    text->setDocumentMargin(margin + (200 - heightAtMargin) / perMarginPoint);
    QCOMPARE(comments->usedTextHeight(), 200.0);
    m_editor->tileContentView();

    QCOMPARE(comments->height(), 205);
    QCOMPARE(document->height(), emptyDocumentHeight + 130);
    // It grew downwards: the fields above did not move, and the field shows
    // all its text without scrolling inside itself.
    QCOMPARE(comments->mapTo(document, QPoint(0, 0)), commentsTop);
    QCOMPARE(name->mapTo(document, QPoint(0, 0)), nameAt);
    QCOMPARE(comments->verticalScrollBar()->maximum(), 0);

    // Emptied, it is back to its smallest, and so is the form. (The margin
    // changes above count as edits of the field: they are dropped first.)
    text->setDocumentMargin(margin);
    m_editor->objectController()->discardEditing();
    m_serial->setComments(QString());
    QTRY_COMPARE(comments->height(), 75);
    QCOMPARE(document->height(), emptyDocumentHeight);
}

void OGFormEditViewControllerTest::returnBreaksTheLineEnterEndsTheText()
{
    showForm(700);
    OGCommentsTextView* comments = m_editor->commentsTextField();
    int clicks = 0;
    connect(m_defaultButton, &QPushButton::clicked, this, [&] { ++clicks; });
    comments->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(comments->hasFocus());

    QTest::keyClicks(comments, QStringLiteral("first"));
    QTest::keyClick(comments, Qt::Key_Return);
    QTest::keyClicks(comments, QStringLiteral("second"));
    QCOMPARE(comments->toPlainText(), QStringLiteral("first\nsecond"));
    QCOMPARE(clicks, 0);

    // The keypad's Enter presses the default button, and types nothing.
    QTest::keyClick(comments, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(clicks, 1);
    QCOMPARE(comments->toPlainText(), QStringLiteral("first\nsecond"));

    // With the button disabled, Enter ends the text: it reaches the model
    // and is selected, ready to be replaced.
    m_defaultButton->setEnabled(false);
    QVERIFY(m_serial->comments().isEmpty());
    QTest::keyClick(comments, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(clicks, 1);
    QCOMPARE(m_serial->comments(), QStringLiteral("first\nsecond"));
    QCOMPARE(comments->textCursor().selectedText().size(), comments->toPlainText().size());
    QCOMPARE(comments->toPlainText(), QStringLiteral("first\nsecond"));
}

void OGFormEditViewControllerTest::tabScrollsTheFieldIntoViewAClickDoesNot()
{
    showForm(170);
    OGFlippedDocumentView* document = m_editor->documentView();
    QScrollBar* scroller = verticalScroller();
    QVERIFY2(scroller->maximum() > 0, "the form must be taller than its view");
    QLineEdit* name = field(QStringLiteral("name"));
    QLineEdit* activationKey = field(QStringLiteral("activationKey"));
    name->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(name->hasFocus());
    QCOMPARE(scroller->value(), 0);
    QVERIFY(!document->visibleRect().intersects(rectInDocument(activationKey, document)));

    // Tab by Tab down to the last field, which lay out of sight.
    for (int i = 0; i < 10 && !activationKey->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QVERIFY(activationKey->hasFocus());
    QCOMPARE(m_editor->cachedFirstResponder(), activationKey);
    // Scrolled just far enough for the field and 10 points below it.
    const QRect keyRect = rectInDocument(activationKey, document);
    QCOMPARE(document->visibleRect().bottom(), keyRect.bottom() + 10);

    // A field half out of view, clicked: it takes the focus, nothing moves.
    QLineEdit* halfShown = nullptr;
    QRect halfRect;
    int cutValue = 0;
    for (const char* key : {"ownerName", "organization", "serialNumber", "activationKey"}) {
        halfShown = field(QString::fromLatin1(key));
        halfRect = rectInDocument(halfShown, document);
        cutValue = halfRect.top() + halfRect.height() / 2 - document->visibleRect().height();
        if (cutValue > 0)
            break;
    }
    QVERIFY2(cutValue > 0, "no field lies below the view's first screenful");
    scroller->setValue(cutValue);
    QVERIFY(document->visibleRect().bottom() < halfRect.bottom());
    QTest::mouseClick(halfShown, Qt::LeftButton, {}, QPoint(10, 2));
    QVERIFY(halfShown->hasFocus());
    QCOMPARE(m_editor->cachedFirstResponder(), halfShown);
    QCOMPARE(scroller->value(), cutValue);

    // Back by Shift-Tab to a field now out of view above: the same margin.
    scroller->setValue(scroller->maximum());
    QLineEdit* owner = field(QStringLiteral("ownerName"));
    QVERIFY(document->visibleRect().top() > rectInDocument(owner, document).top());
    owner->setFocus(Qt::BacktabFocusReason);
    QCOMPARE(document->visibleRect().top(), rectInDocument(owner, document).top() - 10);
}

void OGFormEditViewControllerTest::caretStaysInViewWhileTyping()
{
    showForm(220);
    OGCommentsTextView* comments = m_editor->commentsTextField();
    OGFlippedDocumentView* document = m_editor->documentView();
    comments->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(comments->hasFocus());
    for (int i = 0; i < 25; ++i) {
        QTest::keyClicks(comments, QStringLiteral("line %1").arg(i));
        QTest::keyClick(comments, Qt::Key_Return);
    }
    QCoreApplication::processEvents();
    const QRect caret(comments->viewport()->mapTo(document, comments->cursorRect().topLeft()),
                      comments->cursorRect().size());
    QVERIFY2(document->visibleRect().contains(caret), "the caret went out of sight");
    QVERIFY(verticalScroller()->value() > 0);
    QCOMPARE(comments->verticalScrollBar()->maximum(), 0);
}

VARNOTH_TEST_MAIN(OGFormEditViewControllerTest)
#include "tst_OGFormEditViewController.moc"
