#include "platform/ui/Images.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QStandardPaths>
#include <QStyle>

#include <atomic>
#include <mutex>

namespace ui::Images {

namespace {

// The theme being read at start, if it is; its owner clears it.
std::atomic<ThemeReading*> reading = nullptr;

struct ThemeIcon
{
    const char* theme;
    // What the style draws when the desktop has no icon theme (as offscreen).
    QStyle::StandardPixmap fallback;
    // A theme icon of a nearer meaning than the style's, for themes without
    // the first (not every theme draws a PDF document).
    const char* alternative = nullptr;
    // Our own drawing, when the theme has neither: better than a style's
    // generic picture, which several names would share.
    const char* own = nullptr;
};

const QHash<QString, ThemeIcon>& themeIcons()
{
    static const QHash<QString, ThemeIcon> icons = {
        {QStringLiteral("TrashIcon"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("FullTrashIcon"), {"user-trash-full", QStyle::SP_TrashIcon}},
        {QStringLiteral("NSTrashEmpty"), {"user-trash", QStyle::SP_TrashIcon}},
        {QStringLiteral("NSTrashFull"), {"user-trash-full", QStyle::SP_TrashIcon}},
        {QStringLiteral("GenericFolderIcon"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("NSFolder"), {"folder", QStyle::SP_DirIcon}},
        {QStringLiteral("OpenFolderIcon"), {"folder-open", QStyle::SP_DirOpenIcon}},
        {QStringLiteral("GenericDocumentIcon"), {"text-x-generic", QStyle::SP_FileIcon}},
        // The inspector's picture of a selection of items of several kinds.
        {QStringLiteral("MultipleItemsIcon"), {"edit-copy", QStyle::SP_FileDialogListView}},
        {QStringLiteral("AlertCautionIcon"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("NSCaution"), {"dialog-warning", QStyle::SP_MessageBoxWarning}},
        {QStringLiteral("AlertStopIcon"), {"dialog-error", QStyle::SP_MessageBoxCritical}},
        {QStringLiteral("AlertNoteIcon"), {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("NSInfo"), {"dialog-information", QStyle::SP_MessageBoxInformation}},
        {QStringLiteral("NSComputer"), {"computer", QStyle::SP_ComputerIcon}},
        {QStringLiteral("NSNetwork"), {"network-workgroup", QStyle::SP_DriveNetIcon}},
        {QStringLiteral("NSAddTemplate"), {"list-add", QStyle::SP_CustomBase}},
        {QStringLiteral("NSRemoveTemplate"), {"list-remove", QStyle::SP_CustomBase}},
        {QStringLiteral("NSRefreshTemplate"), {"view-refresh", QStyle::SP_BrowserReload}},
        {QStringLiteral("NSStopProgressTemplate"), {"process-stop", QStyle::SP_BrowserStop}},
        {QStringLiteral("NSGoLeftTemplate"), {"go-previous", QStyle::SP_ArrowBack}},
        {QStringLiteral("NSGoRightTemplate"), {"go-next", QStyle::SP_ArrowForward}},
        {QStringLiteral("NSHomeTemplate"), {"go-home", QStyle::SP_DirHomeIcon}},
        {QStringLiteral("NSLockLockedTemplate"), {"changes-prevent", QStyle::SP_CustomBase}},
        {QStringLiteral("NSLockUnlockedTemplate"), {"changes-allow", QStyle::SP_CustomBase}},
        // Collections and item kinds, until drawings of our own exist: the
        // desktop's icons of the same meaning.
        {QStringLiteral("LibraryIcon"), {"folder-documents", QStyle::SP_DirIcon}},
        {QStringLiteral("FlaggedItems"), {"emblem-important-symbolic", QStyle::SP_CustomBase}},
        {QStringLiteral("RecentItems"), {"document-open-recent-symbolic", QStyle::SP_CustomBase}},
        {QStringLiteral("UnsortedItemsSmartCollectionIcon"), {"folder-templates", QStyle::SP_DirIcon}},
        {QStringLiteral("ArchivesSmartCollectionIcon"), {"package-x-generic", QStyle::SP_CustomBase}},
        {QStringLiteral("SmartCollectionIcon"), {"folder-saved-search", QStyle::SP_DirIcon}},
        // Each item kind has a picture no other kind shares.
        {QStringLiteral("WebBookmarkIcon"), {"user-bookmarks", QStyle::SP_CustomBase, nullptr, "QuickInputBookmark"}},
        {QStringLiteral("WebArchiveIcon"), {"text-html", QStyle::SP_CustomBase, nullptr, "QuickInputWebArchive"}},
        {QStringLiteral("PDFArchiveIcon"), {"application-pdf", QStyle::SP_FileIcon, "x-office-document"}},
        {QStringLiteral("ImageArchiveIcon"),
         {"image-x-generic", QStyle::SP_CustomBase, nullptr, "QuickInputImageArchive"}},
        {QStringLiteral("NoteIcon"), {"text-x-generic", QStyle::SP_FileIcon, nullptr, "QuickInputNote"}},
        {QStringLiteral("PasswordIcon"),
         {"dialog-password-symbolic", QStyle::SP_CustomBase, nullptr, "QuickInputPassword"}},
        {QStringLiteral("SerialNumberIcon"),
         {"application-certificate", QStyle::SP_CustomBase, nullptr, "QuickInputSerialNumber"}},
    };
    return icons;
}

// Our compiled images come first; tests may add folders of their own.
QStringList imageSearchPaths()
{
    if (!QDir::searchPaths(QStringLiteral("images")).contains(QStringLiteral(":/images")))
        QDir::addSearchPath(QStringLiteral("images"), QStringLiteral(":/images"));
    return QDir::searchPaths(QStringLiteral("images"));
}

QString imageFile(const QString& fileName)
{
    (void)imageSearchPaths();
    const QFileInfo file(QStringLiteral("images:") + fileName);
    return file.exists() ? file.absoluteFilePath() : QString();
}

// Our icons as read, by name: every row of a list asks for its kind's, and
// each reading decodes the files again. Read afresh once a test adds a folder
// of images of its own.
struct OwnIcons
{
    std::mutex mutex;
    QStringList searchPaths;
    QHash<QString, QIcon> icons;
};

OwnIcons& ownIcons()
{
    static OwnIcons icons;
    return icons;
}

QIcon ours(const QString& name)
{
    const QStringList searchPaths = imageSearchPaths();
    OwnIcons& own = ownIcons();
    {
        const std::lock_guard lock(own.mutex);
        if (own.searchPaths != searchPaths) {
            own.icons.clear();
            own.searchPaths = searchPaths;
        }
        if (const auto found = own.icons.constFind(name); found != own.icons.cend())
            return *found;
    }
    QIcon icon;
    if (const QString image = imageFile(name + QStringLiteral(".png")); !image.isEmpty()) {
        icon = QIcon(image);
        const QString small = imageFile(name + QStringLiteral("_small.png"));
        if (!small.isEmpty())
            icon.addFile(small);
    }
    const std::lock_guard lock(own.mutex);
    if (own.searchPaths == searchPaths)
        own.icons.insert(name, icon);
    return icon;
}

// Without a desktop session (offscreen, a bare X server) Qt knows neither
// an icon theme nor where themes live: look where the XDG folders say, and
// let the theme every Debian desktop installs stand in.
void useDesktopTheme()
{
    static const bool done = [] {
        QStringList paths = QIcon::themeSearchPaths();
        QStringList folders{QDir::homePath() + QStringLiteral("/.icons")};
        for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
            folders.append(folder + QStringLiteral("/icons"));
        for (const QString& folder : std::as_const(folders)) {
            if (!paths.contains(folder) && QFileInfo(folder).isDir())
                paths.append(folder);
        }
        QIcon::setThemeSearchPaths(paths);
        if (QIcon::themeName().isEmpty())
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(done);
    // A session without a desktop names "hicolor", which holds application
    // icons only: whatever the named theme lacks comes from Adwaita. A
    // fallback the desktop chose itself stays.
    const QString fallback = QIcon::fallbackThemeName();
    if (fallback.isEmpty() || fallback == QLatin1String("hicolor"))
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

// named() once the theme is settled; the style's pictures only when
// `withStyle` (on the UI thread: the style is not made to be shared).
QIcon lookUp(const QString& name, bool withStyle)
{
    const auto found = themeIcons().constFind(name);
    if (found != themeIcons().cend()) {
        for (const char* theme : {found->theme, found->alternative}) {
            if (!theme)
                continue;
            const QIcon themed = QIcon::fromTheme(QString::fromLatin1(theme));
            if (!themed.isNull())
                return themed;
        }
    }
    QIcon own = ours(name);
    if (own.isNull() && found != themeIcons().cend() && found->own)
        own = ours(QString::fromLatin1(found->own));
    if (!own.isNull())
        return own;
    // A freedesktop name ("document-new") is the theme's own.
    if (found == themeIcons().cend() && name.contains(QLatin1Char('-'))) {
        const QIcon themed = QIcon::fromTheme(name);
        if (!themed.isNull())
            return themed;
    }
    if (found != themeIcons().cend() && found->fallback != QStyle::SP_CustomBase && withStyle
        && qobject_cast<QApplication*>(QCoreApplication::instance()))
        return QApplication::style()->standardIcon(found->fallback);
    // "<name>_small" without a drawing of its own is the small size of
    // <name>: a theme's icons come in every size.
    static const QString small = QStringLiteral("_small");
    if (name.endsWith(small) && name.size() > small.size())
        return lookUp(name.chopped(small.size()), withStyle);
    return {};
}

} // namespace

QString themeName(const QString& name)
{
    const auto found = themeIcons().constFind(name);
    return found == themeIcons().cend() ? QString() : QString::fromLatin1(found->theme);
}

ThemeReading::ThemeReading(FirstImages firstImages)
{
    // The theme's name and folders are settled here, on the UI thread, as
    // the platform answers there; the thread only reads files.
    useDesktopTheme();
    // Platforms whose pixmaps are images in memory, which any thread may make.
    const QString platform = QGuiApplication::platformName();
    if (!(platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))
          || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")))
        firstImages = {};
    m_thread = std::thread([this, firstImages = std::move(firstImages)] {
        // A name no theme has makes the loader read the index of every theme
        // it looks in: the desktop's, those it inherits, and hicolor.
        (void)QIcon::fromTheme(QStringLiteral("varnoth-theme-reading")).isNull();
        // The pictures only while nobody waits: the UI thread that asks for
        // an icon reads the rest itself rather than wait for them all.
        for (const QString& name : firstImages.names) {
            if (m_waited.load())
                break;
            const QIcon icon = lookUp(name, false);
            for (const int size : firstImages.sizes) {
                if (!icon.isNull())
                    (void)icon.pixmap(size).isNull();
            }
        }
    });
    reading = this;
}

ThemeReading::~ThemeReading()
{
    wait();
    ThemeReading* self = this;
    reading.compare_exchange_strong(self, nullptr);
}

void ThemeReading::wait()
{
    m_waited = true;
    const std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        m_thread.join();
}

void waitForTheme()
{
    if (ThemeReading* current = reading.load())
        current->wait();
}

QIcon themed(const QString& name)
{
    waitForTheme();
    useDesktopTheme();
    return QIcon::fromTheme(name);
}

QIcon named(const QString& name)
{
    waitForTheme();
    useDesktopTheme();
    return lookUp(name, true);
}

} // namespace ui::Images
