#pragma once

#include <functional>

#include "appkit/text/OGTextFinderTarget.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Responder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// The program's one Find/Replace panel and the logic behind the Find menu. It
// finds and replaces in whatever the main window offers as its find target
// (see OGTextFinderTarget): a text view, a PDF view, a web view.
//
// The menu sends "performFindPanelAction" with the item's tag (OGTextFinder
// answers it as a responder, so the shell places it in the chain):
// 1 show the panel, 2 find next, 3 find next and close the panel on success,
// 4 find previous, 5 replace all, 6 replace, 7 replace and find, 8 use the
// selection for find, 9 replace all in the selection.
//
// The panel is made in code on first need and kept; its fields, check boxes,
// match-type pop-up and status line are bound to the finder's properties
// through an object controller. The find string and options are shared with
// the rest of the program through OGFindBuffer.
class QKeyEvent;

class OGTextFinder final : public QObject, public ui::Responder
{
    Q_OBJECT
    Q_PROPERTY(QString findString READ findString WRITE setFindString NOTIFY findStringChanged)
    Q_PROPERTY(QString replaceString READ replaceString WRITE setReplaceString NOTIFY replaceStringChanged)
    Q_PROPERTY(QString statusString READ statusString WRITE setStatusString NOTIFY statusStringChanged)
    Q_PROPERTY(bool caseInsensitive READ caseInsensitive WRITE setCaseInsensitive NOTIFY caseInsensitiveChanged)
    Q_PROPERTY(bool wrapsAround READ wrapsAround WRITE setWrapsAround NOTIFY wrapsAroundChanged)
    Q_PROPERTY(int matchType READ matchType WRITE setMatchType NOTIFY matchTypeChanged)
    Q_PROPERTY(bool lastFindWasSuccessful READ lastFindWasSuccessful WRITE setLastFindWasSuccessful NOTIFY
                   lastFindWasSuccessfulChanged)

public:
    enum Tag {
        ShowFindPanelTag = 1,
        NextTag = 2,
        NextAndCloseTag = 3,
        PreviousTag = 4,
        ReplaceAllTag = 5,
        ReplaceTag = 6,
        ReplaceAndFindTag = 7,
        SetFindStringTag = 8,
        ReplaceAllInSelectionTag = 9,
    };
    static inline const QString PerformFindPanelAction = QStringLiteral("performFindPanelAction");
    static inline const QString PanelAutosaveName = QStringLiteral("OGFindPanel");

    // The one finder, made on first call: it reads the find buffer at once
    // and again whenever the application becomes active.
    static OGTextFinder* sharedTextFinder();
    // Drops the shared finder and its panel (tests start afresh).
    static void resetSharedTextFinder();

    ~OGTextFinder() override;

    QString findString() const { return m_findString; }
    // Leaves the find buffer alone.
    void setFindString(const QString& string) { setFindString(string, false); }
    void setFindString(const QString& string, bool writeToPasteboard);
    QString replaceString() const { return m_replaceString; }
    void setReplaceString(const QString& string);
    QString statusString() const { return m_statusString; }
    void setStatusString(const QString& string);
    bool caseInsensitive() const { return m_caseInsensitive; }
    void setCaseInsensitive(bool caseInsensitive);
    bool wrapsAround() const { return m_wrapsAround; }
    void setWrapsAround(bool wrapsAround);
    int matchType() const { return m_matchType; }
    void setMatchType(int matchType);
    bool lastFindWasSuccessful() const { return m_lastFindWasSuccessful; }
    void setLastFindWasSuccessful(bool successful);

    // Runs the action of `tag` (table above).
    void performFindPanelAction(int tag);
    // The same with the tag of the sending menu item or button.
    void performFindPanelAction(QObject* sender);
    void orderFrontFindPanel();
    // Hides the panel and gives the keyboard back to the main window.
    void orderOutFindPanel();
    bool findNext();
    bool findPrevious();
    void replace();
    void replaceAndFind();
    void replaceAll();
    void replaceAllInSelection();
    void useSelectionForFindString();

    // Rereads the find buffer, unless the user has typed into the find field
    // since the panel last used it.
    void loadFindStringFromPasteboard();

    // Revalidates the panel when it is shown.
    void validateUserInterface();
    // Enables and titles the panel's controls for the current target; a
    // hidden panel is skipped unless forced.
    void validatePanel(bool force = false);
    // Whether the Find menu's item of `item.tag` can run now.
    void validateMenuItem(ui::ValidatedItem& item) const;

    // The panel, made when `create` is true and there is none yet.
    QWidget* findPanel(bool create);

    // The target of the main window's find actions; null when there is none.
    OGTextFinderTarget* textFinderTarget() const;
    // What the find actions would search if `window` were the main window.
    OGTextFinderTarget* textFinderTarget(QWidget* window) const;
    // What "use selection for find" takes: the focus (or an enclosing view)
    // of the key window, or of the main window while the panel is key.
    QString enterSelectionString() const;
    int enterSelectionStringLength() const;

    // The panel's controls (null before it is made).
    QLineEdit* findStringField() const { return m_findStringField; }
    QLineEdit* replaceStringField() const { return m_replaceStringField; }
    QPushButton* findNextButton() const { return m_findNextButton; }
    QPushButton* findPreviousButton() const { return m_findPreviousButton; }
    QPushButton* replaceAndFindButton() const { return m_replaceAndFindButton; }
    QPushButton* replaceButton() const { return m_replaceButton; }
    QPushButton* replaceAllButton() const { return m_replaceAllButton; }
    QComboBox* matchTypePopUp() const { return m_matchTypePopUp; }
    QCheckBox* caseInsensitiveCheckBox() const { return m_caseInsensitiveCheckBox; }
    QCheckBox* wrapsAroundCheckBox() const { return m_wrapsAroundCheckBox; }
    QLabel* statusField() const { return m_statusField; }
    ui::ObjectController* textFinderController() const { return m_textFinderController; }

signals:
    void findStringChanged();
    void replaceStringChanged();
    void statusStringChanged();
    void caseInsensitiveChanged();
    void wrapsAroundChanged();
    void matchTypeChanged();
    void lastFindWasSuccessfulChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OGTextFinder();
    // Finds and reports it; a target that answers later reports then, and
    // `then` hears the result either way. Returns the result when it was
    // known at once, else false.
    bool find(bool backwards, const std::function<void(bool found)>& then = {});
    void replaceEveryOccurrence(bool selectionOnly);
    void notFound();
    void loadPanel();
    // Puts the panel over `window`, the one it searches, unless the panel
    // already stands where the person left it over that window.
    void placePanelOver(QWidget* window);
    // Escape closes the panel; Shift+Return in its fields finds backwards.
    bool handlePanelKey(QObject* watched, const QKeyEvent* event);
    // Copies the panel's fields into the finder before an action uses them.
    void takeFieldValues();
    // The responder that "use selection for find" reads and its widget.
    QWidget* enterSelectionWidget() const;
    // The modifier masks of the event being handled.
    unsigned currentEventModifierFlags() const;

    QString m_findString;
    QString m_replaceString;
    QString m_statusString;
    bool m_caseInsensitive = true;
    bool m_wrapsAround = true;
    int m_matchType = 1;
    bool m_lastFindWasSuccessful = false;
    bool m_findStringChangedInUI = false;
    unsigned m_eventModifierFlags = 0;
    bool m_hasEventModifierFlags = false;
    ui::DeferredCall m_validation;

    // Owned here, but it may already be gone when the finder goes: the
    // application deletes the windows left at its end before its children.
    QPointer<QWidget> m_findPanel;
    // Whether the panel has a place: saved from an earlier run, or given
    // over a window it searched.
    bool m_panelPlaced = false;
    QPointer<ui::ObjectController> m_textFinderController;
    QPointer<QLineEdit> m_findStringField;
    QPointer<QLineEdit> m_replaceStringField;
    QPointer<QPushButton> m_findNextButton;
    QPointer<QPushButton> m_findPreviousButton;
    QPointer<QPushButton> m_replaceAndFindButton;
    QPointer<QPushButton> m_replaceButton;
    QPointer<QPushButton> m_replaceAllButton;
    QPointer<QComboBox> m_matchTypePopUp;
    QPointer<QCheckBox> m_caseInsensitiveCheckBox;
    QPointer<QCheckBox> m_wrapsAroundCheckBox;
    QPointer<QLabel> m_statusField;
};
