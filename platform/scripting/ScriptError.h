#pragma once

#include "platform/scripting/ScriptValue.h"
#include "platform/scripting/Specifier.h"

#include <QString>

class Error;

namespace scripting {

// What a script command answers when it fails: the error number a script
// sees, the text that goes with it, and, when the command named them, the
// value it failed on and the class it wanted. Every layer reports scripting
// failures with this one type; the bus turns it into an error reply named
// after the number, with message().
class ScriptError
{
public:
    enum Number : int {
        NoError = 0,
        // Arguments the command cannot even read, such as malformed
        // specifier text: the bus answers with its own InvalidArgs error.
        InvalidArguments = -50,
        UserCancelled = -128,
        CannotConvert = -1700,
        WrongClass = -1703,
        NotHandled = -1708,
        NoSuchObject = -1728,
        CannotMake = -2710,
        OperationFailed = -10000,
    };

    // The prefix of every error name on the bus.
    static inline const QString ErrorNamePrefix = QStringLiteral("com.orlenwick.varnoth4.Error.");

    ScriptError() = default;
    ScriptError(int number, QString text, ScriptValue offendingObject = {}, QString expectedClass = {})
        : m_number(number), m_text(std::move(text)), m_offendingObject(std::move(offendingObject)),
          m_expectedClass(std::move(expectedClass))
    {
    }

    int number() const { return m_number; }
    void setNumber(int number) { m_number = number; }
    const QString& text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }
    // Missing when the command named none.
    const ScriptValue& offendingObject() const { return m_offendingObject; }
    void setOffendingObject(const ScriptValue& value) { m_offendingObject = value; }
    // The scripting class name the command expected; empty when none.
    const QString& expectedClass() const { return m_expectedClass; }
    void setExpectedClass(const QString& name) { m_expectedClass = name; }

    // "<number>: <text>", then "offending object: …" and "expected class: …"
    // on lines of their own when set.
    QString message() const;
    // "CannotConvert", "WrongClass", "NotHandled", "NoSuchObject",
    // "CannotMake", "Cancelled", or "Failed" for any other number.
    static QString errorNameSuffix(int number);
    // The bus's own "org.freedesktop.DBus.Error.InvalidArgs" for
    // InvalidArguments, else the prefix and the suffix.
    QString errorName() const;
    static inline const QString InvalidArgumentsErrorName = QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs");
    // Malformed specifier text, as InvalidArguments with the column in the text.
    static ScriptError invalidSpecifier(const SpecifierSyntaxError& error);

    // As a command reports an error object: the user's cancel is -128, an
    // OSStatus-domain error keeps its own code, any other is -10000; the
    // text is the error's description.
    static ScriptError fromError(const Error& error);

    bool operator==(const ScriptError& other) const = default;

private:
    int m_number = NoError;
    QString m_text;
    ScriptValue m_offendingObject;
    QString m_expectedClass;
};

} // namespace scripting
