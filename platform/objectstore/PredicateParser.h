/*
 * Declares a parser that turns a format string and its arguments into a Predicate or an Error. The
 * token list and the positions in it and in the arguments are members, so the parse functions
 * share one cursor, and one object serves one format.
 */
#pragma once

#include "platform/objectstore/Predicate.h"

#include <QVariantList>

namespace objectstore {

// Recursive descent over the predicate format language (see Predicate::parse).
class PredicateParser
{
public:
    PredicateParser(const QString& format, const QVariantList& arguments);
    std::expected<Predicate, Error> parse();

private:
    struct Token
    {
        enum Kind { End, Identifier, String, Number, Punct, Argument, Variable } kind = End;
        QString text; // identifier, string contents, punctuation, argument specifier
        bool escaped = false;
        int position = 0;
    };

    bool tokenize();
    const Token& peek(int ahead = 0) const;
    Token next();
    bool isKeyword(const Token& token, const char* word) const;
    bool acceptPunct(const char* punct);
    bool fail(const QString& why);

    // Failure travels as an empty optional, which carries no reason; the text for it has its own
    // place in m_error.
    std::optional<Predicate> parseOr();
    std::optional<Predicate> parseAnd();
    std::optional<Predicate> parseNot();
    std::optional<Predicate> parsePrimary();
    std::optional<Predicate> parseComparison();
    std::optional<Expression> parseExpression();
    std::optional<Expression> parseKeyPathFrom(QString first);
    std::optional<QVariant> takeArgument(const QString& specifier);

    QString m_format;
    QVariantList m_arguments;
    // Counts from the first argument, as m_index does from the first token.
    int m_nextArgument = 0;
    QList<Token> m_tokens;
    int m_index = 0;
    QString m_error;
};

} // namespace objectstore
