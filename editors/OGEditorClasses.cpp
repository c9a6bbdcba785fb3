#include "editors/OGEditorClasses.h"

#include "editors/OGImageArchiveEditViewController.h"
#include "editors/OGNoteEditViewController.h"
#include "editors/OGPDFArchiveEditViewController.h"
#include "editors/OGPasswordEditViewController.h"
#include "editors/OGSelectionMessageEditViewController.h"
#include "editors/OGSerialNumberEditViewController.h"
#include "editors/OGWebBookmarkEditViewController.h"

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
