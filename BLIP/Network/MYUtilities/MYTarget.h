#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

// A receiver and an action taking one object, the sender. BLIP delivers
// replies through it and its dispatcher calls handlers through it.
//
// The receiver is either a QObject with an invokable method (slot or
// Q_INVOKABLE) taking exactly one pointer to a QObject type, looked up by name
// and not retained (a destroyed receiver is skipped), or a function with a
// receiver identity used only for equality.
class MYTarget
{
public:
    using Function = std::function<QVariant(QObject* sender)>;

    // Assertion failures: the receiver has no such method, or the method takes
    // other than one parameter, or a parameter that is not an object pointer.
    MYTarget(QObject* receiver, const char* method);
    MYTarget(const void* receiver, QString actionName, Function function);

    static std::shared_ptr<MYTarget> targetWithReceiver(QObject* receiver, const char* method);
    static std::shared_ptr<MYTarget> targetWithFunction(const void* receiver, const QString& actionName,
                                                        Function function);

    // Appends the other target's actions; invoking calls them all in order.
    void addTarget(const MYTarget& other);
    int count() const { return int(m_invocations.size()); }

    // Calls every action with `sender`; answers the last one's result
    // (invalid for a void method or a skipped receiver).
    QVariant invokeWithSender(QObject* sender) const;

    bool operator==(const MYTarget& other) const;
    QString description() const;

private:
    struct Invocation
    {
        QPointer<QObject> object; // the QObject receiver, when there is one
        const void* identity = nullptr;
        QString receiverClass;
        QByteArray action;
        int methodIndex = -1;
        Function function;
    };
    std::vector<Invocation> m_invocations;
};
