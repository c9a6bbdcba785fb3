#pragma once

#include "platform/scripting/ScriptCommand.h"

#include <QHash>
#include <QList>
#include <QString>
#include <expected>
#include <utility>

// The application's URL schemes, reached from the desktop's link handler,
// the command line and the bus's OpenLocation(url):
//
//   x-varnoth-collection://<uuid>[/]   x-varnoth://Collection/<uuid>[/]
//       select the collection in the library window;
//   x-varnoth-item://<uuid>[/]         x-varnoth://Item/<uuid>[/]
//       open the item in a window of its own;
//   x-varnoth://CreateItem?<key>=<value>&…   (or CreateItem/?…)
//       make one bookmark, web archive or serial number and reveal it.
//
// The prefixes are compared without regard to case, everything else as
// written; an identifier is upper-cased. A URL never changes or deletes
// what the library holds: links only show, a create URL adds one item and
// takes only the keys of its kind. Every check runs before anything is
// made, so a refused URL leaves the library as it was. Any web page can
// hand us such a URL, so every part of it is bounded and checked.
//
// The command's argument 0 is the URL as text; its failures are -10000
// with the reason.
class OGOpenLocationCommand : public scripting::ScriptCommand
{
public:
    using ScriptCommand::ScriptCommand;

    // The largest URL taken, in UTF-8 bytes: what one instance message
    // (and so one bus call) carries.
    static constexpr qsizetype MaximumURLBytes = 64 * 1024;

    // Handles one URL, for callers without a bus: returns once the item is
    // saved and revealed, or the link shown (a web archive's download is
    // only started). Reaches the running application through its shared
    // controllers; without an open library it fails.
    static std::expected<void, scripting::ScriptError> openLocation(const QString& url);

    // The pairs of a create URL's query, in the order of their first
    // appearance; a later pair with the same key replaces the earlier value.
    class Parameters
    {
    public:
        void insert(const QString& key, const QString& value);
        bool contains(const QString& key) const { return m_index.contains(key); }
        QString value(const QString& key) const;
        QString take(const QString& key);
        QStringList keys() const;
        qsizetype size() const { return m_index.size(); }
        // The pairs still held, in order.
        QList<std::pair<QString, QString>> pairs() const;

    private:
        QList<std::pair<QString, QString>> m_pairs; // taken keys leave an empty slot
        QHash<QString, qsizetype> m_index;
    };

    // Reads "key=value&key=value": keys as written, values unescaped and
    // trimmed. A key without "=" takes the empty value; a second "=" stays
    // in the value. A "&" or "=" where a key should start is skipped, so
    // that reading always moves on.
    static Parameters parseURLParameters(const QString& text);
    // Percent escapes decoded as UTF-8, or as Latin-1 when the decoded
    // bytes are no valid UTF-8; "+" stays, and a "%" not followed by two
    // hexadecimal digits stays as it is.
    static QString unescapedValue(const QString& text);
    // The platform's reading of a string as a boolean: true when, after
    // leading white space, it begins with Y, y, T, t or a digit 1 to 9.
    static bool booleanValue(const QString& text);

protected:
    scripting::ScriptValue performDefaultImplementation() override;
};
