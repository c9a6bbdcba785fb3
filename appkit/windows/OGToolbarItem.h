#pragma once

#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidgetAction>

class OGToolbarItem;
class QLabel;

// Decides whether a toolbar item is enabled, in place of the responder chain:
// for items whose state depends on something other than who takes their action.
class OGToolbarItemDelegate
{
public:
    virtual ~OGToolbarItemDelegate() = default;
    virtual bool validateToolbarItem(OGToolbarItem* item) = 0;
};

// One item of a toolbar built from a configuration: an action shown as a tool
// button, or a view of its own (a search field). Items with a delegate are
// enabled by the delegate's answer; the others follow the responder chain
// through their action name.
class OGToolbarItem : public QWidgetAction
{
    Q_OBJECT

public:
    // Room on each side of a view and its label.
    static constexpr int CaptionMargin = 6;

    explicit OGToolbarItem(const QString& itemIdentifier, QObject* parent = nullptr);

    const QString& itemIdentifier() const { return m_itemIdentifier; }

    QString label() const { return text(); }
    void setLabel(const QString& label) { setText(label); }
    const QString& paletteLabel() const { return m_paletteLabel; }
    void setPaletteLabel(const QString& label) { m_paletteLabel = label; }
    // The title of the item's menu form, used when the toolbar shows text only.
    const QString& textModeLabel() const { return m_textModeLabel; }
    void setTextModeLabel(const QString& label) { m_textModeLabel = label; }
    // The menu entry that stands for the item where the toolbar cannot show
    // it (an overflow menu, a toolbar of text only); none by default. The
    // item owns it, and a new one replaces the old.
    QAction* menuFormRepresentation() const { return m_menuFormRepresentation; }
    void setMenuFormRepresentation(QAction* entry);

    // The view shown in place of a button, with the item's label under it as
    // the toolbar's display mode asks; the item owns it.
    QWidget* view() const { return m_view; }
    void setView(QWidget* view);
    // How the toolbar shows its items now: a view shows its label under it
    // unless the toolbar shows icons only.
    virtual void setToolButtonStyle(Qt::ToolButtonStyle style);
    const QSizeF& minSize() const { return m_minSize; }
    void setMinSize(const QSizeF& size);
    const QSizeF& maxSize() const { return m_maxSize; }
    void setMaxSize(const QSizeF& size);
    int visibilityPriority() const { return m_visibilityPriority; }
    void setVisibilityPriority(int priority) { m_visibilityPriority = priority; }

    OGToolbarItemDelegate* delegate() const { return m_delegate; }
    // Not owned: the delegate outlives its items (it is their window controller
    // or something it holds).
    void setDelegate(OGToolbarItemDelegate* delegate) { m_delegate = delegate; }
    // Asks the delegate and enables the item by its answer; without a
    // delegate the item keeps its state.
    virtual void validate();

private:
    void applySizes();

    QPointer<QWidget> m_view;
    QPointer<QLabel> m_viewLabel;
    QString m_itemIdentifier;
    QString m_paletteLabel;
    QString m_textModeLabel;
    QPointer<QAction> m_menuFormRepresentation;
    QSizeF m_minSize;
    QSizeF m_maxSize;
    int m_visibilityPriority = 0;
    OGToolbarItemDelegate* m_delegate = nullptr;
};
