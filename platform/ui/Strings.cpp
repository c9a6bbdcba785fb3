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
    return tables().insert(name, entries).value();
}

QString integerText(const QVariant& value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    return ok ? QString::number(number) : value.toString();
}

QString characterText(const QVariant& value)
{
    if (value.metaType().id() == QMetaType::QString || value.metaType().id() == QMetaType::QChar)
        return value.toString();
    const char32_t code = value.toUInt();
    return QString::fromUcs4(&code, 1);
}

} // namespace

QString stringTablesFolder()
{
    return tablesFolder();
}

void setStringTablesFolder(const QString& folder)
{
    tablesFolder() = folder;
    tables().clear();
}

QString localizedString(const QString& key, const QString& table)
{
    const QByteArray tableName = table.toUtf8();
    const QByteArray keyText = key.toUtf8();
    const QString translated = QCoreApplication::translate(tableName.constData(), keyText.constData());
    if (translated != key)
        return translated;
    return ui::table(table).value(key, key);
}

QString formatString(const QString& format, const QVariantList& arguments)
{
    QString result;
    result.reserve(format.size() + 16 * arguments.size());
    qsizetype next = 0;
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
        qsizetype digits = j;
        while (digits < format.size() && format.at(digits).isDigit())
            ++digits;
        if (digits > j && digits < format.size() && format.at(digits) == QLatin1Char('$')) {
            index = format.mid(j, digits - j).toLongLong() - 1;
            j = digits + 1;
        }
        // Precision ".N" (".f" alone means no decimals).
        int precision = -1;
        if (j < format.size() && format.at(j) == QLatin1Char('.')) {
            qsizetype end = j + 1;
            while (end < format.size() && format.at(end).isDigit())
                ++end;
            precision = end > j + 1 ? format.mid(j + 1, end - j - 1).toInt() : 0;
            j = end;
        }
        // Length modifiers change nothing here: every integer is a long long.
        while (j < format.size()
               && (format.at(j) == QLatin1Char('l') || format.at(j) == QLatin1Char('h')
                   || format.at(j) == QLatin1Char('q') || format.at(j) == QLatin1Char('z')))
            ++j;
        if (j >= format.size()) {
            result += format.mid(i);
            break;
        }
        const QChar conversion = format.at(j);
        const QVariant argument = arguments.value(index >= 0 ? index : next);
        if (index < 0)
            ++next;
        switch (conversion.unicode()) {
        case '@':
            result += argument.toString();
            break;
        case 'd':
        case 'i':
        case 'u':
            result += integerText(argument);
            break;
        case 'f':
            result += QString::number(argument.toDouble(), 'f', precision < 0 ? 6 : precision);
            break;
        case 'C':
        case 'c':
            result += characterText(argument);
            break;
        default:
            // Not a conversion we know: keep the text as written.
            result += format.mid(i, j - i + 1);
            break;
        }
        i = j;
    }
    return result;
}

} // namespace ui
