#pragma once

#include "foundation/OGAssertionHandler.h"

#include <QImage>
#include <QSize>
#include <QString>

class Error;
namespace objectstore {
class ManagedObjectContext;
}

// What the toolkit answers the layers below it: committing the fields bound
// to a context before a save, whether tags are being typed, presenting
// errors, the assertion alert, the question before a sample import and the
// application's named images. The application's services object installs
// them (shell/OGApplicationServices); window tests install the ones they use.
namespace OGInterfaceAnswers {

bool commitEditing(objectstore::ManagedObjectContext& context);
// The model's autosave waits while tags are typed into a token field.
bool tokenFieldIsEditing(const objectstore::ManagedObjectContext* context);
void presentError(const Error& error);
OGAssertionHandler::AlertChoice askAfterAssertion(const QString& message, const QString& informativeText);
bool confirmSampleDataImport(const QString& message, const QString& informativeText);
QImage namedImage(const QString& name, const QSize& size);
// The toolkit's value transformers, by name.
void registerValueTransformers();

} // namespace OGInterfaceAnswers
