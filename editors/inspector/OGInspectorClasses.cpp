#include "editors/inspector/OGInspectorClasses.h"

#include "editors/inspector/OGItemInspectorViewController.h"

// One line per pane class of this folder.
void OGRegisterInspectorClasses()
{
    OGItemInspectorViewController::registerClass();
}
