#pragma once

// Gives the layers below what they need of this one: the item model exports
// bookmarks as location files through the clipping-file writer here. The
// store manager installs the item model's answers of its own layer as it is
// made, but it cannot reach this layer; so the program calls install() once
// as it starts, before it exports anything (the application does it right
// after making its application object). Installing again is harmless.
class OGInterchangeServices
{
public:
    static void install();
};
