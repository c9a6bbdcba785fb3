/*
 * Binds a receiver and an action so that they can be called later with a sender object. The
 * constructors check the binding and store one Invocation; addTarget() strings further ones
 * together, and invokeWithSender() runs them in order. A QObject method is kept as an index into
 * the receiver's meta-object, a function as a std::function. Mistakes in a binding thus surface
 * when it is made, not when it is invoked.
 */
#include "BLIP/Network/MYUtilities/MYTarget.h"

#include "BLIP/Network/MYUtilities/MYAssert.h"

#include <QMetaMethod>
#include <QStringList>

MYTarget::MYTarget(QObject* receiver, const char* method)
{
    MYAssert(receiver);
    const QMetaObject* meta = receiver->metaObject();
    const QByteArray name(method);
    int index = -1;
    int parameterCount = -1;
    // Overloads share a name, and the search includes inherited methods. It stops at the first one
    // with a single parameter: given done() and done(QObject*), the second is chosen. If none has
    // exactly one, the last match is kept so that the check below can report it.
    for (int i = 0; i < meta->methodCount(); ++i) {
        const QMetaMethod candidate = meta->method(i);
        if (candidate.name() != name)
            continue;
        index = i;
        parameterCount = candidate.parameterCount();
        if (parameterCount == 1)
            break;
    }
    const QString className = QString::fromUtf8(meta->className());
    if (index < 0)
        AssertFailed(__func__, __FILE__, __LINE__, "responds",
                     QStringLiteral("%1<%2> does not respond to %3")
                         .arg(className)
                         .arg(quintptr(receiver), 0, 16)
                         .arg(QString::fromUtf8(name)));
    // A method without parameters fails here too, just like one with two.
    if (parameterCount != 1)
        AssertFailed(__func__, __FILE__, __LINE__, "params",
                     QStringLiteral("-[%1 %2] can't be used as a target because it takes >1 param")
                         .arg(className, QString::fromUtf8(name)));
    const QMetaMethod chosen = meta->method(index);
    const QByteArray parameterType = chosen.parameterTypeName(0);
    const QMetaType parameterMeta = chosen.parameterMetaType(0);
    // The flag is set for types Qt knows as QObject pointers; the test for a trailing '*' also
    // admits pointer types without that flag.
    const bool isObject = parameterMeta.flags().testFlag(QMetaType::PointerToQObject) || parameterType.endsWith('*');
    if (!isObject)
        AssertFailed(__func__, __FILE__, __LINE__, "object param",
                     QStringLiteral("-[%1 %2] can't be used as a target because it takes a non-object param")
                         .arg(className, QString::fromUtf8(name)));
    Invocation invocation;
    invocation.object = receiver;
    // Kept beside the QPointer, which turns null when the receiver is destroyed, so that equality
    // still works afterwards. It is only compared, not dereferenced.
    invocation.identity = receiver;
    invocation.receiverClass = className;
    invocation.action = name;
    invocation.methodIndex = index;
    m_invocations.push_back(std::move(invocation));
}

MYTarget::MYTarget(const void* receiver, QString actionName, Function function)
{
    MYAssert(function != nullptr);
    Invocation invocation;
    invocation.identity = receiver;
    // Appears only in description(), for example "MYTarget{-[function reply]}".
    invocation.receiverClass = QStringLiteral("function");
    invocation.action = actionName.toUtf8();
    invocation.function = std::move(function);
    m_invocations.push_back(std::move(invocation));
}

std::shared_ptr<MYTarget> MYTarget::targetWithReceiver(QObject* receiver, const char* method)
{
    return std::make_shared<MYTarget>(receiver, method);
}

std::shared_ptr<MYTarget> MYTarget::targetWithFunction(const void* receiver, const QString& actionName,
                                                       Function function)
{
    return std::make_shared<MYTarget>(receiver, actionName, std::move(function));
}

void MYTarget::addTarget(const MYTarget& other)
{
    m_invocations.insert(m_invocations.end(), other.m_invocations.begin(), other.m_invocations.end());
}

QVariant MYTarget::invokeWithSender(QObject* sender) const
{
    QVariant result;
    for (const Invocation& invocation : m_invocations) {
        // Cleared for each action, so that a destroyed receiver at the end yields an invalid
        // result rather than the one of the action before it.
        result = QVariant();
        if (invocation.function) {
            result = invocation.function(sender);
            continue;
        }
        QObject* receiver = invocation.object.data();
        if (!receiver)
            continue;
        const QMetaMethod method = receiver->metaObject()->method(invocation.methodIndex);
        const QByteArray typeName = method.parameterTypeName(0);
        // invoke() wants the address of the argument, and the argument is itself a pointer, hence
        // &argument below. It is labelled with the method's declared parameter type, so callers
        // must pass a sender of that type.
        void* argument = sender;
        if (method.returnMetaType().id() == QMetaType::Void) {
            method.invoke(receiver, Qt::DirectConnection, QGenericArgument(typeName.constData(), &argument));
        } else {
            // Holds a default value of the return type, which the call overwrites in place. The
            // direct connection makes the method run before invoke() returns, so the value is
            // ready on the next line.
            QVariant value(method.returnMetaType());
            method.invoke(receiver, Qt::DirectConnection, QGenericReturnArgument(method.typeName(), value.data()),
                          QGenericArgument(typeName.constData(), &argument));
            result = value;
        }
    }
    return result;
}

bool MYTarget::operator==(const MYTarget& other) const
{
    if (m_invocations.size() != other.m_invocations.size())
        return false;
    for (size_t i = 0; i < m_invocations.size(); ++i) {
        // Order matters: the same two actions added the other way round compare unequal. Function
        // bodies are left out because std::function objects cannot be compared, so two functions
        // with the same identity and action name count as equal.
        if (m_invocations[i].identity != other.m_invocations[i].identity
            || m_invocations[i].action != other.m_invocations[i].action)
            return false;
    }
    return true;
}

QString MYTarget::description() const
{
    QStringList parts;
    for (const Invocation& invocation : m_invocations)
        parts << QStringLiteral("-[%1 %2]").arg(invocation.receiverClass, QString::fromUtf8(invocation.action));
    return QStringLiteral("MYTarget{%1}").arg(parts.join(QStringLiteral(", ")));
}
