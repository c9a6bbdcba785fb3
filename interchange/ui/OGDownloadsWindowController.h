#pragma once

#include "appkit/views/OGStackViewDataSource.h"
#include "interchange/OGDownloadManager.h"

#include "platform/core/NotificationCenter.h"

#include <QHash>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <memory>

class OGDownloadTask;
class OGStackView;
class QPushButton;
class QScrollArea;
class QWidget;

// The Downloads window: one progress row per task of the download manager,
// a Clear button for the finished ones and the number of downloads. The
// manager reaches it through windowHooks(), so that new downloads (when the
// user wants it) and failures bring it up, making it then if nothing has yet.
// One shared instance, made on first use; main thread only.
class OGDownloadsWindowController : public QObject, public OGStackViewDataSource
{
    Q_OBJECT

public:
    static inline const QString FrameAutosaveName = QStringLiteral("OGDownloadsWindow");
    static constexpr int ZoomedContentWidth = 285;
    static constexpr int ZoomedSingleTaskHeight = 98;

    static OGDownloadsWindowController& sharedDownloadsWindowController();
    // For tests: closes and forgets the shared window.
    static void resetShared();
    // The download manager's window hooks onto the shared window: whether it
    // is on screen (never before it is made), and showing it, made first when
    // it has not been.
    static OGDownloadManager::WindowHooks windowHooks();

    ~OGDownloadsWindowController() override;

    QWidget* window() const { return m_window.get(); }
    OGStackView* stackView() const { return m_stackView; }
    QPushButton* clearButton() const { return m_clearButton; }
    QLabel* statusTextField() const { return m_statusField; }
    QScrollArea* scrollView() const { return m_scrollView; }

    void showWindow();
    void clearCompletedTasks();
    // The window's frame after a zoom: 285 wide and as high as the rows (98
    // for a single task) inside the scroll view, the top-left corner kept.
    QRect zoomedFrame();
    void zoom();

    int numberOfViewsInStackView(OGStackView* stackView) override;
    QWidget* stackView(OGStackView* stackView, int index) override;

private:
    OGDownloadsWindowController();
    void tasksChanged(bool added);
    void updateStatusText();
    QWidget* rowForTask(OGDownloadTask* task);

    std::unique_ptr<QWidget> m_window;
    QScrollArea* m_scrollView = nullptr;
    OGStackView* m_stackView = nullptr;
    QPushButton* m_clearButton = nullptr;
    QLabel* m_statusField = nullptr;
    QHash<OGDownloadTask*, QPointer<QWidget>> m_rows;
    NotificationCenter::Token m_addObservation;
    NotificationCenter::Token m_removeObservation;
};
