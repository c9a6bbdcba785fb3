#pragma once

#include "platform/scripting/ScriptError.h"
#include "platform/scripting/ScriptValue.h"

#include <QVariant>
#include <expected>

namespace scripting {

// Script values as the bus carries them, both ways.
//
// In: text s; integers of every width; reals d; booleans b; data ay; arrays
// (as, av, any array of the types here) as lists; dictionaries with text keys
// (a{sv}, a{ss}, a{say}, …) as records; structures as the lists of their
// members; variants for what they hold; object paths as references, the
// path "/" as the missing value. Anything else (a dictionary with other
// keys, a signature, a file descriptor) is -1703 with the offending value;
// an unsigned integer beyond 64 signed bits is -1700.
//
// Out: text s, integers i, reals d, booleans b, dates as ISO 8601 text with
// their offset, data ay, lists av, records a{sv}, objects o and the missing
// value "/"; a list of objects ao for the methods that answer several. An
// integer that does not fit i is -1700 rather than a wrong number.
class ScriptBusValue
{
public:
    // The most values (list and record members included) one call's arguments may hold.
    static constexpr qsizetype MaximumValueCount = qsizetype(1) << 20;
    // The deepest nesting of lists and records sent back. Each level is an
    // array and a variant on the bus, whose messages nest at most 64 deep.
    static constexpr int MaximumReplyDepth = 24;

    // A method argument as QtDBus hands it over. `budget` counts down the
    // values still allowed; a call shares one among its arguments.
    static std::expected<ScriptValue, ScriptError> fromBus(const QVariant& argument, qsizetype& budget);

    // The value as the content of a variant, or as a member of av or a{sv}.
    static std::expected<QVariant, ScriptError> toBus(const ScriptValue& value);
    // The answer of a method whose result has the type `signature` ("v", "i",
    // "b", "o", "ao" or "s"): the argument for the reply.
    static std::expected<QVariant, ScriptError> toReply(const ScriptValue& value, const QString& signature);

    // Whether `path` is a valid D-Bus object path.
    static bool isValidObjectPath(QStringView path);
};

} // namespace scripting
