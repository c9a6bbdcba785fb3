#pragma once

#include "model/OGClippingFileServices.h"

// What the layers below need of this one: the item model exports bookmarks
// as location files through the clipping-file writer here. The store manager
// installs the item model's answers of its own layer as it is made, but it
// cannot reach this layer; the application's services object installs these.
class OGInterchangeServices
{
public:
    static OGClippingFileServices clippingFileServices();
};
