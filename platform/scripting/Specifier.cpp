/*
 * Reads specifier text into a Specifier and writes one back as text. Specifier::parse() bounds the
 * length and hands the text to a Parser, which goes through it once, front to back: an optional
 * object reference, then steps separated by "/", each a key with an optional form in brackets. The
 * parse methods share one position, and each leaves it just after what it took, so the order of
 * their calls is the grammar. The first failure ends the parse and travels up with its column.
 * toString() writes the same grammar from the stored steps.
 */
#include "platform/scripting/Specifier.h"

#include "platform/scripting/ScriptValue.h"

#include "platform/core/Error.h"

namespace scripting {

namespace {

using Kind = SpecifierForm::Kind;

// ASCII only: QChar::isLetter() would also admit letters of other scripts. Digits and "_" may
// follow in a key but not open it.
bool isKeyStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isKeyChar(QChar c)
{
    return isKeyStart(c) || (c >= u'0' && c <= u'9') || c == u'_';
}

// QChar::isDigit() would also take digits of other scripts; here only 0 to 9 lead parseForm() to
// an index.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// Holds only a view, so the text must outlive the parser. Good for one run(), since the position
// is not reset.
class Parser
{
public:
    explicit Parser(QStringView text) : m_text(text) {}

    // Success is an empty Specifier that parse() ignores; the results go into the two out
    // parameters, which may be partly filled when an error comes back.
    std::expected<Specifier, SpecifierSyntaxError> run(QString& reference, QList<SpecifierStep>& steps)
    {
        if (m_text.startsWith(u'/')) {
            if (auto parsed = parseReference(reference); !parsed)
                return std::unexpected(parsed.error());
            if (atEnd())
                return Specifier();
            if (peek() != u'/')
                return fail(QStringLiteral("Expected \"/\" after the object reference."));
            ++m_pos;
        }
        // Empty text is the application. A "/" that ends the text after a reference does go on
        // into the loop, where parseStep() refuses it for want of a key.
        if (atEnd() && reference.isEmpty())
            return Specifier();
        for (;;) {
            // Checked before the next step is read, so step 33 is refused at the column where it
            // begins.
            if (steps.size() == Specifier::MaximumSteps)
                return fail(QStringLiteral("A specifier has at most %1 steps.").arg(Specifier::MaximumSteps));
            auto step = parseStep();
            if (!step)
                return std::unexpected(step.error());
            steps.append(*step);
            if (atEnd())
                return Specifier();
            if (peek() != u'/')
                return fail(QStringLiteral("Expected \"/\" or \"[\" after the key."));
            ++m_pos;
            if (atEnd())
                return fail(QStringLiteral("Expected a key after \"/\"."));
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return atEnd() ? QChar() : m_text[m_pos]; }
    std::unexpected<SpecifierSyntaxError> fail(const QString& message, qsizetype at = -1) const
    {
        // Positions count from 0, columns from 1. Without an explicit position the fault is where
        // reading stopped; callers pass one to point back at the start of a token.
        return std::unexpected(SpecifierSyntaxError{int((at < 0 ? m_pos : at) + 1), message});
    }

    // A path segment: the characters up to the next "/" or the end.
    QStringView segment()
    {
        const qsizetype start = m_pos;
        while (!atEnd() && peek() != u'/')
            ++m_pos;
        return m_text.mid(start, m_pos - start);
    }

    // Takes two segments after the root and checks only their form; whether the object exists is
    // settled at evaluation.
    std::expected<void, SpecifierSyntaxError> parseReference(QString& reference)
    {
        const QString root = ScriptObjectReference::RootPath + QLatin1Char('/');
        if (!m_text.startsWith(root))
            return fail(QStringLiteral("An object reference begins with \"%1\".").arg(root));
        m_pos = root.size();
        const qsizetype kindAt = m_pos;
        const QStringView kind = segment();
        if (atEnd())
            return fail(QStringLiteral("The object reference ends before its object."));
        ++m_pos;
        const qsizetype idAt = m_pos;
        const QStringView id = segment();
        const QStringView whole = m_text.left(m_pos);
        if (kind == u"browserWindows" || kind == u"editorWindows") {
            bool ok = false;
            const qint64 number = id.toLongLong(&ok);
            // toLongLong() alone would take "+3" and "07" as well; refusing them leaves one
            // spelling for each window.
            if (!ok || number < 1 || id.startsWith(u'+') || id.startsWith(u'0'))
                return fail(QStringLiteral("A window reference ends in the window's number."), idAt);
        } else if (kind.isEmpty()) {
            return fail(QStringLiteral("An object reference names items, collections, tags, labels, browserWindows "
                                       "or editorWindows."),
                        kindAt);
        } else {
            QString key, uuid;
            if (!ScriptObjectReference::parseObjectPath(whole, &key, &uuid))
                return fail(QStringLiteral("An object reference ends in the object's uuid, \"_\" for \"-\"."), idAt);
        }
        reference = whole.toString();
        return {};
    }

    std::expected<SpecifierStep, SpecifierSyntaxError> parseStep()
    {
        SpecifierStep step;
        step.column = int(m_pos + 1);
        if (!isKeyStart(peek()))
            return fail(QStringLiteral("Expected a key."));
        const qsizetype start = m_pos;
        while (!atEnd() && isKeyChar(peek()))
            ++m_pos;
        step.key = m_text.mid(start, m_pos - start).toString();
        // At the end of the text peek() gives a null QChar, which matches no bracket, so a key
        // that ends the text needs no check of its own.
        if (peek() == u'[') {
            ++m_pos;
            auto form = parseForm();
            if (!form)
                return std::unexpected(form.error());
            // parseForm() leaves the "]" unread, so leftovers such as the "x" in [1x] are caught
            // here.
            if (peek() != u']')
                return fail(QStringLiteral("Expected \"]\"."));
            ++m_pos;
            step.form = *form;
        }
        return step;
    }

    // The first characters decide the form, with no going back. Names must be quoted, which leaves
    // digits and id= free to mark other forms.
    std::expected<SpecifierForm, SpecifierSyntaxError> parseForm()
    {
        SpecifierForm form;
        const QChar c = peek();
        if (c == u'*') {
            ++m_pos;
            form.kind = Kind::Every;
        } else if (c == u'"') {
            auto text = parseString();
            if (!text)
                return std::unexpected(text.error());
            form.kind = Kind::Name;
            form.text = *text;
        } else if (m_text.mid(m_pos).startsWith(u"id=")) {
            m_pos += 3;
            if (peek() != u'"')
                return fail(QStringLiteral("Expected a quoted unique ID after \"id=\"."));
            auto text = parseString();
            if (!text)
                return std::unexpected(text.error());
            form.kind = Kind::UniqueID;
            form.text = *text;
        } else if (c == u'?') {
            ++m_pos;
            return parseTest();
        } else if (c == u'-' || isDigit(c)) {
            auto first = parseIndex();
            if (!first)
                return std::unexpected(first.error());
            form.kind = Kind::Index;
            form.index = *first;
            // A colon turns the index just read into the first end of a range. The ends may come
            // in either order, as in [-1:2]; the evaluator sorts them.
            if (peek() == u':') {
                ++m_pos;
                auto last = parseIndex();
                if (!last)
                    return std::unexpected(last.error());
                form.kind = Kind::Range;
                form.rangeEnd = *last;
            }
        } else if (c == u']') {
            return fail(QStringLiteral("Expected a form between the brackets."));
        } else {
            return fail(QStringLiteral("Expected an index, a range, \"name\", id=\"…\", * or ?test."));
        }
        return form;
    }

    std::expected<qint64, SpecifierSyntaxError> parseIndex()
    {
        const qsizetype start = m_pos;
        if (peek() == u'-')
            ++m_pos;
        const qsizetype digits = m_pos;
        while (!atEnd() && isDigit(peek()))
            ++m_pos;
        // Catches a lone "-" and a range that stops after its colon, such as [2:].
        if (m_pos == digits)
            return fail(QStringLiteral("Expected digits of an index."));
        // Only digits and a sign got this far, so a failed conversion means the number does not
        // fit 64 bits, as with 9223372036854775808.
        bool ok = false;
        const qint64 index = m_text.mid(start, m_pos - start).toLongLong(&ok);
        if (!ok)
            return fail(QStringLiteral("The index is out of range."), start);
        // With zero refused, the evaluator can take an index as either positive, from the front,
        // or negative, from the end.
        if (index == 0)
            return fail(QStringLiteral("Indices begin at 1 (negative ones count from the end)."), start);
        return index;
    }

    std::expected<QString, SpecifierSyntaxError> parseString()
    {
        const qsizetype open = m_pos;
        ++m_pos;
        QString result;
        while (!atEnd()) {
            const QChar c = peek();
            if (c == u'"') {
                ++m_pos;
                return result;
            }
            if (c == u'\\') {
                ++m_pos;
                if (peek() != u'"' && peek() != u'\\')
                    return fail(QStringLiteral("Only \\\" and \\\\ may be escaped."));
            }
            // After a backslash this appends the character behind it, so an escaped quote joins
            // the text instead of closing the string.
            result.append(peek());
            ++m_pos;
        }
        return fail(QStringLiteral("The string is not closed."), open);
    }

    // The predicate runs to the "]" that closes the form: brackets inside it
    // ([c], [cd]) nest, and quotes hide whatever they hold.
    std::expected<SpecifierForm, SpecifierSyntaxError> parseTest()
    {
        const qsizetype start = m_pos;
        int depth = 0;
        // The character that opened the current string, null outside one; a ' inside "…" is
        // therefore plain text.
        QChar quote;
        while (!atEnd()) {
            const QChar c = peek();
            if (!quote.isNull()) {
                // Together with the increment at the end of the loop this passes the escaped
                // character too, so \" does not end the string.
                if (c == u'\\')
                    ++m_pos;
                else if (c == quote)
                    quote = QChar();
            } else if (c == u'"' || c == u'\'') {
                quote = c;
            } else if (c == u'[') {
                ++depth;
            } else if (c == u']') {
                if (depth == 0)
                    break;
                --depth;
            }
            ++m_pos;
        }
        // The test starts behind "[?", so start - 2 is the opening bracket: in notes[?x that is
        // position 5, column 6.
        if (atEnd())
            return fail(QStringLiteral("The test is not closed with \"]\"."), start - 2);
        const QString predicateText = m_text.mid(start, m_pos - start).toString();
        if (predicateText.trimmed().isEmpty())
            return fail(QStringLiteral("Expected a test after \"?\"."), start);
        // Parsed here so that a bad predicate is refused with a column. Its text is kept as well,
        // because the evaluator parses it anew after translating property names.
        auto predicate = objectstore::Predicate::parse(predicateText);
        if (!predicate)
            return fail(
                QStringLiteral("The test is not a valid predicate: %1").arg(predicate.error().localizedDescription()),
                start);
        SpecifierForm form;
        form.kind = Kind::Test;
        form.test = *predicate;
        form.testText = predicateText;
        return form;
    }

    QStringView m_text;
    qsizetype m_pos = 0;
};

} // namespace

std::expected<Specifier, SpecifierSyntaxError> Specifier::parse(QStringView text)
{
    // Measured in UTF-8 bytes, not characters: "é" counts as two.
    if (text.toUtf8().size() > MaximumLength)
        return std::unexpected(SpecifierSyntaxError{
            MaximumLength + 1, QStringLiteral("A specifier is at most %1 bytes long.").arg(MaximumLength)});
    Specifier specifier;
    Parser parser(text);
    auto parsed = parser.run(specifier.m_reference, specifier.m_steps);
    if (!parsed)
        return std::unexpected(parsed.error());
    return specifier;
}

QString Specifier::quoted(const QString& text)
{
    QString result = text;
    // Backslashes go first; the other way round, those added before quotes would be doubled in
    // turn.
    result.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    result.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    return QLatin1Char('"') + result + QLatin1Char('"');
}

// The evaluator passes 1, 2 and so on to name the step that failed; 0 gives the reference alone, a
// negative count everything.
QString Specifier::toString(qsizetype stepCount) const
{
    QStringList parts;
    if (!m_reference.isEmpty())
        parts.append(m_reference);
    const qsizetype count = stepCount < 0 ? m_steps.size() : std::min(stepCount, m_steps.size());
    for (const SpecifierStep& step : m_steps.first(count)) {
        QString part = step.key;
        // A step without a form is written bare and Every as [*], so the two stay distinct when
        // parsed again.
        if (step.form) {
            const SpecifierForm& form = *step.form;
            QString inner;
            switch (form.kind) {
            case Kind::Every:
                inner = QStringLiteral("*");
                break;
            case Kind::Index:
                inner = QString::number(form.index);
                break;
            case Kind::Range:
                inner = QStringLiteral("%1:%2").arg(form.index).arg(form.rangeEnd);
                break;
            case Kind::Name:
                inner = quoted(form.text);
                break;
            case Kind::UniqueID:
                inner = QStringLiteral("id=") + quoted(form.text);
                break;
            case Kind::Test:
                // Written raw, since parseTest() finds the end by counting brackets outside
                // quotes.
                inner = QLatin1Char('?') + form.testText;
                break;
            }
            part += QLatin1Char('[') + inner + QLatin1Char(']');
        }
        parts.append(part);
    }
    return parts.join(QLatin1Char('/'));
}

} // namespace scripting
