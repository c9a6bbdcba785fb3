/*
 * Maps key paths that begin with "values." onto user defaults, in three layers: a read takes the
 * pending value first, then the stored one, then the initial one. A set goes straight to the
 * defaults or, when changes are held back, into the pending map until save() or revert(). Bindings
 * hear of stored changes through the UserDefaults signal and of changes in the other two layers
 * from the emits here. Other key paths go to Controller.
 */
#include "platform/ui/UserDefaultsController.h"

#include "platform/ui/KeyValue.h"

#include "platform/core/UserDefaults.h"

#include <memory>

namespace ui {

namespace {

const QString ValuesKey = QStringLiteral("values");

std::unique_ptr<UserDefaultsController>& sharedInstance()
{
    // Held by pointer so that resetShared() can destroy it. The next shared() then builds a new
    // controller, and references obtained before are no longer valid.
    static std::unique_ptr<UserDefaultsController> instance;
    return instance;
}

} // namespace

UserDefaultsController& UserDefaultsController::shared()
{
    std::unique_ptr<UserDefaultsController>& instance = sharedInstance();
    if (!instance)
        instance = std::make_unique<UserDefaultsController>();
    return *instance;
}

void UserDefaultsController::resetShared()
{
    sharedInstance().reset();
}

UserDefaultsController::UserDefaultsController(QObject* parent) : Controller(parent)
{
    // Connected from the start, so that changes read from the file reach
    // bindings made later through the values they read.
    defaults();
}

UserDefaultsController::UserDefaultsController(Source source, QObject* parent)
    : Controller(parent), m_source(std::move(source))
{
    defaults();
}

UserDefaultsController::~UserDefaultsController() = default;

UserDefaults& UserDefaultsController::defaults() const
{
    UserDefaults& standard = m_source ? m_source() : UserDefaults::standardUserDefaults();
    // Runs on every access but reconnects only when the object behind it has changed. The old
    // connection is cut first, or a replaced object that is still alive would go on announcing its
    // values. A destroyed one reads as null here and so counts as changed.
    if (m_defaults != &standard) {
        QObject::disconnect(m_defaultsChanges);
        m_defaults = &standard;
        auto* self = const_cast<UserDefaultsController*>(this);
        m_defaultsChanges = connect(&standard, &UserDefaults::valueChanged, self,
                                    [self](const QString& key) { self->defaultsValueChanged(key); });
    }
    return standard;
}

void UserDefaultsController::defaultsValueChanged(const QString& key)
{
    emit keyPathChanged(ValuesKey + u'.' + key);
}

void UserDefaultsController::setInitialValues(const QVariantMap& values)
{
    const QVariantMap before = m_initialValues;
    m_initialValues = values;
    // Keys of both maps are announced, since a dropped initial value changes what is shown as much
    // as a new one. Going from a, b to b, c announces a, b, b and c.
    for (const QString& key : before.keys() + values.keys())
        emit keyPathChanged(ValuesKey + u'.' + key);
}

void UserDefaultsController::save()
{
    // The map is emptied before storing: each setObject() may make bindings read the key again,
    // and a pending value would hide the stored one. A value set meanwhile stays pending for the
    // next save.
    const QVariantMap pending = std::exchange(m_pending, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        defaults().setObject(it.key(), it.value());
}

void UserDefaultsController::revert()
{
    // Emptied before the announcements, so that bindings reading again find the stored or initial
    // value.
    const QVariantMap pending = std::exchange(m_pending, {});
    for (const QString& key : pending.keys())
        emit keyPathChanged(ValuesKey + u'.' + key);
}

void UserDefaultsController::revertToInitialValues()
{
    for (const QString& key : m_initialValues.keys()) {
        // Both upper layers have to go, because either would hide the initial value.
        m_pending.remove(key);
        defaults().removeObject(key);
        // Announced even when nothing was stored: a pending value may have gone.
        emit keyPathChanged(ValuesKey + u'.' + key);
    }
}

QVariant UserDefaultsController::valueForKeyPath(QStringView keyPath) const
{
    if (keyPath == ValuesKey || !keyPath.startsWith(ValuesKey + u'.'))
        return Controller::valueForKeyPath(keyPath);
    // For "values.font.size" the key is font, and size is then looked up inside its value.
    const KeyValue::Split path = KeyValue::split(keyPath.mid(ValuesKey.size() + 1));
    const QString key = path.first.toString();
    QVariant value;
    if (m_pending.contains(key))
        value = m_pending.value(key);
    else
        value = defaults().objectForKey(key);
    if (!value.isValid())
        value = m_initialValues.value(key);
    return path.rest.isEmpty() ? value : KeyValue::value(value, path.rest);
}

void UserDefaultsController::setValueForKeyPath(QStringView keyPath, const QVariant& value)
{
    if (!keyPath.startsWith(ValuesKey + u'.')) {
        Controller::setValueForKeyPath(keyPath, value);
        return;
    }
    const KeyValue::Split path = KeyValue::split(keyPath.mid(ValuesKey.size() + 1));
    const QString key = path.first.toString();
    QVariant newValue = value;
    if (!path.rest.isEmpty()) {
        // A value inside a stored dictionary: the dictionary is stored again.
        QVariant whole = valueForKeyPath(QString(ValuesKey + u'.' + key));
        // The dictionary read above may be the pending, stored or initial one, so its other
        // entries are kept when one is changed.
        KeyValue::setValueIn(whole, path.rest, value);
        newValue = whole;
    }
    if (m_appliesImmediately) {
        // UserDefaults announces the change, and the bindings hear it from there.
        defaults().setObject(key, newValue);
        return;
    }
    m_pending.insert(key, newValue);
    emit keyPathChanged(ValuesKey + u'.' + key);
}

} // namespace ui
