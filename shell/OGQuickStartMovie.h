#pragma once

#include <QString>
#include <QUrl>

class OGQuickStartMovieWindowController;

// The quick-start movie: a short screencast of the first things a user does,
// installed with the program, played in a window of its own. This is the
// program's side: where the movie is, whether it can be reached, the Help
// command. The window and its player (shell/movie/, with Qt Multimedia) are
// the "movie" plug-in, loaded the first time the movie is asked for.
class OGQuickStartMovie
{
public:
    // The table and key naming the movie: a URL, or a file name in the
    // program's data folder (share/varnoth beside bin/).
    static inline const QString URLsTable = QStringLiteral("URLs");
    static inline const QString MovieKey = QStringLiteral("VARNOTH_OVERVIEW_MOVIE");

    static QUrl quickStartMovieURL();
    // Tests name a movie of their own; an empty URL puts the table's back.
    static void setQuickStartMovieURL(const QUrl& url);
    // A file is reachable when it can be read; a host that cannot be tested
    // counts as reachable, as the window then says what went wrong.
    static bool quickStartMovieIsReachable();
    static bool quickStartMovieWindowExists();
    // The Help menu's command: the window when it exists or the movie can be
    // reached, else an alert saying why not.
    static void orderFrontQuickStartMovieWindow();
    // Closes the window, if any, at once (as the program ends).
    static void destroySharedController();

    // What makes the window (or brings it forward) and plays: the plug-in
    // hands it over as it starts; a program linking the window's code itself
    // (a test) hands it over the same way.
    static void setWindowOpener(void (*opener)());
};

// The state the program's side and the window share.
namespace quickstartmovie {
// The window's controller while it is open.
extern OGQuickStartMovieWindowController* s_sharedMovieController;
QString movieText(const char* english);
} // namespace quickstartmovie
