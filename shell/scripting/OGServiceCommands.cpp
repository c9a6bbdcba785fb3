/*
 * Turns bus calls that carry MIME data into new library items. A command first checks and converts
 * its argument, then hands it to the shared service provider, which answers with ids or with a
 * text saying why not. The ids are then looked up in the environment's object context, because the
 * caller gets objects, not ids. An argument of the wrong shape fails with WrongClass before the
 * provider is asked; a refusal by the provider becomes NotHandled.
 */
#include "shell/scripting/OGServiceCommands.h"

#include "shell/OGServiceProvider.h"

#include "platform/objectstore/ManagedObjectContext.h"

#include <QMimeData>

using objectstore::ManagedObjectID;
using scripting::failWith;
using scripting::ScriptCommand;
using scripting::ScriptError;
using scripting::ScriptList;
using scripting::ScriptValue;

namespace {

ScriptError notHandled(const QString& text)
{
    return ScriptError(ScriptError::NotHandled, text);
}

ScriptError wrongPasteboard(const ScriptValue& value)
{
    return ScriptError(ScriptError::WrongClass, QStringLiteral("A pasteboard is a record of MIME types and data."),
                       value);
}

// The record of MIME type → data as a pasteboard.
std::expected<std::unique_ptr<QMimeData>, ScriptError> pasteboardOf(const ScriptValue& value)
{
    // An empty record passes this check and gives a pasteboard without formats, which is left to
    // the provider to judge.
    if (value.type() != ScriptValue::Type::Record)
        return std::unexpected(wrongPasteboard(value));
    auto pasteboard = std::make_unique<QMimeData>();
    for (auto it = value.record().cbegin(); it != value.record().cend(); ++it) {
        // One bad entry refuses the whole record, and the error carries the record rather than the
        // entry.
        if (it.value().type() != ScriptValue::Type::Data || it.key().trimmed().isEmpty())
            return std::unexpected(wrongPasteboard(value));
        // Keys are trimmed, so " text/plain" is stored as "text/plain". If two keys differ only in
        // surrounding spaces, the later one replaces the earlier, as setData() keeps one value for
        // each format.
        pasteboard->setData(it.key().trimmed(), it.value().data());
    }
    return pasteboard;
}

// The item as the library's context has it, for the answer.
std::expected<ScriptValue, ScriptError> itemValue(ScriptCommand& command, const ManagedObjectID& id)
{
    objectstore::ManagedObjectContext* context = command.environment().managedObjectContext();
    if (context) {
        // Two tests: the first that the lookup gave a result, the second that the reference inside
        // it is not empty.
        if (auto item = context->existingObjectWithID(id); item && *item)
            return ScriptValue(*item);
    }
    // This does not mean that nothing was made: the provider has already reported the id, and
    // nothing here takes the item back.
    return std::unexpected(ScriptError(ScriptError::OperationFailed, QStringLiteral("The new item cannot be found.")));
}

} // namespace

OGServiceCommand::OGServiceCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment,
                                   Service service)
    : ScriptCommand(std::move(call), environment), m_service(service)
{
}

ScriptValue OGServiceCommand::performDefaultImplementation()
{
    auto pasteboard = pasteboardOf(argument(0));
    if (!pasteboard)
        return failWith(*this, pasteboard.error());
    OGServiceProvider& provider = OGServiceProvider::sharedServiceProvider();
    OGServiceProvider::Result made;
    // Whichever service runs, it reads the same pasteboard and gives the id of one item or an
    // error text, so the handling below is shared.
    switch (m_service) {
    case Service::ImportText:
        made = provider.performImportTextService(**pasteboard);
        break;
    case Service::ImportURL:
        made = provider.performImportURLService(**pasteboard);
        break;
    case Service::NewBookmark:
        made = provider.performImportTextAsBookmark(**pasteboard);
        break;
    case Service::NewWebArchive:
        made = provider.performImportTextAsWebArchiveService(**pasteboard);
        break;
    case Service::ImportImage:
        made = provider.performImportImageService(**pasteboard);
        break;
    }
    if (!made)
        return failWith(*this, notHandled(made.error()));
    auto value = itemValue(*this, *made);
    if (!value)
        return failWith(*this, value.error());
    return *value;
}

ScriptValue OGOpenContentsCommand::performDefaultImplementation()
{
    const ScriptValue& argumentValue = argument(0);
    if (argumentValue.type() != ScriptValue::Type::List)
        return failWith(*this,
                        ScriptError(ScriptError::WrongClass,
                                    QStringLiteral("The contents are a list of MIME types and data."), argumentValue));
    // A list of pairs, unlike a record, keeps the caller's order and can hold the same MIME type
    // twice: two "text/plain" pairs give two contents.
    QList<OGServiceProvider::Content> contents;
    contents.reserve(argumentValue.list().size());
    for (const ScriptValue& entry : argumentValue.list()) {
        // The size is tested before at(0) and at(1), which need both elements to exist. The type's
        // text is taken as given, without trimming.
        const bool wellFormed = entry.type() == ScriptValue::Type::List && entry.list().size() == 2
                                && entry.list().at(0).type() == ScriptValue::Type::Text
                                && entry.list().at(1).type() == ScriptValue::Type::Data;
        if (!wellFormed)
            return failWith(*this,
                            ScriptError(ScriptError::WrongClass,
                                        QStringLiteral("An entry of the contents is a MIME type and data."), entry));
        // Contents are only collected here. The provider is called after the loop, so with three
        // entries and a malformed third, the first two are not opened either.
        contents.append({entry.list().at(0).text(), entry.list().at(1).data()});
    }
    const OGServiceProvider::OpenContentsResult result =
        OGServiceProvider::sharedServiceProvider().handleOpenContents(contents);
    // A failure is answered alone; ids that result.made may hold beside it are not reported.
    if (result.failure)
        return failWith(*this, notHandled(*result.failure));
    ScriptList items;
    items.reserve(result.made.size());
    // The answer follows the order of the ids and stays a list even for one item or none. A single
    // id that cannot be found fails the whole answer.
    for (const ManagedObjectID& id : result.made) {
        auto value = itemValue(*this, id);
        if (!value)
            return failWith(*this, value.error());
        items.append(*value);
    }
    return ScriptValue(items);
}

void registerServiceCommands(scripting::ScriptCommandDispatcher& dispatcher)
{
    using Service = OGServiceCommand::Service;
    // The kind is copied into the factory because the dispatcher calls it for later commands,
    // after this function has returned; the reference to the dispatcher is used only during
    // registration.
    const auto service = [&dispatcher](const char* name, Service kind) {
        dispatcher.registerCommand(QString::fromLatin1(name), [kind](scripting::ScriptCommandCall call,
                                                                     scripting::ScriptingEnvironment& environment) {
            return std::make_unique<OGServiceCommand>(std::move(call), environment, kind);
        });
    };
    service("ImportText", Service::ImportText);
    service("ImportURL", Service::ImportURL);
    service("NewBookmark", Service::NewBookmark);
    service("NewWebArchive", Service::NewWebArchive);
    service("ImportImage", Service::ImportImage);
    // Registered by type, as this command needs nothing beyond the call and the environment,
    // whereas the services above share one class and differ in their kind.
    dispatcher.registerCommand<OGOpenContentsCommand>(QStringLiteral("OpenContents"));
}
