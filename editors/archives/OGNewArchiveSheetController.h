#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>

class QLayout;

// What the new image archive and new web archive sheets share: a dialog of
// the sheet's own fields above Cancel and Add, run as the sheet of a window,
// and the end of it: on Add the values go to the caller, then the controller
// goes. Add hands nothing on while the values are not complete.
class OGNewArchiveSheetController : public QObject
{
    Q_OBJECT

public:
    ~OGNewArchiveSheetController() override;

    QDialog* window() const { return m_window; }
    QPushButton* addButton() const { return m_addButton; }
    // Whether the values may be handed on now.
    virtual bool canAdd() const = 0;

    // The buttons: Add ends the sheet with 1 (a beep while canAdd() is
    // false, as Return reaches the default button even when disabled),
    // Cancel with 0.
    void ok();
    void cancel();

protected:
    OGNewArchiveSheetController() = default;

    // Makes the dialog: `body` above the Cancel and Add buttons.
    void makeWindow(const QString& objectName, const QString& title, QLayout* body);
    // Runs the dialog as the sheet of `window` (application-modal without one).
    void beginSheet(QWidget* window);
    // Hands the values to the caller; called when the sheet ends with Add.
    virtual void handOver() = 0;
    // After the sheet ended, before the controller goes.
    virtual void sheetEnded() {}
    // Brings the sheet of `open` forward; false when there is none.
    static bool bringForward(OGNewArchiveSheetController* open);
    // A text of the sheets' string table.
    static QString text(const char* key);

private:
    void sheetDidEnd(int code);

    QPointer<QDialog> m_window;
    QPointer<QPushButton> m_addButton;
};
