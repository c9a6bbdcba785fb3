#include "platform/textindex/TextIndexQuery.h"

#include "platform/textindex/TextFolding.h"
#include "platform/textindex/TextIndexError.h"

#include <optional>
#include <vector>

namespace {

constexpr qsizetype TrigramLength = 3;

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
    auto isSyntax = [](QChar c) {
        return c == u'(' || c == u')' || c == u'&' || c == u'|' || c == u'!' || c == u'"';
    };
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
            const qsizetype end = close < 0 ? n : close;
            tokens.push_back({Token::Phrase, query.mid(i + 1, end - i - 1)});
            i = close < 0 ? n : close + 1;
        } else {
            const qsizetype start = i;
            while (i < n && !query[i].isSpace() && !isSyntax(query[i]))
                ++i;
            const QString word = query.mid(start, i - start);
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

struct Node
{
    enum Kind { Text, And, Or, Not };
    Kind kind = Text;
    QString text; // folded, for Text
    bool phrase = false;
    std::vector<Node> children;
};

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
            if (*operand)
                parts.push_back(std::move(**operand));
            if (!atEnd() && peek() == Token::Or) {
                ++m_position;
                continue;
            }
            if (m_spaceMeansOr && startsOperand())
                continue;
            break;
        }
        return combine(Node::Or, std::move(parts));
    }

    // Explicit AND always; juxtaposition too unless SpaceMeansOR.
    Result parseAnd()
    {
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

    Result parseUnary()
    {
        if (peek() == Token::Not) {
            ++m_position;
            if (atEnd())
                return std::optional<Node>();
            if (!startsOperand())
                return std::unexpected(QStringLiteral("\"NOT\" without a word after it"));
            auto operand = parseUnary();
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
        const Token& token = m_tokens[m_position++];
        if (token.kind == Token::Open) {
            if (atEnd())
                return std::optional<Node>();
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
        node.phrase = folded.contains(u' ');
        node.text = std::move(folded);
        return node;
    }

    std::vector<Token> m_tokens;
    size_t m_position = 0;
    bool m_spaceMeansOr;
    bool m_foldDiacritics;
};

// What a node selects: the rows that the full-text expression `match` finds
// (all rows when it is empty) and that satisfy the SQL condition `filter`
// (no condition when it is empty).
struct Selection
{
    QString match;
    QString filter;
};

class Compiler
{
public:
    QString bind(const QString& value)
    {
        m_parameters.push_back(value.toUtf8());
        return QStringLiteral("?%1").arg(m_parameters.size());
    }

    QList<QByteArray> takeParameters() { return std::move(m_parameters); }

    Selection compile(const Node& node)
    {
        switch (node.kind) {
        case Node::Text:
            if (node.phrase)
                return compilePhrase(node.text);
            if (TextFolding::characterCount(node.text) >= TrigramLength)
                return {quoted(node.text), {}};
            // Below the trigram length the index cannot help: test the words themselves.
            return {{}, QStringLiteral("instr(fts.body, %1) > 0").arg(bind(node.text))};
        case Node::Not: {
            Node conjunction;
            conjunction.kind = Node::And;
            conjunction.children.push_back(node);
            return compileAnd(conjunction);
        }
        case Node::And:
            return compileAnd(node);
        case Node::Or:
            return compileOr(node);
        }
        return {};
    }

    // A selection as one SQL condition on the current row of "fts".
    QString condition(const Selection& selection)
    {
        QStringList parts;
        if (!selection.match.isEmpty())
            parts << QStringLiteral("fts.rowid IN (SELECT rowid FROM fts WHERE fts MATCH %1)").arg(bind(selection.match));
        if (!selection.filter.isEmpty())
            parts << selection.filter;
        return QStringLiteral("(%1)").arg(parts.join(QStringLiteral(" AND ")));
    }

private:
    static QString quoted(QString text) { return QLatin1Char('"') + text.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + QLatin1Char('"'); }

    // The index holds each word once, not their order: its words narrow the
    // search down, the whole text decides.
    Selection compilePhrase(const QString& phrase)
    {
        QStringList pieces;
        for (const QString& piece : phrase.split(u' ', Qt::SkipEmptyParts)) {
            if (TextFolding::characterCount(piece) >= TrigramLength)
                pieces << QStringLiteral("(%1)").arg(quoted(piece));
        }
        return {pieces.join(QStringLiteral(" AND ")),
                QStringLiteral("instr((SELECT text FROM texts WHERE texts.id = fts.rowid), %1) > 0").arg(bind(phrase))};
    }

    Selection compileAnd(const Node& node)
    {
        std::vector<Selection> positive;
        std::vector<Selection> negative;
        for (const Node& child : node.children) {
            const Node* inner = &child;
            bool negated = false;
            while (inner->kind == Node::Not) {
                negated = !negated;
                inner = &inner->children.front();
            }
            (negated ? negative : positive).push_back(compile(*inner));
        }
        Selection result;
        QStringList matches;
        QStringList filters;
        for (const Selection& s : positive) {
            if (!s.match.isEmpty())
                matches << QStringLiteral("(%1)").arg(s.match);
            if (!s.filter.isEmpty())
                filters << s.filter;
        }
        result.match = matches.join(QStringLiteral(" AND "));
        for (const Selection& s : negative) {
            if (!result.match.isEmpty() && s.filter.isEmpty())
                result.match = QStringLiteral("(%1) NOT (%2)").arg(result.match, s.match);
            else
                filters << QStringLiteral("NOT %1").arg(condition(s));
        }
        result.filter = filters.join(QStringLiteral(" AND "));
        return result;
    }

    Selection compileOr(const Node& node)
    {
        std::vector<Selection> parts;
        bool allMatches = true;
        for (const Node& child : node.children) {
            parts.push_back(compile(child));
            if (parts.back().match.isEmpty() || !parts.back().filter.isEmpty())
                allMatches = false;
        }
        QStringList pieces;
        if (allMatches) {
            for (const Selection& s : parts)
                pieces << QStringLiteral("(%1)").arg(s.match);
            return {pieces.join(QStringLiteral(" OR ")), {}};
        }
        for (const Selection& s : parts)
            pieces << condition(s);
        return {{}, QStringLiteral("(%1)").arg(pieces.join(QStringLiteral(" OR ")))};
    }

    QList<QByteArray> m_parameters;
};

} // namespace

std::expected<TextIndexQuery, Error> TextIndexQuery::compile(const QString& queryString, quint32 options,
                                                             bool foldDiacritics)
{
    auto invalid = [&](const QString& why) {
        return std::unexpected(TextIndexError::make(
            TextIndexError::InvalidQuery, QStringLiteral("The search \"%1\" cannot be used: %2.").arg(queryString, why)));
    };
    const bool spaceMeansOr = (options & (SpaceMeansOR | FindSimilar)) != 0;
    Parser parser(tokenize(queryString), spaceMeansOr, foldDiacritics);
    auto tree = parser.parseAll();
    if (!tree)
        return invalid(tree.error());
    if (!*tree)
        return invalid(QStringLiteral("it has no words to search for"));

    Compiler compiler;
    const Selection selection = compiler.compile(**tree);
    QString where;
    if (!selection.match.isEmpty())
        where = QStringLiteral("fts MATCH %1").arg(compiler.bind(selection.match));
    if (!selection.filter.isEmpty())
        where += (where.isEmpty() ? QString() : QStringLiteral(" AND ")) + selection.filter;

    TextIndexQuery query;
    query.m_queryString = queryString;
    query.m_sql = QStringLiteral("SELECT fts.rowid FROM fts WHERE %1 ORDER BY fts.rowid").arg(where);
    query.m_parameters = compiler.takeParameters();
    return query;
}
