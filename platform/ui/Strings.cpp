/*
 * Turns a key into the text to show and fills printf-style placeholders in such texts. A lookup
 * asks Qt's translator first, then a JSON table that is loaded on first use and cached, and falls
 * back to the key. The formatter walks the format once, parses each placeholder into a Conversion
 * and hands it to convert() with one QVariant, so the conversion letter and the argument's type
 * need not agree. The folder and the table cache are process-wide state, and changing the folder
 * empties the cache.
 */
#include "platform/ui/Strings.h"

#include "platform/ui/UiLogging.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace ui {

namespace {

QString& tablesFolder()
{
    static QString folder = QStringLiteral(":/strings");
    return folder;
}

// Tables are read once each; a missing or broken table is an empty one.
QHash<QString, QHash<QString, QString>>& tables()
{
    static QHash<QString, QHash<QString, QString>> loaded;
    return loaded;
}

// The reference points into the cache, so it holds only until another table is inserted or the
// folder changes; use it at once.
const QHash<QString, QString>& table(const QString& name)
{
    auto found = tables().find(name);
    if (found != tables().end())
        return found.value();
    QHash<QString, QString> entries;
    QFile file(tablesFolder() + QLatin1Char('/') + name + QStringLiteral(".json"));
    if (file.open(QIODevice::ReadOnly)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (document.isObject()) {
            const QJsonObject object = document.object();
            for (auto entry = object.begin(); entry != object.end(); ++entry)
                entries.insert(entry.key(), entry.value().toString());
        } else {
            qCWarning(lcUi) << "string table" << file.fileName() << "is not a JSON object:" << error.errorString();
        }
    }
    // Stored after a failure too, so later lookups neither try the file nor log the warning again.
    return tables().insert(name, entries).value();
}

// A string is used whole; a number is taken as a code point, so 65 gives "A" and a value above
// 0xFFFF becomes a surrogate pair, two QChars long.
QString characterText(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QString || value.metaType().id() == QMetaType::QChar)
        return value.toString();
    const char32_t code = value.toUInt();
    return QString::fromUcs4(&code, 1);
}

// One conversion as written: "%-08.3lld" is flags "-0", width 8, precision 3,
// conversion 'd' (the length, "ll", changes nothing: every integer is 64 bits).
struct Conversion
{
    QString flags;
    int width = -1;
    int precision = -1;
    QChar kind;
};

// Text that is not a number takes the width, never the zero padding.
QString padded(const QString& text, const Conversion& conversion)
{
    // An absent width is -1 and returns here. With "%-8@" and "abc" the fill is 8 - 3 = 5 spaces,
    // put after the text because of the '-'.
    if (conversion.width <= text.size())
        return text;
    const QString fill(conversion.width - text.size(), QLatin1Char(' '));
    return conversion.flags.contains(QLatin1Char('-')) ? text + fill : fill + text;
}

// Numbers go through printf's own rules, so that widths, zero padding, signs
// and rounding read as the C library writes them.
QString printfNumber(const Conversion& conversion, const char* length, const auto& value)
{
    // Flags "0", width 8, length "ll" and kind 'X' give "%08llX", which writes 255 as "000000FF".
    // The length must match the C++ type of the value, since asprintf() reads it as a variable
    // argument.
    QByteArray spec = "%" + conversion.flags.toLatin1();
    if (conversion.width >= 0)
        spec += QByteArray::number(conversion.width);
    if (conversion.precision >= 0)
        spec += "." + QByteArray::number(conversion.precision);
    spec += length;
    spec += char(conversion.kind.unicode());
    return QString::asprintf(spec.constData(), value);
}

QString convert(const Conversion& conversion, const QVariant& argument)
{
    switch (conversion.kind.unicode()) {
    case '@':
    case 's':
    case 'S': {
        QString text = argument.toString();
        // Precision cuts before the padding: "%5.2s" with "abc" gives "ab" after three spaces.
        if (conversion.precision >= 0)
            text.truncate(conversion.precision);
        return padded(text, conversion);
    }
    case 'd':
    case 'i': {
        bool ok = !argument.isValid(); // a missing argument reads as zero
        const qlonglong number = ok ? 0 : argument.toLongLong(&ok);
        // Text that does not parse as a number, such as "abc", is shown as it stands rather than
        // as 0.
        return ok ? printfNumber(conversion, "ll", number) : padded(argument.toString(), conversion);
    }
    case 'u':
    case 'x':
    case 'X':
    case 'o': {
        bool ok = !argument.isValid();
        const qlonglong number = ok ? 0 : argument.toLongLong(&ok);
        // The cast keeps the 64-bit pattern, so -1 under "%x" is written as sixteen f's.
        return ok ? printfNumber(conversion, "ll", qulonglong(number)) : padded(argument.toString(), conversion);
    }
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        // Unlike the integer cases there is no fallback to text: what cannot be read as a number
        // prints as 0.
        return printfNumber(conversion, "", argument.toDouble());
    case 'C':
    case 'c':
        return padded(characterText(argument), conversion);
    case 'p':
        return padded(QStringLiteral("0x") + QString::number(argument.toULongLong(), 16), conversion);
    default:
        return {};
    }
}

} // namespace

QString stringTablesFolder()
{
    return tablesFolder();
}

void setStringTablesFolder(const QString& folder)
{
    tablesFolder() = folder;
    // Cached tables came from the old folder; without this, lookups would go on answering from
    // them.
    tables().clear();
}

QString localizedString(const QString& key, const QString& table)
{
    const QByteArray tableName = table.toUtf8();
    const QByteArray keyText = key.toUtf8();
    const QString translated = QCoreApplication::translate(tableName.constData(), keyText.constData());
    // translate() gives the key back when it finds nothing. A translation identical to the key
    // looks the same and goes on to the table as well.
    if (translated != key)
        return translated;
    // The parameter hides the function of the same name, hence the ui:: prefix.
    return ui::table(table).value(key, key);
}

QString formatString(const QString& format, const QVariantList& arguments)
{
    static const QString conversions = QStringLiteral("@sSdiuxXofFeEgGcCp");
    QString result;
    result.reserve(format.size() + 16 * arguments.size());
    // The argument for the next placeholder without a position. Positional ones leave it alone, so
    // "%2$@ %@" with "a" and "b" gives "b a".
    qsizetype next = 0;
    const auto digitsFrom = [&format](qsizetype from) {
        qsizetype end = from;
        while (end < format.size() && format.at(end).isDigit())
            ++end;
        return end;
    };
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            result += c;
            continue;
        }
        qsizetype j = i + 1;
        if (format.at(j) == QLatin1Char('%')) {
            result += QLatin1Char('%');
            i = j;
            continue;
        }
        // Positional "%1$@".
        qsizetype index = -1;
        // Leading digits may be a position or a width, and only a '$' after them tells. In "%08X"
        // there is none, so j stays put and the steps below read '0' as a flag and 8 as the width.
        qsizetype end = digitsFrom(j);
        if (end > j && end < format.size() && format.at(end) == QLatin1Char('$')) {
            index = format.mid(j, end - j).toLongLong() - 1;
            j = end + 1;
        }
        Conversion conversion;
        while (j < format.size() && QStringLiteral("-+ 0#").contains(format.at(j)))
            conversion.flags += format.at(j++);
        end = digitsFrom(j);
        if (end > j)
            conversion.width = format.mid(j, end - j).toInt();
        j = end;
        // Precision ".N" (".f" alone means no decimals).
        if (j < format.size() && format.at(j) == QLatin1Char('.')) {
            end = digitsFrom(j + 1);
            conversion.precision = end > j + 1 ? format.mid(j + 1, end - j - 1).toInt() : 0;
            j = end;
        }
        while (j < format.size() && QStringLiteral("hlqzjtL").contains(format.at(j)))
            ++j;
        if (j >= format.size() || !conversions.contains(format.at(j))) {
            // Not a conversion we know: keep the text as written.
            result += format.mid(i, j - i + (j < format.size() ? 1 : 0));
            // An unknown placeholder uses up no argument, so those after it keep their match.
            i = j;
            continue;
        }
        conversion.kind = format.at(j);
        // Past the end of the list value() gives an invalid QVariant, which the integer
        // conversions read as zero and "%@" as empty text.
        const QVariant argument = arguments.value(index >= 0 ? index : next);
        if (index < 0)
            ++next;
        result += convert(conversion, argument);
        // Left on the last character used, because the loop's own ++i steps past it.
        i = j;
    }
    return result;
}

} // namespace ui
