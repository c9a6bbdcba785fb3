#pragma once

#include "platform/ui/Responder.h"

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace ui {
struct ValidatedItem;
}

// The base of the controllers that own one view: an editor, a preference
// pane, a panel's content. The view is built in C++ by loadView() the first
// time someone asks for it; viewDidLoad() follows once. The controller is the
// responder attached to its view, so actions sent while focus is inside the
// view reach it first.
class OGViewController : public QObject, public ui::Responder
{
    Q_OBJECT

public:
    explicit OGViewController(QObject* parent = nullptr);
    ~OGViewController() override;

    // Builds the view on first use.
    QWidget* view();
    bool isViewLoaded() const { return m_view != nullptr; }
    // Replaces the view (and its responder attachment); the controller does
    // not take the old one's ownership back.
    void setView(QWidget* view);

    // A view that may grow or shrink either way: its size policy is not
    // fixed in both directions.
    bool isViewResizable() const;
    // A resizable view reports the stored limits, a fixed one its own size
    // for both, and none 0 x 0.
    QSizeF viewMinSize() const;
    void setViewMinSize(const QSizeF& size) { m_viewMinSize = size; }
    QSizeF viewMaxSize() const;
    void setViewMaxSize(const QSizeF& size) { m_viewMaxSize = size; }

    const QIcon& image() const { return m_image; }
    void setImage(const QIcon& image) { m_image = image; }
    const QString& identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }

    // Menus and toolbar items of this controller's actions ask this one
    // question; it answers yes unless a subclass knows better.
    virtual bool validateUserInterfaceItem(const ui::ValidatedItem& item);
    bool validateItem(ui::ValidatedItem& item) override;

protected:
    // Makes the view; the default is an empty widget. Subclasses build their
    // controls here and return the top widget, which the controller owns
    // until a parent takes it.
    virtual QWidget* loadView();
    // Called once, after the view is built.
    virtual void viewDidLoad() {}

private:
    QPointer<QWidget> m_view;
    QIcon m_image;
    QString m_identifier;
    QSizeF m_viewMinSize{0, 0};
    QSizeF m_viewMaxSize;
    bool m_hasSentDidLoad = false;
    bool m_ownsView = false;
};
