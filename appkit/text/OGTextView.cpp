/*
 * Implements a rich text editor on QTextEdit with named commands, saved options, spelling marks,
 * typing substitutions and its own copy, paste and drag. Commands arrive in performAction, and
 * validateItem sets their state. Formatting commands ask shouldChangeTextInRanges before touching
 * existing text, then edit through a QTextCursor, which makes the change undoable. The document's
 * contentsChanged signal leads to didChangeText, which tells listeners and, without focus, pushes
 * the bindings. The flags m_changingInCode and the highlighter's highlighting keep text set from
 * code and mere marking from counting as edits.
 */
#include "appkit/text/OGTextView.h"

#include "appkit/extensions/MimeDataExtensions.h"
#include "appkit/text/OGSpellChecker.h"
#include "appkit/text/OGTextMenus.h"
#include "appkit/text/OGTextViewDelegate.h"

#include "foundation/FileManagerExtensions.h"
#include "model/OGNote.h"
#include "platform/core/UserDefaults.h"
#include "platform/richtext/LightForegroundColors.h"
#include "platform/richtext/RtfReader.h"
#include "platform/richtext/RtfWriter.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/richtext/TextDocumentBridge.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Binding.h"
#include "platform/ui/KeyValue.h"
#include "platform/ui/MenuMnemonics.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QColorDialog>
#include <QContextMenuEvent>
#include <QDir>
#include <QDrag>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDialog>
#include <QImage>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMimeDatabase>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStandardPaths>
#include <QSyntaxHighlighter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextList>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <utility>

namespace {

// The option keys serve both as keys of m_options and as keys in the stored dictionaries, so
// renaming one loses the values saved under the old name.
const QString RulerVisible = QStringLiteral("rulerVisible");
const QString ContinuousSpellChecking = QStringLiteral("continuousSpellCheckingEnabled");
const QString LinkDetection = QStringLiteral("automaticLinkDetectionEnabled");

// A binding's name is also the name of the property it carries: didChangeText reads property(name)
// to get the value it pushes.
const QString AttributedStringBinding = QStringLiteral("attributedString");
const QString DataBinding = QStringLiteral("data");
const QString ValueBinding = QStringLiteral("value");

// The alignment commands and the alignment each gives.
const QHash<QString, ParagraphStyle::Alignment>& alignmentActions()
{
    // performAction and validateItem both look commands up here, so one entry gives a command its
    // effect and its check mark.
    static const QHash<QString, ParagraphStyle::Alignment> actions = {
        {QStringLiteral("alignLeft"), ParagraphStyle::Alignment::Left},
        {QStringLiteral("alignCenter"), ParagraphStyle::Alignment::Center},
        {QStringLiteral("alignJustified"), ParagraphStyle::Alignment::Justified},
        {QStringLiteral("alignRight"), ParagraphStyle::Alignment::Right},
    };
    return actions;
}

// The font commands, which only a rich text the user may edit takes.
const QSet<QString>& fontActions()
{
    // Used by validateItem alone. performAction names each font command itself, so a new one has
    // to be added in both places.
    static const QSet<QString> actions = {
        QStringLiteral("orderFrontFontPanel"), QStringLiteral("addFontTrait"),         QStringLiteral("underline"),
        QStringLiteral("modifyFont"),          QStringLiteral("orderFrontColorPanel"), QStringLiteral("copyFont"),
        QStringLiteral("pasteFont"),
    };
    return actions;
}

// Option keys and the action that toggles each, for the options the view acts on.
const QHash<QString, QString>& toggleActions()
{
    // The constructor declares these actions, performAction toggles them and validateItem checks
    // them, all from this table. A value has to be a key listed in optionKeys(), because setOption
    // ignores keys it does not hold.
    static const QHash<QString, QString> actions = {
        {QStringLiteral("toggleContinuousSpellChecking"), ContinuousSpellChecking},
        {QStringLiteral("toggleSmartInsertDelete"), QStringLiteral("smartInsertDeleteEnabled")},
        {QStringLiteral("toggleAutomaticQuoteSubstitution"), QStringLiteral("automaticQuoteSubstitutionEnabled")},
        {QStringLiteral("toggleAutomaticDashSubstitution"), QStringLiteral("automaticDashSubstitutionEnabled")},
        {QStringLiteral("toggleAutomaticLinkDetection"), LinkDetection},
    };
    return actions;
}

OGTextView::LinkPanelOpener& openerSlot()
{
    // One opener for all views, made on first use, so it does not depend on the order in which
    // static objects are set up.
    static OGTextView::LinkPanelOpener opener;
    return opener;
}

// The style Copy Style took, for Paste Style in any view.
std::optional<TextAttributes>& copiedFontSlot()
{
    // Empty until the first copyFont. It belongs to no view, so the style outlives the view it was
    // copied from.
    static std::optional<TextAttributes> copied;
    return copied;
}

bool isBold(const QTextCharFormat& format)
{
    // The property is tested first so that a run without a weight of its own does not count as
    // bold, whatever the default font is. DemiBold and anything heavier counts.
    return format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= QFont::DemiBold;
}

bool isItalic(const QTextCharFormat& format)
{
    return format.fontItalic();
}

bool isUnderlined(const QTextCharFormat& format)
{
    return format.fontUnderline();
}

// An unknown key falls to Substitution. That does no harm in applyOptions, since setOption drops a
// key that m_options does not contain.
OGTextView::OptionGroup groupOfKey(const QString& key)
{
    for (const OGTextView::OptionGroup group :
         {OGTextView::OptionGroup::Ruler, OGTextView::OptionGroup::Spelling, OGTextView::OptionGroup::Substitution}) {
        if (OGTextView::optionKeys(group).contains(key))
            return group;
    }
    return OGTextView::OptionGroup::Substitution;
}

// A paragraph style with plain spacing: only the line height multiple set.
ParagraphStyle withSpacing(ParagraphStyle style, qreal multiple)
{
    // Alignment and the other fields stay as they were. The fields zeroed here are the ones
    // typingParagraphStyleMatchesMultiple requires to be 0, which is how a paragraph spaced by
    // this function gets its check mark.
    style.lineHeightMultiple = multiple;
    style.lineSpacing = 0;
    style.minimumLineHeight = 0;
    style.maximumLineHeight = 0;
    style.paragraphSpacingBefore = 0;
    return style;
}

// The block format of a style, with the line height said outright, so that
// merging it over a block replaces whatever line height the block had.
QTextBlockFormat explicitBlockFormat(const std::optional<ParagraphStyle>& style)
{
    // A property missing from a merged format leaves the block's old value in place, hence the
    // explicit height. A multiple of 2 becomes 200 percent proportional height, and a style with
    // no multiple, minimum height or line spacing becomes single height. Any other style keeps
    // what the bridge gave.
    QTextBlockFormat format = TextDocumentBridge::blockFormat(style);
    const ParagraphStyle s = style.value_or(ParagraphStyle());
    if (s.lineHeightMultiple > 0)
        format.setLineHeight(s.lineHeightMultiple * 100, QTextBlockFormat::ProportionalHeight);
    else if (s.minimumLineHeight <= 0 && s.lineSpacing <= 0)
        format.setLineHeight(100, QTextBlockFormat::SingleHeight);
    return format;
}

// A character that may start a quotation when it stands before a quote mark.
bool opensQuotation(QChar before)
{
    // A null character means the start of the text. A quote mark after a space or "(" opens, while
    // one after a letter closes, which also gives the apostrophe in "don't".
    return before.isNull() || before.isSpace() || QStringLiteral("([{<\u2018\u201C-\u2013\u2014").contains(before);
}

bool looksLikeLink(const QString& word)
{
    static const QStringList prefixes = {QStringLiteral("http://"), QStringLiteral("https://"),
                                         QStringLiteral("ftp://"),  QStringLiteral("mailto:"),
                                         QStringLiteral("file://"), QStringLiteral("www.")};
    for (const QString& prefix : prefixes) {
        if (word.startsWith(prefix, Qt::CaseInsensitive) && word.size() > prefix.size())
            return true;
    }
    return false;
}

// A character format without its formatting: font, colours, lines, offsets
// and the like go; links and attachments stay.
QTextCharFormat unformattedCharFormat(QTextCharFormat format)
{
    // Properties are cleared one by one instead of starting from an empty format, so that whatever
    // is not listed, such as the anchor and its address or a picture's name, survives. A new kind
    // of formatting has to be added to this list to be removable.
    for (const int property : {int(QTextFormat::FontFamilies),
                               int(QTextFormat::FontFamily),
                               int(QTextFormat::FontStyleName),
                               int(QTextFormat::FontPointSize),
                               int(QTextFormat::FontPixelSize),
                               int(QTextFormat::FontWeight),
                               int(QTextFormat::FontItalic),
                               int(QTextFormat::FontUnderline),
                               int(QTextFormat::TextUnderlineStyle),
                               int(QTextFormat::TextUnderlineColor),
                               int(QTextFormat::FontStrikeOut),
                               int(QTextFormat::FontOverline),
                               int(QTextFormat::ForegroundBrush),
                               int(QTextFormat::BackgroundBrush),
                               int(QTextFormat::TextVerticalAlignment),
                               int(QTextFormat::FontLetterSpacing),
                               int(QTextFormat::FontLetterSpacingType),
                               int(QTextFormat::FontWordSpacing),
                               int(QTextFormat::FontStretch),
                               int(QTextFormat::FontKerning),
                               int(QTextFormat::TextOutline),
                               int(QTextFormat::TextToolTip),
                               int(QTextFormat::FontCapitalization)})
        format.clearProperty(property);
    return format;
}

// A character format without its formatting, in `font`.
QTextCharFormat plainCharFormat(const QTextCharFormat& unformatted, const QFont& font)
{
    // Weight and slant are written just when the font has them, because the old values are already
    // cleared. A font sized in pixels reports a point size of -1, and then no size is set.
    QTextCharFormat format = unformattedCharFormat(unformatted);
    format.setFontFamilies(QStringList{font.family()});
    if (font.pointSizeF() > 0)
        format.setFontPointSize(font.pointSizeF());
    if (font.weight() != QFont::Normal)
        format.setFontWeight(font.weight());
    if (font.italic())
        format.setFontItalic(true);
    return format;
}

} // namespace

// Draws what the view marks without changing the text: misspelled words
// underlined, and links in the document's link style. Being layout formats,
// neither enters the undo stack nor the saved text.
class OGTextViewHighlighter : public QSyntaxHighlighter
{
public:
    // Attached to the document the view has now, which becomes the highlighter's parent. The
    // cursor signal and the event filter tell it when the caret or the focus leaves a word that
    // was not judged yet.
    explicit OGTextViewHighlighter(OGTextView* view) : QSyntaxHighlighter(view->document()), m_view(view)
    {
        QObject::connect(view, &QTextEdit::cursorPositionChanged, this, [this] { judgeWordLeftBehind(); });
        view->installEventFilter(this);
    }

    bool checksSpelling = false;
    std::shared_ptr<OGSpellChecker> checker;
    // Set around a remarking started by the view or by judgeWordLeftBehind. While it is set, the
    // view's contentsChanged handler returns at once, so that marking is not reported as an edit.
    bool highlighting = false;
    // Set while text is put in: the blocks are marked once it is all in.
    bool suspended = false;

protected:
    void highlightBlock(const QString& text) override
    {
        if (suspended)
            return;
        const QTextBlock block = currentBlock();
        // Made for the first link only: the edited paragraph is marked again
        // at every keystroke, and most paragraphs hold no link.
        std::optional<QTextCharFormat> link;
        // Links are marked before spelling, so that a misspelled word inside a link can build on
        // the link's format.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isAnchor() || format.anchorHref().isEmpty())
                continue;
            if (!link) {
                link.emplace();
                link->setForeground(m_view->palette().link());
                link->setFontUnderline(true);
            }
            // A fragment's position counts from the start of the document and setFormat counts
            // from the start of the block: a fragment at 107 in a block at 100 is marked from 7.
            setFormat(fragment.position() - block.position(), fragment.length(), *link);
        }
        if (!checksSpelling || !checker)
            return;
        // The word the caret ends, while the user types it, is judged once
        // the caret leaves it: each of its beginnings would be underlined in
        // turn, at the price of a dictionary look-up per keystroke.
        const qsizetype typing = caretEndingWordIn(block, text);
        // Remembers which word was passed over, as its block and the offset of its end. When this
        // block is marked with no word being typed, the memory is dropped, because everything in
        // it is judged now.
        if (typing >= 0) {
            m_unjudgedBlock = block;
            m_unjudgedEnd = typing;
        } else if (block == m_unjudgedBlock) {
            m_unjudgedBlock = QTextBlock();
        }
        for (const TextRange& range : checker->misspelledRanges(text, typing)) {
            // The whole word takes the format already set at its first character, so a misspelled
            // link keeps its colour. The custom property is what misspelledRanges() later searches
            // for.
            QTextCharFormat misspelled = format(range.location);
            misspelled.setUnderlineStyle(QTextCharFormat::SpellCheckUnderline);
            misspelled.setUnderlineColor(Qt::red);
            misspelled.setProperty(MisspelledProperty, true);
            setFormat(range.location, range.length, misspelled);
        }
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Leaving the view ends the word as moving the caret does. The event is passed on, as the
        // filter is only listening.
        if (event->type() == QEvent::FocusOut)
            judgeWordLeftBehind();
        return QSyntaxHighlighter::eventFilter(watched, event);
    }

public:
    static constexpr int MisspelledProperty = QTextFormat::UserProperty + 100;

private:
    // The caret's offset in `block` when it ends a word of `text` the user
    // is typing (the view has the focus and nothing is selected); else -1.
    qsizetype caretEndingWordIn(const QTextBlock& block, const QString& text) const
    {
        // Without the focus nobody is typing here, so the whole text is judged, for instance when
        // it is loaded into a view in the background.
        if (!m_view->hasFocus())
            return -1;
        const QTextCursor caret = m_view->textCursor();
        if (caret.hasSelection() || caret.block() != block)
            return -1;
        // With a block at 20 reading "helo wor" and the caret at 28, the offset is 8: a letter
        // stands before it and nothing after, so 8 is returned. At 27 a letter follows, the caret
        // is inside the word and the answer is -1. The size test keeps both at() calls in range.
        const qsizetype offset = caret.position() - block.position();
        if (offset <= 0 || offset > text.size() || !text.at(offset - 1).isLetterOrNumber())
            return -1;
        if (offset < text.size() && text.at(offset).isLetterOrNumber())
            return -1;
        return offset;
    }

    // Marks the word left unjudged again once the caret is no longer at its end.
    void judgeWordLeftBehind()
    {
        // Runs at every caret move and focus loss, so the usual case, no word waiting, leaves
        // first.
        if (!m_unjudgedBlock.isValid())
            return;
        const QTextCursor caret = m_view->textCursor();
        if (m_view->hasFocus() && !caret.hasSelection() && caret.block() == m_unjudgedBlock
            && caret.position() - m_unjudgedBlock.position() == m_unjudgedEnd)
            return;
        // The memory is cleared before the block is marked again, because highlightBlock may set
        // it anew for another word in the same block.
        const QTextBlock block = std::exchange(m_unjudgedBlock, QTextBlock());
        // The paragraph may have been deleted since it was remembered, which leaves the block
        // invalid.
        if (block.document() != document() || !block.isValid())
            return;
        // The former value is put back rather than false, so that a call made during another
        // marking does not end that one's protection.
        const bool was = std::exchange(highlighting, true);
        rehighlightBlock(block);
        highlighting = was;
    }

    OGTextView* m_view;
    // An invalid block means no word is waiting, and m_unjudgedEnd has a meaning only while this
    // is valid. The end counts from the block's start, so edits in earlier paragraphs do not upset
    // it.
    QTextBlock m_unjudgedBlock;
    qsizetype m_unjudgedEnd = -1;
};

// ------------------------------------------------------------------------------------------

QStringList OGTextView::optionKeys(OptionGroup group)
{
    // These lists define the options a view has: the constructor fills m_options from them, and
    // saving and restoring walk them. A key left out here is refused by setOption and never
    // stored.
    switch (group) {
    case OptionGroup::Ruler:
        return {RulerVisible};
    case OptionGroup::Spelling:
        return {ContinuousSpellChecking, QStringLiteral("grammarCheckingEnabled"),
                QStringLiteral("automaticSpellingCorrectionEnabled")};
    case OptionGroup::Substitution:
        return {QStringLiteral("smartInsertDeleteEnabled"),         QStringLiteral("automaticQuoteSubstitutionEnabled"),
                QStringLiteral("automaticDashSubstitutionEnabled"), LinkDetection,
                QStringLiteral("automaticDataDetectionEnabled"),    QStringLiteral("automaticTextReplacementEnabled")};
    }
    return {};
}

QString OGTextView::entryName(OptionGroup group, const QString& autosaveName)
{
    // Each group has an entry of its own, so one view can save its groups under different names.
    switch (group) {
    case OptionGroup::Ruler:
        return RulerOptionsEntryFormat.arg(autosaveName);
    case OptionGroup::Spelling:
        return SpellingOptionsEntryFormat.arg(autosaveName);
    case OptionGroup::Substitution:
        return SubstitutionOptionsEntryFormat.arg(autosaveName);
    }
    return {};
}

void OGTextView::setLinkPanelOpener(LinkPanelOpener opener)
{
    // With an empty opener openLinkPanel does nothing and validateItem disables the link items.
    openerSlot() = std::move(opener);
}

const OGTextView::LinkPanelOpener& OGTextView::linkPanelOpener()
{
    return openerSlot();
}

bool OGTextView::snowLeopardTextFeaturesEnabled()
{
    // Registering first makes the answer right even before any view has been created.
    registerDefaults();
    return UserDefaults::standardUserDefaults().boolForKey(SnowLeopardTextFeaturesEnabledKey);
}

void OGTextView::registerDefaults()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const QVariantMap registered = defaults.registeredDefaults();
    // Runs for every new view, so it leaves once both keys are registered. If one is missing, both
    // are registered together.
    if (registered.contains(DefaultOptionsKey) && registered.contains(SnowLeopardTextFeaturesEnabledKey))
        return;
    // Link detection has no default: a view keeps what it starts with.
    const QVariantMap options = {
        {RulerVisible, false},
        {ContinuousSpellChecking, true},
        {QStringLiteral("grammarCheckingEnabled"), false},
        {QStringLiteral("automaticSpellingCorrectionEnabled"), false},
        {QStringLiteral("smartInsertDeleteEnabled"), true},
        {QStringLiteral("automaticQuoteSubstitutionEnabled"), false},
        {QStringLiteral("automaticDashSubstitutionEnabled"), false},
        {QStringLiteral("automaticDataDetectionEnabled"), false},
        {QStringLiteral("automaticTextReplacementEnabled"), false},
    };
    defaults.registerDefaults({{SnowLeopardTextFeaturesEnabledKey, true}, {DefaultOptionsKey, options}});
}

OGTextView::OGTextView(QWidget* parent) : QTextEdit(parent)
{
    registerDefaults();
    for (const OptionGroup group : {OptionGroup::Ruler, OptionGroup::Spelling, OptionGroup::Substitution}) {
        // Every option starts as false and has to be in the map before applyOptions runs, because
        // setOption ignores keys that are not there.
        for (const QString& key : optionKeys(group))
            m_options.insert(key, false);
    }
    // Must exist before applyOptions below: turning spell checking on goes through
    // optionDidChange, which uses the highlighter at once.
    m_highlighter = new OGTextViewHighlighter(this);
    // The restore step, with the defaults' entry: no name is set yet, so nothing is written back.
    applyOptions(UserDefaults::standardUserDefaults().dictionaryForKey(DefaultOptionsKey));
    ui::setResponder(this, this);
    // The remaining names known to performAction, such as the font commands, are not part of these
    // two calls.
    declareActions({QStringLiteral("editLink"), QStringLiteral("orderFrontLinkPanel"), QStringLiteral("singleSpacing"),
                    QStringLiteral("doubleSpacing"), QStringLiteral("removeFormatting"), QStringLiteral("complete")});
    declareActions(toggleActions().keys());

    connect(document(), &QTextDocument::contentsChange, this, &OGTextView::contentsDidChange);
    // After QTextEdit's own handler, which emits textChanged: the bindings
    // have begun their edit by the time this pushes it.
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        // Text set by setString or setAttributedString, and marking by the highlighter, change the
        // document too, but they are no edits by the user and must not start an edit or reach the
        // bindings.
        if (m_changingInCode || m_highlighter->highlighting)
            return;
        didChangeText();
    });
}

OGTextView::~OGTextView()
{
    // The focus leaves a view being destroyed: no word is judged then.
    removeEventFilter(m_highlighter);
    // The highlighter belongs to the document, which goes later, in the base class's destructor.
    // Without this, a caret move during that time would call into a view whose own part is already
    // gone.
    disconnect(this, &QTextEdit::cursorPositionChanged, m_highlighter, nullptr);
    ui::setResponder(this, nullptr);
}

// --- Options ------------------------------------------------------------------------------

void OGTextView::setAutosaveName(OptionGroup group, const QString& name)
{
    QString& current = m_autosaveNames[int(group)];
    // QString treats null and empty as equal, so isNull is compared as well to tell an unset name
    // from an empty one.
    if (current == name && current.isNull() == name.isNull())
        return;
    // Taking a name reads the entry stored under it and writes nothing: restoreGroup blocks saving
    // while it runs. With no such entry the options stay as they are, and the first later change
    // creates it.
    current = name;
    restoreGroup(group, name.isEmpty() ? QString() : entryName(group, name));
}

bool OGTextView::hasOption(const QString& key) const
{
    return m_options.contains(key);
}

QVariant OGTextView::option(const QString& key) const
{
    // An unknown key gives an invalid QVariant, which differs from the false of an option that is
    // off.
    return hasOption(key) ? m_options.value(key) : QVariant();
}

void OGTextView::setOption(const QString& key, const QVariant& value)
{
    if (!hasOption(key))
        return;
    // A value that cannot be read as a boolean counts as off. Setting the value an option already
    // has ends here, without a signal or a write to the defaults.
    const bool on = UserDefaults::boolValue(value).value_or(false);
    if (m_options.value(key).toBool() == on)
        return;
    // Stored before optionDidChange, which reads the new value back from the map, both to act on
    // it and to save it.
    m_options.insert(key, on);
    optionDidChange(key);
}

void OGTextView::optionDidChange(const QString& key)
{
    if (key == ContinuousSpellChecking) {
        m_highlighter->checksSpelling = boolOption(key);
        // The checker is fetched when checking is first turned on, so views that never check do
        // not ask for the shared one. A checker set on this view comes before it.
        if (boolOption(key) && !m_highlighter->checker)
            m_highlighter->checker = m_spellChecker ? m_spellChecker : OGSpellChecker::shared();
        // Needed when checking goes off as well, since marking again is what removes the old
        // underlines.
        recheckSpelling();
    }
    emit optionChanged(key);
    saveGroup(groupOfKey(key));
}

void OGTextView::saveGroup(OptionGroup group)
{
    const QString& name = m_autosaveNames[int(group)];
    // While a group is being applied, each setOption would otherwise write it back half restored.
    // Without a name there is no entry to write to.
    if (m_applying[int(group)] || name.isEmpty())
        return;
    // The entry is replaced as a whole, so all keys of the group go in, not just the one that
    // changed.
    QVariantMap values;
    for (const QString& key : optionKeys(group)) {
        if (hasOption(key))
            values.insert(key, m_options.value(key).toBool());
    }
    UserDefaults::standardUserDefaults().setObject(entryName(group, name), values);
}

void OGTextView::restoreGroup(OptionGroup group, const QString& entry)
{
    // The guard lowers the flag on every way out, the early returns included. A flag left up would
    // silently stop this group from being saved.
    m_applying[int(group)] = true;
    const auto clear = qScopeGuard([this, group] { m_applying[int(group)] = false; });
    if (entry.isEmpty())
        return;
    const QVariant stored = UserDefaults::standardUserDefaults().objectForKey(entry);
    // An entry that is not a dictionary restores nothing.
    if (stored.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap values = stored.toMap();
    // Walks the group's own keys, so foreign keys in the entry are ignored, and a key the entry
    // lacks keeps its present value.
    for (const QString& key : optionKeys(group)) {
        if (values.contains(key))
            setOption(key, values.value(key));
    }
}

void OGTextView::applyOptions(const QVariantMap& options)
{
    // The dictionary may mix keys of all groups, so the flag is raised for the group of each key
    // in turn. Options applied this way are not saved, even when the group has a name.
    for (auto it = options.begin(); it != options.end(); ++it) {
        const OptionGroup group = groupOfKey(it.key());
        m_applying[int(group)] = true;
        setOption(it.key(), it.value());
        m_applying[int(group)] = false;
    }
}

// --- Text ---------------------------------------------------------------------------------

QString OGTextView::string() const
{
    // One character is replaced by one, so an offset in this string is also a position in the
    // document. The context menu relies on that when it cuts out a misspelled word by its range.
    // toPlainText would also turn non-breaking spaces into ordinary ones.
    QString text = document()->toRawText();
    text.replace(QChar::ParagraphSeparator, u'\n');
    return text;
}

void OGTextView::setString(const QString& text)
{
    // Compares characters alone: a text that differs just in formatting is left as it is, with its
    // caret and undo history.
    if (string() == text)
        return;
    m_changingInCode = true;
    const auto done = qScopeGuard([this] { m_changingInCode = false; });
    setPlainText(text);
}

AttributedString OGTextView::attributedString() const
{
    return TextDocumentBridge::fromDocument(*document());
}

void OGTextView::setAttributedString(const AttributedString& text)
{
    // A binding shows the model again after each push; the text it pushed
    // must not be laid out anew (the caret and undo would be lost).
    if (attributedString() == text)
        return;
    m_changingInCode = true;
    const auto done = qScopeGuard([this] { m_changingInCode = false; });
    // Declared after the flag's guard and so destroyed before it: the marking and the new layout
    // still run with m_changingInCode set, and are not taken for an edit.
    const DeferredLayout deferred(this);
    TextDocumentBridge::toDocument(text, document());
}

OGTextView::DeferredLayout::DeferredLayout(OGTextView* view) : m_view(view)
{
    // Guards may nest, and only the outermost acts. An inner one would save the 0 by 0 size as the
    // size to go back to.
    if (view->m_layoutDeferrals++ > 0)
        return;
    // The document layout does nothing while the page has no size; given one
    // again, it takes the whole document as new and lays it out lazily.
    view->m_deferredPageSize = view->document()->pageSize();
    view->document()->setPageSize(QSizeF(0, 0));
    view->m_highlighter->suspended = true;
}

OGTextView::DeferredLayout::~DeferredLayout()
{
    // With two guards alive the count goes from 2 to 1 and this returns; the last one brings it to
    // 0 and does the work.
    if (!m_view || --m_view->m_layoutDeferrals > 0)
        return;
    // Marked while the layout still waits: marking a block lays nothing out then.
    m_view->m_highlighter->suspended = false;
    // Marking has to come after suspended is lowered, or highlightBlock would return at once and
    // leave the text unmarked.
    m_view->m_highlighter->highlighting = true;
    m_view->m_highlighter->rehighlight();
    m_view->m_highlighter->highlighting = false;
    m_view->document()->setPageSize(m_view->m_deferredPageSize);
}

QByteArray OGTextView::rtfdData() const
{
    return RtfdPackage::flatData(attributedString());
}

void OGTextView::setRtfdData(const QByteArray& data)
{
    // Empty data clears the text without asking a reader.
    if (data.isEmpty()) {
        setAttributedString({});
        return;
    }
    // The data is first tried as a flat RTFD package and then as plain RTF. If neither reader can
    // use it, the text becomes empty rather than keeping the old content.
    auto document = RtfdPackage::readFlatData(data);
    if (!document)
        document = RtfReader::read(data);
    setAttributedString(document ? document->text : AttributedString());
}

AttributedString OGTextView::attributedSubstring(const TextRange& range) const
{
    return attributedString().substring(range);
}

int OGTextView::textLength() const
{
    // Qt counts the final paragraph break, which cannot be removed, so an empty document has a
    // count of 1 and a length of 0.
    return qMax(0, document()->characterCount() - 1);
}

TextRange OGTextView::selectedRange() const
{
    // The start is never after the end, whichever way the user selected, so the direction is lost.
    // A caret gives a length of 0.
    const QTextCursor cursor = textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
}

void OGTextView::setSelectedRange(const TextRange& range)
{
    // Clamps instead of failing. In a text of 10 characters the range of 5 from 8 has its end cut
    // from 13 to 10, which selects 2; a start beyond the text gives a caret at its end.
    const int length = textLength();
    const int start = qBound(0, range.location, length);
    const int end = qBound(start, range.end(), length);
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
}

QList<TextRange> OGTextView::rangesForUserCharacterAttributeChange() const
{
    return {selectedRange()};
}

QList<TextRange> OGTextView::rangesForUserParagraphAttributeChange() const
{
    // A selection that ends just after a paragraph break does not take in the next paragraph,
    // which is why the last block is sought one character before the end. In "ab\ncd", selecting 0
    // to 3 looks up position 2 and yields the first paragraph alone, 0 to 3.
    const TextRange selection = selectedRange();
    const QTextBlock first = document()->findBlock(selection.location);
    const QTextBlock last =
        document()->findBlock(qMax(selection.location, selection.end() - (selection.isEmpty() ? 0 : 1)));
    const int start = first.position();
    // The last paragraph's break belongs to it, except at the end of the text.
    const int end = qMin(last.position() + last.length(), textLength());
    return {{start, end - start}};
}

bool OGTextView::shouldChangeTextInRanges(const QList<TextRange>& ranges,
                                          const std::optional<QStringList>& replacements)
{
    // A read-only view refuses before the delegate is asked, and a view without a delegate allows.
    // Callers that change text pass one replacement for each range, and those that change formats
    // alone pass none.
    if (isReadOnly())
        return false;
    return !m_delegate || m_delegate->textViewShouldChangeTextInRanges(this, ranges, replacements);
}

void OGTextView::didChangeText()
{
    // An edit begins with the first change made while the view has the focus, not with the focus
    // itself. The flag stays up until focusOutEvent, which keeps the begin and end signals in
    // pairs.
    if (!m_editing && hasFocus()) {
        m_editing = true;
        emit textDidBeginEditing();
    }
    emit textDidChange();
    // The user's typing reaches the model when editing ends; a change from
    // elsewhere (the find panel is key, a command sent from code) must reach
    // it now, or it would wait for a focus this view may never get.
    if (hasFocus())
        return;
    for (ui::Binding* binding : ui::bindings(this)) {
        const QString& name = binding->name();
        // Other bindings on the view do not carry its text and are left alone.
        if (name != AttributedStringBinding && name != DataBinding && name != ValueBinding)
            continue;
        // A binding that has already begun its edit holds the change and just needs to commit it.
        // One that has not is bypassed: the property's value is written straight to the model.
        if (binding->isEditing()) {
            binding->commitEditing();
        } else if (binding->isValueEditable()) {
            // The binding has not seen the change yet (it hears of it after us).
            ui::KeyValue::setValue(binding->observed(), binding->keyPath(), property(name.toLatin1().constData()));
            binding->refresh();
        }
    }
}

void OGTextView::focusInEvent(QFocusEvent* event)
{
    QTextEdit::focusInEvent(event);
}

void OGTextView::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    // A context menu or a completion list borrows focus without ending the edit.
    if (event->reason() == Qt::PopupFocusReason)
        return;
    // A visit without a change began no edit, so it ends without a signal.
    if (m_editing) {
        m_editing = false;
        emit textDidEndEditing();
    }
}

// --- Commands -------------------------------------------------------------------------------

void OGTextView::openLinkPanel()
{
    if (const LinkPanelOpener& opener = linkPanelOpener())
        opener(this);
}

void OGTextView::editLink()
{
    openLinkPanel();
}

void OGTextView::orderFrontLinkPanel()
{
    openLinkPanel();
}

void OGTextView::singleSpacing()
{
    // 0 leaves the multiple unset, which explicitBlockFormat turns into single height. Unset and 1
    // both count as single spacing when the menu is checked.
    setLineHeightMultiple(0);
}

void OGTextView::doubleSpacing()
{
    setLineHeightMultiple(2);
}

void OGTextView::setLineHeightMultiple(qreal multiple)
{
    changeParagraphStyles([multiple](ParagraphStyle& style) { style = withSpacing(style, multiple); });
}

void OGTextView::changeParagraphStyles(const std::function<void(ParagraphStyle&)>& change)
{
    const QList<TextRange> ranges = rangesForUserParagraphAttributeChange();
    // Asked once for all ranges before anything is touched, so a refusal leaves the text entirely
    // as it was.
    if (!shouldChangeTextInRanges(ranges))
        return;
    QTextCursor cursor(document());
    // Makes the changes to all paragraphs one step of undo.
    cursor.beginEditBlock();
    for (const TextRange& range : ranges) {
        QTextBlock block = document()->findBlock(range.location);
        // The last character decides, so a paragraph that starts where the range ends is not
        // touched: for the range 0 to 3, a block at 3 fails against 2. The qMax serves an empty
        // range, such as an empty paragraph at 5, where end - 1 would be 4 and the loop would
        // never run.
        while (block.isValid() && block.position() <= qMax(range.location, range.end() - 1)) {
            // A paragraph without a style of its own starts from the view's default style, and
            // from a plain one if there is none, so that the change applies to what the paragraph
            // counts as having.
            ParagraphStyle style =
                TextDocumentBridge::paragraphStyle(block).value_or(defaultParagraphStyle().value_or(ParagraphStyle()));
            change(style);
            cursor.setPosition(block.position());
            // Merging keeps block properties that the new format does not name.
            cursor.mergeBlockFormat(explicitBlockFormat(style));
            block = block.next();
        }
    }
    cursor.endEditBlock();
}

bool OGTextView::typingParagraphStyleMatchesMultiple(qreal multiple) const
{
    const ParagraphStyle style = TextDocumentBridge::paragraphStyle(textCursor().block())
                                     .value_or(defaultParagraphStyle().value_or(ParagraphStyle()));
    // Any other kind of spacing means neither menu item describes the paragraph, so neither is
    // checked.
    if (style.lineSpacing != 0 || style.minimumLineHeight != 0 || style.maximumLineHeight != 0
        || style.paragraphSpacingBefore != 0)
        return false;
    if (multiple == 0 || multiple == 1)
        return style.lineHeightMultiple == 0 || style.lineHeightMultiple == 1;
    return style.lineHeightMultiple == multiple;
}

void OGTextView::removeFormatting()
{
    QTextCursor editing(document());
    // The edit blocks inside the two passes nest in this one, so one undo brings back characters
    // and paragraphs together.
    editing.beginEditBlock();
    // Each pass works out its own ranges and asks the delegate for itself, so one can be refused
    // while the other goes through.
    removeFormattingPass(false);
    removeFormattingPass(true);
    editing.endEditBlock();
    // The typing attributes become those of the text at the selection. A
    // selection has no typing attributes of its own: setting them would
    // format the selection again, as a second step of undo.
    if (!selectedRange().isEmpty())
        return;
    const int length = textLength();
    if (length == 0) {
        setCurrentCharFormat(QTextCharFormat());
        return;
    }
    // Takes the character after the caret, or the last one when the caret is at the end. In a text
    // of 5 with the caret at 5 that is character 4; the cursor goes to 5, since a cursor reports
    // the format of the character before it.
    const int location = qMin(selectedRange().location, length - 1);
    QTextCursor at(document());
    at.setPosition(location + 1);
    QTextCharFormat format = at.charFormat();
    // Typing with a picture's format would carry the picture's properties into the text, so just
    // its character attributes are kept.
    if (format.isImageFormat())
        format = TextDocumentBridge::charFormat(TextDocumentBridge::textAttributes(format).characterAttributes());
    setCurrentCharFormat(format);
}

void OGTextView::removeFormattingPass(bool paragraphs)
{
    const TextRange selection = selectedRange();
    QList<TextRange> ranges;
    // With nothing selected the whole text is cleaned. Otherwise characters lose their formatting
    // exactly within the selection, and paragraphs wherever the selection touches them.
    if (selection.isEmpty())
        ranges = {{0, textLength()}};
    else
        ranges = paragraphs ? rangesForUserParagraphAttributeChange() : rangesForUserCharacterAttributeChange();
    if (!shouldChangeTextInRanges(ranges))
        return;
    QTextCursor cursor(document());
    if (paragraphs) {
        const QTextBlockFormat plain = explicitBlockFormat(defaultParagraphStyle());
        for (const TextRange& range : ranges) {
            QTextBlock block = document()->findBlock(range.location);
            while (block.isValid() && block.position() <= qMax(range.location, range.end() - 1)) {
                // The block leaves its list first. The plain format is then set, not merged, so
                // nothing of the old block format remains.
                if (QTextList* list = block.textList())
                    list->remove(block);
                cursor.setPosition(block.position());
                cursor.setBlockFormat(plain);
                block = block.next();
            }
        }
        return;
    }
    // Text goes back to the view's default font, or to the widget's own font if no default is set.
    const QFont font = defaultFont().value_or(this->font());
    for (const TextRange& range : ranges) {
        // Collected before any format is set, because formatting can split or join the fragments
        // that characterRuns walks.
        QList<std::pair<TextRange, QTextCharFormat>> runs = characterRuns(range);
        // The paragraph breaks inside the range carry the format of the block they start.
        QList<QTextBlock> breaks;
        // A block's position less one is the break before it. In "ab\ncd" the second block starts
        // at 3, so its break at 2 lies inside the range 0 to 3 but outside 0 to 2.
        for (QTextBlock block = document()->findBlock(range.location).next();
             block.isValid() && block.position() - 1 < range.end(); block = block.next())
            breaks.append(block);
        for (const QTextBlock& block : breaks) {
            cursor.setPosition(block.position());
            cursor.setBlockCharFormat(plainCharFormat(block.charFormat(), font));
        }
        for (auto& [piece, format] : runs) {
            format = plainCharFormat(format, font);
            cursor.setPosition(piece.location);
            cursor.setPosition(piece.end(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
}

QList<std::pair<TextRange, QTextCharFormat>> OGTextView::characterRuns(const TextRange& range) const
{
    QList<std::pair<TextRange, QTextCharFormat>> runs;
    for (QTextBlock block = document()->findBlock(range.location); block.isValid() && block.position() < range.end();
         block = block.next()) {
        // Paragraph breaks belong to no fragment and so appear in no run. Callers that care about
        // them have to handle blocks separately, as removeFormattingPass does.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Cuts the fragment to the range: a fragment of 6 characters from 4, against the range
            // 0 to 7, gives 3 characters from 4. Fragments outside the range come out empty and
            // are skipped.
            const TextRange piece = TextRange{fragment.position(), fragment.length()}.intersected(range);
            if (!piece.isEmpty())
                runs.append({piece, fragment.charFormat()});
        }
    }
    return runs;
}

void OGTextView::changeCharacterFormats(const std::function<void(QTextCharFormat&)>& change)
{
    // Without a selection just the format for the next typed character changes. No text is
    // touched, so the delegate is not asked.
    if (selectedRange().isEmpty()) {
        QTextCharFormat typing = currentCharFormat();
        change(typing);
        setCurrentCharFormat(typing);
        return;
    }
    const QList<TextRange> ranges = rangesForUserCharacterAttributeChange();
    if (!shouldChangeTextInRanges(ranges))
        return;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (const TextRange& range : ranges) {
        // characterRuns returns a finished list, so formatting during the loop does not disturb
        // it. The format is set whole, not merged, which lets a change remove properties, as
        // pasteFont needs.
        for (auto& [piece, format] : characterRuns(range)) {
            change(format);
            cursor.setPosition(piece.location);
            cursor.setPosition(piece.end(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(format);
        }
    }
    cursor.endEditBlock();
}

Qt::CheckState OGTextView::selectionStyleState(const std::function<bool(const QTextCharFormat&)>& has) const
{
    const TextRange selection = selectedRange();
    // With just a caret the answer is about the text that would be typed next.
    if (selection.isEmpty())
        return has(currentCharFormat()) ? Qt::Checked : Qt::Unchecked;
    bool some = false;
    bool all = true;
    for (const auto& [piece, format] : characterRuns(selection)) {
        // A picture has no style to speak of.
        if (format.isImageFormat())
            continue;
        if (has(format))
            some = true;
        else
            all = false;
    }
    // A bold run next to a plain one gives the mixed state. A selection holding nothing but
    // pictures leaves some false and comes out unchecked.
    if (some)
        return all ? Qt::Checked : Qt::PartiallyChecked;
    return Qt::Unchecked;
}

QTextCharFormat OGTextView::selectionCharFormat() const
{
    const TextRange selection = selectedRange();
    if (selection.isEmpty())
        return currentCharFormat();
    // A cursor's format is that of the character before it.
    QTextCursor first(document());
    // For a selection starting at 4 the cursor goes to 5, which reports character 4, the first one
    // selected. A selected first character thus stands for the whole selection.
    first.setPosition(selection.location + 1);
    return first.charFormat();
}

QFont OGTextView::selectionFont() const
{
    const QTextCharFormat format = selectionCharFormat();
    // Whatever the run leaves open is filled in from the document's default font, so the font
    // dialog opens with a complete font.
    QFont font = format.font().resolve(document()->defaultFont());
    if (!format.hasProperty(QTextFormat::FontPointSize))
        font.setPointSizeF(document()->defaultFont().pointSizeF());
    return font;
}

void OGTextView::addFontTrait(int trait)
{
    if (trait == BoldFontTrait) {
        // A mixed selection counts as not yet bold: the first use makes all of it bold and the
        // second turns it off. Italic and underline follow the same rule.
        const bool on = selectionStyleState(isBold) != Qt::Checked;
        changeCharacterFormats(
            [on](QTextCharFormat& format) { format.setFontWeight(on ? QFont::Bold : QFont::Normal); });
    } else if (trait == ItalicFontTrait) {
        const bool on = selectionStyleState(isItalic) != Qt::Checked;
        changeCharacterFormats([on](QTextCharFormat& format) { format.setFontItalic(on); });
    }
}

void OGTextView::underline()
{
    const bool on = selectionStyleState(isUnderlined) != Qt::Checked;
    changeCharacterFormats([on](QTextCharFormat& format) { format.setFontUnderline(on); });
}

void OGTextView::modifyFont(int action)
{
    if (action != SizeUpFontAction && action != SizeDownFontAction)
        return;
    const qreal step = action == SizeUpFontAction ? 1 : -1;
    const qreal standard = document()->defaultFont().pointSizeF();
    changeCharacterFormats([step, standard](QTextCharFormat& format) {
        // Each run steps from its own size, so 10 and 14 become 11 and 15 and keep their
        // difference. A run without a size steps from the default, and a default sized in pixels,
        // reported as -1, is taken as 12. The bounds stop Smaller at 1 and Bigger at 1000.
        const qreal size = format.hasProperty(QTextFormat::FontPointSize) ? format.fontPointSize() : standard;
        format.setFontPointSize(qBound(1.0, (size > 0 ? size : 12.0) + step, 1000.0));
    });
}

void OGTextView::changeFont(const QFont& font)
{
    changeCharacterFormats([&font](QTextCharFormat& format) {
        format.setFontFamilies(QStringList{font.family()});
        if (font.pointSizeF() > 0)
            format.setFontPointSize(font.pointSizeF());
        // Weight, slant and lines are written even when they are normal or off, so that choosing a
        // plain font takes away the old bold or underline.
        format.setFontWeight(font.weight());
        format.setFontItalic(font.italic());
        format.setFontUnderline(font.underline());
        format.setFontStrikeOut(font.strikeOut());
    });
}

void OGTextView::changeColor(const QColor& color)
{
    // An invalid colour stands for no choice and leaves the text alone.
    if (!color.isValid())
        return;
    changeCharacterFormats([&color](QTextCharFormat& format) { format.setForeground(color); });
}

void OGTextView::copyFont()
{
    TextAttributes style = TextDocumentBridge::textAttributes(selectionCharFormat()).characterAttributes();
    // A style, not a destination: the link stays with its text.
    style.link.clear();
    copiedFontSlot() = style;
}

void OGTextView::pasteFont()
{
    const std::optional<TextAttributes>& copied = copiedFontSlot();
    if (!copied)
        return;
    const QTextCharFormat style = TextDocumentBridge::charFormat(*copied);
    changeCharacterFormats([&style](QTextCharFormat& format) {
        // Clears the old formatting before merging, since a merge alone would keep, say, an
        // underline the copied style does not have. Links and attachments survive the clearing.
        format = unformattedCharFormat(format);
        format.merge(style);
    });
}

bool OGTextView::hasCopiedFont()
{
    return copiedFontSlot().has_value();
}

void OGTextView::orderFrontFontPanel()
{
    auto* dialog = new QFontDialog(selectionFont(), window());
    dialog->setObjectName(QStringLiteral("fontPanel"));
    dialog->setWindowTitle(ui::localizedString(QStringLiteral("Fonts")));
    // Qt's own dialog: a desktop's native one cannot be shown as a sheet.
    dialog->setOption(QFontDialog::DontUseNativeDialog);
    // The window is modal to the sheet, so the selection is still the one
    // the dialog was opened for when it ends.
    ui::Sheet::begin(dialog, window(), [self = QPointer<OGTextView>(this), dialog](int code) {
        // The view may be destroyed while the sheet is open. The guarded pointer is null then, and
        // the choice is dropped.
        if (self && code == ui::Sheet::OK)
            self->changeFont(dialog->currentFont());
    });
}

void OGTextView::orderFrontColorPanel()
{
    // The dialog starts from the colour of the first selected character, or from the palette's
    // text colour if that character sets none.
    QColor current = palette().color(QPalette::Text);
    const QTextCharFormat format = selectionCharFormat();
    if (format.hasProperty(QTextFormat::ForegroundBrush) && format.foreground().style() != Qt::NoBrush)
        current = format.foreground().color();
    auto* dialog = new QColorDialog(current, window());
    dialog->setObjectName(QStringLiteral("colorPanel"));
    dialog->setWindowTitle(ui::localizedString(QStringLiteral("Colors")));
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    ui::Sheet::begin(dialog, window(), [self = QPointer<OGTextView>(this), dialog](int code) {
        if (self && code == ui::Sheet::OK)
            self->changeColor(dialog->currentColor());
    });
}

void OGTextView::setParagraphAlignment(ParagraphStyle::Alignment alignment)
{
    changeParagraphStyles([alignment](ParagraphStyle& style) { style.alignment = alignment; });
}

bool OGTextView::typingParagraphStyleHasAlignment(ParagraphStyle::Alignment alignment) const
{
    const ParagraphStyle style = TextDocumentBridge::paragraphStyle(textCursor().block())
                                     .value_or(defaultParagraphStyle().value_or(ParagraphStyle()));
    // Natural alignment follows the writing direction, so in a left-to-right layout it shows as
    // Align Left.
    if (alignment == ParagraphStyle::Alignment::Left && style.alignment == ParagraphStyle::Alignment::Natural)
        return layoutDirection() == Qt::LeftToRight;
    return style.alignment == alignment;
}

void OGTextView::toggleContinuousSpellChecking()
{
    setContinuousSpellCheckingEnabled(!isContinuousSpellCheckingEnabled());
}

bool OGTextView::performAction(const QString& action, QObject* sender)
{
    // Returns true for every command named here, even one that then changes nothing, such as a
    // refused format change. Anything else goes to the base class. undo and redo are taken just
    // while the document has a step to offer, so they pass on once its history is used up.
    if (action == QLatin1String("editLink"))
        editLink();
    else if (action == QLatin1String("orderFrontLinkPanel"))
        orderFrontLinkPanel();
    else if (action == QLatin1String("singleSpacing"))
        singleSpacing();
    else if (action == QLatin1String("doubleSpacing"))
        doubleSpacing();
    else if (action == QLatin1String("removeFormatting"))
        removeFormatting();
    else if (action == QLatin1String("complete"))
        complete();
    else if (action == QLatin1String("orderFrontFontPanel"))
        orderFrontFontPanel();
    else if (action == QLatin1String("orderFrontColorPanel"))
        orderFrontColorPanel();
    else if (action == QLatin1String("addFontTrait"))
        addFontTrait(ui::actionTag(sender));
    else if (action == QLatin1String("underline"))
        underline();
    else if (action == QLatin1String("modifyFont"))
        modifyFont(ui::actionTag(sender));
    else if (action == QLatin1String("copyFont"))
        copyFont();
    else if (action == QLatin1String("pasteFont"))
        pasteFont();
    else if (const auto alignment = alignmentActions().constFind(action); alignment != alignmentActions().cend())
        setParagraphAlignment(*alignment);
    else if (action == QLatin1String("undo") && document()->isUndoAvailable())
        undo();
    else if (action == QLatin1String("redo") && document()->isRedoAvailable())
        redo();
    else if (const auto toggle = toggleActions().constFind(action); toggle != toggleActions().cend())
        setOption(*toggle, !boolOption(*toggle));
    else
        return ui::Responder::performAction(action, sender);
    return true;
}

bool OGTextView::validateItem(ui::ValidatedItem& item)
{
    // Formatting needs a view that is both editable and rich. Each branch below returns true to
    // say the item was recognised, whether or not it is enabled; unknown items go to the base
    // class.
    const bool editableRichText = !isReadOnly() && acceptRichText();
    const QString& action = item.action;
    if (action == QLatin1String("editLink") || action == QLatin1String("orderFrontLinkPanel")) {
        item.enabled = editableRichText && bool(linkPanelOpener());
        if (action == QLatin1String("editLink")) {
            // The title follows the typing format, so with the caret in a link the item offers to
            // edit it.
            const QTextCharFormat typing = currentCharFormat();
            item.text = ui::localizedString(typing.isAnchor() && !typing.anchorHref().isEmpty()
                                                ? QStringLiteral("Edit Hyperlink...")
                                                : QStringLiteral("Add Hyperlink..."));
        }
        return true;
    }
    if (action == QLatin1String("singleSpacing") || action == QLatin1String("doubleSpacing")) {
        item.enabled = editableRichText;
        // 0 stands for single spacing, as in singleSpacing().
        item.state = typingParagraphStyleMatchesMultiple(action == QLatin1String("singleSpacing") ? 0 : 2)
                         ? Qt::Checked
                         : Qt::Unchecked;
        return true;
    }
    if (action == QLatin1String("removeFormatting")) {
        item.enabled = editableRichText;
        return true;
    }
    if (action == QLatin1String("complete")) {
        // There has to be something before the caret to complete.
        item.enabled = !isReadOnly() && rangeForUserCompletion().length > 0;
        return true;
    }
    if (fontActions().contains(action)) {
        item.enabled = editableRichText && (action != QLatin1String("pasteFont") || hasCopiedFont());
        // The state may be partially checked, which shows the mixed mark when the selection is
        // part bold and part not.
        if (action == QLatin1String("addFontTrait") && item.tag == BoldFontTrait)
            item.state = selectionStyleState(isBold);
        else if (action == QLatin1String("addFontTrait") && item.tag == ItalicFontTrait)
            item.state = selectionStyleState(isItalic);
        else if (action == QLatin1String("underline"))
            item.state = selectionStyleState(isUnderlined);
        return true;
    }
    if (const auto alignment = alignmentActions().constFind(action); alignment != alignmentActions().cend()) {
        item.enabled = editableRichText;
        item.state = typingParagraphStyleHasAlignment(*alignment) ? Qt::Checked : Qt::Unchecked;
        return true;
    }
    // The text's own undo first; once it has none, the window's.
    if ((action == QLatin1String("undo") && document()->isUndoAvailable())
        || (action == QLatin1String("redo") && document()->isRedoAvailable())) {
        item.enabled = !isReadOnly();
        item.text =
            ui::localizedString(action == QLatin1String("undo") ? QStringLiteral("Undo") : QStringLiteral("Redo"));
        return true;
    }
    if (const auto toggle = toggleActions().constFind(action); toggle != toggleActions().cend()) {
        item.enabled = hasOption(*toggle);
        item.state = boolOption(*toggle) ? Qt::Checked : Qt::Unchecked;
        return true;
    }
    return ui::Responder::validateItem(item);
}

// --- Spelling -------------------------------------------------------------------------------

OGSpellChecker* OGTextView::spellChecker() const
{
    // The highlighter has no checker until checking is first turned on, so the shared one is the
    // last resort. The pointer is lent: the view, the highlighter or the shared slot keeps the
    // object.
    if (m_spellChecker)
        return m_spellChecker.get();
    return m_highlighter->checker ? m_highlighter->checker.get() : OGSpellChecker::shared().get();
}

void OGTextView::setSpellChecker(std::shared_ptr<OGSpellChecker> checker)
{
    m_spellChecker = std::move(checker);
    // Null returns the view to the shared checker. The highlighter gets its checker even while
    // checking is off, and uses it once checksSpelling is set.
    m_highlighter->checker = m_spellChecker ? m_spellChecker : OGSpellChecker::shared();
    recheckSpelling();
}

QList<TextRange> OGTextView::misspelledRanges() const
{
    QList<TextRange> ranges;
    // Reads the marks out of the block layouts instead of asking the checker again. The result is
    // therefore empty while checking is off, and a word still being typed is not in it. The marks
    // count from the block's start, so the block's position is added.
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
            if (range.format.boolProperty(OGTextViewHighlighter::MisspelledProperty))
                ranges.append({block.position() + range.start, range.length});
        }
    }
    return ranges;
}

void OGTextView::recheckSpelling()
{
    // The marking itself happens in the destructor of the guard below, when this function returns;
    // the variable is there for that effect.
    if (m_layoutDeferrals > 0)
        return; // the last guard marks the text
    // Marking every block under a live layout lays the document out again from
    // the top for each block; the guard marks them all first.
    const DeferredLayout deferred(this);
}

// --- Typing: substitutions and links ----------------------------------------------------------

void OGTextView::contentsDidChange(int position, int removed, int added)
{
    Q_UNUSED(position);
    Q_UNUSED(removed);
    Q_UNUSED(added);
}

void OGTextView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::ControlModifier) {
        complete();
        return;
    }
    // Deleting whole words takes the space that would be left over with them.
    if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && event->modifiers() == Qt::NoModifier
        && isSmartInsertDeleteEnabled() && !isReadOnly()) {
        // Widening the selection is enough, because the base class then deletes whatever is
        // selected. Selecting "two" in "one two three", 3 characters from 4, becomes 4 characters
        // from 3 and leaves "one three". A bare caret is no whole word and stays as it is.
        const TextRange selection = selectedRange();
        if (const TextRange wider = smartDeleteRange(selection); !(wider == selection))
            setSelectedRange(wider);
    }
    // Substitution comes after the base class has inserted the character, so the caret already
    // stands behind it. Keys that give no text or more than one character are not looked at, and
    // Return arrives as a carriage return, which ends a link.
    const QString typed = event->text();
    QTextEdit::keyPressEvent(event);
    if (typed.size() == 1 && !isReadOnly() && event->isAccepted())
        substituteAfterTyping(typed);
}

bool OGTextView::isWholeWords(const TextRange& range) const
{
    // Just the two ends are tested, so several words in a row count too. In "one two three", "two"
    // passes and "tw" does not, because a letter follows it.
    if (range.isEmpty() || range.end() > textLength())
        return false;
    const QTextDocument* text = document();
    const QChar before = range.location > 0 ? text->characterAt(range.location - 1) : QChar();
    const QChar after = range.end() < textLength() ? text->characterAt(range.end()) : QChar();
    return text->characterAt(range.location).isLetterOrNumber() && text->characterAt(range.end() - 1).isLetterOrNumber()
           && !before.isLetterOrNumber() && !after.isLetterOrNumber();
}

TextRange OGTextView::smartDeleteRange(const TextRange& range) const
{
    if (!isWholeWords(range))
        return range;
    const QTextDocument* text = document();
    const QChar before = range.location > 0 ? text->characterAt(range.location - 1) : QChar();
    const QChar after = range.end() < textLength() ? text->characterAt(range.end()) : QChar();
    // A null character stands for either end of the text. Deleting "two" from "(one two)" takes
    // the space before it, as ")" follows, and leaves "(one)". Deleting "one" from "one two" takes
    // the space after it and leaves "two".
    const bool paragraphStart = before.isNull() || before == QChar::ParagraphSeparator;
    const bool paragraphEnd = after.isNull() || after == QChar::ParagraphSeparator;
    // The space before the words, when another space, a mark that closes a
    // phrase or the paragraph's end follows them.
    if (before == u' ' && (paragraphEnd || after == u' ' || QStringLiteral(".,;:!?)]}").contains(after)))
        return {range.location - 1, range.length + 1};
    // At the paragraph's start, the space after them.
    if (paragraphStart && after == u' ')
        return {range.location, range.length + 1};
    return range;
}

AttributedString OGTextView::withSmartInsertSpaces(AttributedString text) const
{
    if (text.isEmpty())
        return text;
    // The selection is about to be replaced, so the neighbours that matter are the characters on
    // either side of it.
    const TextRange selection = selectedRange();
    const QChar before = selection.location > 0 ? document()->characterAt(selection.location - 1) : QChar();
    const QChar after = selection.end() < textLength() ? document()->characterAt(selection.end()) : QChar();
    const QString& inserted = text.string();
    // A space is added only where two words would run together. Pasting "two" right after "one" in
    // "one three" adds one in front and none behind, since a space follows already. The new space
    // takes the attributes of the pasted character next to it.
    if (inserted.back().isLetterOrNumber() && after.isLetterOrNumber())
        text.append(QStringLiteral(" "), text.attributesAt(text.length() - 1).characterAttributes());
    if (inserted.front().isLetterOrNumber() && before.isLetterOrNumber())
        text.prepend(AttributedString(QStringLiteral(" "), text.attributesAt(0).characterAttributes()));
    return text;
}

void OGTextView::substituteAfterTyping(const QString& typed)
{
    QTextCursor cursor = textCursor();
    if (cursor.hasSelection())
        return;
    const int position = cursor.position();
    // Only the characters just before the caret are read: a note can hold
    // megabytes, and this runs on every keystroke.
    const QString text = textBetween(qMax(0, position - 2), position);
    // Turns document positions into indices of the short text: with the caret at 10 it holds
    // characters 8 and 9, and position 9 is index 1. With the caret at 1 the offset is 0 and the
    // text has one character.
    const int offset = qMax(0, position - 2);
    const QChar c = typed.at(0);
    auto replaceBefore = [&](int length, const QString& replacement) {
        QTextCursor edit(document());
        edit.setPosition(position - length);
        edit.setPosition(position, QTextCursor::KeepAnchor);
        // Asks with the replacement text, so the delegate can refuse a substitution and leave the
        // typed character standing.
        if (!shouldChangeTextInRanges({{position - length, length}}, QStringList{replacement}))
            return;
        // The substitution is its own undo step, so that undo gives back the typed character.
        edit.insertText(replacement, edit.charFormat());
    };
    // Checks that the typed mark really stands before the caret, since the key may have been
    // handled without inserting it. The position test comes first and keeps the index valid.
    if (isAutomaticQuoteSubstitutionEnabled() && (c == u'"' || c == u'\'') && position > 0
        && text.at(position - 1 - offset) == c) {
        const QChar before = position >= 2 ? text.at(position - 2 - offset) : QChar();
        const bool opening = opensQuotation(before);
        const QString quote = c == u'"' ? (opening ? QStringLiteral("\u201C") : QStringLiteral("\u201D"))
                                        : (opening ? QStringLiteral("\u2018") : QStringLiteral("\u2019"));
        replaceBefore(1, quote);
        return;
    }
    // Acts on the second hyphen, when the two characters before the caret are both hyphens: "a--"
    // becomes "a" and an em dash.
    if (isAutomaticDashSubstitutionEnabled() && c == u'-' && position >= 2 && text == u"--") {
        replaceBefore(2, QStringLiteral("\u2014"));
        return;
    }
    // The character that ends the word is left out of the search, which looks back at most 200
    // characters: with the caret at 250 it covers 50 to 249.
    if (isAutomaticLinkDetectionEnabled() && (c.isSpace() || c == QChar::ParagraphSeparator || c == u'\r'))
        detectLinks(qMax(0, position - 200), position - 1);
}

QString OGTextView::textBetween(int from, int to) const
{
    QString text;
    text.reserve(qMax(0, to - from));
    // Reads just the characters asked for, where string() would copy the whole document. One
    // character goes in for each position, so callers can turn an index back into a position by
    // adding from.
    for (int i = from; i < to; ++i) {
        const QChar c = document()->characterAt(i);
        text.append(c == QChar::ParagraphSeparator ? QChar(u'\n') : c);
    }
    return text;
}

void OGTextView::detectLinks(int from, int to)
{
    const QString text = textBetween(from, to);
    int start = to;
    // Walks back to the space before the word. With to at 14 and a space at 3, start becomes 4; if
    // the 10 characters found end in a full stop, the word is cut to 9 and the link covers 4 to
    // 13.
    while (start > from && !text.at(start - 1 - from).isSpace())
        --start;
    QString word = text.mid(start - from, to - start);
    // Closing punctuation after a link is not part of it.
    while (!word.isEmpty() && QStringLiteral(".,;:!?)]}'\"").contains(word.back()))
        word.chop(1);
    if (!looksLikeLink(word))
        return;
    const QUrl url = word.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)
                         ? QUrl(QStringLiteral("http://") + word)
                         : QUrl(word, QUrl::StrictMode);
    if (!url.isValid())
        return;
    QTextCursor cursor(document());
    cursor.setPosition(start);
    cursor.setPosition(start + int(word.size()), QTextCursor::KeepAnchor);
    // An existing link keeps its address, which may differ from the text it shows.
    if (cursor.charFormat().isAnchor())
        return;
    if (!shouldChangeTextInRanges({{start, int(word.size())}}))
        return;
    // Just the anchor is merged in, so the text keeps its own font and colour. The link's look
    // comes from the highlighter.
    QTextCharFormat link;
    link.setAnchor(true);
    link.setAnchorHref(url.toString());
    cursor.mergeCharFormat(link);
}

// --- Context menu -------------------------------------------------------------------------------

void OGTextView::contextMenuEvent(QContextMenuEvent* event)
{
    // exec returns when the menu closes, and the menu, with the actions it owns, goes at the end
    // of this function.
    std::unique_ptr<QMenu> menu(createContextMenu(event->pos()));
    menu->exec(event->globalPos());
}

QMenu* OGTextView::createContextMenu(const QPoint& at)
{
    auto menu = std::unique_ptr<QMenu>(createStandardContextMenu(at));
    const int position = cursorForPosition(at).position();
    for (const TextRange& range : misspelledRanges()) {
        // The end counts as inside, so a click just behind the last letter still finds the word.
        if (position < range.location || position > range.end())
            continue;
        const QString word = string().mid(range.location, range.length);
        const QStringList guesses = spellChecker() ? spellChecker()->suggestions(word) : QStringList();
        // The guesses go in front of this action. It is null for an empty menu, and then they are
        // appended.
        QAction* first = menu->actions().value(0);
        QList<QAction*> added;
        for (const QString& guess : guesses.mid(0, 8)) {
            auto* action = new QAction(guess, menu.get());
            connect(action, &QAction::triggered, this, [this, range, guess, word] {
                // The range was taken when the menu was built. If the text there no longer reads
                // the same, the guess would overwrite something else, so nothing is done.
                if (string().mid(range.location, range.length) != word
                    || !shouldChangeTextInRanges({range}, QStringList{guess}))
                    return;
                QTextCursor cursor(document());
                cursor.setPosition(range.location);
                cursor.setPosition(range.end(), QTextCursor::KeepAnchor);
                cursor.insertText(guess, cursor.charFormat());
            });
            added << action;
        }
        if (added.isEmpty()) {
            auto* none = new QAction(ui::localizedString(QStringLiteral("No Guesses Found")), menu.get());
            none->setEnabled(false);
            added << none;
        }
        menu->insertActions(first, added);
        menu->insertSeparator(first);
        break;
    }
    // The Format menu's font and spelling items, sent to this view as the
    // menu bar's are: it has the focus while its menu is open.
    menu->addSeparator();
    if (acceptRichText() && !isReadOnly()) {
        // Its title says whether the selection is a link already.
        QAction* link = menu->addAction(ui::localizedString(QStringLiteral("Add Hyperlink...")));
        // validateItem recognises this name and changes the title to the edit form when the caret
        // is in a link.
        ui::setActionName(link, QStringLiteral("editLink"));
        OGTextMenus::addFontMenu(menu.get(), OGTextMenus::Keys::None);
    }
    OGTextMenus::addSpellingMenu(menu.get());
    ui::MenuMnemonics::manage(menu.get());
    // The caller owns the menu from here on.
    return menu.release();
}

// --- Attachments, copying, pasting, dragging -----------------------------------------------------

QList<TextAttachment> OGTextView::selectedTextAttachments(bool* attachmentsOnly) const
{
    QList<TextAttachment> result;
    bool only = true;
    const TextRange selection = selectedRange();
    bool any = false;
    for (QTextBlock block = document()->findBlock(selection.location);
         block.isValid() && block.position() < selection.end(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const TextRange piece = TextRange{fragment.position(), fragment.length()}.intersected(selection);
            if (piece.isEmpty())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            // Any run that is not a picture means the selection is more than attachments, but the
            // walk goes on to collect the rest.
            if (!format.isImageFormat()) {
                only = false;
                continue;
            }
            const AttributedString text = attributedSubstring(piece);
            for (const auto& [index, attachment] : text.attachments()) {
                Q_UNUSED(index);
                result.append(attachment);
                any = true;
            }
        }
        // A paragraph break inside the selection is text too.
        if (block.position() + block.length() - 1 < selection.end() - 0 && block.next().isValid()
            && block.position() + block.length() <= selection.end())
            only = false;
    }
    // A selection without a single attachment, an empty one included, does not count as
    // attachments only.
    if (!any)
        only = false;
    if (attachmentsOnly)
        *attachmentsOnly = only;
    return result;
}

QStringList OGTextView::writablePasteboardTypes() const
{
    // Builds the real data to list its types, so the list matches what copying offers, at the
    // price of encoding the whole selection.
    std::unique_ptr<QMimeData> data(createMimeDataFromSelection());
    return data ? data->formats() : QStringList();
}

QMimeData* OGTextView::createMimeDataFromSelection() const
{
    // QTextEdit's own data lists only its own types: copy them into plain data.
    auto* data = new QMimeData;
    {
        std::unique_ptr<QMimeData> base(QTextEdit::createMimeDataFromSelection());
        for (const QString& type : base->formats())
            data->setData(type, base->data(type));
    }
    const AttributedString selection = attributedSubstring(selectedRange());
    if (selection.isEmpty())
        return data;
    // A marker read back by insertFromMimeData, which then adds spaces around the pasted words.
    // Its mere presence counts.
    if (isWholeWords(selectedRange()))
        data->setData(SmartPastePasteboardType, QByteArrayLiteral("1"));
    // Rich text for ourselves and for other programs.
    data->setData(OGNote::RTFDPasteboardType, RtfdPackage::flatData(selection));
    data->setData(OGNote::RTFPasteboardType, RtfWriter::rtf(selection));
    bool attachmentsOnly = false;
    const QList<TextAttachment> attachments = selectedTextAttachments(&attachmentsOnly);
    if (attachments.size() == 1 && attachments.first().isImage()) {
        // One picture copies as the picture: its own bytes under its own type,
        // and a PNG of it for programs that read only that.
        const TextAttachment& picture = attachments.first();
        // The type is found from the bytes, not from the attachment's file name. Bytes not
        // recognised as an image are not offered under their own type.
        const QMimeType type = QMimeDatabase().mimeTypeForData(picture.contents());
        if (type.name().startsWith(QStringLiteral("image/")))
            data->setData(type.name(), picture.contents());
        if (type.name() != QStringLiteral("image/png")) {
            QImage image;
            // Bytes that Qt cannot decode give no PNG; the formats already set remain.
            if (image.loadFromData(picture.contents())) {
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                image.save(&buffer, "PNG");
                data->setData(QStringLiteral("image/png"), png);
            }
        }
    }
    return data;
}

bool OGTextView::canInsertFromMimeData(const QMimeData* source) const
{
    return canReadAttributedString(source) || QTextEdit::canInsertFromMimeData(source);
}

void OGTextView::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !source)
        return;
    // Words copied whole are pasted as words, apart from their neighbours.
    const bool smart = isSmartInsertDeleteEnabled() && source->hasFormat(SmartPastePasteboardType);
    // A plain view takes the source's text alone and sends it through an attributed string just to
    // reuse the spacing rule.
    if (!acceptRichText()) {
        if (source->hasText())
            textCursor().insertText(smart ? withSmartInsertSpaces(AttributedString(source->text())).string()
                                          : source->text());
        return;
    }
    std::optional<AttributedString> text = attributedStringFromMimeData(
        source, TextDocumentBridge::textAttributes(currentCharFormat()).characterAttributes());
    // Nothing readable on the pasteboard leaves the selection as it is.
    if (!text)
        return;
    if (shouldRemoveLightForegroundColorAttributesWhenReadingFromPasteboard())
        text = attributedStringByRemovingLightForegroundColorAttributes(*text);
    insertAttributedString(smart ? withSmartInsertSpaces(*text) : *text);
}

void OGTextView::insertAttributedString(const AttributedString& text)
{
    const TextRange selection = selectedRange();
    if (!shouldChangeTextInRanges({selection}, QStringList{text.string()}))
        return;
    // The text is first built in a document of its own, so that pictures can be renamed before
    // anything reaches the view.
    QTextDocument scratch;
    TextDocumentBridge::toDocument(text, &scratch);
    // Attachment pictures live as resources of their document: give each a
    // name of its own here, or it would show another attachment's picture.
    QTextCursor walk(&scratch);
    for (QTextBlock block = scratch.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            // The picture is read under its old name from the scratch document and registered in
            // the view's document under the new one, before the format that refers to it is
            // inserted. The file name stays as the last part of the new name.
            const QVariant picture = scratch.resource(QTextDocument::ImageResource, QUrl(image.name()));
            const QUrl name(QStringLiteral("%1:%2/%3")
                                .arg(TextDocumentBridge::AttachmentScheme,
                                     QUuid::createUuid().toString(QUuid::WithoutBraces),
                                     QUrl(image.name()).fileName()));
            document()->addResource(QTextDocument::ImageResource, name, picture);
            image.setName(name.toString());
            walk.setPosition(fragment.position());
            walk.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            walk.setCharFormat(image);
        }
    }
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    // The copied cursor still holds the selection, so inserting replaces it. Setting the cursor
    // back on the view leaves the caret behind the new text.
    cursor.insertFragment(QTextDocumentFragment(&scratch));
    cursor.endEditBlock();
    setTextCursor(cursor);
}

QStringList OGTextView::namesOfPromisedFilesDroppedAtDestination(const QString& folder)
{
    QStringList names;
    for (const TextAttachment& attachment : m_promisedAttachments) {
        // The name is reduced to a plain file name before it is made unique, so the search for a
        // free name stays inside the folder.
        const QString name = uniqueFilenameFromName(safeAttachmentFileName(attachment.fileName()), folder);
        QFile file(QDir(folder).filePath(name));
        // NewOnly makes opening fail if the file exists, so nothing is overwritten even if it
        // appeared after the name was chosen.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        // A file cut short, by a full disk for instance, is removed and left out. The returned
        // list can therefore be shorter than the list of attachments.
        if (file.write(attachment.contents()) != attachment.contents().size()) {
            file.remove();
            continue;
        }
        names << name;
    }
    return names;
}

QString OGTextView::safeAttachmentFileName(const QString& fileName)
{
    // Attachment names come from documents anyone may have written: only the
    // last component counts, so a name cannot climb out of the folder.
    QString name = fileName;
    // Backslashes are treated as separators too: "..\\..\\a.txt" becomes "../../a.txt" and then
    // "a.txt". A name ending in a separator has an empty last part and falls back to "Attachment".
    name.replace(u'\\', u'/');
    name = name.section(u'/', -1);
    name.remove(QChar(0));
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return QStringLiteral("Attachment");
    return name;
}

QMimeData* OGTextView::createDragMimeData()
{
    QMimeData* data = createMimeDataFromSelection();
    bool attachmentsOnly = false;
    const QList<TextAttachment> attachments = selectedTextAttachments(&attachmentsOnly);
    m_promisedAttachments.clear();
    // A selection that includes text is dragged as text, without files.
    if (!attachmentsOnly || attachments.isEmpty())
        return data;
    // Linux has no promised files: the attachments are written now, to a
    // folder of their own, and offered as file URLs.
    m_promisedAttachments = attachments;
    // Assigning a new folder removes the one from the previous drag, files included. This one is
    // kept after the drag ends, so the receiver can still read the files.
    m_dragFolder = std::make_unique<QTemporaryDir>();
    if (!m_dragFolder->isValid())
        return data;
    QList<QUrl> urls;
    for (const QString& name : namesOfPromisedFilesDroppedAtDestination(m_dragFolder->path()))
        urls << QUrl::fromLocalFile(QDir(m_dragFolder->path()).filePath(name));
    data->setUrls(urls);
    return data;
}

void OGTextView::dragSelection()
{
    m_draggingSelectedText = true;
    // Covers every way out. The folder is not cleared here, because the target may read the files
    // after the drop.
    const auto done = qScopeGuard([this] {
        m_draggingSelectedText = false;
        m_promisedAttachments.clear();
    });
    auto* drag = new QDrag(this);
    drag->setMimeData(createDragMimeData());
    // A read-only view offers a copy only, so a target cannot ask it to give up its text.
    const Qt::DropAction action = drag->exec(isReadOnly() ? Qt::CopyAction : Qt::CopyAction | Qt::MoveAction);
    if (action == Qt::MoveAction && !isReadOnly()) {
        QTextCursor cursor = textCursor();
        // After a move the source text is taken out here. If the delegate refuses, it stays and
        // the move ends as a copy.
        if (cursor.hasSelection() && shouldChangeTextInRanges({selectedRange()}, QStringList{QString()}))
            cursor.removeSelectedText();
    }
}

void OGTextView::mousePressEvent(QMouseEvent* event)
{
    m_pressPosition = event->pos();
    const int position = cursorForPosition(event->pos()).position();
    const TextRange selection = selectedRange();
    // Both ends of the selection count as inside. Such a press is kept from the base class, which
    // would drop the selection before a drag could begin; the move and release handlers decide
    // what it was.
    m_pressInSelection = event->button() == Qt::LeftButton && !selection.isEmpty() && position >= selection.location
                         && position <= selection.end();
    if (m_pressInSelection)
        return;
    QTextEdit::mousePressEvent(event);
}

void OGTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_pressInSelection && (event->buttons() & Qt::LeftButton)) {
        // Small movements are swallowed until the platform's drag distance is reached, so an
        // unsteady click does not start a drag.
        if ((event->pos() - m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared before the drag, which runs until the drop and takes the button's release
            // with it. Left set, it would make a later release move the caret.
            m_pressInSelection = false;
            dragSelection();
        }
        return;
    }
    QTextEdit::mouseMoveEvent(event);
}

void OGTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_pressInSelection) {
        // A click in the selection without a drag places the caret there.
        m_pressInSelection = false;
        setTextCursor(cursorForPosition(event->pos()));
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
}
