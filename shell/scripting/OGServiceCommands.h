#pragma once

#include "platform/scripting/ScriptCommandDispatcher.h"

// The services on the bus (the Services interface): each takes a pasteboard
// (a record of MIME type → data) and answers the new item, or fails with
// -1708 and the service's text.
class OGServiceCommand : public scripting::ScriptCommand
{
public:
    enum class Service { ImportText, ImportURL, NewBookmark, NewWebArchive, ImportImage };

    OGServiceCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment, Service service);

protected:
    scripting::ScriptValue performDefaultImplementation() override;

private:
    Service m_service;
};

// OpenContents(a(say)): each entry (MIME type, data) makes one item, in
// order. Answers the items made; a failure is -1708 with its text (the items
// made before it stay made).
class OGOpenContentsCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// Registers the services under their method names.
void registerServiceCommands(scripting::ScriptCommandDispatcher& dispatcher);
