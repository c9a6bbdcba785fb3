#pragma once

namespace objectstore {

// Something of the user interface that holds an edit not yet set on the
// objects of a context (a text field being typed in). It registers with the
// context while editing so that saves can ask it to commit first.
class ContextEditor
{
public:
    virtual ~ContextEditor() = default;
    // Sets the pending edit on the objects; false when the edit is not valid.
    virtual bool commitEditing() = 0;
    virtual void discardEditing() = 0;
};

} // namespace objectstore
