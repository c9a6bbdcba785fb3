#pragma once

#include "appkit/text/OGTextView.h"

#include "platform/core/CoreLogging.h"
#include "platform/richtext/ParagraphStyle.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <optional>

// Lines of the note editor and its text view.
VARNOTH_LOGGING_CATEGORY(lcNoteEditor, "varnoth.editors.note")

class QTextDocument;
namespace ui {
struct PrintTarget;
}

// The rich-text view of notes. It gives new text the note's default font and
// paragraph style (twelve tab stops, a centimetre or half an inch apart as
// the locale measures), passes pasted RTF and RTFD through the removal of
// text colours too light for a white page, and lays out and prints a note's
// text on pages. It knows nothing of the editors around it: the Quick Input
// text view derives from it too.
class OGNoteTextView : public OGTextView
{
    Q_OBJECT

public:
    // The keyed archive of the default paragraph style's fields.
    static inline const QString DefaultParagraphStyleKey = QStringLiteral("OGNoteDefaultParagraphStyle");
    static constexpr qreal MetricTabUnit = 28.346456692913385; // one centimetre
    static constexpr qreal ImperialTabUnit = 36.0;             // half an inch
    static constexpr int BuiltInTabStopCount = 12;

    static qreal tabUnit(const QLocale& locale = QLocale());
    // The style built in: no alignment or spacing of its own, twelve left
    // tab stops at one to twelve tab units, and the tab unit as interval.
    static ParagraphStyle builtInParagraphStyle(const QLocale& locale = QLocale());
    // The style under "OGNoteDefaultParagraphStyle"; the built-in one when
    // there is none or it cannot be read as a style (logged).
    static ParagraphStyle storedDefaultParagraphStyle();
    // Registers the archive of the built-in style as the key's default
    // (done on first use; tests that reset the user defaults call it again).
    static void registerDefaults();

    // The archive form: a dictionary of the style's fields.
    static QByteArray archiveParagraphStyle(const ParagraphStyle& style);
    static std::optional<ParagraphStyle> unarchiveParagraphStyle(const QByteArray& data);

    explicit OGNoteTextView(QWidget* parent = nullptr);
    ~OGNoteTextView() override;

    // The inherited default font when one is set, else the default note font.
    std::optional<QFont> defaultFont() const override;
    // The default note font as a QFont.
    static QFont defaultNoteFont();

    // The text's distance from the view's edges: the inset (none at the
    // sides, 5 points above and below) and, at the sides, the padding every
    // line keeps, so that the text never touches the edge and starts where
    // the item's name starts in the header above it.
    static constexpr qreal TextContainerInsetWidth = 0;
    static constexpr qreal TextContainerInsetHeight = 5;
    static constexpr qreal LineFragmentPadding = 12;
    // Sets the document's margins to the inset and padding; a document
    // filled anew loses them.
    void applyTextContainerInset();

    // Stores the paragraph style at the caret as the default (a debug command).
    void debugSaveDefaultParagraphStyle();

    // Pasted RTF and RTFD lose too light text colours first, when the
    // application's import setting asks for it.
    void insertFromMimeData(const QMimeData* source) override;

    // --- Printing -------------------------------------------------------------------------

    struct PageDecoration
    {
        // The header's left part (the document's name) and right part (a date).
        QString headerName;
        QString headerDate;
        // With %1 for the page number and %2 for the page count; empty: none.
        QString footerFormat;
    };
    // Prints `document` on `target`, whose page layout holds the margins:
    // the text fills the width between them at `scale` (one that is not a
    // positive finite number counts as 1), the header sits in the top margin
    // and the page number in the bottom one. False when the target could not
    // be painted on.
    static bool printDocument(const QTextDocument& document, const ui::PrintTarget& target, double scale,
                              const PageDecoration& decoration);
    // The width the text is laid out to for a page width and margins, in points.
    static qreal printedTextWidth(qreal paperWidth, qreal leftMargin, qreal rightMargin, double scale);

    bool performAction(const QString& action, QObject* sender) override;

protected:
    // The style new text starts with; asked of the view's own class, so a
    // subclass may answer differently.
    virtual ParagraphStyle classDefaultParagraphStyle() const;
    void showEvent(QShowEvent* event) override;
    // Typing asks the delegate too, as every other change of the text does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_initialised = false;
};
