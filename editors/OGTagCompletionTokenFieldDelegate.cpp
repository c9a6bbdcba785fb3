/*
 * Completes what is typed in a tag field: the shared tag manager proposes names, and the field
 * itself filters them without regard to letter case. When the manager returns nullopt, that is
 * passed on and selectedIndex is left unwritten.
 */
#include "editors/OGTagCompletionTokenFieldDelegate.h"

#include "appkit/OGTokenField.h"
#include "model/OGTagManager.h"

std::optional<QStringList> OGTagCompletionTokenFieldDelegate::completionsForSubstring(OGTokenField* field,
                                                                                      const QString& substring,
                                                                                      int tokenIndex,
                                                                                      int* selectedIndex)
{
    Q_UNUSED(tokenIndex);
    int index = 0;
    const std::optional<QStringList> names = OGTagManager::sharedManager().completionsForSubstring(substring, &index);
    if (!names)
        return std::nullopt;
    if (selectedIndex)
        *selectedIndex = index;
    return field->filterCompletions(*names, Qt::CaseInsensitive);
}
