#pragma once

#include "platform/richtext/AttributedString.h"
#include "platform/richtext/TextRange.h"
#include "platform/ui/Responder.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QStringList>
#include <QTextEdit>
#include <QVariantMap>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class OGSpellChecker;
class OGTextViewDelegate;
class OGTextViewHighlighter;
class QMenu;
class QMimeData;
class QTemporaryDir;

// The rich text view of the program: the note editor's text view derives from
// it, and so do the text areas of forms and sheets. Beyond QTextEdit it keeps
// its ruler, spelling and substitution options in user defaults under an
// autosave name per group, checks spelling as the user types (Hunspell),
// substitutes quotes and dashes, detects links, offers the hyperlink,
// spacing and Remove Formatting commands, copies and drags a single image
// attachment as the image itself, and pushes changes made while it does not
// have focus (by the find panel, say) through its bindings at once.
//
// Positions and ranges are those of the document, which are those of the
// attributed string the view shows: every paragraph break is one character,
// every attachment one U+FFFC.
//
// Bindings: "value" is the plain string, "attributedString" the rich text,
// "data" the flat RTFD of the whole text.
class OGTextView : public QTextEdit, public ui::Responder
{
    Q_OBJECT
    Q_PROPERTY(QString value READ string WRITE setString NOTIFY textChanged USER true)
    Q_PROPERTY(AttributedString attributedString READ attributedString WRITE setAttributedString NOTIFY textChanged)
    Q_PROPERTY(QByteArray data READ rtfdData WRITE setRtfdData NOTIFY textChanged)

    Q_PROPERTY(bool rulerVisible READ isRulerVisible WRITE setRulerVisible NOTIFY optionChanged)
    Q_PROPERTY(bool continuousSpellCheckingEnabled READ isContinuousSpellCheckingEnabled WRITE
                   setContinuousSpellCheckingEnabled NOTIFY optionChanged)
    Q_PROPERTY(
        bool grammarCheckingEnabled READ isGrammarCheckingEnabled WRITE setGrammarCheckingEnabled NOTIFY optionChanged)
    Q_PROPERTY(bool automaticSpellingCorrectionEnabled READ isAutomaticSpellingCorrectionEnabled WRITE
                   setAutomaticSpellingCorrectionEnabled NOTIFY optionChanged)
    Q_PROPERTY(bool smartInsertDeleteEnabled READ isSmartInsertDeleteEnabled WRITE setSmartInsertDeleteEnabled NOTIFY
                   optionChanged)
    Q_PROPERTY(bool automaticQuoteSubstitutionEnabled READ isAutomaticQuoteSubstitutionEnabled WRITE
                   setAutomaticQuoteSubstitutionEnabled NOTIFY optionChanged)
    Q_PROPERTY(bool automaticDashSubstitutionEnabled READ isAutomaticDashSubstitutionEnabled WRITE
                   setAutomaticDashSubstitutionEnabled NOTIFY optionChanged)
    Q_PROPERTY(bool automaticLinkDetectionEnabled READ isAutomaticLinkDetectionEnabled WRITE
                   setAutomaticLinkDetectionEnabled NOTIFY optionChanged)
    Q_PROPERTY(bool automaticDataDetectionEnabled READ isAutomaticDataDetectionEnabled WRITE
                   setAutomaticDataDetectionEnabled NOTIFY optionChanged)
    Q_PROPERTY(bool automaticTextReplacementEnabled READ isAutomaticTextReplacementEnabled WRITE
                   setAutomaticTextReplacementEnabled NOTIFY optionChanged)

public:
    // User-defaults keys.
    static inline const QString SnowLeopardTextFeaturesEnabledKey = QStringLiteral("OGSnowLeopardTextFeaturesEnabled");
    static inline const QString DefaultOptionsKey = QStringLiteral("OGTextViewDefaultOptions");
    static inline const QString RulerOptionsEntryFormat = QStringLiteral("OGTextView Ruler Options %1");
    static inline const QString SpellingOptionsEntryFormat = QStringLiteral("OGTextView Spelling Options %1");
    static inline const QString SubstitutionOptionsEntryFormat = QStringLiteral("OGTextView Substitution Options %1");

    // The option groups, each saved under its own autosave name.
    enum class OptionGroup { Ruler, Spelling, Substitution };
    static QStringList optionKeys(OptionGroup group);
    // The user-defaults entry of a group for an autosave name.
    static QString entryName(OptionGroup group, const QString& autosaveName);

    // Opens the edit-link panel for a view; the editors install it. Without
    // one, editLink and orderFrontLinkPanel are disabled.
    using LinkPanelOpener = std::function<void(OGTextView* view)>;
    static void setLinkPanelOpener(LinkPanelOpener opener);
    static const LinkPanelOpener& linkPanelOpener();

    // The boolean default "OGSnowLeopardTextFeaturesEnabled".
    static bool snowLeopardTextFeaturesEnabled();
    // Registers the view's defaults (done by the first view; tests that reset
    // the user defaults call it again).
    static void registerDefaults();

    explicit OGTextView(QWidget* parent = nullptr);
    ~OGTextView() override;

    void setDelegate(OGTextViewDelegate* delegate) { m_delegate = delegate; }
    OGTextViewDelegate* delegate() const { return m_delegate; }

    // --- Options and their autosave names -------------------------------------------------

    QString rulerAutosaveName() const { return m_autosaveNames[int(OptionGroup::Ruler)]; }
    void setRulerAutosaveName(const QString& name) { setAutosaveName(OptionGroup::Ruler, name); }
    QString spellingOptionsAutosaveName() const { return m_autosaveNames[int(OptionGroup::Spelling)]; }
    void setSpellingOptionsAutosaveName(const QString& name) { setAutosaveName(OptionGroup::Spelling, name); }
    QString substitutionOptionsAutosaveName() const { return m_autosaveNames[int(OptionGroup::Substitution)]; }
    void setSubstitutionOptionsAutosaveName(const QString& name) { setAutosaveName(OptionGroup::Substitution, name); }
    // A new name restores the group from its entry.
    void setAutosaveName(OptionGroup group, const QString& name);

    // Whether the view has an option; keys it lacks are neither saved nor restored.
    virtual bool hasOption(const QString& key) const;
    QVariant option(const QString& key) const;
    void setOption(const QString& key, const QVariant& value);

    bool isRulerVisible() const { return boolOption(QStringLiteral("rulerVisible")); }
    void setRulerVisible(bool on) { setOption(QStringLiteral("rulerVisible"), on); }
    bool isContinuousSpellCheckingEnabled() const
    {
        return boolOption(QStringLiteral("continuousSpellCheckingEnabled"));
    }
    void setContinuousSpellCheckingEnabled(bool on) { setOption(QStringLiteral("continuousSpellCheckingEnabled"), on); }
    bool isGrammarCheckingEnabled() const { return boolOption(QStringLiteral("grammarCheckingEnabled")); }
    void setGrammarCheckingEnabled(bool on) { setOption(QStringLiteral("grammarCheckingEnabled"), on); }
    bool isAutomaticSpellingCorrectionEnabled() const
    {
        return boolOption(QStringLiteral("automaticSpellingCorrectionEnabled"));
    }
    void setAutomaticSpellingCorrectionEnabled(bool on)
    {
        setOption(QStringLiteral("automaticSpellingCorrectionEnabled"), on);
    }
    bool isSmartInsertDeleteEnabled() const { return boolOption(QStringLiteral("smartInsertDeleteEnabled")); }
    void setSmartInsertDeleteEnabled(bool on) { setOption(QStringLiteral("smartInsertDeleteEnabled"), on); }
    bool isAutomaticQuoteSubstitutionEnabled() const
    {
        return boolOption(QStringLiteral("automaticQuoteSubstitutionEnabled"));
    }
    void setAutomaticQuoteSubstitutionEnabled(bool on)
    {
        setOption(QStringLiteral("automaticQuoteSubstitutionEnabled"), on);
    }
    bool isAutomaticDashSubstitutionEnabled() const
    {
        return boolOption(QStringLiteral("automaticDashSubstitutionEnabled"));
    }
    void setAutomaticDashSubstitutionEnabled(bool on)
    {
        setOption(QStringLiteral("automaticDashSubstitutionEnabled"), on);
    }
    bool isAutomaticLinkDetectionEnabled() const { return boolOption(QStringLiteral("automaticLinkDetectionEnabled")); }
    void setAutomaticLinkDetectionEnabled(bool on) { setOption(QStringLiteral("automaticLinkDetectionEnabled"), on); }
    bool isAutomaticDataDetectionEnabled() const { return boolOption(QStringLiteral("automaticDataDetectionEnabled")); }
    void setAutomaticDataDetectionEnabled(bool on) { setOption(QStringLiteral("automaticDataDetectionEnabled"), on); }
    bool isAutomaticTextReplacementEnabled() const
    {
        return boolOption(QStringLiteral("automaticTextReplacementEnabled"));
    }
    void setAutomaticTextReplacementEnabled(bool on)
    {
        setOption(QStringLiteral("automaticTextReplacementEnabled"), on);
    }

    // --- Text ------------------------------------------------------------------------------

    QString string() const;
    void setString(const QString& text);
    AttributedString attributedString() const;
    void setAttributedString(const AttributedString& text);
    // The flat RTFD of the whole text.
    QByteArray rtfdData() const;
    void setRtfdData(const QByteArray& data);
    // The attributes of a range of the text.
    AttributedString attributedSubstring(const TextRange& range) const;
    int textLength() const;

    // Holds back the layout and the marks (spelling, links) of the document
    // while text is put in or its frame changes. When the last guard goes,
    // the view marks every block, then lays the document out afresh, the
    // first screen at once and the rest in steps between events, as it does
    // for a document it is given whole. Guards may nest.
    class DeferredLayout
    {
    public:
        explicit DeferredLayout(OGTextView* view);
        ~DeferredLayout();
        DeferredLayout(const DeferredLayout&) = delete;
        DeferredLayout& operator=(const DeferredLayout&) = delete;

    private:
        QPointer<OGTextView> m_view;
    };

    TextRange selectedRange() const;
    void setSelectedRange(const TextRange& range);
    // The ranges a user change of character or paragraph attributes touches:
    // the selection, or the whole paragraphs of the selection.
    QList<TextRange> rangesForUserCharacterAttributeChange() const;
    QList<TextRange> rangesForUserParagraphAttributeChange() const;

    // Asks the delegate whether the ranges may change (replacements: the new
    // texts, or none for an attribute change).
    virtual bool shouldChangeTextInRanges(const QList<TextRange>& ranges,
                                          const std::optional<QStringList>& replacements = std::nullopt);
    // To be called after a change made in code; pushes the text through the
    // bindings when the view does not have focus, and emits textDidChange.
    virtual void didChangeText();

    // The font Remove Formatting applies; without one the view's own font.
    virtual std::optional<QFont> defaultFont() const { return m_defaultFont; }
    void setDefaultFont(const std::optional<QFont>& font) { m_defaultFont = font; }
    // The paragraph style of new paragraphs and of Remove Formatting.
    virtual std::optional<ParagraphStyle> defaultParagraphStyle() const { return m_defaultParagraphStyle; }
    void setDefaultParagraphStyle(const std::optional<ParagraphStyle>& style) { m_defaultParagraphStyle = style; }

    // --- Commands (also reachable as actions of the same names) -----------------------------

    void editLink();
    void orderFrontLinkPanel();
    void singleSpacing();
    void doubleSpacing();
    void removeFormatting();
    void toggleContinuousSpellChecking();
    // Whether the typing paragraph style is plain spacing with this line height multiple.
    bool typingParagraphStyleMatchesMultiple(qreal multiple) const;

    // The font commands of the Format menu. Each changes the selection as one
    // undo step, or the typing attributes when nothing is selected; none
    // changes a plain-text or read-only view.
    //
    // The tags of "addFontTrait" and "modifyFont".
    static constexpr int ItalicFontTrait = 1;
    static constexpr int BoldFontTrait = 2;
    static constexpr int SizeUpFontAction = 3;
    static constexpr int SizeDownFontAction = 4;
    // Bold or italic, turned off where the whole selection has it and on
    // everywhere otherwise (a selection of mixed styles becomes all bold).
    void addFontTrait(int trait);
    // Underline, turned on or off as the traits are.
    void underline();
    // One point bigger or smaller, run by run (never below one point).
    void modifyFont(int action);
    // Family, size and style of `font` for the whole selection.
    void changeFont(const QFont& font);
    // The text colour.
    void changeColor(const QColor& color);
    // Remembers the style (font, traits, lines, colours) of the selection's
    // first character, or the typing style; Paste Style gives it to the selection.
    void copyFont();
    void pasteFont();
    static bool hasCopiedFont();
    // The font and colour dialogs, as sheets on the view's window: what is
    // chosen there goes to the selection the view had when it opened them.
    void orderFrontFontPanel();
    void orderFrontColorPanel();
    // The alignment of the selected paragraphs.
    void setParagraphAlignment(ParagraphStyle::Alignment alignment);
    // Whether the typing paragraph style has this alignment (natural counts as left).
    bool typingParagraphStyleHasAlignment(ParagraphStyle::Alignment alignment) const;
    // Whether every selected character has the style (Qt::Checked), some
    // have it (Qt::PartiallyChecked) or none (Qt::Unchecked); the typing
    // attributes decide when nothing is selected.
    Qt::CheckState selectionStyleState(const std::function<bool(const QTextCharFormat&)>& has) const;
    // The font of the selection's first character, or the typing font.
    QFont selectionFont() const;

    bool performAction(const QString& action, QObject* sender) override;
    bool validateItem(ui::ValidatedItem& item) override;

    // --- Spelling ---------------------------------------------------------------------------

    // The checker in use (by default the shared one for the user's language).
    OGSpellChecker* spellChecker() const;
    void setSpellChecker(std::shared_ptr<OGSpellChecker> checker);
    // The ranges underlined as misspelled now.
    QList<TextRange> misspelledRanges() const;
    // Checks the whole text again (after a dictionary change, say).
    void recheckSpelling();

    // --- Attachments, copying and dragging ----------------------------------------------------

    // The attachments of the selection; attachmentsOnly tells whether nothing else is selected.
    QList<TextAttachment> selectedTextAttachments(bool* attachmentsOnly = nullptr) const;
    // The MIME types a copy or drag of the selection offers.
    QStringList writablePasteboardTypes() const;
    // Whether the view is dragging its selection now.
    bool isDraggingSelectedText() const { return m_draggingSelectedText; }
    // Writes the attachments of the selection into `folder`, each under a
    // safe, unique name; the names written.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString& folder);
    // What a drag of the selection carries: the copy's types and, when only
    // attachments are selected, their files written to a temporary folder
    // (Linux has no promised files) as URLs.
    QMimeData* createDragMimeData();
    // Starts the drag of the selection (a mouse move in the selection calls it).
    void dragSelection();
    // The name an attachment's file is written under: its last path
    // component, never "." or ".." (then "Attachment").
    static QString safeAttachmentFileName(const QString& fileName);

    // The context menu for a click at `position` (in the viewport): the
    // editing commands, guesses for a misspelled word there, and the Format
    // menu's font and spelling items. The caller owns it.
    QMenu* createContextMenu(const QPoint& position);

    // Marks a copy of whole words, which a paste with smart insert and
    // delete on sets apart from the words it lands between.
    static inline const QString SmartPastePasteboardType = QStringLiteral("application/x-varnoth-smart-paste");
    // Whether `range` is one or more whole words: it starts and ends with
    // one, and no letter or digit touches it from outside.
    bool isWholeWords(const TextRange& range) const;
    // What deleting `range` deletes with smart insert and delete on: whole
    // words take the space they leave doubled (or before a punctuation mark,
    // or at the paragraph's end or start) with them.
    TextRange smartDeleteRange(const TextRange& range) const;
    // `text` with a space on each side where it would touch a word at the selection.
    AttributedString withSmartInsertSpaces(AttributedString text) const;

    // Replaces the selection with rich text, as a paste does (one undo step).
    void insertAttributedString(const AttributedString& text);

    // --- Completion ------------------------------------------------------------------------

    // The word before the caret, up to the caret; nothing when the caret
    // stands inside a word or no word precedes it.
    TextRange rangeForUserCompletion() const;
    // The document's words that begin with the partial word (ignoring case),
    // the word itself left out, in alphabetical order; then the delegate's say.
    QStringList completionsForPartialWordRange(const TextRange& range, int* index) const;
    // Shows the completion list for the word before the caret (Ctrl+Space,
    // the action "complete"). Returns when the user is done with it; the
    // chosen word is one undo step, a cancelled list leaves no trace.
    void complete();

signals:
    void optionChanged(const QString& key);
    void textDidBeginEditing();
    void textDidEndEditing();
    void textDidChange();

public:
    // Copying and pasting (public, so that drops and tests may use them).
    QMimeData* createMimeDataFromSelection() const override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    class CompletionClient;

    bool boolOption(const QString& key) const { return m_options.value(key).toBool(); }
    void saveGroup(OptionGroup group);
    void restoreGroup(OptionGroup group, const QString& entry);
    void applyOptions(const QVariantMap& options);
    void optionDidChange(const QString& key);
    void setLineHeightMultiple(qreal multiple);
    // Gives each paragraph of the selection its style changed by `change`,
    // as one undo step.
    void changeParagraphStyles(const std::function<void(ParagraphStyle&)>& change);
    // Gives each run of the selection its format changed by `change`, as one
    // undo step, or the typing attributes when nothing is selected.
    void changeCharacterFormats(const std::function<void(QTextCharFormat&)>& change);
    // The format of the selection's first character, or the typing format.
    QTextCharFormat selectionCharFormat() const;
    // The runs of text of `range` with their formats, collected before any
    // changes: changing formats splits and merges fragments.
    QList<std::pair<TextRange, QTextCharFormat>> characterRuns(const TextRange& range) const;
    void removeFormattingPass(bool paragraphs);
    void contentsDidChange(int position, int removed, int added);
    void substituteAfterTyping(const QString& typed);
    void detectLinks(int from, int to);
    // The text of [from, to), with paragraph ends as line feeds, read without
    // copying the whole document.
    QString textBetween(int from, int to) const;
    void checkSpelling(int from, int to);
    void applySpellingSelections();
    void openLinkPanel();

    std::array<QString, 3> m_autosaveNames;
    QVariantMap m_options;
    // Set while a group is restored, so that the restore is not saved back.
    std::array<bool, 3> m_applying{};
    std::optional<QFont> m_defaultFont;
    std::optional<ParagraphStyle> m_defaultParagraphStyle;
    OGTextViewDelegate* m_delegate = nullptr;
    std::shared_ptr<OGSpellChecker> m_spellChecker;
    QList<TextRange> m_misspelled;
    QList<TextAttachment> m_promisedAttachments;
    std::unique_ptr<QTemporaryDir> m_dragFolder;
    OGTextViewHighlighter* m_highlighter = nullptr;
    int m_layoutDeferrals = 0; // live DeferredLayout guards
    QSizeF m_deferredPageSize;
    CompletionClient* m_completionClient = nullptr; // a child, made on first use
    bool m_draggingSelectedText = false;
    bool m_editing = false;
    bool m_changingInCode = false;
    QPoint m_pressPosition;
    bool m_pressInSelection = false;
};
