#pragma once

#include <QSizeF>

// A field inside a shadow container that is narrower than its frame: the
// container lifts only the part the field's content takes.
class OGShadowContentSizing
{
public:
    virtual ~OGShadowContentSizing() = default;
    virtual QSizeF contentSizeForShadow() const = 0;
};
