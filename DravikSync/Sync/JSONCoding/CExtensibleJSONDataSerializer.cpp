/*
 * Tries the registered tests in the order they were added, then falls back to the built-in writer.
 */
#include "DravikSync/Sync/JSONCoding/CExtensibleJSONDataSerializer.h"

bool CExtensibleJSONDataSerializer::appendObject(QByteArray& out, const QVariant& object, Error* error) const
{
    for (const Test& test : m_tests) {
        const QString name = test(object);
        if (name.isEmpty())
            continue;
        const auto converter = m_convertersByName.constFind(name);
        if (converter == m_convertersByName.cend())
            continue;
        // A replacement goes to appendBuiltIn, not back through the tests, so a converter that
        // returns its own kind of value does not recurse on it. The separate buffer keeps
        // half-written text of a failed replacement out of `out`.
        const QVariant replacement = (*converter)(object);
        if (!replacement.isValid())
            continue;
        QByteArray converted;
        Error ignored;
        if (appendBuiltIn(converted, replacement, &ignored)) {
            out += converted;
            return true;
        }
    }
    return appendBuiltIn(out, object, error);
}
