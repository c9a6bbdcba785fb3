#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>

class QMimeData;
class QWidget;
namespace ui {
class ObjectController;
}

// One item kind of the Quick Input panel: a view with the kind's fields, the
// values entered or pasted (`parameters`, keyed by parameter key), whether an
// item can be made, and how well the clipboard's contents suit the kind. The
// panel makes its modules from the entries of its configuration and, at
// creation, maps the module's parameter keys to key paths of the
// application's entity.
class OGQuickInputModule : public QObject
{
    Q_OBJECT

public:
    static inline const QString PrincipalClassKey = QStringLiteral("PrincipalClass");
    static inline const QString IdentifierKey = QStringLiteral("Identifier");
    static inline const QString NameKey = QStringLiteral("Name");
    static inline const QString EntityNameKey = QStringLiteral("EntityName");
    static inline const QString IconKey = QStringLiteral("Icon");

    using Maker = std::function<std::unique_ptr<OGQuickInputModule>(const QVariantMap& configuration)>;
    // Makes the module of the entry's "PrincipalClass" (the plain module
    // when absent); null for a class nobody registered.
    static std::unique_ptr<OGQuickInputModule>
    quickInputModuleWithConfigurationDictionary(const QVariantMap& configuration);

    explicit OGQuickInputModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGQuickInputModule() override;

    const QVariantMap& configuration() const { return m_configuration; }
    QString identifier() const;
    QString name() const;
    QString entityName() const;
    QIcon image() const;

    // The module's view, made on first use and owned by the module until a
    // parent takes it.
    QWidget* view();

    QVariantMap parameters() const;
    void setParameter(const QString& key, const QVariant& value);
    void removeParameter(const QString& key);
    // Holds `parameters`; the view's fields bind to "selection.<key>".
    ui::ObjectController* objectController() const { return m_objectController; }

    virtual QString modelKeyPathForParameterKey(const QString& key) const { return key; }
    virtual bool canCreateItem() const { return true; }
    // Whether the clipboard's contents suit the module; `shouldSelect` says
    // whether the module should be the one shown.
    virtual bool canPrefillWithPasteboard(const QMimeData* pasteboard, bool* shouldSelect) const;
    virtual void prefillWithPasteboard(const QMimeData* pasteboard, QString* name, QString* comments);
    virtual void resetParameters();
    // Moves what the fields hold into `parameters`.
    virtual bool commitEditing();

signals:
    void canCreateItemChanged();
    void parametersChanged();

protected:
    // The clipboard's own text (Qt also answers text() with the URLs of a
    // URL-only copy); empty without one.
    static QString pasteboardString(const QMimeData* pasteboard);
    virtual QWidget* loadView();
    void setParameters(const QVariantMap& parameters);

private:
    QVariantMap m_configuration;
    ui::ObjectController* m_objectController;
    QPointer<QWidget> m_view;
    std::unique_ptr<QWidget> m_ownedView;
};
