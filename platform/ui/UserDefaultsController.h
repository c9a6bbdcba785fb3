#pragma once

#include "platform/ui/Controller.h"

#include <QMetaObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>

class UserDefaults;

namespace ui {

// The controller of the preferences: `values.<key>` reads and sets the
// standard user defaults, so a preferences pane binds its controls to it.
// Changes another process makes to the preferences file reach the bindings
// through UserDefaults, which reads the file again when it changes.
//
// With appliesImmediately (the default) a set value is stored at once;
// otherwise it waits for save() and revert() drops it. Initial values answer
// for keys the defaults have no value for; revertToInitialValues() removes
// the stored values of those keys so that the initial values show again.
class UserDefaultsController : public Controller
{
    Q_OBJECT
    Q_PROPERTY(bool appliesImmediately READ appliesImmediately WRITE setAppliesImmediately)
    Q_PROPERTY(bool hasUnappliedChanges READ hasUnappliedChanges)

public:
    static UserDefaultsController& shared();
    // For tests: forgets the shared controller (with its pending values).
    static void resetShared();

    explicit UserDefaultsController(QObject* parent = nullptr);
    // A controller of other defaults than the standard ones (a helper
    // program's own domain); `source` is asked again at each use, so a
    // replaced defaults object is followed.
    using Source = std::function<UserDefaults&()>;
    explicit UserDefaultsController(Source source, QObject* parent = nullptr);
    ~UserDefaultsController() override;

    bool appliesImmediately() const { return m_appliesImmediately; }
    void setAppliesImmediately(bool applies) { m_appliesImmediately = applies; }
    bool hasUnappliedChanges() const { return !m_pending.isEmpty(); }
    QVariantMap initialValues() const { return m_initialValues; }
    void setInitialValues(const QVariantMap& values);

    void save();
    void revert();
    void revertToInitialValues();

    QVariant valueForKeyPath(QStringView keyPath) const override;
    void setValueForKeyPath(QStringView keyPath, const QVariant& value) override;

private:
    // The standard defaults (or the source's), followed again when tests replace them.
    UserDefaults& defaults() const;
    void defaultsValueChanged(const QString& key);

    Source m_source;
    bool m_appliesImmediately = true;
    QVariantMap m_pending;
    QVariantMap m_initialValues;
    mutable QPointer<UserDefaults> m_defaults;
    mutable QMetaObject::Connection m_defaultsChanges;
};

} // namespace ui
