/*
 * Moves a note's text between the clipboard, a text view and the module's parameters, where it is
 * kept as flattened RTFD data under a single key. Prefilling writes both the parameter and the
 * view; from then on the user edits the view, and commitEditing copies it back, so the parameter
 * lags behind the typing until that runs. Keypad Enter travels from the view through a deferred
 * call to createRequested.
 */
#include "helper/OGQuickInputNoteModule.h"

#include "platform/ipc/QuickInputMessages.h"

#include "appkit/extensions/MimeDataExtensions.h"
#include "foundation/StringExtensions.h"
#include "helper/OGQuickInputTextView.h"
#include "model/OGNote.h"
#include "model/OGNoteBlob.h"
#include "platform/richtext/LightForegroundColors.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/ui/DeferredCall.h"

#include <QMimeData>
#include <QTextCursor>
#include <QVBoxLayout>

OGQuickInputNoteModule::OGQuickInputNoteModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputModule(configuration, parent)
{
}

OGQuickInputNoteModule::~OGQuickInputNoteModule() = default;

QStringList OGQuickInputNoteModule::readablePasteboardTypes()
{
    return readableRichTextTypes();
}

QString OGQuickInputNoteModule::modelKeyPathForParameterKey(const QString& key) const
{
    if (key == AttributedStringKey)
        return quickinput::AttributedStringKey;
    return key;
}

bool OGQuickInputNoteModule::canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const
{
    bool can = false;
    if (pasteboard) {
        // One readable type is enough. Without a clipboard the note offers neither to be filled
        // nor to be chosen.
        for (const QString& type : readablePasteboardTypes())
            can = can || pasteboard->hasFormat(type);
    }
    // The window controller keeps a name only from a module that asks to be chosen, so this lets
    // the note's title through, although its priority list leaves the note out.
    if (shouldSelect)
        *shouldSelect = can;
    return can;
}

void OGQuickInputNoteModule::prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString*)
{
    // What the copy leaves unsaid is written in the note font, as a note
    // typed in the application would be.
    const TextAttributes font = OGNoteGetDefaultFont();
    std::optional<AttributedString> text = attributedStringFromMimeData(pasteboard, font);
    // Unreadable data leaves the parameter, the view and the caller's name as they were.
    if (!text)
        return;
    if (OGNoteBlob::shouldFixMissingAttributes(*text))
        text = OGNoteBlob::attributedStringByFixingMissingAttributes(*text, font);
    if (shouldRemoveLightForegroundColorAttributesWhenImporting())
        removeLightForegroundColorAttributes(*text);
    setParameter(AttributedStringKey, RtfdPackage::flatData(*text));
    textView()->setAttributedString(*text);
    if (name) {
        // An attachment stands in the plain string as a placeholder character, which has no place
        // in a name.
        QString plain = text->string();
        plain.remove(QChar(AttributedString::AttachmentCharacter));
        *name = titleSummaryString(plain);
    }
}

void OGQuickInputNoteModule::resetParameters()
{
    OGQuickInputModule::resetParameters();
    OGQuickInputTextView* text = textView();
    text->clear();
    // Exactly the note font and paragraph style: nothing of the last text
    // carries over into what is typed next.
    const QFont font = OGNoteTextView::defaultNoteFont();
    const ParagraphStyle style = OGNoteTextView::storedDefaultParagraphStyle();
    text->setFont(font);
    text->setDefaultParagraphStyle(style);
    QTextCharFormat typing;
    typing.setFont(font);
    text->setCurrentCharFormat(typing);
    // Even an empty document has one block with formats of its own, so they are set through a
    // cursor besides the view's defaults.
    QTextCursor cursor = text->textCursor();
    cursor.setBlockFormat(TextDocumentBridge::blockFormat(style));
    cursor.setBlockCharFormat(typing);
    text->setTextCursor(cursor);
    // Otherwise Undo could take back the formatting just set.
    text->document()->clearUndoRedoStacks();
}

bool OGQuickInputNoteModule::commitEditing()
{
    // Without a view nothing was typed. The member is read directly, as textView() would go
    // through view().
    if (!m_textView)
        return true;
    // An emptied text is kept as no parameter at all, not as an empty package.
    if (m_textView->document()->isEmpty()) {
        removeParameter(AttributedStringKey);
        return true;
    }
    const AttributedString text = TextDocumentBridge::fromDocument(*m_textView->document());
    setParameter(AttributedStringKey, RtfdPackage::flatData(text));
    return true;
}

OGQuickInputTextView* OGQuickInputNoteModule::textView()
{
    view();
    return m_textView;
}

QWidget* OGQuickInputNoteModule::loadView()
{
    auto* view = new QWidget;
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    m_textView = new OGQuickInputTextView(view);
    m_textView->setMinimumHeight(120);
    layout->addWidget(m_textView);
    // On the next turn, so the key's own handling ends before the panel acts.
    m_createCall = std::make_unique<ui::DeferredCall>(this, [this] { emit createRequested(); });
    connect(m_textView, &OGQuickInputTextView::enterPressed, this, [this] { m_createCall->schedule(); });
    return view;
}
