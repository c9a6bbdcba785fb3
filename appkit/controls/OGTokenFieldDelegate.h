#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class OGTokenField;

// What a token field asks of the object that knows its kind of tokens (the
// tag delegate of the editors). Each answer is optional: an unanswered
// question leaves the field's own behaviour.
class OGTokenFieldDelegate
{
public:
    virtual ~OGTokenFieldDelegate() = default;

    // Candidates for `substring`, typed as the token at `tokenIndex`;
    // `selectedIndex` may be set to the row to select first (-1: the first).
    virtual std::optional<QStringList> completionsForSubstring(OGTokenField* field, const QString& substring,
                                                               int tokenIndex, int* selectedIndex)
    {
        Q_UNUSED(field);
        Q_UNUSED(substring);
        Q_UNUSED(tokenIndex);
        Q_UNUSED(selectedIndex);
        return std::nullopt;
    }
    // The token that typed text stands for (a tag's normalised name).
    virtual std::optional<QString> representedObjectForEditingString(OGTokenField* field, const QString& editingString)
    {
        Q_UNUSED(field);
        Q_UNUSED(editingString);
        return std::nullopt;
    }
    // The tokens actually added in place of `tokens` at `index`.
    virtual std::optional<QStringList> shouldAddObjects(OGTokenField* field, const QStringList& tokens, int index)
    {
        Q_UNUSED(field);
        Q_UNUSED(tokens);
        Q_UNUSED(index);
        return std::nullopt;
    }
    // The characters that end a token as they are typed.
    virtual std::optional<QString> tokenizingCharacters(OGTokenField* field)
    {
        Q_UNUSED(field);
        return std::nullopt;
    }
};
