// The toolkit's answers to the layers below it, as the application's
// services object installs them (its Interface part), for window tests below
// the shell, which cannot build that object.
#pragma once

#include "support/TestServices.h"

#include "appkit/OGInterfaceAnswers.h"
#include "appkit/windows/OGProgressPanel.h"
#include "foundation/OGAssertionHandler.h"
#include "model/OGCollection.h"
#include "model/OGInterfaceServices.h"
#include "model/OGProgressPanelController.h"
#include "store/OGSampleDataImporter.h"

inline void installInterfaceAnswers(TestServices& services)
{
    services.install(&OGInterfaceServices::setEditingCommitter, &OGInterfaceAnswers::commitEditing)
        .install(&OGInterfaceServices::setTokenFieldEditingQuery, &OGInterfaceAnswers::tokenFieldIsEditing)
        .install(&OGInterfaceServices::setErrorPresenter, &OGInterfaceAnswers::presentError)
        .install(&OGAssertionHandler::setAlertPresenter, &OGInterfaceAnswers::askAfterAssertion)
        .install(&OGSampleDataImporter::setConfirmation, &OGInterfaceAnswers::confirmSampleDataImport)
        .install(&OGCollection::setNamedImageProvider, &OGInterfaceAnswers::namedImage)
        .install(&OGProgressPanelController::setFactory, OGProgressPanel::factory());
    OGInterfaceAnswers::registerValueTransformers();
}
