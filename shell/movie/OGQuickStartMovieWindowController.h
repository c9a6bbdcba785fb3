#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QMediaPlayer;
class QStackedWidget;
class QVideoWidget;

// The window that plays the quick-start movie (shell/OGQuickStartMovie.h),
// the "movie" plug-in's code. At most one exists;
// closing it lets it go, so the next request makes a new one. A movie that
// cannot be played shows why in the window, never an empty frame.
class OGQuickStartMovieWindowController : public QObject
{
    Q_OBJECT

public:
    static constexpr int MovieWidth = 1024;
    static constexpr int MovieHeight = 640;

    // Makes the window (or brings it forward) and plays: what the plug-in
    // hands to OGQuickStartMovie::setWindowOpener.
    static void showQuickStartMovieWindow();
    static OGQuickStartMovieWindowController* sharedController();

    QWidget* window() const { return m_window; }
    QMediaPlayer* movie() const { return m_movie; }
    bool showsFallback() const;
    // What the window says in place of the movie.
    QString fallbackText() const;

signals:
    // The movie could not be played; the window shows why.
    void fallbackShown();

private:
    OGQuickStartMovieWindowController();
    ~OGQuickStartMovieWindowController() override;
    void windowDidLoad();
    void showFallback(const QString& reason);
    // The movie's size, or smaller in proportion where the screen has not
    // the room for it and the window's frame.
    QSize fittedWindowSize() const;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> m_window;
    QStackedWidget* m_pages = nullptr;
    QVideoWidget* m_movieView = nullptr;
    QLabel* m_fallback = nullptr;
    QMediaPlayer* m_movie = nullptr;
};
