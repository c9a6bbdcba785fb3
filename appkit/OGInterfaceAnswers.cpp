/*
 * Answers questions from lower layers by forwarding them to the toolkit: edits, errors, alerts,
 * images and transformers. The functions hold no state of their own. The alerts are modal, so
 * their callers wait for the user's answer, which is reduced here to an enum value or a bool.
 */
#include "appkit/OGInterfaceAnswers.h"

#include "appkit/controls/OGTokenField.h"
#include "appkit/transformers/OGFontFromFontDescriptorDataValueTransformer.h"
#include "appkit/transformers/OGUnarchiveFromKeyedDataValueTransformer.h"

#include "platform/ui/Actions.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"

#include <QApplication>
#include <QThread>

namespace {

// Errors belong to the window the user is working in; with none, the
// presentation is application-modal.
QWidget* presentingWindow()
{
    // The active window can be null, for example while another application is in front; the main
    // window is then asked for.
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return ui::mainWindow();
}

} // namespace

bool OGInterfaceAnswers::commitEditing(objectstore::ManagedObjectContext& context)
{
    return ui::commitEditingAndRestoreFirstResponder(context);
}

bool OGInterfaceAnswers::tokenFieldIsEditing(const objectstore::ManagedObjectContext* context)
{
    // The question covers token fields as a whole, so the static method is asked and no field has
    // to be known here.
    return OGTokenField::anyFieldIsEditingValueInManagedObjectContext(context);
}

void OGInterfaceAnswers::presentError(const Error& error)
{
    ui::presentError(error, presentingWindow());
}

OGAssertionHandler::AlertChoice OGInterfaceAnswers::askAfterAssertion(const QString& message,
                                                                      const QString& informativeText)
{
    const ui::Alert alert =
        ui::Alert::defaultAlternateOther(message, ui::localizedString(QStringLiteral("Continue")),
                                         ui::localizedString(QStringLiteral("Quit")), QString(), informativeText);
    // Quit needs the alternate button's own code; whatever else the alert returns counts as
    // Continue.
    return ui::runModalAlert(alert).code == ui::Alert::AlternateReturn ? OGAssertionHandler::AlertChoice::Quit
                                                                       : OGAssertionHandler::AlertChoice::Continue;
}

bool OGInterfaceAnswers::confirmSampleDataImport(const QString& message, const QString& informativeText)
{
    ui::Alert alert(message, informativeText);
    // The order of the buttons carries meaning: Import is added first, so FirstButtonReturn below
    // stands for it. Any other result, Cancel included, declines the import.
    alert.addButton(ui::localizedString(QStringLiteral("Import")));
    alert.addButton(ui::localizedString(QStringLiteral("Cancel")));
    return ui::runModalAlert(alert).code == ui::Alert::FirstButtonReturn;
}

QImage OGInterfaceAnswers::namedImage(const QString& name, const QSize& size)
{
    // Icons are drawn on the main thread only; elsewhere the model's own
    // placeholder stands in.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return {};
    const QIcon icon = ui::Images::named(name);
    // An unknown name gives an empty image, the same answer as a call from another thread, so
    // callers handle one case.
    if (icon.isNull())
        return {};
    // QIcon may supply a pixmap of another size than asked for, so the result need not measure
    // exactly `size`.
    return icon.pixmap(size).toImage();
}

void OGInterfaceAnswers::registerValueTransformers()
{
    // OGFontWell's constructor registers the font transformer as well, so this registration can
    // happen more than once in a process.
    OGFontFromFontDescriptorDataValueTransformer::registerTransformerName();
    OGUnarchiveFromKeyedDataValueTransformer::registerTransformerName();
}
