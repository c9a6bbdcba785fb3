#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QLabel;
class QMediaPlayer;
class QStackedWidget;
class QVideoWidget;
class QWidget;

// The window that plays the quick-start movie: a short screencast of the
// first things a user does, installed with the program. At most one exists;
// closing it lets it go, so the next request makes a new one. A movie that
// cannot be played shows why in the window, never an empty frame.
class OGQuickStartMovieWindowController;

// The state both halves of the controller share.
namespace quickstartmovie {
extern OGQuickStartMovieWindowController* s_sharedMovieController;
// A controller whose window was closed goes with the next turn of the event
// loop; at exit there may be none, so the services' end takes it as well.
extern QPointer<OGQuickStartMovieWindowController> s_closingMovieController;
QString movieText(const char* english);
} // namespace quickstartmovie

class OGQuickStartMovieWindowController : public QObject
{
    Q_OBJECT

public:
    // The table and key naming the movie: a URL, or a file name in the
    // program's data folder (share/varnoth beside bin/).
    static inline const QString URLsTable = QStringLiteral("URLs");
    static inline const QString MovieKey = QStringLiteral("VARNOTH_OVERVIEW_MOVIE");
    static constexpr int MovieWidth = 1024;
    static constexpr int MovieHeight = 640;

    static QUrl quickStartMovieURL();
    // Tests name a movie of their own; an empty URL puts the table's back.
    static void setQuickStartMovieURL(const QUrl& url);
    // A file is reachable when it can be read; a host that cannot be tested
    // counts as reachable, as the window then says what went wrong.
    static bool quickStartMovieIsReachable();
    static bool quickStartMovieWindowExists();
    // Makes the window (or brings it forward) and plays. Its code is in the
    // "movie" plug-in, which hands it to setWindowOpener as it starts; a
    // program linking that code itself (a test) hands it over the same way.
    static void showQuickStartMovieWindow();
    static void setWindowOpener(void (*opener)());
    // The Help menu's command: the window when it exists or the movie can be
    // reached, else an alert saying why not.
    static void orderFrontQuickStartMovieWindow();

    static OGQuickStartMovieWindowController* sharedController();
    // Closes the window, if any, at once (as the program ends).
    static void destroySharedController();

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
