/*
 * Calls the static registration of seven editor classes in turn. The calls pass nothing between
 * them, and a new editor class needs a line here to be registered along with the rest.
 */
#include "editors/OGEditorClasses.h"

#include "editors/OGNoteEditViewController.h"
#include "editors/OGPasswordEditViewController.h"
#include "editors/OGSelectionMessageEditViewController.h"
#include "editors/OGSerialNumberEditViewController.h"
#include "editors/OGWebBookmarkEditViewController.h"
#include "editors/archives/OGImageArchiveEditViewController.h"
#include "editors/archives/OGPDFArchiveEditViewController.h"

// One line per editor class; each class knows its own factory.
void OGRegisterEditorClasses()
{
    OGSelectionMessageEditViewController::registerClass();
    OGNoteEditViewController::registerClass();
    OGPasswordEditViewController::registerClass();
    OGSerialNumberEditViewController::registerClass();
    OGWebBookmarkEditViewController::registerClass();
    OGPDFArchiveEditViewController::registerClass();
    OGImageArchiveEditViewController::registerClass();
}
