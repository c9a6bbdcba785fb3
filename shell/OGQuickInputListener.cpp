#include "shell/OGQuickInputListener.h"

#include "shell/ShellLogging.h"

#include "appkit/controls/OGLabelMenu.h"
#include "foundation/URLExtensions.h"
#include "model/OGBlob.h"
#include "model/OGEncryptionKey.h"
#include "model/OGImageArchive.h"
#include "model/OGLabel.h"
#include "model/OGLabelManager.h"
#include "model/OGManagedObjectContext.h"
#include "model/OGNote.h"
#include "model/OGPassword.h"
#include "model/OGSerialNumber.h"
#include "model/OGTagManager.h"
#include "model/OGWebArchive.h"
#include "model/OGWebBookmark.h"
#include "platform/richtext/RtfdPackage.h"
#include "platform/ui/ErrorPresentation.h"
#include "store/OGPersistentStoreManager.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QMenu>
#include <QThread>
#include <QWidget>

namespace quickinputlistener {

enum class Type { Text, TextOrNull, Bytes, TextArray };

struct Key
{
    QString name;
    Type type;
};

const QString NameKey = QStringLiteral("name");
const QString CommentsKey = QStringLiteral("comments");
const QString LabelObjectIDKey = QStringLiteral("labelObjectID");
const QString TagNamesKey = QStringLiteral("tagNames");
const QString URLStringKey = QStringLiteral("URLString");
const QString AttributedStringKey = QStringLiteral("blob.attributedString");
const QString DataKey = QStringLiteral("blob.data");
const QString ImageTypeKey = QStringLiteral("imageType");
const QString PasswordKey = QStringLiteral("password");
const QString SerialNumberKey = QStringLiteral("serialNumber");
const QString OwnerNameKey = QStringLiteral("ownerName");
const QString OrganizationKey = QStringLiteral("organization");
const QString OwnerEmailKey = QStringLiteral("ownerEmail");

// The keys each kind takes from the helper; every kind takes the common ones.
const QList<Key>& keysOfEntity(const QString& entityName, bool* known)
{
    static const QHash<QString, QList<Key>> keys{
        {QStringLiteral("Note"), {{AttributedStringKey, Type::Bytes}}},
        {QStringLiteral("WebBookmark"), {{URLStringKey, Type::Text}}},
        {QStringLiteral("WebArchive"), {{URLStringKey, Type::Text}}},
        {QStringLiteral("ImageArchive"), {{DataKey, Type::Bytes}, {ImageTypeKey, Type::Text}}},
        {QStringLiteral("Password"), {{PasswordKey, Type::Text}}},
        {QStringLiteral("SerialNumber"),
         {{SerialNumberKey, Type::Text},
          {OwnerNameKey, Type::Text},
          {OrganizationKey, Type::Text},
          {OwnerEmailKey, Type::Text}}},
    };
    static const QList<Key> none;
    const auto found = keys.constFind(entityName);
    *known = found != keys.constEnd();
    return *known ? *found : none;
}

const QList<Key>& commonKeys()
{
    static const QList<Key> keys{{NameKey, Type::Text},
                                 {CommentsKey, Type::Text},
                                 {LabelObjectIDKey, Type::TextOrNull},
                                 {TagNamesKey, Type::TextArray}};
    return keys;
}

// More tag names than a person types into one field.
constexpr qsizetype MaximumTagNames = 1000;

bool hasType(const QCborValue& value, Type type)
{
    switch (type) {
    case Type::Text:
        return value.isString();
    case Type::TextOrNull:
        return value.isString() || value.isNull();
    case Type::Bytes:
        return value.isByteArray();
    case Type::TextArray: {
        if (!value.isArray() || value.toArray().size() > MaximumTagNames)
            return false;
        for (const QCborValue& element : value.toArray())
            if (!element.isString())
                return false;
        return true;
    }
    }
    return false;
}

QStringList textList(const QCborValue& value)
{
    QStringList list;
    for (const QCborValue& element : value.toArray())
        list << element.toString();
    return list;
}

void bringApplicationForward()
{
    if (QWidget* window = QApplication::activeWindow() ? QApplication::activeWindow()
                                                       : (QApplication::topLevelWidgets().isEmpty()
                                                              ? nullptr
                                                              : QApplication::topLevelWidgets().constFirst())) {
        window->raise();
        window->activateWindow();
    }
}

// Presented from the event loop once the request has had its answer: the
// helper hears NO at once instead of waiting for the person to read the
// error, and no modal loop runs inside the link's request handling.
void presentSaveError(const Error& error)
{
    QMetaObject::invokeMethod(
        &OGQuickInputListener::sharedListener(),
        [error] {
            bringApplicationForward();
            ui::presentError(error);
        },
        Qt::QueuedConnection);
}

} // namespace quickinputlistener

using namespace quickinputlistener;

OGQuickInputListener& OGQuickInputListener::sharedListener()
{
    static OGQuickInputListener* listener = new OGQuickInputListener;
    return *listener;
}

std::optional<QString> OGQuickInputListener::refusalOf(const QString& entityName, const QCborMap& properties)
{
    bool known = false;
    const QList<Key>& own = keysOfEntity(entityName, &known);
    if (!known)
        return QStringLiteral("the unknown entity \"%1\"").arg(entityName);
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        if (!it.key().isString())
            return QStringLiteral("a key that is no text");
        const QString key = it.key().toString();
        const auto matches = [&key](const Key& candidate) { return candidate.name == key; };
        auto found = std::find_if(commonKeys().cbegin(), commonKeys().cend(), matches);
        if (found == commonKeys().cend()) {
            found = std::find_if(own.cbegin(), own.cend(), matches);
            if (found == own.cend())
                return QStringLiteral("the key \"%1\", which a %2 does not take").arg(key, entityName);
        }
        if (!hasType(it.value(), found->type))
            return QStringLiteral("a value of another type for \"%1\"").arg(key);
    }
    return std::nullopt;
}

void OGQuickInputListener::handleRequest(const QString& type, const QCborValue& body, Reply reply)
{
    m_waiting.push_back(Waiting{type, body, std::move(reply)});
    if (m_serving)
        emit requestQueued(int(m_waiting.size()));
    serveWaiting();
}

void OGQuickInputListener::serveWaiting()
{
    // A request that opens a password panel lets the event loop run under
    // it: what arrives meanwhile waits here, and is served when it ends.
    if (m_serving)
        return;
    m_serving = true;
    while (!m_waiting.empty()) {
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        const QCborValue answer = serve(next.type, next.body);
        if (next.reply)
            next.reply(answer);
    }
    m_serving = false;
}

QCborValue OGQuickInputListener::serve(const QString& type, const QCborValue& body)
{
    const QCborMap map = body.toMap();
    if (type == CreateItemRequest) {
        const QCborValue entity = map.value(QStringLiteral("entity"));
        const QCborValue properties = map.value(QStringLiteral("properties"));
        if (!entity.isString() || !properties.isMap()) {
            qCWarning(lcShell) << "refused a Quick Input item without an entity or its properties";
            return false;
        }
        return createNewItem(entity.toString(), properties.toMap());
    }
    if (type == TagCompletionsRequest) {
        const QCborValue substring = map.value(QStringLiteral("substring"));
        const QCborValue givenIndex = map.value(QStringLiteral("index"));
        qint64 index = givenIndex.isInteger() ? givenIndex.toInteger() : -1;
        const auto completions =
            tagCompletionsForSubstring(substring.isString() ? substring.toString() : QString(), &index);
        QCborMap answer{{QStringLiteral("index"), index}};
        answer.insert(QStringLiteral("completions"),
                      completions ? QCborValue(QCborArray::fromStringList(*completions)) : QCborValue(nullptr));
        return answer;
    }
    if (type == LabelMenuRequest)
        return labelMenuData();
    qCWarning(lcShell).noquote() << "the Quick Input helper asked for the unknown" << type;
    return QCborValue(nullptr);
}

bool OGQuickInputListener::createNewItem(const QString& entityName, const QCborMap& properties)
{
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    if (const auto refusal = refusalOf(entityName, properties)) {
        qCWarning(lcShell).noquote() << "refused a Quick Input item with" << *refusal;
        return false;
    }
    const auto coordinator = OGPersistentStoreManager::sharedManager().persistentStoreCoordinator();
    if (!coordinator)
        return false;
    OGManagedObjectContext context(coordinator);
    // The item's tags and label may have been saved by another context
    // meanwhile: the store's version of them wins, as everywhere else.
    context.setMergePolicy(OGPersistentStoreManager::defaultMergePolicy());
    std::shared_ptr<OGItem> item;
    if (entityName == OGPassword::EntityName)
        item = createPasswordItem(properties, context);
    else if (entityName == QStringLiteral("WebArchive"))
        item = createWebArchiveItem(properties, context);
    else
        item = createItem(entityName, properties, context);
    if (!item)
        return false;
    if (auto saved = context.save(); !saved) {
        qCWarning(lcShell).noquote() << "could not save a Quick Input item:" << saved.error().localizedDescription();
        presentSaveError(saved.error());
        return false;
    }
    return true;
}

std::shared_ptr<OGItem> OGQuickInputListener::createItem(const QString& entityName, const QCborMap& properties,
                                                         objectstore::ManagedObjectContext& context)
{
    auto item = std::dynamic_pointer_cast<OGItem>(context.insertNewObject(entityName));
    if (!item)
        return nullptr;
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        const QString key = it.key().toString();
        const QCborValue& value = it.value();
        if (key == NameKey) {
            item->setName(value.toString());
        } else if (key == CommentsKey) {
            item->setComments(value.toString());
        } else if (key == LabelObjectIDKey) {
            item->setLabelObjectID(value.isString() ? QVariant(QUrl(value.toString())) : QVariant());
        } else if (key == TagNamesKey) {
            if (auto set = item->setTagNames(textList(value)); !set) {
                qCWarning(lcShell).noquote()
                    << "refused the tags of a Quick Input item:" << set.error().localizedDescription();
                return nullptr;
            }
        } else if (key == URLStringKey) {
            if (auto bookmark = std::dynamic_pointer_cast<OGWebBookmark>(item))
                bookmark->setURLString(value.toString());
        } else if (key == AttributedStringKey) {
            auto note = std::dynamic_pointer_cast<OGNote>(item);
            const auto document = RtfdPackage::readFlatData(value.toByteArray());
            if (!note || !document) {
                qCWarning(lcShell) << "refused a Quick Input note whose text is no RTFD";
                return nullptr;
            }
            if (auto set = note->setAttributedStringValue(document->text); !set)
                return nullptr;
        } else if (key == DataKey) {
            auto archive = std::dynamic_pointer_cast<OGImageArchive>(item);
            if (!archive || !archive->blob())
                return nullptr;
            archive->blob()->setData(value.toByteArray());
        } else if (key == ImageTypeKey) {
            if (auto archive = std::dynamic_pointer_cast<OGImageArchive>(item))
                archive->setImageType(value.toString());
        } else if (key == PasswordKey) {
            auto password = std::dynamic_pointer_cast<OGPassword>(item);
            if (!password || !password->setPassword(value.toString()))
                return nullptr;
        } else if (auto serial = std::dynamic_pointer_cast<OGSerialNumber>(item)) {
            if (key == SerialNumberKey)
                serial->setSerialNumber(value.toString());
            else if (key == OwnerNameKey)
                serial->setOwnerName(value.toString());
            else if (key == OrganizationKey)
                serial->setOrganization(value.toString());
            else if (key == OwnerEmailKey)
                serial->setOwnerEmail(value.toString());
        }
    }
    return item;
}

std::shared_ptr<OGItem> OGQuickInputListener::createPasswordItem(const QCborMap& properties,
                                                                 objectstore::ManagedObjectContext& context)
{
    const auto key = OGEncryptionKey::defaultEncryptionKeyInManagedObjectContext(context, true);
    if (!key)
        return nullptr;
    if (!OGShouldAllowUserInteraction(key, CreatingEncryptedItemsReason, false, true)) {
        // The password panel opens in the application, which comes forward for it.
        bringApplicationForward();
        if (!OGShouldAllowUserInteraction(key, CreatingEncryptedItemsReason, true, true))
            return nullptr;
    }
    return createItem(OGPassword::EntityName, properties, context);
}

std::shared_ptr<OGItem> OGQuickInputListener::createWebArchiveItem(const QCborMap& properties,
                                                                   objectstore::ManagedObjectContext& context)
{
    QCborMap rest = properties;
    const QString URLString = rest.take(URLStringKey).toString();
    // An archive of a page nobody can download would stay empty for good.
    const auto url = URLWithString(URLString, true);
    if (!url || !OGWebArchive::canInitWithURL(*url)) {
        qCWarning(lcShell).noquote() << "refused a Quick Input web archive of" << URLString;
        return nullptr;
    }
    auto item = createItem(QStringLiteral("WebArchive"), rest, context);
    if (!item)
        return nullptr;
    if (auto saved = context.save(); !saved) {
        presentSaveError(saved.error());
        return nullptr;
    }
    if (const auto starter = OGWebArchive::downloadStarter())
        starter(*url, item->objectID());
    return item;
}

std::optional<QStringList> OGQuickInputListener::tagCompletionsForSubstring(const QString& substring, qint64* index)
{
    int selected = int(*index);
    const auto completions = OGTagManager::sharedManager().completionsForSubstring(substring, &selected);
    if (completions)
        *index = selected;
    return completions;
}

QCborArray OGQuickInputListener::labelMenuData() const
{
    QHash<QString, QString> colours;
    if (const auto labels = OGLabelManager::sharedManager().labels()) {
        for (const auto& label : *labels) {
            const auto colour = label->color();
            if (colour)
                colours.insert(label->objectID().uri().toString(),
                               QColor::fromRgbF(float(colour->red), float(colour->green), float(colour->blue))
                                   .name(QColor::HexRgb));
        }
    }
    QCborArray items;
    std::unique_ptr<QMenu> menu(OGLabelMenu::staticLabelMenu());
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QUrl uri = action->data().toUrl();
        const QString text = uri.isValid() && !uri.isEmpty() ? uri.toString() : QString();
        QCborMap item{{QStringLiteral("title"), action->text()}};
        item.insert(QStringLiteral("uri"), text.isEmpty() ? QCborValue(nullptr) : QCborValue(text));
        item.insert(QStringLiteral("colour"),
                    colours.contains(text) ? QCborValue(colours.value(text)) : QCborValue(nullptr));
        items.append(item);
    }
    return items;
}
