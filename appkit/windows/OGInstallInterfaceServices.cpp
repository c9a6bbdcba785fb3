/*
 * Fills the callback slots of the model, foundation and store classes with functions that reach
 * the user interface, so those layers can ask for it without depending on it. Installing shows
 * nothing; control comes back through the callbacks when one of those layers needs the user. The
 * callbacks capture nothing, so the parent window and the localized button titles are looked up at
 * the moment of each call.
 */
#include "appkit/windows/OGInstallInterfaceServices.h"

#include "appkit/controls/OGTokenField.h"
#include "appkit/transformers/OGFontFromFontDescriptorDataValueTransformer.h"
#include "appkit/transformers/OGUnarchiveFromKeyedDataValueTransformer.h"
#include "appkit/windows/OGProgressPanel.h"

#include "foundation/OGAssertionHandler.h"
#include "model/OGCollection.h"
#include "model/OGInterfaceServices.h"
#include "platform/ui/Actions.h"
#include "platform/ui/Alert.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"
#include "store/OGSampleDataImporter.h"

#include <QApplication>
#include <QThread>

namespace {

// Errors belong to the window the user is working in; with none, the
// presentation is application-modal.
QWidget* presentingWindow()
{
    if (QWidget* active = QApplication::activeWindow())
        return active;
    return ui::mainWindow();
}

// An empty image is the answer off the main thread and for a name without an icon. QIcon and
// QPixmap belong to the GUI thread, so the thread test has to come before the icon lookup.
QImage namedImage(const QString& name, const QSize& size)
{
    // Icons are drawn on the main thread only; elsewhere the model's own
    // placeholder stands in.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return {};
    const QIcon icon = ui::Images::named(name);
    if (icon.isNull())
        return {};
    return icon.pixmap(size).toImage();
}

} // namespace

void OGInstallInterfaceServices()
{
    OGInterfaceServices::setEditingCommitter(
        [](objectstore::ManagedObjectContext& context) { return ui::commitEditingAndRestoreFirstResponder(context); });
    // The model's autosave waits while tags are typed into a token field.
    OGInterfaceServices::setTokenFieldEditingQuery([](const objectstore::ManagedObjectContext* context) {
        return OGTokenField::anyFieldIsEditingValueInManagedObjectContext(context);
    });
    OGInterfaceServices::setErrorPresenter([](const Error& error) { ui::presentError(error, presentingWindow()); });

    OGAssertionHandler::setAlertPresenter([](const QString& message, const QString& informativeText) {
        const ui::Alert alert =
            ui::Alert::defaultAlternateOther(message, ui::localizedString(QStringLiteral("Continue")),
                                             ui::localizedString(QStringLiteral("Quit")), QString(), informativeText);
        // Quitting needs the explicit alternate answer; any other return code means Continue.
        return ui::runModalAlert(alert).code == ui::Alert::AlternateReturn ? OGAssertionHandler::AlertChoice::Quit
                                                                           : OGAssertionHandler::AlertChoice::Continue;
    });

    OGSampleDataImporter::setConfirmation([](const QString& message, const QString& informativeText) {
        ui::Alert alert(message, informativeText);
        alert.addButton(ui::localizedString(QStringLiteral("Import")));
        alert.addButton(ui::localizedString(QStringLiteral("Cancel")));
        // The order of the addButton() calls decides the answer: Import is added first, so the
        // first button's code means yes. With Cancel added first, cancelling would start the
        // import.
        return ui::runModalAlert(alert).code == ui::Alert::FirstButtonReturn;
    });

    OGCollection::setNamedImageProvider(namedImage);
    OGProgressPanel::installFactory();
    OGFontFromFontDescriptorDataValueTransformer::registerTransformerName();
    OGUnarchiveFromKeyedDataValueTransformer::registerTransformerName();
}
