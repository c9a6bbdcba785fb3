// The quick-start movie's window and player: the "movie" plug-in, so that
// Qt Multimedia and the codecs behind it load only when the movie is asked
// for (see platform/core/PlugIns.h). The rest of the controller (where the
// movie is, whether it can be reached, the Help command) is the program's.
#include "shell/movie/OGQuickStartMovieWindowController.h"

#include "shell/OGQuickStartMovie.h"

#include "platform/core/SharedServices.h"
#include "platform/ui/Strings.h"
#include "platform/ui/WindowClosing.h"
#include "platform/ui/WindowFrameAutosave.h"
#include "platform/ui/WindowPlacement.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QScreen>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVideoWidget>

using namespace quickstartmovie;

namespace {
// A controller whose window was closed goes with the next turn of the event
// loop; at exit there may be none, so the services' end takes it as well.
QPointer<OGQuickStartMovieWindowController> s_closingMovieController;
} // namespace

OGQuickStartMovieWindowController* OGQuickStartMovieWindowController::sharedController()
{
    return s_sharedMovieController;
}

extern "C" Q_DECL_EXPORT void varnoth_plugin_movie_start()
{
    OGQuickStartMovie::setWindowOpener(&OGQuickStartMovieWindowController::showQuickStartMovieWindow);
}

void OGQuickStartMovieWindowController::showQuickStartMovieWindow()
{
    if (!s_sharedMovieController) {
        s_sharedMovieController = new OGQuickStartMovieWindowController();
        // Not a SharedInstance: closing its window deletes the controller.
        SharedServices::add(&s_sharedMovieController, [] {
            delete s_sharedMovieController;
            delete s_closingMovieController.data();
        });
    }
    s_sharedMovieController->m_window->show();
    s_sharedMovieController->m_window->raise();
    s_sharedMovieController->m_window->activateWindow();
    if (!s_sharedMovieController->showsFallback())
        s_sharedMovieController->m_movie->play();
}

OGQuickStartMovieWindowController::OGQuickStartMovieWindowController()
{
    windowDidLoad();
}

OGQuickStartMovieWindowController::~OGQuickStartMovieWindowController()
{
    if (s_sharedMovieController == this)
        s_sharedMovieController = nullptr;
    if (m_movie)
        m_movie->stop();
    delete m_window;
}

void OGQuickStartMovieWindowController::windowDidLoad()
{
    // Qt's FFmpeg backend plays the movie with the libavcodec Qt Multimedia
    // already brings. Its GStreamer backend (Qt's default on Debian 12)
    // needs plugins that are often missing, and crashes in Qt 6.4 when the
    // base ones are. Read when the first player or video view is made; a choice in the
    // environment stands.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    m_window = new QWidget(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("OGQuickStartMovieWindow"));
    m_window->setWindowTitle(movieText("Varnoth Quick Start"));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    // Left on its last frame it looks like a second library window: Escape
    // closes it as it closes a panel.
    ui::setClosesOnEscape(m_window);
    m_window->installEventFilter(this);
    auto* layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget(m_window);
    layout->addWidget(m_pages);

    m_movieView = new QVideoWidget(m_pages);
    m_pages->addWidget(m_movieView);
    m_fallback = new QLabel(m_pages);
    m_fallback->setObjectName(QStringLiteral("OGQuickStartMovieFallback"));
    m_fallback->setAlignment(Qt::AlignCenter);
    m_fallback->setWordWrap(true);
    m_fallback->setMargin(48);
    m_fallback->setTextFormat(Qt::PlainText);
    m_pages->addWidget(m_fallback);

    // No resize indicator: the movie has one size.
    m_window->setFixedSize(fittedWindowSize());

    m_movie = new QMediaPlayer(this);
    m_movie->setVideoOutput(m_movieView);
    connect(m_movie, &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& message) { showFallback(message); });
    connect(m_movie, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia)
            showFallback(m_movie->errorString());
    });
    if (!m_movie->isAvailable())
        showFallback(movieText("This computer has no movie player for Qt."));
    else
        m_movie->setSource(OGQuickStartMovie::quickStartMovieURL());

    m_window->setGeometry(ui::centredFrameOnScreen(m_window, m_window->size()));
    ui::keepWindowOnScreen(m_window);
}

bool OGQuickStartMovieWindowController::showsFallback() const
{
    return m_pages->currentWidget() == m_fallback;
}

QString OGQuickStartMovieWindowController::fallbackText() const
{
    return m_fallback->text();
}

void OGQuickStartMovieWindowController::showFallback(const QString& reason)
{
    if (showsFallback())
        return;
    m_movie->stop();
    QString message = movieText("Varnoth can’t play the Quick Start video.");
    if (!reason.isEmpty())
        message += QStringLiteral("\n\n") + reason;
    message += QStringLiteral("\n\n") + OGQuickStartMovie::quickStartMovieURL().toDisplayString(QUrl::PreferLocalFile);
    m_fallback->setText(message);
    m_pages->setCurrentWidget(m_fallback);
    emit fallbackShown();
}

QSize OGQuickStartMovieWindowController::fittedWindowSize() const
{
    const QRect available =
        m_window->isVisible() && m_window->screen() ? m_window->screen()->availableGeometry() : ui::availableAreaFor();
    const QMargins frame = ui::WindowFrameAutosave::expectedFrameMargins(m_window);
    const QSize room(available.width() - frame.left() - frame.right(),
                     available.height() - frame.top() - frame.bottom());
    QSize size(MovieWidth, MovieHeight);
    if (!room.isEmpty() && (size.width() > room.width() || size.height() > room.height()))
        size.scale(room, Qt::KeepAspectRatio);
    return size;
}

bool OGQuickStartMovieWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // The frame the window really got is known a turn after it is shown: a
    // window of a fixed size cannot be shrunk onto the screen otherwise.
    if (watched == m_window && event->type() == QEvent::Show) {
        QTimer::singleShot(0, this, [this] {
            const QSize size = fittedWindowSize();
            if (!m_window || size == m_window->size())
                return;
            m_window->setFixedSize(size);
            m_window->setGeometry(ui::frameOnScreen(m_window, QRect(m_window->geometry().topLeft(), size)));
        });
    }
    // Closing the window lets the controller go: the next request makes a new one.
    if (watched == m_window && event->type() == QEvent::Close) {
        m_movie->stop();
        if (s_sharedMovieController == this)
            s_sharedMovieController = nullptr;
        s_closingMovieController = this;
        deleteLater();
    }
    return QObject::eventFilter(watched, event);
}
