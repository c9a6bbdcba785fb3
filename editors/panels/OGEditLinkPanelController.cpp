/*
 * Runs a sheet that edits the link of a text view's selection, and holds the text operations
 * behind it. Opening creates a controller, puts it in a shared list and begins the sheet; a button
 * ends the sheet with a code, and sheetDidEnd turns that code into applyLink, removeLinkFromText
 * or nothing before the controller leaves the list and is deleted. Both operations take their
 * ranges from rangesForUserLinkAttributeChange, ask the view for permission before they touch the
 * document, and group edits of existing text into one undo step.
 */
#include "editors/panels/OGEditLinkPanelController.h"

#include "appkit/text/OGTextView.h"
#include "editors/panels/OGEditLinkFieldEditor.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"
#include "platform/ui/WindowFrameAutosave.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <vector>

namespace {

QString panelString(const QString& key)
{
    return ui::localizedString(key, QStringLiteral("OGEditLinkPanel"));
}

// The one list of controllers whose panels are open. Being in it also decides deletion:
// unregisterEditLinkPanelController deletes only a controller it finds here.
std::vector<OGEditLinkPanelController*>& openPanels()
{
    static std::vector<OGEditLinkPanelController*> panels;
    return panels;
}

// The link of the character at `index` and, in `extent`, the longest range
// around it with that same link. Links end at paragraph breaks: the break of
// a paragraph belongs to no fragment of the document.
std::optional<QString> linkAt(const QTextDocument* document, int index, TextRange* extent = nullptr)
{
    const QTextBlock block = document->findBlock(index);
    std::vector<std::pair<TextRange, std::optional<QString>>> pieces;
    // SIZE_MAX stands for "no fragment holds the index", which is the case on a paragraph break or
    // in an empty paragraph.
    std::size_t found = SIZE_MAX;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.contains(index))
            found = pieces.size();
        pieces.push_back(
            {{fragment.position(), fragment.length()}, OGEditLinkPanelController::linkText(fragment.charFormat())});
    }
    if (found == SIZE_MAX || !pieces[found].second)
        return std::nullopt;
    const QString& link = *pieces[found].second;
    std::size_t first = found;
    std::size_t last = found;
    // One link can span several fragments, since a change of style starts a new one. If "Qt" is
    // bold and " docs" is plain under the same link, the walk joins the two into one range of 7
    // characters.
    while (first > 0 && pieces[first - 1].second == link)
        --first;
    while (last + 1 < pieces.size() && pieces[last + 1].second == link)
        ++last;
    if (extent)
        *extent = {pieces[first].first.location, pieces[last].first.end() - pieces[first].first.location};
    return link;
}

// Covers a gap between the two as well: {2, 3} and {8, 4} give start 2 and end 12, so {2, 10}.
TextRange unionOf(const TextRange& a, const TextRange& b)
{
    const int start = std::min(a.location, b.location);
    return {start, std::max(a.end(), b.end()) - start};
}

// Sets the two link properties and nothing else, so that merging it into text keeps the font and
// the other styles.
QTextCharFormat linkFormat(const QString& link)
{
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(link);
    return format;
}

QString textOf(const QTextDocument* document, const TextRange& range)
{
    // QTextCursor takes a document that is not const; the cursor is used only to read here.
    QTextCursor cursor(const_cast<QTextDocument*>(document));
    cursor.setPosition(range.location);
    cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
    // Paragraph breaks as the view's positions count them: one "\n".
    return cursor.selectedText().replace(QChar::ParagraphSeparator, u'\n');
}

// The view shows one selection: from the first new range to the last.
void selectRanges(OGTextView* view, const QList<TextRange>& ranges)
{
    if (ranges.isEmpty())
        return;
    TextRange selection = ranges.first();
    for (const TextRange& range : ranges)
        selection = unionOf(selection, range);
    view->setSelectedRange(selection);
}

} // namespace

OGEditLinkPanelController* OGEditLinkPanelController::orderFrontEditLinkPanelForTextView(OGTextView* textView)
{
    if (!textView)
        return nullptr;
    auto* controller = new OGEditLinkPanelController(textView);
    registerEditLinkPanelController(controller);
    // The sheet's end may come after the controller is gone, for instance when its window was
    // destroyed, so the callback holds a guarded pointer.
    QPointer<OGEditLinkPanelController> alive = controller;
    ui::Sheet::begin(controller->window(), textView->window(), [alive](int code) {
        if (alive)
            alive->sheetDidEnd(code);
    });
    // Typing goes to the link field at once (a sheet waiting its turn gets it when shown).
    if (alive && ui::Sheet::attachedSheet(textView->window()) == alive->window()) {
        alive->window()->activateWindow();
        alive->linkTextField()->setFocus();
    }
    return alive;
}

QList<OGEditLinkPanelController*> OGEditLinkPanelController::openControllers()
{
    return QList<OGEditLinkPanelController*>(openPanels().begin(), openPanels().end());
}

void OGEditLinkPanelController::registerEditLinkPanelController(OGEditLinkPanelController* controller)
{
    openPanels().push_back(controller);
    // A view that goes away with its window takes the sheet along; its panel goes too.
    connect(controller->window(), &QObject::destroyed, controller,
            [controller] { unregisterEditLinkPanelController(controller); });
}

// Both the end of the sheet and the destruction of the window lead here, in either order. The
// second call finds nothing and returns, so deletion is requested once. It is deferred because the
// caller can be a method of the controller itself.
void OGEditLinkPanelController::unregisterEditLinkPanelController(OGEditLinkPanelController* controller)
{
    auto& panels = openPanels();
    const auto found = std::find(panels.begin(), panels.end(), controller);
    if (found == panels.end())
        return;
    panels.erase(found);
    controller->deleteLater();
}

OGEditLinkPanelController::OGEditLinkPanelController(OGTextView* textView) : m_textView(textView) {}

OGEditLinkPanelController::~OGEditLinkPanelController()
{
    // A panel never shown as a sheet still owns its window.
    if (m_window && !m_window->parent())
        delete m_window;
}

OGTextView* OGEditLinkPanelController::textView() const
{
    return m_textView;
}

QDialog* OGEditLinkPanelController::window()
{
    if (!m_window) {
        m_window = new QDialog;
        m_window->setObjectName(QStringLiteral("OGEditLinkPanel"));
        m_window->setWindowTitle(panelString(QStringLiteral("Edit Link")));
        m_linkTextField = new OGEditLinkFieldEditor(m_window);

        auto* label = new QLabel(panelString(QStringLiteral("Link:")), m_window);
        label->setBuddy(m_linkTextField);
        auto* remove = new QPushButton(panelString(QStringLiteral("Remove Link")), m_window);
        auto* cancelButton = new QPushButton(panelString(QStringLiteral("Cancel")), m_window);
        auto* okButton = new QPushButton(panelString(QStringLiteral("OK")), m_window);
        // In a dialog, an auto-default button becomes the default one when it gets the focus.
        // Turning that off for these two keeps Return on OK.
        for (QPushButton* button : {remove, cancelButton})
            button->setAutoDefault(false);
        okButton->setDefault(true);
        connect(okButton, &QPushButton::clicked, this, &OGEditLinkPanelController::ok);
        connect(cancelButton, &QPushButton::clicked, this, &OGEditLinkPanelController::cancel);
        connect(remove, &QPushButton::clicked, this, &OGEditLinkPanelController::removeLink);

        auto* buttons = new QHBoxLayout;
        buttons->addWidget(remove);
        buttons->addStretch(1);
        buttons->addWidget(cancelButton);
        buttons->addWidget(okButton);
        auto* layout = new QGridLayout(m_window);
        layout->addWidget(label, 0, 0, Qt::AlignTop | Qt::AlignRight);
        layout->addWidget(m_linkTextField, 0, 1);
        layout->addLayout(buttons, 1, 0, 1, 2);
        windowDidLoad();
    }
    return m_window;
}

OGEditLinkFieldEditor* OGEditLinkPanelController::linkTextField()
{
    window();
    return m_linkTextField;
}

void OGEditLinkPanelController::windowDidLoad()
{
    // Runs once, at the end of building, as it needs both the window and the field. Without a link
    // at the typing position the field starts empty; otherwise the old link is selected, so that
    // typing replaces it.
    new ui::WindowFrameAutosave(m_window, FrameAutosaveName);
    std::optional<QString> link;
    if (m_textView)
        link = linkText(m_textView->currentCharFormat());
    m_linkTextField->setStringValue(link.value_or(QString()));
    m_linkTextField->selectAll();
    m_linkTextField->setFocus();
}

void OGEditLinkPanelController::ok()
{
    endSheet(OKCode);
}

void OGEditLinkPanelController::cancel()
{
    endSheet(CancelCode);
}

void OGEditLinkPanelController::removeLink()
{
    endSheet(RemoveLinkCode);
}

void OGEditLinkPanelController::endSheet(int code)
{
    if (m_window)
        ui::Sheet::end(m_window, code);
}

// The link is read from the field before the controller is released. Confirming an empty field
// counts as removing the link, and a cancel leaves the text alone. If the view has been destroyed
// in the meantime, only the clean-up is done.
void OGEditLinkPanelController::sheetDidEnd(int code)
{
    if (m_window)
        m_window->hide();
    if (m_textView) {
        if (code == OKCode) {
            const QString link = m_linkTextField ? m_linkTextField->stringValue() : QString();
            if (link.isEmpty())
                removeLinkFromText(m_textView);
            else
                applyLink(m_textView, link);
        } else if (code == RemoveLinkCode) {
            removeLinkFromText(m_textView);
        }
    }
    unregisterEditLinkPanelController(this);
}

// --- The text ---------------------------------------------------------------------------------

std::optional<QString> OGEditLinkPanelController::linkText(const QTextCharFormat& format)
{
    // An anchor without an address, such as a named target, does not count as a link.
    if (!format.isAnchor() || format.anchorHref().isEmpty())
        return std::nullopt;
    return format.anchorHref();
}

QList<TextRange> OGEditLinkPanelController::rangesForUserLinkAttributeChange(const OGTextView* textView)
{
    const int length = textView->textLength();
    if (length == 0)
        return {{0, 0}};
    QList<TextRange> ranges;
    for (TextRange range : textView->rangesForUserCharacterAttributeChange()) {
        TextRange linkRange;
        // Looks at the last character of the range, not at the position after it. For {3, 4} that
        // is character 6; if a link covers {5, 4}, the range grows to {3, 6}. A range that merely
        // starts inside a link and ends beyond it stays as it is, and so does an insertion point.
        if (!range.isEmpty() && range.location < length
            && linkAt(textView->document(), std::min(range.end(), length) - 1, &linkRange))
            range = unionOf(range, linkRange);
        ranges.append(range);
    }
    return ranges;
}

// The document tells the view of each change (its contentsChanged), which
// sends the view's text-did-change: no second notice is sent from here.
void OGEditLinkPanelController::applyLink(OGTextView* textView, const QString& link)
{
    if (!textView || link.isEmpty())
        return;
    const QList<TextRange> ranges = rangesForUserLinkAttributeChange(textView);
    QTextDocument* document = textView->document();
    // At an insertion point there is no text to mark, so the link itself is inserted, in the
    // typing style with the link added, and then selected.
    if (ranges.size() == 1 && ranges.first().isEmpty()) {
        const int location = ranges.first().location;
        if (!textView->shouldChangeTextInRanges(ranges, QStringList{link}))
            return;
        QTextCharFormat format = textView->currentCharFormat();
        format.merge(linkFormat(link));
        QTextCursor cursor(document);
        cursor.setPosition(location);
        cursor.insertText(link, format);
        textView->setSelectedRange({location, int(link.size())});
        return;
    }

    const int length = textView->textLength();
    QStringList replacements;
    QList<TextRange> selection;
    // Sums up how much earlier replacements lengthen the text, so that the new selection fits the
    // changed document. If {0, 5} is replaced by a link of 8 characters, difference becomes 3, and
    // a range at 10 is selected at 13.
    int difference = 0;
    for (const TextRange& range : ranges) {
        const std::optional<QString> oldLink =
            range.location < length ? linkAt(document, range.location) : std::nullopt;
        const QString text = textOf(document, range);
        // Text that merely spells out its old address is rewritten to the new one; upper and lower
        // case do not matter. A title such as "Manual" keeps its words and gets only the new
        // target.
        if (oldLink && oldLink->compare(text, Qt::CaseInsensitive) == 0) {
            replacements.append(link);
            selection.append({range.location + difference, int(link.size())});
            difference += int(link.size()) - range.length;
        } else {
            replacements.append(text);
            selection.append({range.location + difference, range.length});
        }
    }
    // The view is asked once, with the replacements for all ranges, before the first edit. A
    // refusal therefore leaves the document unchanged.
    if (!textView->shouldChangeTextInRanges(ranges, replacements))
        return;
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    // Goes from the last range to the first, because a replacement of another length would shift
    // the positions of the ranges after it.
    for (qsizetype i = ranges.size() - 1; i >= 0; --i) {
        const TextRange& range = ranges.at(i);
        cursor.setPosition(range.location);
        cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
        // Comes before the replacement, since the format read below for the new text must already
        // carry the new link.
        cursor.mergeCharFormat(linkFormat(link));
        if (replacements.at(i) == textOf(document, range))
            continue; // the text stays, and with it every style of its runs
        QTextCursor first(document);
        // A cursor's charFormat describes the character before it, so position + 1 gives the
        // format of the first character in the range. The whole replacement takes that style.
        first.setPosition(range.location + 1);
        cursor.insertText(replacements.at(i), first.charFormat());
    }
    cursor.endEditBlock();
    selectRanges(textView, selection);
}

void OGEditLinkPanelController::removeLinkFromText(OGTextView* textView)
{
    if (!textView)
        return;
    const QList<TextRange> ranges = rangesForUserLinkAttributeChange(textView);
    // Removing a link changes formats only, so there are no replacement strings to pass.
    if (!textView->shouldChangeTextInRanges(ranges))
        return;
    QTextDocument* document = textView->document();
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (const TextRange& range : ranges) {
        // Fragment by fragment, as a merge cannot take a property away;
        // collected first, since changing formats splits and joins fragments.
        QList<std::pair<TextRange, QTextCharFormat>> linked;
        for (QTextBlock block = document->findBlock(range.location); block.isValid() && block.position() < range.end();
             block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                // Cuts the fragment to the range, so that a part outside keeps its link. Range {4,
                // 6} and fragment {0, 6} leave the piece {4, 2}.
                const TextRange piece = TextRange{fragment.position(), fragment.length()}.intersected(range);
                if (!piece.isEmpty() && fragment.charFormat().isAnchor())
                    linked.append({piece, fragment.charFormat()});
            }
        }
        for (auto& [piece, format] : linked) {
            format.clearProperty(QTextFormat::IsAnchor);
            format.clearProperty(QTextFormat::AnchorHref);
            cursor.setPosition(piece.location);
            cursor.setPosition(piece.end(), QTextCursor::KeepAnchor);
            // setCharFormat replaces the whole format, which is what makes the cleared properties
            // disappear. The other styles survive because each piece is written back with its own
            // fragment's format.
            cursor.setCharFormat(format);
        }
    }
    cursor.endEditBlock();
    // The text keeps its length, so the original ranges are still right for the selection.
    selectRanges(textView, ranges);
}
