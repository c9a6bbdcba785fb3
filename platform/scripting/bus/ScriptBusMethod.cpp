/*
 * Holds the table of methods offered on D-Bus and answers lookups and introspection from it.
 * makeMethods() builds the rows from small helpers, all() keeps the one copy, and the lookups and
 * the introspection text are derived from there, so a row added to the table is found, listed and
 * described without further change. The order of the rows matters: interfaces() follows it, and a
 * lookup by bare name takes the earliest match. isInterface() compares with the two constants
 * instead of the table, so a third interface has to be added there as well.
 */
#include "platform/scripting/bus/ScriptBusMethod.h"

#include <QHash>

namespace scripting {

namespace {

using Argument = ScriptBusMethod::Argument;

const Argument SpecifierArgument{QStringLiteral("specifier"), QStringLiteral("s")};
const Argument ObjectsArgument{QStringLiteral("objects"), QStringLiteral("as")};
// The empty signature marks a method that answers nothing; introspectionXml() writes no out
// argument for it.
const Argument NoResult{};

ScriptBusMethod method(const char* name, QList<Argument> arguments, Argument result = NoResult)
{
    return ScriptBusMethod{ScriptBusMethod::ScriptingInterface, QString::fromLatin1(name), std::move(arguments),
                           std::move(result)};
}

// A service: one pasteboard (MIME type → bytes) in, the new item out.
ScriptBusMethod service(const char* name)
{
    return ScriptBusMethod{ScriptBusMethod::ServicesInterface,
                           QString::fromLatin1(name),
                           {Argument{QStringLiteral("pasteboard"), QStringLiteral("a{say}")}},
                           Argument{QStringLiteral("item"), QStringLiteral("o")}};
}

Argument argument(const char* name, const char* signature)
{
    return Argument{QString::fromLatin1(name), QString::fromLatin1(signature)};
}

// The arguments of a row stand in the order a message carries them, because inSignature() joins
// their types in just that order. Swapping two of them changes what callers have to send.
QList<ScriptBusMethod> makeMethods()
{
    return {
        method("Get", {SpecifierArgument}, argument("value", "v")),
        method("Set", {SpecifierArgument, argument("value", "v")}),
        method("Count", {SpecifierArgument}, argument("count", "i")),
        method("Exists", {SpecifierArgument}, argument("exists", "b")),
        method(
            "Make",
            {argument("class", "s"), argument("properties", "a{sv}"), argument("contents", "v"), argument("at", "s")},
            argument("object", "o")),
        method("Delete", {ObjectsArgument}),
        method("Duplicate", {ObjectsArgument, argument("to", "s")}, argument("result", "v")),
        method("Move", {ObjectsArgument, argument("to", "s")}, argument("result", "v")),
        method("Open", {ObjectsArgument}),
        method("OpenFiles", {argument("files", "as")}),
        method("Close", {ObjectsArgument, argument("saving", "s")}),
        method("Save", {ObjectsArgument}),
        method("Quit", {argument("saving", "s")}),
        method("Add", {ObjectsArgument, argument("to", "s")}),
        method("Remove", {ObjectsArgument, argument("from", "s")}),
        method("AddTags", {argument("tags", "av"), argument("to", "s")}),
        method("RemoveTags", {argument("tags", "av"), argument("from", "s")}),
        method("Import", {argument("files", "as")}, argument("result", "v")),
        method("ImportPDF", {argument("file", "s"), argument("showOptions", "b")}, argument("item", "o")),
        method("Export", {ObjectsArgument, argument("location", "s")}, argument("result", "v")),
        method("Append", {argument("contents", "v"), argument("to", "s")}),
        method("Prepend", {argument("contents", "v"), argument("to", "s")}),
        method("Reveal", {ObjectsArgument}),
        method("EmptyTrash", {}),
        method("Encrypt", {ObjectsArgument}),
        method("Decrypt", {ObjectsArgument}),
        method("Dictionary", {}, argument("definition", "s")),
        method("OpenLocation", {argument("url", "s")}),

        service("ImportText"),
        service("ImportURL"),
        service("NewBookmark"),
        service("NewWebArchive"),
        service("ImportImage"),
        ScriptBusMethod{ScriptBusMethod::ServicesInterface,
                        QStringLiteral("OpenContents"),
                        {argument("contents", "a(say)")},
                        argument("items", "ao")},
    };
}

// The texts end up inside double-quoted XML attributes, so angle brackets, ampersands and double
// quotes have to become entities.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString ScriptBusMethod::inSignature() const
{
    // For Make, the types "s", "a{sv}", "v" and "s" join to "sa{sv}vs"; for a method without
    // arguments, such as EmptyTrash, the signature stays empty.
    QString signature;
    for (const Argument& argument : arguments)
        signature += argument.signature;
    return signature;
}

const QList<ScriptBusMethod>& ScriptBusMethod::all()
{
    // Built on the first call and constant from then on. find() relies on this: it hands out
    // pointers into the list and keeps positions in it.
    static const QList<ScriptBusMethod> methods = makeMethods();
    return methods;
}

QStringList ScriptBusMethod::interfaces()
{
    // A name is added where it first appears in the table, so each interface is listed once even
    // if its rows were not next to each other.
    QStringList names;
    for (const ScriptBusMethod& method : all())
        if (!names.contains(method.interface))
            names.append(method.interface);
    return names;
}

bool ScriptBusMethod::isInterface(QStringView interface)
{
    return interface == ScriptingInterface || interface == ServicesInterface;
}

const ScriptBusMethod* ScriptBusMethod::find(QStringView interface, QStringView name)
{
    // By interface and name, and by name alone (the first of the table).
    static const QHash<QString, qsizetype> index = [] {
        // Maps to positions in all(). The first row, Get, is entered twice: under its interface, a
        // dot and "Get", and under "Get" alone.
        QHash<QString, qsizetype> byName;
        for (qsizetype i = 0; i < all().size(); ++i) {
            const ScriptBusMethod& method = all().at(i);
            byName.insert(method.interface + QLatin1Char('.') + method.name, i);
            // Keeps the earlier row when two interfaces share a method name. The full key above
            // has no such check, so of two rows with the same interface and name the later one
            // would win.
            if (!byName.contains(method.name))
                byName.insert(method.name, i);
        }
        return byName;
    }();
    // D-Bus lets a call leave out its interface, which is why a name alone is a key too.
    const QString key =
        interface.isEmpty() ? name.toString() : interface.toString() + QLatin1Char('.') + name.toString();
    const auto it = index.constFind(key);
    return it == index.cend() ? nullptr : &all().at(*it);
}

QString ScriptBusMethod::introspectionXml()
{
    QString xml;
    for (const QString& interface : interfaces()) {
        xml += QStringLiteral("  <interface name=\"%1\">\n").arg(escaped(interface));
        // Goes through the whole table for each interface and skips the others' rows. The text is
        // a fragment: the enclosing node element is left to the caller.
        for (const ScriptBusMethod& method : all()) {
            if (method.interface != interface)
                continue;
            xml += QStringLiteral("    <method name=\"%1\">\n").arg(escaped(method.name));
            // Both texts are given to one arg() call, which fills the places in a single pass; a
            // percent sign in a name can't be taken for a place to fill.
            for (const Argument& argument : method.arguments)
                xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                           .arg(escaped(argument.name), escaped(argument.signature));
            if (!method.result.signature.isEmpty())
                xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"out\"/>\n")
                           .arg(escaped(method.result.name), escaped(method.result.signature));
            xml += QStringLiteral("    </method>\n");
        }
        xml += QStringLiteral("  </interface>\n");
    }
    return xml;
}

} // namespace scripting
