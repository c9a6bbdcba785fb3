#pragma once

#include "appkit/OGTokenFieldDelegate.h"

// The delegate of the editors' tag fields: the tag names the tag manager
// offers for what is typed, less those the field already holds.
class OGTagCompletionTokenFieldDelegate : public OGTokenFieldDelegate
{
public:
    std::optional<QStringList> completionsForSubstring(OGTokenField* field, const QString& substring, int tokenIndex,
                                                       int* selectedIndex) override;
};
