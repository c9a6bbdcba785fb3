/*
 * Keeps a string and a sorted list of attribute runs in step. Edits inside the text split runs at
 * both ends of the range, swap or change the whole runs between the two cuts, and end with a pass
 * that merges equal neighbours and renumbers them. Appending skips that cycle and touches just the
 * end of the list. Lookups use binary search, which needs the runs sorted and without gaps.
 * Attribute values are shared and constant, so a change builds a new value instead of writing to
 * the old one.
 */
#include "platform/richtext/AttributedString.h"

#include "platform/core/OGException.h"

#include <algorithm>

AttributedString::AttributedString(const QString& text, const TextAttributes& attributes) : m_text(text)
{
    if (!m_text.isEmpty())
        m_runs.append(Run(0, length(), std::make_shared<const TextAttributes>(attributes)));
}

AttributedString AttributedString::fromAttachment(const TextAttachment& attachment, const TextAttributes& attributes)
{
    TextAttributes withAttachment = attributes;
    withAttachment.attachment = attachment;
    return AttributedString(QString(QChar(AttachmentCharacter)), withAttachment);
}

// The comparison subtracts the length instead of adding it to the location, so huge values cannot
// overflow. With length 10, {8, 3} fails because 8 > 7, while {10, 0} passes as an insertion point
// at the end.
void AttributedString::checkRange(const TextRange& range, const char* operation) const
{
    if (range.location < 0 || range.length < 0 || range.location > length() - range.length)
        throw OGException(QStringLiteral("NSRangeException"),
                          QStringLiteral("%1: range {%2, %3} out of bounds; string length %4")
                              .arg(QLatin1String(operation))
                              .arg(range.location)
                              .arg(range.length)
                              .arg(length()));
}

// upper_bound finds the first run that starts after the index; the one before it covers the index.
// With runs at 0, 5 and 9, index 5 gives 1. Without runs or with a negative index the result is
// -1, so callers check bounds first.
int AttributedString::runIndexAt(int index) const
{
    auto it =
        std::upper_bound(m_runs.cbegin(), m_runs.cend(), index, [](int i, const Run& run) { return i < run.location; });
    return int(it - m_runs.cbegin()) - 1;
}

const TextAttributes& AttributedString::attributesAt(int index, TextRange* effectiveRange) const
{
    if (index < 0 || index >= length())
        throw OGException(
            QStringLiteral("NSRangeException"),
            QStringLiteral("attributesAt: index %1 out of bounds; string length %2").arg(index).arg(length()));
    const Run& run = m_runs.at(runIndexAt(index));
    if (effectiveRange)
        *effectiveRange = run.range();
    return run.attributes();
}

AttributedString AttributedString::substring(const TextRange& range) const
{
    checkRange(range, "substring");
    AttributedString result;
    if (range.isEmpty())
        return result;
    result.m_text = m_text.mid(range.location, range.length);
    // Clips the first and last run to the range and shifts them to start at 0: {3, 6} over runs
    // {0, 5} and {5, 10} gives {0, 2} and {2, 4}.
    for (int i = runIndexAt(range.location); i < m_runs.size() && m_runs[i].location < range.end(); ++i) {
        const TextRange piece = m_runs[i].range().intersected(range);
        result.m_runs.append(Run(piece.location - range.location, piece.length, m_runs[i].m_attributes));
    }
    return result;
}

int AttributedString::splitAt(int index)
{
    // At the end of the text there is nothing to split; the run count then serves callers as an
    // exclusive end.
    if (index >= length())
        return int(m_runs.size());
    const int i = runIndexAt(index);
    Run& run = m_runs[i];
    if (run.location == index)
        return i;
    // The old run is shortened before the insert, which can move the list's storage and leave the
    // reference dangling. {0, 10} cut at 4 becomes {0, 4} and {4, 6}.
    Run tail = run;
    tail.location = index;
    tail.length = run.location + run.length - index;
    run.length = index - run.location;
    m_runs.insert(i + 1, tail);
    return i + 1;
}

std::shared_ptr<const TextAttributes> AttributedString::shared(const TextAttributes& attributes) const
{
    // Texts alternate between a few styles: looking a few runs back finds most repeats.
    const qsizetype stop = std::max<qsizetype>(0, m_runs.size() - 8);
    for (qsizetype i = m_runs.size() - 1; i >= stop; --i) {
        if (m_runs[i].hasAttributes(attributes))
            return m_runs[i].m_attributes;
    }
    return std::make_shared<const TextAttributes>(attributes);
}

// Recomputes locations from the lengths alone, so callers may leave them stale. Lengths 3, 2 and 4
// with the first two alike become {0, 5} and {5, 4}.
void AttributedString::normalize()
{
    QList<Run> merged;
    merged.reserve(m_runs.size());
    int location = 0;
    for (Run& run : m_runs) {
        if (run.length <= 0)
            continue;
        if (!merged.isEmpty() && merged.last().hasAttributes(run.attributes())) {
            merged.last().length += run.length;
        } else {
            run.location = location;
            merged.append(std::move(run));
        }
        location = merged.last().location + merged.last().length;
    }
    m_runs = std::move(merged);
}

void AttributedString::replace(const TextRange& range, const AttributedString& replacement)
{
    checkRange(range, "replace");
    if (range.isEmpty() && replacement.isEmpty())
        return;
    // Cutting the start first keeps `first` valid, since the second cut inserts only behind it.
    // Both cuts need the old text length, so m_text changes after them. For an empty range both
    // give the same index and no run is dropped.
    const int first = splitAt(range.location);
    const int last = splitAt(range.end());
    QList<Run> runs;
    runs.reserve(m_runs.size() + replacement.m_runs.size());
    runs.append(m_runs.mid(0, first));
    runs.append(replacement.m_runs);
    runs.append(m_runs.mid(last));
    m_runs = std::move(runs);
    m_text.replace(range.location, range.length, replacement.m_text);
    normalize();
}

void AttributedString::insert(int index, const AttributedString& text)
{
    replace({index, 0}, text);
}

void AttributedString::append(const AttributedString& text)
{
    for (const Run& run : text.m_runs)
        append(text.m_text.mid(run.location, run.length), run.attributes());
}

void AttributedString::append(const QString& text, const TextAttributes& attributes)
{
    if (text.isEmpty())
        return;
    if (!m_runs.isEmpty() && m_runs.last().hasAttributes(attributes))
        m_runs.last().length += int(text.size());
    else
        m_runs.append(Run(length(), int(text.size()), shared(attributes)));
    m_text += text;
}

void AttributedString::setAttributes(const TextRange& range, const TextAttributes& attributes)
{
    modifyAttributes(range, [&](TextAttributes& a) { a = attributes; });
}

void AttributedString::modifyAttributes(const TextRange& range, const std::function<void(TextAttributes&)>& change)
{
    checkRange(range, "modifyAttributes");
    if (range.isEmpty())
        return;
    const int first = splitAt(range.location);
    const int last = splitAt(range.end());
    for (int i = first; i < last; ++i) {
        // The value may be shared with other runs and other strings, so the change works on a
        // copy.
        TextAttributes changed = m_runs[i].attributes();
        change(changed);
        if (!(changed == m_runs[i].attributes()))
            m_runs[i].m_attributes = shared(changed);
    }
    normalize();
}

void AttributedString::setParagraphStyle(const TextRange& range, const std::optional<ParagraphStyle>& style)
{
    checkRange(range, "setParagraphStyle");
    if (isEmpty())
        return;
    const int start = paragraphRange(std::min(range.location, length() - 1)).location;
    // The last character of the range decides, so a range that ends just after a newline leaves
    // the next paragraph alone: {0, 3} in "ab\ncd" stops at 3.
    const int stop = range.isEmpty() ? paragraphRange(std::min(range.location, length() - 1)).end()
                                     : paragraphRange(range.end() - 1).end();
    const SharedOptional<ParagraphStyle> shared(style);
    modifyAttributes({start, stop - start}, [&](TextAttributes& a) { a.paragraphStyle = shared; });
}

TextRange AttributedString::paragraphRange(int index) const
{
    if (index < 0 || index > length())
        throw OGException(
            QStringLiteral("NSRangeException"),
            QStringLiteral("paragraphRange: index %1 out of bounds; string length %2").arg(index).arg(length()));
    // The search starts before the index, so a newline belongs to the paragraph it ends: in
    // "ab\ncd" index 2 gives {0, 3} and index 3 gives {3, 2}. Index 0 is handled apart because -1
    // would make Qt search from the last character.
    const int start = index == 0 ? 0 : int(m_text.lastIndexOf(u'\n', index - 1)) + 1;
    const qsizetype newline = m_text.indexOf(u'\n', index);
    const int end = newline < 0 ? length() : int(newline) + 1;
    return {start, end - start};
}

// A final newline adds no empty paragraph: "a\n" gives just {0, 2}, and empty text gives no
// ranges.
QList<TextRange> AttributedString::paragraphRanges() const
{
    QList<TextRange> result;
    int start = 0;
    while (start < length()) {
        const qsizetype newline = m_text.indexOf(u'\n', start);
        const int end = newline < 0 ? length() : int(newline) + 1;
        result.append({start, end - start});
        start = end;
    }
    return result;
}

bool AttributedString::hasAttachments() const
{
    return std::any_of(m_runs.cbegin(), m_runs.cend(),
                       [](const Run& run) { return run.attributes().attachment.has_value(); });
}

QList<std::pair<int, TextAttachment>> AttributedString::attachments() const
{
    QList<std::pair<int, TextAttachment>> result;
    for (const Run& run : m_runs) {
        if (!run.attributes().attachment)
            continue;
        // Equal neighbouring attachments merge into one run, so a single run can yield several
        // entries.
        for (int i = run.location; i < run.location + run.length; ++i) {
            if (m_text.at(i) == QChar(AttachmentCharacter))
                result.append({i, *run.attributes().attachment});
        }
    }
    return result;
}
