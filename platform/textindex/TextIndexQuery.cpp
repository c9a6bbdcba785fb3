/*
 * Compiles a query string into a tree of Text, And, Or and Not nodes. tokenize() cuts the string
 * into tokens, and the Parser consumes them by recursive descent through one shared position:
 * parseOr() calls parseAnd(), which calls parseUnary(), which calls parsePrimary(), and a
 * parenthesis leads back to parseOr(). NOT therefore binds tightest and OR loosest. Each level
 * answers an error, a node, or an empty optional for nothing to search for; compile() makes an
 * InvalidQuery error of the last only when the whole query comes to that.
 */
#include "platform/textindex/TextIndexQuery.h"

#include "platform/textindex/TextFolding.h"
#include "platform/textindex/TextIndexError.h"

#include <optional>
#include <vector>

namespace {

// The text is set for Word and Phrase only, still raw: wildcards and folding are left to
// parsePrimary().
struct Token
{
    enum Kind { Word, Phrase, And, Or, Not, Open, Close };
    Kind kind;
    QString text;
};

std::vector<Token> tokenize(const QString& query)
{
    std::vector<Token> tokens;
    const qsizetype n = query.size();
    qsizetype i = 0;
    auto isSyntax = [](QChar c) { return c == u'(' || c == u')' || c == u'&' || c == u'|' || c == u'!' || c == u'"'; };
    while (i < n) {
        const QChar c = query[i];
        if (c.isSpace()) {
            ++i;
        } else if (c == u'(') {
            tokens.push_back({Token::Open, {}});
            ++i;
        } else if (c == u')') {
            tokens.push_back({Token::Close, {}});
            ++i;
        } else if (c == u'&') {
            tokens.push_back({Token::And, {}});
            ++i;
        } else if (c == u'|') {
            tokens.push_back({Token::Or, {}});
            ++i;
        } else if (c == u'!') {
            tokens.push_back({Token::Not, {}});
            ++i;
        } else if (c == u'"') {
            const qsizetype close = query.indexOf(u'"', i + 1);
            // An unclosed quote runs to the end: "ab without its closing quote has n = 3, so end =
            // 3 and mid(1, 2) gives ab.
            const qsizetype end = close < 0 ? n : close;
            tokens.push_back({Token::Phrase, query.mid(i + 1, end - i - 1)});
            i = close < 0 ? n : close + 1;
        } else {
            const qsizetype start = i;
            while (i < n && !query[i].isSpace() && !isSyntax(query[i]))
                ++i;
            const QString word = query.mid(start, i - start);
            // In quotes the same letters arrive as a Phrase, so the word AND can still be
            // searched.
            if (word == u"AND")
                tokens.push_back({Token::And, {}});
            else if (word == u"OR")
                tokens.push_back({Token::Or, {}});
            else if (word == u"NOT")
                tokens.push_back({Token::Not, {}});
            else
                tokens.push_back({Token::Word, word});
        }
    }
    return tokens;
}

using Node = TextIndexQueryNode;

class Parser
{
public:
    Parser(std::vector<Token> tokens, bool spaceMeansOr, bool foldDiacritics)
        : m_tokens(std::move(tokens)), m_spaceMeansOr(spaceMeansOr), m_foldDiacritics(foldDiacritics)
    {
    }

    std::expected<std::optional<Node>, QString> parseAll()
    {
        auto node = parseOr();
        if (!node)
            return std::unexpected(node.error());
        if (m_position < m_tokens.size()) {
            if (m_tokens[m_position].kind == Token::Close)
                return std::unexpected(QStringLiteral("a \")\" without its \"(\""));
            return std::unexpected(QStringLiteral("an operator without a word before it"));
        }
        return node;
    }

private:
    using Result = std::expected<std::optional<Node>, QString>;

    bool atEnd() const { return m_position >= m_tokens.size(); }
    Token::Kind peek() const { return m_tokens[m_position].kind; }
    bool startsOperand() const
    {
        if (atEnd())
            return false;
        const Token::Kind k = peek();
        return k == Token::Word || k == Token::Phrase || k == Token::Open || k == Token::Not;
    }

    // An And or Or node has at least two children: a single part moves up unwrapped, so "kamera"
    // compiles to a bare Text node, while "a b c" becomes one flat And of three.
    static std::optional<Node> combine(Node::Kind kind, std::vector<Node> parts)
    {
        if (parts.empty())
            return std::nullopt;
        if (parts.size() == 1)
            return std::move(parts.front());
        Node node;
        node.kind = kind;
        node.children = std::move(parts);
        return node;
    }

    // Explicit OR always; juxtaposition too with SpaceMeansOR.
    Result parseOr()
    {
        std::vector<Node> parts;
        while (true) {
            auto operand = parseAnd();
            if (!operand)
                return operand;
            // An empty operand vanishes: "a | ()" is the same as "a".
            if (*operand)
                parts.push_back(std::move(**operand));
            if (!atEnd() && peek() == Token::Or) {
                ++m_position;
                continue;
            }
            // Nothing is consumed here: parseAnd() stopped in front of the operand and the next
            // round reads it. "a b & c" thus becomes a OR (b AND c).
            if (m_spaceMeansOr && startsOperand())
                continue;
            break;
        }
        return combine(Node::Or, std::move(parts));
    }

    // Explicit AND always; juxtaposition too unless SpaceMeansOR.
    Result parseAnd()
    {
        // parseUnary() peeks without checking for the end, so each round below must start on an
        // operand. Being at the end here means an empty query or a trailing OR.
        if (!startsOperand()) {
            if (atEnd())
                return std::optional<Node>();
            return std::unexpected(peek() == Token::Close ? QStringLiteral("a \")\" without its \"(\"")
                                                          : QStringLiteral("an operator without a word before it"));
        }
        std::vector<Node> parts;
        while (true) {
            auto operand = parseUnary();
            if (!operand)
                return operand;
            if (*operand)
                parts.push_back(std::move(**operand));
            if (!atEnd() && peek() == Token::And) {
                ++m_position;
                // Only the end of the string excuses a missing right side: "a &" is taken as "a",
                // but "(a &)" is an error.
                if (!startsOperand()) {
                    if (atEnd())
                        break; // a trailing operator of a query still being typed
                    return std::unexpected(QStringLiteral("an operator without a word after it"));
                }
                continue;
            }
            if (!m_spaceMeansOr && startsOperand())
                continue;
            break;
        }
        return combine(Node::And, std::move(parts));
    }

    // NOT takes just the next operand, so "!a & b" is (NOT a) AND b, and "!!a" nests two Not
    // nodes.
    Result parseUnary()
    {
        if (peek() == Token::Not) {
            ++m_position;
            if (atEnd())
                return std::optional<Node>();
            if (!startsOperand())
                return std::unexpected(QStringLiteral("\"NOT\" without a word after it"));
            auto operand = parseUnary();
            // With nothing to negate no Not node is made, so each one has exactly one child.
            if (!operand || !*operand)
                return operand;
            Node node;
            node.kind = Node::Not;
            node.children.push_back(std::move(**operand));
            return node;
        }
        return parsePrimary();
    }

    Result parsePrimary()
    {
        // The callers made sure of a Word, Phrase or Open here. The reference survives nested
        // parsing because m_tokens does not change after construction.
        const Token& token = m_tokens[m_position++];
        if (token.kind == Token::Open) {
            if (atEnd())
                return std::optional<Node>();
            // Handled before parseOr(), which would report this ")" as unmatched.
            if (peek() == Token::Close) {
                ++m_position;
                return std::optional<Node>();
            }
            auto inner = parseOr();
            if (!inner)
                return inner;
            if (!atEnd()) {
                if (peek() != Token::Close)
                    return std::unexpected(QStringLiteral("an operator without a word before it"));
                ++m_position;
            }
            return inner;
        }
        QString text = token.text;
        if (token.kind == Token::Word) {
            // Words match anywhere already: the wildcard adds nothing.
            qsizetype start = 0;
            // The range kept is half open: "*kamera*" has 8 characters, start = 1 and end = 7,
            // leaving 6. "***" stops at start == end, an empty text. A star inside a word or in a
            // phrase stays.
            qsizetype end = text.size();
            while (start < end && text[start] == u'*')
                ++start;
            while (end > start && text[end - 1] == u'*')
                --end;
            text = text.mid(start, end - start);
        }
        QString folded = TextFolding::fold(text, m_foldDiacritics);
        if (token.kind == Token::Phrase)
            folded = folded.trimmed();
        if (folded.isEmpty() || folded == u" ")
            return std::optional<Node>();
        Node node;
        node.kind = Node::Text;
        // The folded text decides, not the quotes: a quoted single word counts as a plain word.
        node.phrase = folded.contains(u' ');
        node.text = std::move(folded);
        return node;
    }

    std::vector<Token> m_tokens;
    size_t m_position = 0;
    bool m_spaceMeansOr;
    bool m_foldDiacritics;
};

} // namespace

std::expected<TextIndexQuery, Error> TextIndexQuery::compile(const QString& queryString, quint32 options,
                                                             bool foldDiacritics)
{
    // The two-argument arg() fills both places in one pass, so a "%2" typed in the query stays as
    // it is.
    auto invalid = [&](const QString& why) {
        return std::unexpected(
            TextIndexError::make(TextIndexError::InvalidQuery,
                                 QStringLiteral("The search \"%1\" cannot be used: %2.").arg(queryString, why)));
    };
    const bool spaceMeansOr = (options & (SpaceMeansOR | FindSimilar)) != 0;
    Parser parser(tokenize(queryString), spaceMeansOr, foldDiacritics);
    auto tree = parser.parseAll();
    if (!tree)
        return invalid(tree.error());
    if (!*tree)
        return invalid(QStringLiteral("it has no words to search for"));

    TextIndexQuery query;
    query.m_queryString = queryString;
    // Copies of the query share this one tree; it is const, so none can change it for another.
    query.m_root = std::make_shared<const TextIndexQueryNode>(std::move(**tree));
    return query;
}
