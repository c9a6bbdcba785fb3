#pragma once

#include "platform/richtext/TextAttributes.h"
#include "platform/richtext/TextRange.h"

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <utility>

// Text with attributes in runs: the rich text of notes, clippings, pasted
// and imported documents. A value type, cheap to copy and safe to hand to
// another thread (unlike a QTextDocument, which TextDocumentBridge converts
// to and from).
//
// Paragraphs end at "\n" (a paragraph break); U+2028 breaks a line inside a
// paragraph. The paragraph style of a paragraph is the one of its first
// character; setParagraphStyle() keeps every character of a paragraph alike.
// An attachment stands at one U+FFFC character that carries it.
class AttributedString
{
public:
    static constexpr char16_t AttachmentCharacter = u'\uFFFC';
    static constexpr char16_t LineSeparator = u'\u2028';

    // Runs share their attributes with other runs that have the same ones, so
    // a long text of a few styles costs little memory.
    class Run
    {
    public:
        Run(int location, int length, std::shared_ptr<const TextAttributes> attributes)
            : location(location), length(length), m_attributes(std::move(attributes))
        {
        }

        int location = 0;
        int length = 0;
        const TextAttributes& attributes() const { return *m_attributes; }
        TextRange range() const { return {location, length}; }
        bool hasAttributes(const TextAttributes& attributes) const
        {
            return m_attributes.get() == &attributes || *m_attributes == attributes;
        }
        bool operator==(const Run& other) const
        {
            return location == other.location && length == other.length && hasAttributes(*other.m_attributes);
        }

    private:
        friend class AttributedString;
        std::shared_ptr<const TextAttributes> m_attributes;
    };

    AttributedString() = default;
    explicit AttributedString(const QString& text, const TextAttributes& attributes = {});
    // One attachment character carrying `attachment`.
    static AttributedString fromAttachment(const TextAttachment& attachment, const TextAttributes& attributes = {});

    const QString& string() const { return m_text; }
    int length() const { return int(m_text.size()); }
    bool isEmpty() const { return m_text.isEmpty(); }
    // Runs cover the text without gaps; neighbouring runs differ.
    const QList<Run>& runs() const { return m_runs; }

    // The attributes at `index` (0 <= index < length()); `effectiveRange` receives the run's range.
    const TextAttributes& attributesAt(int index, TextRange* effectiveRange = nullptr) const;
    AttributedString substring(const TextRange& range) const;

    void replace(const TextRange& range, const AttributedString& replacement);
    void insert(int index, const AttributedString& text);
    void append(const AttributedString& text);
    void append(const QString& text, const TextAttributes& attributes);
    void prepend(const AttributedString& text) { insert(0, text); }
    void remove(const TextRange& range) { replace(range, {}); }

    void setAttributes(const TextRange& range, const TextAttributes& attributes);
    // Calls `change` on a copy of the attributes of every run (piece) in `range`.
    void modifyAttributes(const TextRange& range, const std::function<void(TextAttributes&)>& change);
    // Gives every paragraph that `range` touches the style (nullopt: none).
    void setParagraphStyle(const TextRange& range, const std::optional<ParagraphStyle>& style);

    // The paragraph around `index`, its terminating "\n" included.
    TextRange paragraphRange(int index) const;
    QList<TextRange> paragraphRanges() const;

    bool hasAttachments() const;
    QList<std::pair<int, TextAttachment>> attachments() const;

    bool operator==(const AttributedString&) const = default;

private:
    void checkRange(const TextRange& range, const char* operation) const;
    int runIndexAt(int index) const;
    // Splits the run that covers `index` so that a run starts there; returns its index.
    int splitAt(int index);
    void normalize();
    // The attributes as a shared value, shared with a recent run that has the same.
    std::shared_ptr<const TextAttributes> shared(const TextAttributes& attributes) const;

    QString m_text;
    QList<Run> m_runs;
};

// Every member is a Qt value, a shared pointer or an int: runs move in memory as bytes.
Q_DECLARE_TYPEINFO(AttributedString::Run, Q_RELOCATABLE_TYPE);
