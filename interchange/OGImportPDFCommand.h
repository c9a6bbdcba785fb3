#pragma once

#include "platform/scripting/ScriptError.h"

#include "platform/core/Error.h"
#include "platform/core/NotificationCenter.h"
#include "platform/objectstore/ManagedObjectID.h"

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

class OGItem;
class OGManagedObjectContext;
class OGManagedObjectContextListener;

// The script command that takes one PDF file (typically one just printed to
// PDF) into the library: waits until the application has started, checks the
// file is a PDF, lets the user name the item and set its label, tags and
// comments in the "Save PDF to Varnoth" panel, imports the file in a context
// of its own, applies the chosen values and saves. Main thread only.
class OGImportPDFCommand : public QObject
{
    Q_OBJECT

public:
    using Result = std::expected<std::shared_ptr<OGItem>, scripting::ScriptError>;
    using Reply = std::function<void(const Result& result)>;
    // Shows the panel with the initial values; the values chosen, or the
    // Cocoa cancel error. The panel library installs the real one.
    using PanelRunner = std::function<std::expected<QVariantMap, Error>(const QVariantMap& initialParameters)>;
    // Imports the files into the context and saves; the object IDs of the new items.
    using FileImporter = std::function<std::expected<QList<objectstore::ManagedObjectID>, Error>(
        const QStringList& paths, OGManagedObjectContext& context)>;

    static inline const QString DidFinishInitializingNotification =
        QStringLiteral("OGApplicationControllerDidFinishInitializing");
    static inline const QString ShowOptionsArgument = QStringLiteral("ShowOptions");
    static constexpr int NotAPDFError = -10000;

    // `file` is the command's direct parameter; `arguments` may hold
    // "ShowOptions" (a boolean, YES when missing).
    explicit OGImportPDFCommand(const QString& file, const QVariantMap& arguments = {}, QObject* parent = nullptr);
    ~OGImportPDFCommand() override;

    QString fileToImport() const { return m_file; }
    bool showOptions() const;
    // The PDF's title, else its subject, else the file name without its
    // extension, else "untitled".
    QString itemName() const;
    OGManagedObjectContext& managedObjectContext() { return *m_context; }

    // Runs the import when the application has started and answers through
    // `reply` before returning. Otherwise the command waits (isSuspended())
    // for the start-up notification and answers once it has run.
    void performDefaultImplementation(Reply reply);
    bool isSuspended() const { return m_suspended; }
    Result performDefaultImplementationAfterPreconditionsHaveBeenMet();

    // Until the application controller exists: whether it has finished starting
    // up (true when no query is installed).
    static void setApplicationInitializedQuery(std::function<bool()> query);
    static void setPanelRunner(PanelRunner runner);
    // The file importer's own import (the default); an empty one restores it.
    static void setFileImporter(FileImporter importer);
    static FileImporter defaultFileImporter();

private:
    void applicationControllerDidFinishInitializing();
    void resumeImportPDFCommand();
    std::expected<void, Error> applyValues(OGItem& item, const QVariantMap& values);

    QString m_file;
    QVariantMap m_arguments;
    std::unique_ptr<OGManagedObjectContext> m_context;
    std::unique_ptr<OGManagedObjectContextListener> m_listener;
    Reply m_reply;
    bool m_suspended = false;
    bool m_hasScheduledResume = false;
    NotificationCenter::Token m_observation;
};
