/*
 * Parses a format string and its arguments into a Predicate by recursive descent. tokenize() first
 * turns the whole text into tokens; parseOr(), parseAnd(), parseNot() and parsePrimary() then each
 * handle one level of precedence and call the next, down to parseComparison() and
 * parseExpression(). They share the read position m_index, the argument position m_nextArgument
 * and the error text m_error; a parsing method that fails leaves an error there and returns no
 * value. Nothing resets the tokens between runs, so one parser object serves one call of parse().
 */
#include "platform/objectstore/PredicateParser.h"

#include "platform/objectstore/AttributeValues.h"
#include "platform/objectstore/EntityName.h"
#include "platform/objectstore/ObjectStoreError.h"

#include <QUrl>

namespace objectstore {

using Op = Predicate::Operator;

PredicateParser::PredicateParser(const QString& format, const QVariantList& arguments)
    : m_format(format), m_arguments(arguments)
{
}

std::expected<Predicate, Error> PredicateParser::parse()
{
    std::optional<Predicate> result;
    if (tokenize()) {
        result = parseOr();
        // Tokens left after a complete predicate are an error, so "a == 1 b" does not pass as "a
        // == 1".
        if (result && peek().kind != Token::End)
            fail(QStringLiteral("unexpected \"%1\"").arg(peek().text));
    }
    // The error is tested before the result is read: the paths that give no result record an
    // error, so an empty m_error means that there is a predicate to return.
    if (!m_error.isEmpty())
        return std::unexpected(ObjectStoreError::own(
            ObjectStoreError::InvalidPredicate,
            QStringLiteral("Unable to parse the format string \"%1\": %2.").arg(m_format, m_error)));
    return *result;
}

// Keeps the first error, which is closest to the cause; callers often add a vaguer one while they
// unwind, such as a missing ")" after a bad value in parentheses. It returns false for tokenize()
// to pass on. Methods that return an optional write "fail(...), std::nullopt" instead, because a
// QVariant can be made from the bool and would look like a value.
bool PredicateParser::fail(const QString& why)
{
    if (m_error.isEmpty())
        m_error = why;
    return false;
}

bool PredicateParser::tokenize()
{
    const QString& s = m_format;
    int i = 0;
    auto isIdentStart = [](QChar c) { return c.isLetter() || c == u'_' || c == u'@'; };
    // A hyphen after the first character belongs to the name, so "a-b" is one key and not a
    // subtraction; "@" allows keys such as "@count".
    auto isIdentPart = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'@' || c == u'-'; };
    while (i < s.size()) {
        const QChar c = s[i];
        if (c.isSpace()) {
            ++i;
            continue;
        }
        Token token;
        token.position = i;
        if (c == u'"' || c == u'\'') {
            const QChar quote = c;
            ++i;
            QString text;
            bool closed = false;
            while (i < s.size()) {
                QChar d = s[i++];
                if (d == quote) {
                    closed = true;
                    break;
                }
                if (d == u'\\' && i < s.size()) {
                    const QChar e = s[i++];
                    switch (e.unicode()) {
                    case 'n':
                        text += u'\n';
                        break;
                    case 't':
                        text += u'\t';
                        break;
                    case 'r':
                        text += u'\r';
                        break;
                    case '0':
                        text += QChar(0);
                        break;
                    // Reads four characters as one hexadecimal UTF-16 unit, so a character beyond
                    // U+FFFF takes two escapes, one for each surrogate. Near the end mid() can
                    // return fewer than four, hence the length test.
                    case 'u': {
                        bool ok = false;
                        const uint code = s.mid(i, 4).toUInt(&ok, 16);
                        if (!ok || i + 4 > s.size())
                            return fail(QStringLiteral("bad \\u escape"));
                        text += QChar(char16_t(code));
                        i += 4;
                        break;
                    }
                    default:
                        text += e;
                    }
                    continue;
                }
                text += d;
            }
            if (!closed)
                return fail(QStringLiteral("unterminated string"));
            token.kind = Token::String;
            token.text = text;
        } else if (c.isDigit()
                   || (c == u'-' && i + 1 < s.size() && s[i + 1].isDigit()
                       && (m_tokens.isEmpty() || m_tokens.last().kind == Token::Punct))) {
            // A minus sign gets here when a digit follows and it stands first or after
            // punctuation, as in "x == -1" or "{-1, 5}". The scan does not check the order of
            // digits, dots and exponents: "1e-5" is one token because a sign may follow the e, and
            // so is "1.2.3", which parseExpression() refuses when it converts it.
            int j = i + 1;
            while (j < s.size()
                   && (s[j].isDigit() || s[j] == u'.' || s[j] == u'e' || s[j] == u'E'
                       || ((s[j] == u'-' || s[j] == u'+') && (s[j - 1] == u'e' || s[j - 1] == u'E'))))
                ++j;
            token.kind = Token::Number;
            token.text = s.mid(i, j - i);
            i = j;
        } else if (c == u'%') {
            // Length letters are skipped but stay in the text: for "%lld" the token holds "lld",
            // and takeArgument() looks at its last letter.
            int j = i + 1;
            while (j < s.size() && (s[j] == u'l' || s[j] == u'h' || s[j] == u'q'))
                ++j;
            if (j >= s.size())
                return fail(QStringLiteral("incomplete format specifier"));
            token.kind = Token::Argument;
            token.text = s.mid(i + 1, j - i);
            i = j + 1;
        } else if (c == u'$') {
            int j = i + 1;
            while (j < s.size() && isIdentPart(s[j]))
                ++j;
            if (j == i + 1)
                return fail(QStringLiteral("a variable needs a name"));
            token.kind = Token::Variable;
            token.text = s.mid(i + 1, j - i - 1);
            i = j;
        } else if (c == u'#' || isIdentStart(c)) {
            // The "#" is left out of the text and remembered in escaped, so that "#in" names a key
            // and isKeyword() does not take it for an operator.
            int j = i + (c == u'#' ? 1 : 0);
            const int start = j;
            while (j < s.size() && isIdentPart(s[j]))
                ++j;
            if (j == start)
                return fail(QStringLiteral("\"#\" must precede a key"));
            token.kind = Token::Identifier;
            token.text = s.mid(start, j - start);
            token.escaped = c == u'#';
            i = j;
        } else {
            // The first match wins, so longer signs come before their prefixes: with "<" ahead of
            // "<=", the text "<=" would split into two tokens.
            static const char* puncts[] = {"==", "!=", "<>", "<=", ">=", "=<", "=>", "&&", "||", "=", "<",
                                           ">",  "!",  "(",  ")",  "{",  "}",  "[",  "]",  ",",  ".", ":"};
            bool matched = false;
            for (const char* p : puncts) {
                const QLatin1StringView punct(p);
                if (QStringView(s).mid(i).startsWith(punct)) {
                    token.kind = Token::Punct;
                    token.text = punct;
                    i += int(punct.size());
                    matched = true;
                    break;
                }
            }
            if (!matched)
                return fail(QStringLiteral("unexpected character \"%1\"").arg(c));
        }
        m_tokens.append(token);
    }
    // peek() and next() stop on this last token, so the parsing methods can look ahead or read on
    // at the end without a range check.
    Token end;
    end.position = int(s.size());
    m_tokens.append(end);
    return true;
}

const PredicateParser::Token& PredicateParser::peek(int ahead) const
{
    return m_tokens.at(std::min<qsizetype>(m_index + ahead, m_tokens.size() - 1));
}

PredicateParser::Token PredicateParser::next()
{
    Token token = peek();
    if (m_index < m_tokens.size() - 1)
        ++m_index;
    return token;
}

// Keywords match in upper or lower case, and just as unescaped identifiers: the quoted string
// "and" and the key #and are not keywords.
bool PredicateParser::isKeyword(const Token& token, const char* word) const
{
    return token.kind == Token::Identifier && !token.escaped
           && token.text.compare(QLatin1StringView(word), Qt::CaseInsensitive) == 0;
}

bool PredicateParser::acceptPunct(const char* punct)
{
    if (peek().kind == Token::Punct && peek().text == QLatin1StringView(punct)) {
        next();
        return true;
    }
    return false;
}

// OR binds loosest, so each part is a whole AND chain: "a OR b AND c" gives Or(a, And(b, c)). A
// chain becomes one flat node, and a single part is returned without an Or around it. parseAnd()
// works the same way one level down.
std::optional<Predicate> PredicateParser::parseOr()
{
    auto first = parseAnd();
    if (!first)
        return std::nullopt;
    QList<Predicate> parts{*first};
    while (isKeyword(peek(), "OR") || (peek().kind == Token::Punct && peek().text == u"||")) {
        next();
        auto part = parseAnd();
        if (!part)
            return std::nullopt;
        parts.append(*part);
    }
    return parts.size() == 1 ? parts.first() : Predicate::orPredicate(parts);
}

std::optional<Predicate> PredicateParser::parseAnd()
{
    auto first = parseNot();
    if (!first)
        return std::nullopt;
    QList<Predicate> parts{*first};
    while (isKeyword(peek(), "AND") || (peek().kind == Token::Punct && peek().text == u"&&")) {
        next();
        auto part = parseNot();
        if (!part)
            return std::nullopt;
        parts.append(*part);
    }
    return parts.size() == 1 ? parts.first() : Predicate::andPredicate(parts);
}

// Calls itself for the operand, so "NOT NOT a" nests, and stops before a following AND: "NOT a AND
// b" gives And(Not(a), b).
std::optional<Predicate> PredicateParser::parseNot()
{
    if (isKeyword(peek(), "NOT") || (peek().kind == Token::Punct && peek().text == u"!")) {
        next();
        auto inner = parseNot();
        if (!inner)
            return std::nullopt;
        return Predicate::notPredicate(*inner);
    }
    return parsePrimary();
}

// An opening parenthesis is ambiguous: in "(a == 1)" it holds a predicate, in "(a) == 1" a value.
// The predicate is tried first; for the second text that fails at the ")", and parsing starts
// again from the parenthesis as a comparison.
std::optional<Predicate> PredicateParser::parsePrimary()
{
    if (isKeyword(peek(), "TRUEPREDICATE")) {
        next();
        return Predicate::truePredicate();
    }
    if (isKeyword(peek(), "FALSEPREDICATE")) {
        next();
        return Predicate::falsePredicate();
    }
    if (peek().kind == Token::Punct && peek().text == u"(") {
        // A parenthesised predicate, or a comparison whose left side is parenthesised.
        const int saved = m_index;
        // The first try may have consumed arguments: in "(%K) == %d" it takes the key, which the
        // second try must receive again.
        const int savedArgument = m_nextArgument;
        next();
        auto inner = parseOr();
        if (inner && acceptPunct(")"))
            return inner;
        m_index = saved;
        m_nextArgument = savedArgument;
        // The old error must go before the second try, because parse() reports a non-empty m_error
        // even when a predicate came out. If both tries fail, the first error is put back: for "(a
        // == )" that is the unexpected ")", not the second try's complaint that a ")" is missing
        // after a.
        const QString firstError = m_error;
        m_error.clear();
        auto comparison = parseComparison();
        if (!comparison && !firstError.isEmpty())
            m_error = firstError;
        return comparison;
    }
    return parseComparison();
}

// Arguments are taken as their specifiers are met from left to right, so their order in the list
// must follow the text.
std::optional<Predicate> PredicateParser::parseComparison()
{
    Predicate::Modifier modifier = Predicate::Modifier::Direct;
    if (isKeyword(peek(), "ANY") || isKeyword(peek(), "SOME")) {
        modifier = Predicate::Modifier::Any;
        next();
    } else if (isKeyword(peek(), "ALL")) {
        modifier = Predicate::Modifier::All;
        next();
    } else if (isKeyword(peek(), "NONE")) {
        modifier = Predicate::Modifier::None;
        next();
    }
    auto lhs = parseExpression();
    if (!lhs)
        return std::nullopt;

    // A custom comparison: "name hasCaseInsensitivePrefix: $value".
    if (peek().kind == Token::Identifier && !peek().escaped && peek(1).kind == Token::Punct && peek(1).text == u":") {
        // The colon is a token of its own, which the next line skips; it is added here because it
        // belongs to the selector's name, as in "hasCaseInsensitivePrefix:".
        const QString selector = next().text + u':';
        next();
        auto rhs = parseExpression();
        if (!rhs)
            return std::nullopt;
        if (modifier != Predicate::Modifier::Direct)
            return fail(QStringLiteral("modifiers do not apply to custom comparisons")), std::nullopt;
        return Predicate::custom(*lhs, selector, *rhs);
    }

    const Token opToken = next();
    Op op;
    if (opToken.kind == Token::Punct) {
        const QString& t = opToken.text;
        if (t == u"==" || t == u"=")
            op = Op::Equal;
        else if (t == u"!=" || t == u"<>")
            op = Op::NotEqual;
        else if (t == u"<")
            op = Op::Less;
        else if (t == u"<=" || t == u"=<")
            op = Op::LessOrEqual;
        else if (t == u">")
            op = Op::Greater;
        else if (t == u">=" || t == u"=>")
            op = Op::GreaterOrEqual;
        else {
            fail(QStringLiteral("expected an operator, found \"%1\"").arg(t));
            return std::nullopt;
        }
    } else if (isKeyword(opToken, "BEGINSWITH"))
        op = Op::BeginsWith;
    else if (isKeyword(opToken, "ENDSWITH"))
        op = Op::EndsWith;
    else if (isKeyword(opToken, "CONTAINS"))
        op = Op::Contains;
    else if (isKeyword(opToken, "LIKE"))
        op = Op::Like;
    else if (isKeyword(opToken, "MATCHES"))
        op = Op::Matches;
    else if (isKeyword(opToken, "IN"))
        op = Op::In;
    else if (isKeyword(opToken, "BETWEEN"))
        op = Op::Between;
    else {
        fail(opToken.kind == Token::End ? QStringLiteral("the comparison has no operator")
                                        : QStringLiteral("expected an operator, found \"%1\"").arg(opToken.text));
        return std::nullopt;
    }

    int options = 0;
    // In name CONTAINS[cd] "x" the operator starts at 5 and is 8 long, so the bracket must stand
    // at 13. After a space it is not taken for options, and parseExpression() refuses it.
    if (peek().kind == Token::Punct && peek().text == u"["
        && peek().position == opToken.position + opToken.text.size()) {
        next();
        const Token flags = next();
        if (flags.kind != Token::Identifier)
            return fail(QStringLiteral("bad comparison options")), std::nullopt;
        for (QChar f : flags.text) {
            if (f == u'c')
                options |= Predicate::CaseInsensitive;
            else if (f == u'd')
                options |= Predicate::DiacriticInsensitive;
            else if (f == u'n') { /* normalised: nothing to do, our strings are compared as code points */
            } else
                return fail(QStringLiteral("unknown comparison option \"%1\"").arg(f)), std::nullopt;
        }
        if (!acceptPunct("]"))
            return fail(QStringLiteral("\"]\" expected")), std::nullopt;
    }
    auto rhs = parseExpression();
    if (!rhs)
        return std::nullopt;
    // Bounds are counted now where they are known: {18, 30} passes, {18} does not. A constant that
    // is no list converts to an empty one and is refused. A variable has no value yet, so it
    // passes without a count.
    if (op == Op::Between) {
        const bool pair = (rhs->kind() == Expression::Kind::Constant && rhs->constantValue().toList().size() == 2)
                          || (rhs->kind() == Expression::Kind::Aggregate && rhs->elements().size() == 2)
                          || rhs->kind() == Expression::Kind::Variable;
        if (!pair)
            return fail(QStringLiteral("BETWEEN needs two bounds")), std::nullopt;
    }
    return Predicate::comparison(*lhs, op, *rhs, options, modifier);
}

// Consumes one argument and shapes it by the specifier's last letter: integer letters give a
// signed 64-bit integer, real letters a double, and other letters, as in %@, pass the value
// through. An argument that does not convert is an error, not a zero. The specifier must not be
// empty, as back() needs a character; tokenize() puts at least one in it.
std::optional<QVariant> PredicateParser::takeArgument(const QString& specifier)
{
    if (m_nextArgument >= m_arguments.size()) {
        fail(QStringLiteral("too few arguments for %%%1").arg(specifier));
        return std::nullopt;
    }
    const QVariant argument = m_arguments.at(m_nextArgument++);
    const QChar kind = specifier.back();
    if (kind == u'd' || kind == u'i' || kind == u'u' || kind == u'D' || kind == u'U' || kind == u'c') {
        bool ok = false;
        const qint64 n = argument.toLongLong(&ok);
        if (!ok)
            return fail(QStringLiteral("%%%1 needs an integer").arg(specifier)), std::nullopt;
        return QVariant(n);
    }
    if (kind == u'f' || kind == u'g' || kind == u'e') {
        bool ok = false;
        const double n = argument.toDouble(&ok);
        if (!ok)
            return fail(QStringLiteral("%%%1 needs a number").arg(specifier)), std::nullopt;
        return QVariant(n);
    }
    return argument;
}

std::optional<Expression> PredicateParser::parseExpression()
{
    const Token token = next();
    switch (token.kind) {
    case Token::End:
        fail(QStringLiteral("the format ends too early"));
        return std::nullopt;
    case Token::String:
        return Expression::constant(token.text);
    case Token::Number: {
        bool ok = false;
        // A dot or an exponent makes a double, so 5 and 5.0 give constants of different types. An
        // integer beyond 64 bits, such as 9223372036854775808, is a bad number and is not rounded
        // to a double.
        if (token.text.contains(u'.') || token.text.contains(u'e') || token.text.contains(u'E')) {
            const double d = token.text.toDouble(&ok);
            if (ok)
                return Expression::constant(d);
        } else {
            const qint64 n = token.text.toLongLong(&ok);
            if (ok)
                return Expression::constant(n);
        }
        fail(QStringLiteral("bad number \"%1\"").arg(token.text));
        return std::nullopt;
    }
    case Token::Variable:
        return Expression::variable(token.text);
    case Token::Argument: {
        // %K goes straight to the key path, past the keyword tests below, so a key named "in"
        // needs no "#" when it comes as an argument.
        if (token.text == u"K") {
            if (m_nextArgument >= m_arguments.size())
                return fail(QStringLiteral("too few arguments for %K")), std::nullopt;
            const QString key = m_arguments.at(m_nextArgument++).toString();
            if (key.isEmpty())
                return fail(QStringLiteral("%K needs a key")), std::nullopt;
            return parseKeyPathFrom(key);
        }
        if (token.text == u"%")
            return fail(QStringLiteral("a literal %% is not a value")), std::nullopt;
        auto argument = takeArgument(token.text);
        if (!argument)
            return std::nullopt;
        return Expression::constant(*argument);
    }
    case Token::Punct:
        if (token.text == u"(") {
            auto inner = parseExpression();
            if (!inner || !acceptPunct(")"))
                return fail(QStringLiteral("\")\" expected")), std::nullopt;
            return inner;
        }
        if (token.text == u"{") {
            QList<Expression> elements;
            // "{}" is an empty list. After a comma another element is required, so "{1,}" fails on
            // the brace.
            if (!acceptPunct("}")) {
                do {
                    auto element = parseExpression();
                    if (!element)
                        return std::nullopt;
                    elements.append(*element);
                } while (acceptPunct(","));
                if (!acceptPunct("}"))
                    return fail(QStringLiteral("\"}\" expected")), std::nullopt;
            }
            return Expression::aggregate(elements);
        }
        fail(QStringLiteral("unexpected \"%1\"").arg(token.text));
        return std::nullopt;
    case Token::Identifier:
        break;
    }
    if (!token.escaped) {
        if (isKeyword(token, "TRUE") || isKeyword(token, "YES"))
            return Expression::constant(true);
        if (isKeyword(token, "FALSE") || isKeyword(token, "NO"))
            return Expression::constant(false);
        if (isKeyword(token, "NIL") || isKeyword(token, "NULL"))
            return Expression::constant(Value());
        if (isKeyword(token, "SUBQUERY") || isKeyword(token, "FUNCTION"))
            return fail(QStringLiteral("%1 is not supported").arg(token.text)), std::nullopt;
        // Without the parenthesis, cast is an ordinary key. The conversion happens during parsing
        // and leaves a plain constant in the tree.
        if (isKeyword(token, "CAST") && acceptPunct("(")) {
            auto value = parseExpression();
            if (!value || !acceptPunct(","))
                return fail(QStringLiteral("CAST needs a value and a type")), std::nullopt;
            const Token type = next();
            if (type.kind != Token::String || !acceptPunct(")"))
                return fail(QStringLiteral("CAST needs a type name")), std::nullopt;
            const Value v = value->constantValue();
            // A text value is not read as a date; it falls through to the unknown-type error at
            // the end.
            if (type.text == u"NSDate" && v.typeId() != QMetaType::QString)
                return Expression::constant(AttributeValues::dateFromStored(v.toDouble()));
            if (type.text == u"NSData") {
                // Without the abort option, characters outside the base64 alphabet would be
                // skipped and damaged text would decode to other bytes.
                auto decoded =
                    QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return fail(QStringLiteral("bad base64 data")), std::nullopt;
                return Expression::constant(*decoded);
            }
            if (type.text == u"NSManagedObjectID")
                return Expression::constant(QUrl(v.toString()));
            if (type.text == u"NSEntityDescription")
                return Expression::constant(QVariant::fromValue(EntityName{v.toString()}));
            if (type.text == u"NSString")
                return Expression::constant(v.toString());
            if (type.text == u"NSNumber")
                return Expression::constant(v);
            return fail(QStringLiteral("unknown CAST type \"%1\"").arg(type.text)), std::nullopt;
        }
        // SELF before a dot goes on to parseKeyPathFrom(), which drops it, so "SELF.name" and
        // "name" give the same path.
        if (isKeyword(token, "SELF") && !(peek().kind == Token::Punct && peek().text == u"."))
            return Expression::self();
        // Without this list a misplaced word would become a key path: in "a == AND b == 1" the
        // right side would be a key named AND.
        static const char* reserved[] = {
            "AND",      "OR",      "NOT", "IN",  "LIKE", "MATCHES", "CONTAINS",      "BEGINSWITH",
            "ENDSWITH", "BETWEEN", "ANY", "ALL", "NONE", "SOME",    "TRUEPREDICATE", "FALSEPREDICATE"};
        for (const char* word : reserved) {
            if (isKeyword(token, word))
                return fail(QStringLiteral("\"%1\" where a value was expected").arg(token.text)), std::nullopt;
        }
    }
    return parseKeyPathFrom(token.text);
}

// The first part may hold dots itself when it comes from %K: the argument "author.name" gives two
// keys. Names after a dot skip the keyword tests, so "a.in" needs no "#".
std::optional<Expression> PredicateParser::parseKeyPathFrom(QString first)
{
    QStringList keys = first.split(u'.');
    while (peek().kind == Token::Punct && peek().text == u".") {
        next();
        const Token key = next();
        if (key.kind != Token::Identifier)
            return fail(QStringLiteral("a key must follow \".\"")), std::nullopt;
        keys.append(key.text);
    }
    if (!keys.isEmpty() && keys.first().compare(u"SELF", Qt::CaseInsensitive) == 0)
        keys.removeFirst();
    // Nothing is left when the path was SELF alone, which can come in through %K.
    if (keys.isEmpty())
        return Expression::self();
    return Expression::keyPath(keys.join(u'.'));
}

} // namespace objectstore
