#include "editors/OGEditorClasses.h"

#include "editors/OGSelectionMessageEditViewController.h"

// One line per editor class; each class knows its own factory.
void OGRegisterEditorClasses()
{
    OGSelectionMessageEditViewController::registerClass();
}
