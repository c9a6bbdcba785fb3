#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace scripting {

// One method of the library's interfaces: the interface it belongs to, its
// name, its arguments and its answer, each with its D-Bus type. The table of
// every method is the one place the interfaces are written down: the bus
// checks calls against it and introspection describes it.
struct ScriptBusMethod
{
    struct Argument
    {
        QString name;
        QString signature;
    };

    // The scripting commands and the services (items made from pasteboard
    // contents), both on the object "/com/orlenwick/varnoth4".
    static inline const QString ScriptingInterface = QStringLiteral("com.orlenwick.varnoth4.Scripting");
    static inline const QString ServicesInterface = QStringLiteral("com.orlenwick.varnoth4.Services");

    QString interface;
    QString name;
    QList<Argument> arguments;
    // The answer's name and type; an empty type when the method answers nothing.
    Argument result;

    // The types of the arguments in order, as a message's signature spells them.
    QString inSignature() const;

    // Every method, interface by interface, each in its interface's order.
    static const QList<ScriptBusMethod>& all();
    // The interfaces, in the order of the table.
    static QStringList interfaces();
    static bool isInterface(QStringView interface);
    // The method of that name in `interface`, or, for an empty interface,
    // the first of that name in the table; nullptr when there is none.
    static const ScriptBusMethod* find(QStringView interface, QStringView name);
    // The <interface> elements of every interface, for introspection.
    static QString introspectionXml();
};

} // namespace scripting
