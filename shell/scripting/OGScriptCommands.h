#pragma once

#include "platform/scripting/ScriptCommandDispatcher.h"
#include "platform/scripting/StandardScriptCommands.h"

#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class OGEditWindowController;
class OGImportPDFCommand;

// The application's scripting commands. Each decides its receivers, checks
// and converts its arguments and does the work itself or hands it to the
// receiving object's handler. Commands that a menu also offers run the
// menu's command object.
//
// A bus call has no event subject: where a command would otherwise fall
// back to it for its container (add, remove, add tags, remove tags,
// prepend, append), it fails with -1708 "No container given.".

// add (Add(objects, to)) and remove (Remove(objects, from)): to an item its
// tags, to a folder collection its items, to a tag collection its tags.
// Remove without "from" takes the container of its first object's
// specifier.
class OGAbstractMutateRelationshipCommand : public scripting::ScriptCommand
{
public:
    OGAbstractMutateRelationshipCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment,
                                        bool adding);

protected:
    scripting::ScriptValue performDefaultImplementation() override;
    std::expected<QList<objectstore::ObjectRef>, scripting::ScriptError> evaluatedReceivers();

private:
    bool m_adding;
};

class OGAddCommand : public OGAbstractMutateRelationshipCommand
{
public:
    OGAddCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment)
        : OGAbstractMutateRelationshipCommand(std::move(call), environment, true)
    {
    }
};

class OGRemoveCommand : public OGAbstractMutateRelationshipCommand
{
public:
    OGRemoveCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment)
        : OGAbstractMutateRelationshipCommand(std::move(call), environment, false)
    {
    }
};

// add tags (AddTags(tags, to)) and remove tags (RemoveTags(tags, from)) on
// items and tag collections. In the tags, text is a tag name and an object
// a tag; adding makes missing tags.
class OGAbstractMutateTagsCommand : public scripting::ScriptCommand
{
public:
    OGAbstractMutateTagsCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment,
                                bool adding);

    // The tag names of the argument, in order, duplicates kept: text must
    // be a valid tag name (kept normalized), a tag gives its name, a list
    // is read the same way; an object that is no tag is -1703. Nullopt,
    // without an error, for a tag without a name.
    std::expected<std::optional<QStringList>, scripting::ScriptError> tagNames(const scripting::ScriptValue& value,
                                                                               int depth = 0);

protected:
    scripting::ScriptValue performDefaultImplementation() override;

private:
    bool m_adding;
};

class OGAddTagsCommand : public OGAbstractMutateTagsCommand
{
public:
    OGAddTagsCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment)
        : OGAbstractMutateTagsCommand(std::move(call), environment, true)
    {
    }
};

class OGRemoveTagsCommand : public OGAbstractMutateTagsCommand
{
public:
    OGRemoveTagsCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment)
        : OGAbstractMutateTagsCommand(std::move(call), environment, false)
    {
    }
};

// make, by the entity of the class to make: an item is made, checked and
// saved by the new-item command (OGMakeItemCommand), as for every other
// sender: notes take their text, web archives their page's address as the
// contents, passwords need the master password; PDF archives are only
// imported. Labels go to the end of the labels; tags go through the tag
// manager.
class OGCreateCommand : public scripting::MakeScriptCommand
{
public:
    using MakeScriptCommand::MakeScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
    std::expected<objectstore::ObjectRef, scripting::ScriptError>
    insertObject(const scripting::ScriptClassDescription& description,
                 const scripting::ScriptRecord& properties) override;

private:
    // An item is made by the new-item command, as for every other sender:
    // the script's properties and contents are only translated for it.
    scripting::ScriptValue makeItem(const scripting::ScriptClassDescription& description,
                                    const scripting::ScriptRecord& properties);

    QString m_entityName;
};

// delete: items, collections, labels and tags outright; a built-in smart
// collection among them refuses the whole command.
class OGDeleteCommand : public scripting::DeleteScriptCommand
{
public:
    using DeleteScriptCommand::DeleteScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// export (Export(items, location)): the files written, as a list of paths.
class OGExportCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// get, with missing values turned into empty text wherever the property
// is declared as text.
class OGGetCommand : public scripting::GetScriptCommand
{
public:
    using GetScriptCommand::GetScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// import (Import(files)): every file must be importable before any is
// imported; one item comes back by itself, several as a list.
class OGImportCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// ImportPDF(file, showOptions): through the PDF import command, which may
// wait for the start-up and for its panel.
class OGImportPDFScriptCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;
    ~OGImportPDFScriptCommand() override;

protected:
    scripting::ScriptValue performDefaultImplementation() override;

private:
    std::unique_ptr<OGImportPDFCommand> m_command;
    scripting::ScriptValue m_result;
};

// move of items to the library or the trash; anything else is not handled.
class OGMoveCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// prepend and append (Prepend(contents, to)): text into notes.
class OGInsertContentsCommand : public scripting::ScriptCommand
{
public:
    OGInsertContentsCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment, bool atEnd)
        : ScriptCommand(std::move(call), environment), m_atEnd(atEnd)
    {
    }

protected:
    scripting::ScriptValue performDefaultImplementation() override;

private:
    bool m_atEnd;
};

class OGPrependCommand : public OGInsertContentsCommand
{
public:
    OGPrependCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment)
        : OGInsertContentsCommand(std::move(call), environment, false)
    {
    }
};

class OGAppendCommand : public OGInsertContentsCommand
{
public:
    OGAppendCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment)
        : OGInsertContentsCommand(std::move(call), environment, true)
    {
    }
};

// open (Open(objects)): each item in its own window; the Quick Input panel
// is shown.
class OGOpenCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// open files (OpenFiles(files)): files handed to the application as the
// desktop hands them: metadata stubs show their item, sample documents and
// everything else are imported. Paths or file: URLs; the answer waits for
// the files to be handled and fails with -10000 when one was not.
class OGOpenFilesCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// reveal (Reveal(objects)): items, or collections, in the library window;
// never both at once.
class OGRevealCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// duplicate (Duplicate(items, to)): the menu's Duplicate on the items, at
// the application only; answers the copies.
class OGDuplicateCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// EmptyTrash(): the menu's Empty Trash.
class OGEmptyTrashScriptCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// Encrypt(items) and Decrypt(items), asking for the master password when needed.
class OGEncryptScriptCommand : public scripting::ScriptCommand
{
public:
    OGEncryptScriptCommand(scripting::ScriptCommandCall call, scripting::ScriptingEnvironment& environment,
                           bool encrypting)
        : ScriptCommand(std::move(call), environment), m_encrypting(encrypting)
    {
    }

protected:
    scripting::ScriptValue performDefaultImplementation() override;

private:
    bool m_encrypting;
};

// close (Close(windows, saving)): edit windows, named by their reference or
// by the item they show, closed one after another; "ask" holds the
// command (and the calls behind it) while the window's sheet is up.
// Saving is "", "yes", "no" or "ask". Closing the Quick Input panel hides it.
class OGCloseCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

    // Finds the edit window a window reference (".../editorWindows/<n>")
    // names; the application installs it with its window list.
    using WindowResolver = std::function<OGEditWindowController*(const QString& path)>;
    static void setWindowResolver(WindowResolver resolver);
    // The edit windows the values name; -1708 for anything else.
    static std::expected<QList<OGEditWindowController*>, scripting::ScriptError>
    editWindows(const scripting::ScriptValue& evaluated, const scripting::ScriptValue& given);

protected:
    scripting::ScriptValue performDefaultImplementation() override;
    // Reads saving ("", "yes", "no" or "ask"); false, with -1700 set, for anything else.
    bool readSaving(const scripting::ScriptValue& saving);
    // Closes the pending windows one after another, then calls allClosed()
    // unless one of them failed.
    void closeNext();
    virtual void allClosed() { resumeExecution(); }

    QList<QPointer<OGEditWindowController>> m_pending;
    std::optional<int> m_saving;
};

// quit (Quit(saving)): "no" closes the edit windows without saving them and
// "yes" saves them as they close; then the Quit command's checks run, as
// from the menu, once the answer has gone ("ask", or nothing, leaves the
// edit windows to those checks).
class OGQuitCommand : public OGCloseCommand
{
public:
    using OGCloseCommand::OGCloseCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
    void allClosed() override;
};

// save (Save(windows)): edit windows saved; a failure is the answer.
class OGSaveCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};

// Registers every scripting command of the application, the standard ones
// included, and installs the item's open handler (its own window).
void registerScriptCommands(scripting::ScriptCommandDispatcher& dispatcher);
