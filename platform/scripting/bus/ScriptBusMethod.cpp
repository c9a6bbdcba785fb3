#include "platform/scripting/bus/ScriptBusMethod.h"

#include <QHash>

namespace scripting {

namespace {

using Argument = ScriptBusMethod::Argument;

const Argument SpecifierArgument{QStringLiteral("specifier"), QStringLiteral("s")};
const Argument ObjectsArgument{QStringLiteral("objects"), QStringLiteral("as")};
const Argument NoResult{};

ScriptBusMethod method(const char* name, QList<Argument> arguments, Argument result = NoResult)
{
    return ScriptBusMethod{QString::fromLatin1(name), std::move(arguments), std::move(result)};
}

Argument argument(const char* name, const char* signature)
{
    return Argument{QString::fromLatin1(name), QString::fromLatin1(signature)};
}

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
    };
}

QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

QString ScriptBusMethod::inSignature() const
{
    QString signature;
    for (const Argument& argument : arguments)
        signature += argument.signature;
    return signature;
}

const QList<ScriptBusMethod>& ScriptBusMethod::all()
{
    static const QList<ScriptBusMethod> methods = makeMethods();
    return methods;
}

const ScriptBusMethod* ScriptBusMethod::find(QStringView name)
{
    static const QHash<QString, qsizetype> index = [] {
        QHash<QString, qsizetype> byName;
        for (qsizetype i = 0; i < all().size(); ++i)
            byName.insert(all().at(i).name, i);
        return byName;
    }();
    const auto it = index.constFind(name.toString());
    return it == index.cend() ? nullptr : &all().at(*it);
}

QString ScriptBusMethod::introspectionXml(const QString& interfaceName)
{
    QString xml = QStringLiteral("  <interface name=\"%1\">\n").arg(escaped(interfaceName));
    for (const ScriptBusMethod& method : all()) {
        xml += QStringLiteral("    <method name=\"%1\">\n").arg(escaped(method.name));
        for (const Argument& argument : method.arguments)
            xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"in\"/>\n")
                       .arg(escaped(argument.name), escaped(argument.signature));
        if (!method.result.signature.isEmpty())
            xml += QStringLiteral("      <arg name=\"%1\" type=\"%2\" direction=\"out\"/>\n")
                       .arg(escaped(method.result.name), escaped(method.result.signature));
        xml += QStringLiteral("    </method>\n");
    }
    xml += QStringLiteral("  </interface>\n");
    return xml;
}

} // namespace scripting
