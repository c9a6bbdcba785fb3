#pragma once

#include "platform/richtext/TextRange.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class OGEditLinkFieldEditor;
class OGTextView;
class QDialog;
class QTextCharFormat;

// The sheet in which the user adds, changes or removes the link of the
// selected text of a rich text view. It works on OGTextView alone (no editor
// framework), so that every rich text view of the program, the note editor's
// and the quick input window's, shares it. The application's services object
// makes it what the views' Edit Link and link panel commands open.
class OGEditLinkPanelController : public QObject
{
    Q_OBJECT

public:
    // The codes the sheet ends with.
    static constexpr int CancelCode = 0;
    static constexpr int OKCode = 1;
    static constexpr int RemoveLinkCode = 1000;
    static inline const QString FrameAutosaveName = QStringLiteral("OGEditLinkPanel");

    // Shows a new panel as the sheet of the view's window; the panel lives
    // until its sheet ends.
    static OGEditLinkPanelController* orderFrontEditLinkPanelForTextView(OGTextView* textView);
    // The panels whose sheets are up (or waiting their turn on their window).
    static QList<OGEditLinkPanelController*> openControllers();

    explicit OGEditLinkPanelController(OGTextView* textView);
    ~OGEditLinkPanelController() override;

    OGTextView* textView() const;
    // The sheet, built on first use with the link of the view's typing
    // attributes in its field.
    QDialog* window();
    OGEditLinkFieldEditor* linkTextField();

    // The buttons: end the sheet with OKCode, CancelCode and RemoveLinkCode.
    void ok();
    void cancel();
    void removeLink();

    // --- What the sheet does to the text (usable without it) --------------------------------

    // The text of a link value: its URL as written, nothing when there is no link.
    static std::optional<QString> linkText(const QTextCharFormat& format);
    // The ranges a link command changes: the view's ranges for a character
    // attribute change, each one that ends inside a link widened to the whole
    // link; one empty range at 0 in an empty text.
    static QList<TextRange> rangesForUserLinkAttributeChange(const OGTextView* textView);
    // Makes the ranges a link to `link` (an insertion point gets the link
    // itself as its text); text that shows its own old link shows the new one.
    static void applyLink(OGTextView* textView, const QString& link);
    // Removes the link from the ranges.
    static void removeLinkFromText(OGTextView* textView);

private:
    void windowDidLoad();
    void sheetDidEnd(int code);
    void endSheet(int code);

    static void registerEditLinkPanelController(OGEditLinkPanelController* controller);
    static void unregisterEditLinkPanelController(OGEditLinkPanelController* controller);

    QPointer<OGTextView> m_textView;
    QPointer<QDialog> m_window;
    QPointer<OGEditLinkFieldEditor> m_linkTextField;
};
