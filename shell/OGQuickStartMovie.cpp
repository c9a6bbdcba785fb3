#include "shell/OGQuickStartMovie.h"

#include "platform/core/PlugIns.h"
#include "platform/core/SharedServices.h"
#include "platform/ui/Alert.h"
#include "platform/ui/ErrorPresentation.h"
#include "platform/ui/Strings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace quickstartmovie {

OGQuickStartMovieWindowController* s_sharedMovieController = nullptr;
QUrl s_overriddenMovieURL;
void (*s_windowOpener)() = nullptr;

QString movieText(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

} // namespace quickstartmovie

using namespace quickstartmovie;

QUrl OGQuickStartMovie::quickStartMovieURL()
{
    if (!s_overriddenMovieURL.isEmpty())
        return s_overriddenMovieURL;
    const QString value = ui::localizedString(MovieKey, URLsTable);
    const QUrl url(value);
    if (url.isValid() && !url.scheme().isEmpty())
        return url;
    // A name: the movie installed with the program, beside its bin/ folder
    // (in a build folder, where the build copied it).
    const QDir data(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../share/varnoth")));
    return QUrl::fromLocalFile(QDir::cleanPath(data.filePath(value)));
}

void OGQuickStartMovie::setQuickStartMovieURL(const QUrl& url)
{
    s_overriddenMovieURL = url;
}

void OGQuickStartMovie::setWindowOpener(void (*opener)())
{
    s_windowOpener = opener;
}

bool OGQuickStartMovie::quickStartMovieIsReachable()
{
    const QUrl url = quickStartMovieURL();
    if (!url.isLocalFile())
        return true;
    const QFileInfo movie(url.toLocalFile());
    return movie.isFile() && movie.isReadable();
}

bool OGQuickStartMovie::quickStartMovieWindowExists()
{
    return s_sharedMovieController != nullptr;
}

void OGQuickStartMovie::destroySharedController()
{
    // Through the shared services, so that a window left open ends there at exit too.
    SharedServices::tearDown(&s_sharedMovieController);
}

void OGQuickStartMovie::orderFrontQuickStartMovieWindow()
{
    if (quickStartMovieWindowExists() || quickStartMovieIsReachable()) {
        // The player (and Qt Multimedia) is a plug-in, loaded the first time.
        if (!s_windowOpener) {
            if (auto loaded = PlugIns::load(QStringLiteral("movie")); !loaded) {
                ui::presentError(loaded.error());
                return;
            }
        }
        if (s_windowOpener)
            s_windowOpener();
        return;
    }
    // The movie comes with the program; a copy without it says so rather
    // than blaming the network.
    ui::Alert alert(movieText("Varnoth can’t open the Quick Start video."),
                    ui::localizedFormat(movieText("The file %@ is missing or cannot be read."),
                                        quickStartMovieURL().toDisplayString(QUrl::PreferLocalFile)));
    alert.addButton(movieText("OK"));
    (void)ui::runModalAlert(alert);
}
