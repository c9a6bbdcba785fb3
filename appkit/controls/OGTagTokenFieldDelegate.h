#pragma once

#include "appkit/controls/OGTokenFieldDelegate.h"

// The delegate of every tag token field: completions come from the tag
// manager (less the tags the field already holds), typed text becomes a tag
// name by the manager's rules (white space runs collapsed, an existing tag's
// own spelling when it differs only in case), and empty tokens are dropped.
class OGTagTokenFieldDelegate : public OGTokenFieldDelegate
{
public:
    // White space runs collapsed, and an existing tag's own name.
    static constexpr unsigned NormalizingOptions = 3;

    std::optional<QStringList> completionsForSubstring(OGTokenField* field, const QString& substring, int tokenIndex,
                                                       int* selectedIndex) override;
    std::optional<QString> representedObjectForEditingString(OGTokenField* field,
                                                             const QString& editingString) override;
    std::optional<QStringList> shouldAddObjects(OGTokenField* field, const QStringList& tokens, int index) override;
};
