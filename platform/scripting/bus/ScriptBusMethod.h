#pragma once

#include <QList>
#include <QString>

namespace scripting {

// One method of the scripting interface: its name, its arguments and its
// answer, each with its D-Bus type. The table of every method is the one
// place the interface is written down: the bus checks calls against it and
// introspection describes it.
struct ScriptBusMethod
{
    struct Argument
    {
        QString name;
        QString signature;
    };

    QString name;
    QList<Argument> arguments;
    // The answer's name and type; an empty type when the method answers nothing.
    Argument result;

    // The types of the arguments in order, as a message's signature spells them.
    QString inSignature() const;

    // Every method, in the interface's order.
    static const QList<ScriptBusMethod>& all();
    // The method of that name, or nullptr.
    static const ScriptBusMethod* find(QStringView name);
    // The <interface> element of the scripting interface for introspection.
    static QString introspectionXml(const QString& interfaceName);
};

} // namespace scripting
