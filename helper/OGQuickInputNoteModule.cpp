#include "helper/OGQuickInputNoteModule.h"

#include "helper/OGQuickInputTextView.h"
#include "model/OGNote.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/ui/DeferredCall.h"

#include <QMimeData>
#include <QVBoxLayout>

OGQuickInputNoteModule::OGQuickInputNoteModule(const QVariantMap& configuration, QObject* parent)
    : OGQuickInputModule(configuration, parent)
{
}

OGQuickInputNoteModule::~OGQuickInputNoteModule() = default;

QStringList OGQuickInputNoteModule::readablePasteboardTypes()
{
    return {OGNote::RTFDPasteboardType, QStringLiteral("text/html"), QStringLiteral("text/plain")};
}

QString OGQuickInputNoteModule::modelKeyPathForParameterKey(const QString& key) const
{
    if (key == AttributedStringKey)
        return QStringLiteral("blob.attributedString");
    return key;
}

bool OGQuickInputNoteModule::canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const
{
    bool can = false;
    if (pasteboard) {
        for (const QString& type : readablePasteboardTypes())
            can = can || pasteboard->hasFormat(type);
    }
    if (shouldSelect)
        *shouldSelect = can;
    return can;
}

void OGQuickInputNoteModule::prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString*)
{
    OGQuickInputTextView* text = textView();
    if (!pasteboard)
        return;
    if (pasteboard->hasFormat(OGNote::RTFDPasteboardType)) {
        auto document = RtfdPackage::readFlatData(pasteboard->data(OGNote::RTFDPasteboardType));
        if (document)
            TextDocumentBridge::toDocument(document->text, text->document());
        else
            return;
    } else if (pasteboard->hasHtml()) {
        text->setHtml(pasteboard->html());
    } else if (pasteboard->hasText()) {
        text->setPlainText(pasteboard->text());
    } else {
        return;
    }
    commitEditing();
    if (name) {
        // The first line that says something names the note.
        const QStringList lines = text->toPlainText().split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const QString trimmed = line.simplified();
            if (!trimmed.isEmpty()) {
                *name = trimmed.left(80);
                break;
            }
        }
    }
}

void OGQuickInputNoteModule::resetParameters()
{
    OGQuickInputModule::resetParameters();
    OGQuickInputTextView* text = textView();
    text->clear();
    text->setCurrentFont(OGNoteTextView::defaultNoteFont());
}

bool OGQuickInputNoteModule::commitEditing()
{
    if (!m_textView)
        return true;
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
