/*
 * Connects a token field to the shared tag manager, which finds the candidates and normalizes the
 * names. The field asks for candidates while the user types, then for the name of each finished
 * text, and last for leave to add the list. The delegate keeps no state, so several fields can
 * share one.
 */
#include "appkit/controls/OGTagTokenFieldDelegate.h"

#include "appkit/controls/OGTokenField.h"
#include "model/OGTagManager.h"

std::optional<QStringList> OGTagTokenFieldDelegate::completionsForSubstring(OGTokenField* field,
                                                                            const QString& substring, int tokenIndex,
                                                                            int* selectedIndex)
{
    Q_UNUSED(tokenIndex);
    int index = 0;
    const std::optional<QStringList> names = OGTagManager::sharedManager().completionsForSubstring(substring, &index);
    // With no list from the manager, selectedIndex is left as the caller set it.
    if (!names)
        return std::nullopt;
    if (selectedIndex)
        *selectedIndex = index;
    return field ? field->filterCompletions(*names, Qt::CaseInsensitive) : *names;
}

std::optional<QString> OGTagTokenFieldDelegate::representedObjectForEditingString(OGTokenField* field,
                                                                                  const QString& editingString)
{
    Q_UNUSED(field);
    return OGTagManager::sharedManager().tagNameByNormalizingString(editingString, NormalizingOptions);
}

std::optional<QStringList> OGTagTokenFieldDelegate::shouldAddObjects(OGTokenField* field, const QStringList& tokens,
                                                                     int index)
{
    Q_UNUSED(field);
    Q_UNUSED(index);
    QStringList kept;
    for (const QString& token : tokens)
        if (!token.isEmpty())
            kept.append(token);
    // An empty list refuses every token; std::nullopt would let the field add them unfiltered.
    return kept;
}
