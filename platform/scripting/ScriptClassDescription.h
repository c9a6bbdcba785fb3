#pragma once

#include "platform/scripting/OGManagedScriptContainerDescription.h"

#include <QList>
#include <QString>
#include <memory>

namespace scripting {

// A property a script reads (and perhaps writes) on objects of a class.
struct ScriptPropertyDescription
{
    // The scripting name, as in specifiers and records.
    QString key;
    // What the object is asked for; the key when empty.
    QString keyPath;
    bool readOnly = true;
    // The type scripts are told of: "text", "integer", "real", "boolean",
    // "date", "data", a class name, …; empty when not declared.
    QString type;

    QString effectiveKeyPath() const { return keyPath.isEmpty() ? key : keyPath; }
};

// An element key of a class: the name scripts use ("notes"), the class of
// its elements ("note") and the key of the owner's script container that
// holds them ("orderedNoteItems").
struct ScriptElementKeyDescription
{
    QString key;
    QString className;
    QString containerKey;
};

// One scriptable class: its name, the class it inherits from, the entity
// behind it (none for the application and for windows), its properties and
// element keys, and the container description its objects' script
// containers are made from.
struct ScriptClassDescription
{
    QString name;
    QString superclassName;
    QString entityName;
    QList<ScriptPropertyDescription> properties;
    QList<ScriptElementKeyDescription> elements;
    std::shared_ptr<OGManagedScriptContainerDescription> containerDescription;
};

} // namespace scripting
