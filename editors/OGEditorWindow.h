#pragma once

#include "platform/objectstore/Value.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

class OGEditWindowController;

// The window of one item opened on its own. It reports to its controller what
// a window delegate hears (may it close, it closes, it stopped being the
// active window, it moved or was resized), and it is the window scripts name:
// a unique ID, the edited item, and the close command, all passed on to the
// controller.
class OGEditorWindow : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(QString uniqueID READ uniqueID CONSTANT)

public:
    explicit OGEditorWindow(OGEditWindowController* controller, QWidget* parent = nullptr);
    ~OGEditorWindow() override;

    OGEditWindowController* windowController() const;
    // The controller goes first: nothing is reported to it from then on.
    void detachController();
    // The area that receives the editor's view.
    QWidget* containerView() const { return m_containerView; }
    // Unique among the windows of this run, as scripts' specifiers want.
    const QString& uniqueID() const { return m_uniqueID; }

    objectstore::ObjectRef scriptingDatabaseItem() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<OGEditWindowController> m_controller;
    QWidget* m_containerView = nullptr;
    QString m_uniqueID;
};
