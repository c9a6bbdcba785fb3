#include "editors/OGInspectorClasses.h"

#include "editors/OGItemInspectorViewController.h"

// One line per pane class of this folder.
void OGRegisterInspectorClasses()
{
    OGItemInspectorViewController::registerClass();
}
