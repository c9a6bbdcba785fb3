/*
 * Imports one PDF file for a scripting command and hands the new item, or a script error, to a
 * reply callback. If the application is still starting, the command keeps the reply, waits for the
 * notification that initialisation is done and resumes from the event loop. The import checks the
 * type, lets a panel change the proposed values, runs the file importer in the command's own
 * context, then applies the values and saves. Panel, importer and initialisation query are
 * process-wide functions that can be replaced.
 */
#include "interchange/OGImportPDFCommand.h"

#include "interchange/InterchangeLogging.h"
#include "interchange/OGFileImporter.h"
#include "interchange/OGFileTypeService.h"

#include "foundation/ErrorExtensions.h"
#include "model/OGItem.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGManagedObjectContextListener.h"
#include "platform/core/EventLoop.h"
#include "platform/core/NotificationCenter.h"
#include "platform/pdf/PDFDocument.h"
#include "platform/ui/Strings.h"
#include "store/OGPersistentStoreManager.h"

#include <QFileInfo>
#include <QUrl>

using namespace objectstore;

namespace {

std::function<bool()>& initializedQuery()
{
    static std::function<bool()> query;
    return query;
}

OGImportPDFCommand::PanelRunner& panelRunner()
{
    static OGImportPDFCommand::PanelRunner runner;
    return runner;
}

OGImportPDFCommand::FileImporter& fileImporter()
{
    static OGImportPDFCommand::FileImporter importer = OGImportPDFCommand::defaultFileImporter();
    return importer;
}

bool isApplicationInitialized()
{
    // Without a query the application counts as initialised and the command runs at once.
    return !initializedQuery() || initializedQuery()();
}

bool isPDFFile(const QString& path)
{
    return OGFileTypeService::typeConformsToType(OGFileTypeService::typeOfFile(path), OGFileTypeService::PDF);
}

Error errorWithDescription(const QString& description)
{
    return Error::withDescription(OSStatusErrorDomain, scripting::ScriptError::OperationFailed, description);
}

} // namespace

// The command has a context of its own on the shared store, so its rollback leaves unsaved edits
// in other contexts alone.
OGImportPDFCommand::OGImportPDFCommand(const QString& file, const QVariantMap& arguments, QObject* parent)
    : QObject(parent), m_file(file), m_arguments(arguments),
      m_context(std::make_unique<OGManagedObjectContext>(
          OGPersistentStoreManager::sharedManager().persistentStoreCoordinator()))
{
    m_context->setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    m_listener = std::make_unique<OGManagedObjectContextListener>(m_context.get(), this);
}

OGImportPDFCommand::~OGImportPDFCommand()
{
    // Released first, because the observer's callback captures `this`. The listener goes next,
    // while the context it was given as a plain pointer still exists.
    m_observation.reset();
    m_listener.reset();
}

bool OGImportPDFCommand::showOptions() const
{
    // A missing or null argument counts as yes; false, 0 or the string "false" turns the panel
    // off.
    const QVariant value = m_arguments.value(ShowOptionsArgument);
    return !value.isValid() || value.isNull() || value.toBool();
}

QString OGImportPDFCommand::itemName() const
{
    if (const auto document = PDFDocument::fromFile(m_file)) {
        const QString title = (*document)->title();
        if (!title.isEmpty())
            return title;
        const QString subject = (*document)->subject();
        if (!subject.isEmpty())
            return subject;
    }
    // completeBaseName() cuts at the last dot: "report.v2.pdf" gives "report.v2", while ".pdf"
    // gives an empty string and so the localised "untitled".
    const QString base = QFileInfo(m_file).completeBaseName();
    if (!base.isEmpty())
        return base;
    return ui::localizedString(QStringLiteral("untitled"));
}

void OGImportPDFCommand::setApplicationInitializedQuery(std::function<bool()> query)
{
    initializedQuery() = std::move(query);
}

void OGImportPDFCommand::setPanelRunner(PanelRunner runner)
{
    panelRunner() = std::move(runner);
}

void OGImportPDFCommand::setFileImporter(FileImporter importer)
{
    fileImporter() = importer ? std::move(importer) : defaultFileImporter();
}

OGImportPDFCommand::FileImporter OGImportPDFCommand::defaultFileImporter()
{
    return [](const QStringList& paths,
              OGManagedObjectContext& context) -> std::expected<QList<objectstore::ManagedObjectID>, Error> {
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        QList<objectstore::ManagedObjectID> imported;
        Error error;
        // IDs gathered before a failure are dropped with the list; the caller gets either all of
        // them or the error.
        if (!OGFileImporter::sharedFileImporter().importFiles(urls, &context, &imported, &error))
            return std::unexpected(error);
        return imported;
    };
}

void OGImportPDFCommand::performDefaultImplementation(Reply reply)
{
    // Here the reply is called before this method returns. In the other case
    // resumeImportPDFCommand() calls it later, so the command has to live until then.
    if (isApplicationInitialized()) {
        const Result result = performDefaultImplementationAfterPreconditionsHaveBeenMet();
        if (reply)
            reply(result);
        return;
    }
    m_reply = std::move(reply);
    m_suspended = true;
    m_observation = NotificationCenter::defaultCenter().addObserver(
        DidFinishInitializingNotification, nullptr,
        [this](const Notification&) { applicationControllerDidFinishInitializing(); });
}

void OGImportPDFCommand::applicationControllerDidFinishInitializing()
{
    // A second notification must not start a second import, and the flag is not cleared again.
    if (m_hasScheduledResume)
        return;
    m_hasScheduledResume = true;
    // The resume drops the observation, so it is put off to the event loop instead of running
    // inside that observation's own callback.
    EventLoop::performAfterDelay(this, 0, [this] { resumeImportPDFCommand(); });
}

void OGImportPDFCommand::resumeImportPDFCommand()
{
    m_observation.reset();
    const Result result = performDefaultImplementationAfterPreconditionsHaveBeenMet();
    // Cleared before replying, so that the receiver finds the command finished. The reply then
    // runs from a local variable, moved out of the member.
    m_suspended = false;
    if (Reply reply = std::move(m_reply))
        reply(result);
}

OGImportPDFCommand::Result OGImportPDFCommand::performDefaultImplementationAfterPreconditionsHaveBeenMet()
{
    if (!isPDFFile(m_file)) {
        return std::unexpected(scripting::ScriptError(
            NotAPDFError, ui::localizedFormat(QStringLiteral("Cannot import file \"%@\". It is not a PDF."), m_file)));
    }
    // The panel's answer replaces this map as a whole, so a property it leaves out, even the name,
    // is not set. Without the panel just the proposed name is applied.
    QVariantMap values{{QStringLiteral("name"), itemName()}};
    if (showOptions()) {
        if (!panelRunner())
            return std::unexpected(
                scripting::ScriptError::fromError(errorWithDescription(QStringLiteral("No panel to show."))));
        const auto chosen = panelRunner()(values);
        if (!chosen)
            return std::unexpected(scripting::ScriptError::fromError(chosen.error()));
        values = *chosen;
    }
    if (!fileImporter())
        return std::unexpected(
            scripting::ScriptError::fromError(errorWithDescription(QStringLiteral("No file importer."))));
    const auto imported = fileImporter()({m_file}, *m_context);
    if (!imported)
        return std::unexpected(scripting::ScriptError::fromError(imported.error()));
    if (imported->isEmpty())
        return std::unexpected(scripting::ScriptError::fromError(errorWithDescription(
            ui::localizedFormat(QStringLiteral("Cannot import file \"%@\". It is not a PDF."), m_file))));
    const auto object = m_context->existingObjectWithID(imported->last());
    if (!object)
        return std::unexpected(scripting::ScriptError::fromError(object.error()));
    auto item = std::dynamic_pointer_cast<OGItem>(*object);
    if (!item)
        return std::unexpected(
            scripting::ScriptError::fromError(errorWithDescription(QStringLiteral("No item was imported."))));
    if (const auto applied = applyValues(*item, values); !applied) {
        // Undoes values set before the one that failed, such as a new name when the tags are
        // refused. The default importer has already saved the item itself, so that stays.
        m_context->rollback();
        return std::unexpected(scripting::ScriptError::fromError(applied.error()));
    }
    if (const auto saved = m_context->save(); !saved)
        return std::unexpected(scripting::ScriptError::fromError(saved.error()));
    return item;
}

// An absent key leaves its property alone, while a null value is still applied, as an empty string
// for name and comments.
std::expected<void, Error> OGImportPDFCommand::applyValues(OGItem& item, const QVariantMap& values)
{
    // Only the item properties the panel offers, each through its setter;
    // any other key is refused before anything changes.
    static const QStringList known{QStringLiteral("name"), QStringLiteral("labelObjectID"), QStringLiteral("tagNames"),
                                   QStringLiteral("comments")};
    for (auto value = values.begin(); value != values.end(); ++value) {
        if (!known.contains(value.key()))
            return std::unexpected(errorWithDescription(
                QStringLiteral("The item has no property \"%1\" that can be set.").arg(value.key())));
    }
    if (values.contains(QStringLiteral("name")))
        item.setName(values.value(QStringLiteral("name")).toString());
    if (values.contains(QStringLiteral("labelObjectID")))
        item.setLabelObjectID(values.value(QStringLiteral("labelObjectID")));
    if (values.contains(QStringLiteral("comments")))
        item.setComments(values.value(QStringLiteral("comments")).toString());
    // setTagNames() is the one setter here whose failure is reported. The other properties have
    // changed by then, and undoing them is left to the caller.
    if (values.contains(QStringLiteral("tagNames"))) {
        QStringList names;
        for (const QString& name : values.value(QStringLiteral("tagNames")).toStringList()) {
            // Blank names are dropped and the rest trimmed: " work ", "" and "home" become "work"
            // and "home".
            if (!name.trimmed().isEmpty())
                names << name.trimmed();
        }
        if (const auto tagged = item.setTagNames(names); !tagged)
            return tagged;
    }
    return {};
}
