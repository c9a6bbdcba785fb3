#pragma once

#include "appkit/text/OGTextViewCompletionClient.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class Clock;
class QEvent;
class QEventLoop;
class QKeyEvent;
class QStringListModel;
class QTableView;
class Timer;
class OGTextViewCompletionWindow;

// The one completion list of the program. displayCompletions() shows the
// candidates under (or above) the partial word and returns only when the user
// has finished with them: while it runs, the keyboard drives the list and the
// client shows the selected candidate in place of the typed word. Main thread
// only.
class OGTextViewCompletionController : public QObject
{
    Q_OBJECT

public:
    static constexpr int NotFound = -1;

    static OGTextViewCompletionController& sharedController();
    ~OGTextViewCompletionController() override;

    // Shows `completions` for the partial word at `partialWordRange` of the
    // client and runs until the user accepts a candidate, cancels, or the
    // client goes away. `indexOfSelectedItem` -1 selects the first row.
    void displayCompletions(const QStringList& completions, int indexOfSelectedItem, const TextRange& partialWordRange,
                            OGTextViewCompletionClient* client);
    // Hides the list and forgets the client, the candidates and the typed word.
    void endDisplay();

    // The candidate of the selected row, or the typed word with none selected.
    QString currentCompletionString() const;

    OGTextViewCompletionClient* currentClient() const { return m_client; }
    // Whether the list is up for this client (a field completes at once while it is).
    bool isVisibleForClient(const OGTextViewCompletionClient* client) const;
    bool isRunning() const { return m_running; }
    QStringList completions() const { return m_completions; }
    TextRange completionRange() const { return m_completionRange; }
    QString originalString() const { return m_originalString; }
    OGTextViewCompletionWindow* completionWindow() const { return m_window.get(); }
    QTableView* tableView() const;

    // The clock of the short pause before the list closes after a cancelling
    // key (the system's by default).
    void setClock(std::shared_ptr<Clock> clock);

    // The panel's size: as wide as the widest candidate plus 15, between 100
    // and a third of the screen; as high as all rows, at most a third of the
    // screen, in whole rows.
    static QSize completionWindowSize(int widestCellWidth, int rowHeight, int rowCount, const QRect& availableScreen);
    // Its top-left corner: hanging below the word, or above it when the
    // screen ends below. `wordRect` is in global coordinates.
    static QPoint completionWindowOrigin(const QRect& wordRect, const QSize& windowSize, const QRect& availableScreen);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    OGTextViewCompletionController();

    void reactToSelectionDidChange();
    void tableViewDoubleAction();
    void resizeCompletionWindow();
    void repositionCompletionWindow();
    void runEventLoop();
    void finishLoop(OGTextMovement movement, bool endImmediately, bool repost);
    void endLoopWithoutCompleting();
    void applicationWillResignActive();
    bool handleKeyPress(QObject* receiver, QKeyEvent* event);
    bool belongsToWindow(const QObject* object) const;
    bool isClientOrAncestor(const QObject* object) const;
    void deliverRepostedEvents();

    std::unique_ptr<OGTextViewCompletionWindow> m_window;
    QStringListModel* m_model;
    std::shared_ptr<Clock> m_clock;
    std::unique_ptr<Timer> m_delayedEnd;

    OGTextViewCompletionClient* m_client = nullptr;
    QPointer<QWidget> m_clientWidget;
    QPointer<QWidget> m_clientWindow;
    QStringList m_completions;
    TextRange m_completionRange{NotFound, 0};
    QString m_originalString;

    // The event loop's data.
    QEventLoop* m_loop = nullptr;
    bool m_running = false;
    OGTextMovement m_textMovement = OGTextMovement::Other;
    bool m_eventLoopDone = false;
    bool m_endDisplayImmediately = false;
    bool m_shouldRepostCurrentEvent = false;
    bool m_clientWentAway = false;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_repostedEvents;
};
