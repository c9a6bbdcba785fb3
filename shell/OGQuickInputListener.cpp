/*
 * Answers the helper's requests from the library's data, one at a time. handleRequest() puts each
 * request in a queue and serveWaiting() empties it, with m_serving keeping a nested call from
 * serving a second request inside the first. serve() picks the handler by the request's type and
 * turns its result into CBOR. New items pass through propertySetOf(), which changes CBOR values
 * into variants, and then OGMakeItemCommand, which checks and saves them. Completions come from
 * the tag manager, and the label menu is rebuilt from the application's own menu for each request.
 */
#include "shell/OGQuickInputListener.h"

#include "platform/core/SharedInstance.h"
#include "shell/ShellLogging.h"

#include "appkit/controls/OGLabelMenu.h"
#include "foundation/URLExtensions.h"
#include "mainwindow/commands/OGMakeItemCommand.h"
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
#include "platform/ipc/QuickInputMessages.h"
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

// The helper's values as the command's property set: text, bytes, flags, a
// list of texts, null. Anything else is handed over as it is, for the
// command to refuse by its type.
QVariant quickInputValueOf(const QCborValue& value)
{
    if (value.isString())
        return value.toString();
    // Null becomes an invalid QVariant, and its key stays in the property set. The general
    // toVariant() would give a valid variant holding a nullptr instead.
    if (value.isNull())
        return QVariant();
    if (value.isByteArray())
        return value.toByteArray();
    if (value.isBool())
        return value.toBool();
    if (value.isArray()) {
        QStringList texts;
        for (const QCborValue& element : value.toArray()) {
            // One element that is no text sends the whole array over as a plain variant list:
            // ["a", "b"] becomes a QStringList, while ["a", 3] does not. An empty array becomes an
            // empty QStringList.
            if (!element.isString())
                return value.toVariant();
            texts.append(element.toString());
        }
        return texts;
    }
    return value.toVariant();
}

void bringApplicationForward()
{
    // Without an active window the first top-level widget is taken, and with no widgets at all
    // nothing happens.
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
    // The shared listener is the context object, so the call runs in its thread. The error is
    // captured by copy because the caller's result is gone by then.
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

namespace {
constinit SharedInstance<OGQuickInputListener> sharedListenerInstance;
} // namespace

OGQuickInputListener& OGQuickInputListener::sharedListener()
{
    return *sharedListenerInstance.get([] { return std::unique_ptr<OGQuickInputListener>(new OGQuickInputListener); });
}

std::optional<OGItemProperties> OGQuickInputListener::propertySetOf(const QString& entityName,
                                                                    const QCborMap& properties)
{
    OGItemProperties set{entityName, {}};
    for (auto it = properties.constBegin(); it != properties.constEnd(); ++it) {
        // A single key that is no text fails the whole set, so no item is made from the remaining
        // keys.
        if (!it.key().isString())
            return std::nullopt;
        set.values.insert(it.key().toString(), quickInputValueOf(it.value()));
    }
    return set;
}

// Runs the same conversion and check as a creation would, but stops short of make(), so it can be
// asked without saving anything.
std::optional<QString> OGQuickInputListener::refusalOf(const QString& entityName, const QCborMap& properties)
{
    const auto set = propertySetOf(entityName, properties);
    if (!set)
        return QStringLiteral("a key that is no text");
    if (auto checked = OGMakeItemCommand::check(*set); !checked)
        return checked.error().localizedDescription();
    return std::nullopt;
}

void OGQuickInputListener::handleRequest(const QString& type, const QCborValue& body, Reply reply)
{
    // Queued even when nothing is being served, so that every request takes the same path and the
    // order of arrival holds.
    m_waiting.push_back(Waiting{type, body, std::move(reply)});
    // The request in service has already left the queue and is not counted: the first one to
    // arrive behind it emits 1, the next 2.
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
    // The queue is looked at again after each answer, so requests that arrived during serve() or
    // during a reply are served by this same loop, without recursion.
    while (!m_waiting.empty()) {
        // Moved out and popped before it is served, since serve() may let further requests be
        // appended to the queue while it runs.
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        const QCborValue answer = serve(next.type, next.body);
        if (next.reply)
            next.reply(answer);
    }
    // Cleared after the last reply and not before: a reply that leads to another handleRequest()
    // must find the flag set and leave its request to the loop.
    m_serving = false;
}

QCborValue OGQuickInputListener::serve(const QString& type, const QCborValue& body)
{
    // A body that is no map gives an empty one, so its keys read as undefined and the type checks
    // below deal with them.
    const QCborMap map = body.toMap();
    if (type == CreateItemRequest) {
        const QCborValue entity = map.value(quickinput::EntityKey);
        const QCborValue properties = map.value(quickinput::PropertiesKey);
        if (!entity.isString() || !properties.isMap()) {
            qCWarning(lcShell) << "refused a Quick Input item without an entity or its properties";
            return false;
        }
        return createNewItem(entity.toString(), properties.toMap());
    }
    if (type == TagCompletionsRequest) {
        const QCborValue substring = map.value(quickinput::SubstringKey);
        const QCborValue givenIndex = map.value(quickinput::IndexKey);
        // A missing index or one that is no integer becomes -1, and goes back as -1 when there are
        // no completions.
        qint64 index = givenIndex.isInteger() ? givenIndex.toInteger() : -1;
        const auto completions =
            tagCompletionsForSubstring(substring.isString() ? substring.toString() : QString(), &index);
        // Built after the lookup, because tagCompletionsForSubstring() may have changed the index
        // through its pointer.
        QCborMap answer{{quickinput::IndexKey, index}};
        // Null and an empty list are different answers: null says the lookup gave no result, an
        // empty list that it gave one without entries.
        answer.insert(quickinput::CompletionsKey,
                      completions ? QCborValue(QCborArray::fromStringList(*completions)) : QCborValue(nullptr));
        return answer;
    }
    if (type == LabelMenuRequest)
        return labelMenuData();
    // An unknown type is still answered, so the helper gets a reply to its request instead of
    // waiting for one.
    qCWarning(lcShell).noquote() << "the Quick Input helper asked for the unknown" << type;
    return QCborValue(nullptr);
}

bool OGQuickInputListener::createNewItem(const QString& entityName, const QCborMap& properties)
{
    // The item is made through the main thread's objects, and the link delivers its requests
    // there; a direct caller must keep to that thread too.
    Q_ASSERT(QThread::currentThread() == qApp->thread());
    const auto set = propertySetOf(entityName, properties);
    if (!set) {
        qCWarning(lcShell) << "refused a Quick Input item with a key that is no text";
        return false;
    }
    OGMakeItemCommand::Options options;
    options.origin = OGMakeItemCommand::Origin::QuickInput;
    // The panel may still offer a label deleted since it asked for the menu:
    // what the person typed is kept, without it.
    options.deletedLabel = OGMakeItemCommand::DeletedLabel::Drop;
    // The person typed into the panel over another program, and stays there.
    options.reveal = [](const objectstore::ManagedObjectID&) {};
    const auto made = OGMakeItemCommand::make(*set, options);
    if (made)
        return true;
    // The command's own error domain marks a refusal of the request's content, which is logged and
    // nothing more. An error from another domain means a valid item could not be saved, and the
    // person is told as well.
    if (made.error().domain() == OGMakeItemCommand::ErrorDomain) {
        qCWarning(lcShell).noquote() << "refused a Quick Input item:" << made.error().localizedDescription();
    } else {
        qCWarning(lcShell).noquote() << "could not save a Quick Input item:" << made.error().localizedDescription();
        presentSaveError(made.error());
    }
    return false;
}

std::optional<QStringList> OGQuickInputListener::tagCompletionsForSubstring(const QString& substring, qint64* index)
{
    int selected = int(*index);
    const auto completions = OGTagManager::sharedManager().completionsForSubstring(substring, &selected);
    // The tag manager works on an int copy, and the caller's index is written back just when there
    // are completions.
    if (completions)
        *index = selected;
    return completions;
}

QCborArray OGQuickInputListener::labelMenuData() const
{
    // Keyed by the label's URI text, because the menu actions below carry a URI and not the label
    // itself. When the labels cannot be had, the map stays empty and the menu is sent without
    // colours.
    QHash<QString, QString> colours;
    if (const auto labels = OGLabelManager::sharedManager().labels()) {
        for (const auto& label : *labels) {
            const auto colour = label->color();
            // A label without a colour gets no entry and is answered with null. Components run
            // from 0 to 1: red 1, green 0, blue 0 gives "#ff0000".
            if (colour)
                colours.insert(label->objectID().uri().toString(),
                               QColor::fromRgbF(float(colour->red), float(colour->green), float(colour->blue))
                                   .name(QColor::HexRgb));
        }
    }
    QCborArray items;
    // The menu is owned here and deleted on return, so the titles and URIs are copied out of its
    // actions into the answer.
    std::unique_ptr<QMenu> menu(OGLabelMenu::staticLabelMenu());
    for (QAction* action : menu->actions()) {
        if (action->isSeparator())
            continue;
        const QUrl uri = action->data().toUrl();
        // An action that carries no usable URL, so one that stands for no label, gets an empty
        // text here and a null URI in the answer.
        const QString text = uri.isValid() && !uri.isEmpty() ? uri.toString() : QString();
        QCborMap item{{quickinput::TitleKey, action->text()}};
        // The item keeps its place and title even with a null URI or colour, so the helper's list
        // follows the order of the menu.
        item.insert(quickinput::URIKey, text.isEmpty() ? QCborValue(nullptr) : QCborValue(text));
        item.insert(quickinput::ColourKey,
                    colours.contains(text) ? QCborValue(colours.value(text)) : QCborValue(nullptr));
        items.append(item);
    }
    return items;
}
