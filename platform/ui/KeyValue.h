#pragma once

#include "platform/objectstore/Value.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

class Error;

namespace ui {

class KeyValueObservation;

// Reading, writing and observing dotted key paths ("selection.label.name")
// over what windows show: stored objects (objectstore::ObjectRef), QObjects
// (their Q_PROPERTYs, observed through the NOTIFY signals), QVariantMaps held
// by a controller or a property, and controllers, which answer the rest of a
// path themselves. A QObject travels in a QVariant as a QObject pointer.
//
// An unknown key reads as nil and is logged once per class and key; nothing
// raises for it. An OGException from model code (a computed key that fails)
// is left to the caller: the binding that asked catches it.
class KeyValue
{
public:
    static QVariant value(const QVariant& root, QStringView keyPath, bool* unknownKey = nullptr);
    static QVariant value(QObject* root, QStringView keyPath) { return value(fromObject(root), keyPath); }
    static QVariant value(const objectstore::ObjectRef& root, QStringView keyPath)
    {
        return value(QVariant::fromValue(root), keyPath);
    }

    // Sets the value at the end of the path. Maps on the way are values:
    // the changed map is written back to whatever holds it. An unknown key is
    // logged and nothing changes; exceptions of the model pass through.
    static void setValue(const QVariant& root, QStringView keyPath, const QVariant& value);
    // The same for a root held by the caller: a map root (or one reached
    // through maps only) is replaced by the changed map.
    static void setValueIn(QVariant& root, QStringView keyPath, const QVariant& value);

    // Asks whoever owns the last key of the path (a stored object, a
    // controller) whether `value` may be set; it may replace the value.
    static bool validateValue(const QVariant& root, QStringView keyPath, QVariant& value, Error* error);

    // Calls `changed` after every change of the value at the path, whether
    // the last key changed or an object on the way was replaced (the
    // observation then moves to the new object). Ends with the handle.
    static KeyValueObservation observe(const QVariant& root, QStringView keyPath, std::function<void()> changed);

    // The value of `keyPath` over several objects (a selection): the common
    // value, Marker::NoSelection for none, Marker::MultipleValues at the
    // first difference, Marker::NotApplicable when an object lacks the key.
    static QVariant selectionValue(const QVariantList& objects, QStringView keyPath);

    // A key path's first key and the path after it (empty for a single key).
    struct Split
    {
        QStringView first;
        QStringView rest;
    };
    static Split split(QStringView keyPath)
    {
        const qsizetype dot = keyPath.indexOf(u'.');
        if (dot < 0)
            return {keyPath, {}};
        return {keyPath.left(dot), keyPath.mid(dot + 1)};
    }

    // The stored object a value holds, else null.
    static objectstore::ObjectRef toStored(const QVariant& value)
    {
        return value.metaType() == QMetaType::fromType<objectstore::ObjectRef>() ? value.value<objectstore::ObjectRef>()
                                                                                 : nullptr;
    }

    static QVariant fromObject(QObject* object) { return QVariant::fromValue(object); }
    // The QObject a value holds (any pointer to a QObject class), else null.
    static QObject* toObject(const QVariant& value);
    // The elements of a list, a set of stored objects or a string list, for
    // @count and selections; nullopt for anything else.
    static std::optional<QVariantList> toList(const QVariant& value);
    static bool isNil(const QVariant& value) { return !value.isValid() || value.isNull(); }
    // Logs, once per owner and key, that a key reads as nil for want of an owner.
    static void logUnknownKey(const QString& owner, QStringView key);
};

// The handle of one observation: the observation ends when it goes.
class KeyValueObservation
{
public:
    KeyValueObservation();
    KeyValueObservation(KeyValueObservation&&) noexcept;
    KeyValueObservation& operator=(KeyValueObservation&&) noexcept;
    ~KeyValueObservation();
    bool isActive() const { return m_state != nullptr; }
    void reset();

    struct State;

private:
    friend class KeyValue;
    std::unique_ptr<State> m_state;
};

} // namespace ui
