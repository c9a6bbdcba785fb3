// The desktop's applications through GIO: the "gio" plug-in of the program
// (DesktopApplicationsEngine.h).
#include "platform/desktop/DesktopApplicationsEngine.h"

// GLib names a structure member "signals", which Qt (already included through
// the precompiled headers) defines as a keyword: keep it out of GIO's way.
#pragma push_macro("signals")
#undef signals
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#pragma pop_macro("signals")

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <memory>

namespace desktop {

namespace {

// GObject references and GLib strings, released on every path.
struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct GFreeDeleter
{
    void operator()(gpointer memory) const { g_free(memory); }
};
using GString = std::unique_ptr<gchar, GFreeDeleter>;

// Where the icon theme has no such name, or Qt knows no theme at all (as on a
// bare X server or offscreen): the theme every desktop falls back to, hicolor,
// in each data folder, then the old pixmaps folder, as the icon theme rules
// say. Applications install their own icons there.
QIcon fallbackThemeIcon(const QString& name)
{
    static const QStringList sizes = {QStringLiteral("16x16"),   QStringLiteral("22x22"),   QStringLiteral("24x24"),
                                      QStringLiteral("32x32"),   QStringLiteral("48x48"),   QStringLiteral("64x64"),
                                      QStringLiteral("128x128"), QStringLiteral("256x256"), QStringLiteral("scalable")};
    static const QStringList extensions = {QStringLiteral(".png"), QStringLiteral(".svg")};
    QIcon icon;
    const QStringList dataFolders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    for (const QString& folder : dataFolders) {
        for (const QString& size : sizes)
            for (const QString& extension : extensions) {
                const QString path =
                    folder + QStringLiteral("/icons/hicolor/") + size + QStringLiteral("/apps/") + name + extension;
                if (QFileInfo::exists(path))
                    icon.addFile(path);
            }
        if (!icon.isNull())
            return icon;
    }
    for (const QString& folder : dataFolders)
        for (const QString& extension : {QStringLiteral(".png"), QStringLiteral(".svg"), QStringLiteral(".xpm")})
            if (const QString path = folder + QStringLiteral("/pixmaps/") + name + extension; QFileInfo::exists(path))
                return QIcon(path);
    return {};
}

QIcon iconFromGIcon(GIcon* icon)
{
    if (!icon)
        return {};
    if (G_IS_FILE_ICON(icon)) {
        // An entry's "Icon=" with an absolute path.
        GString path(g_file_get_path(g_file_icon_get_file(G_FILE_ICON(icon))));
        if (path && QFileInfo::exists(QString::fromUtf8(path.get())))
            return QIcon(QString::fromUtf8(path.get()));
        return {};
    }
    if (G_IS_THEMED_ICON(icon)) {
        // The names run from the most to the least specific; the first the
        // theme has wins.
        const gchar* const* names = g_themed_icon_get_names(G_THEMED_ICON(icon));
        for (; names && *names; ++names) {
            const QString name = QString::fromUtf8(*names);
            if (QIcon::hasThemeIcon(name))
                return QIcon::fromTheme(name);
            if (QIcon fallback = fallbackThemeIcon(name); !fallback.isNull())
                return fallback;
        }
    }
    return {};
}

std::optional<DesktopApplication> describe(GAppInfo* info)
{
    if (!info)
        return std::nullopt;
    DesktopApplication application;
    application.id = QString::fromUtf8(g_app_info_get_id(info));
    // An application GIO knows only from a command line has no ID; it cannot
    // be launched again by one, so it is no answer here.
    if (application.id.isEmpty())
        return std::nullopt;
    application.name = QString::fromUtf8(g_app_info_get_display_name(info));
    if (application.name.isEmpty())
        application.name = QString::fromUtf8(g_app_info_get_name(info));
    application.icon = iconFromGIcon(g_app_info_get_icon(info));
    return application;
}

std::optional<DesktopApplication> applicationForContentType(const QString& mimeType)
{
    if (mimeType.isEmpty())
        return std::nullopt;
    const QByteArray type = mimeType.toUtf8();
    // The files are handed over as local paths or URLs alike, so an
    // application that takes only paths qualifies as well.
    GObjectPtr<GAppInfo> info(g_app_info_get_default_for_type(type.constData(), FALSE));
    return describe(info.get());
}

std::optional<DesktopApplication> applicationForFile(const QString& path)
{
    // The type is guessed as the file manager would: from the name, and from
    // the first bytes where the name leaves doubt or says nothing.
    QByteArray head;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        head = file.read(4096);
    const QByteArray name = QFileInfo(path).fileName().toUtf8();
    GString type(g_content_type_guess(name.isEmpty() ? nullptr : name.constData(),
                                      reinterpret_cast<const guchar*>(head.constData()), gsize(head.size()), nullptr));
    if (!type)
        return std::nullopt;
    GString mimeType(g_content_type_get_mime_type(type.get()));
    return applicationForContentType(QString::fromUtf8(mimeType ? mimeType.get() : type.get()));
}

std::expected<void, Error> launch(const QString& applicationID, const QList<QUrl>& files)
{
    const QByteArray id = applicationID.toUtf8();
    GObjectPtr<GDesktopAppInfo> info(id.isEmpty() ? nullptr : g_desktop_app_info_new(id.constData()));
    if (!info)
        return std::unexpected(Error::withDescription(
            ApplicationsErrorDomain, ApplicationNotInstalledError,
            QStringLiteral("The application \u201C%1\u201D is not installed.").arg(applicationID)));

    QList<QByteArray> uris;
    uris.reserve(files.size());
    for (const QUrl& url : files)
        uris << url.toEncoded();
    GList* list = nullptr;
    for (auto it = uris.crbegin(); it != uris.crend(); ++it)
        list = g_list_prepend(list, const_cast<char*>(it->constData()));

    GError* error = nullptr;
    const bool launched = g_app_info_launch_uris(G_APP_INFO(info.get()), list, nullptr, &error);
    g_list_free(list);
    if (!launched) {
        const QString message = error ? QString::fromUtf8(error->message) : QString();
        g_clear_error(&error);
        const QString name = QString::fromUtf8(g_app_info_get_display_name(G_APP_INFO(info.get())));
        return std::unexpected(Error::withDescription(
            ApplicationsErrorDomain, ApplicationNotStartedError,
            QStringLiteral("The application \u201C%1\u201D could not be started.").arg(name), message));
    }
    return {};
}

constinit const DesktopApplicationsEngine s_engine{&applicationForContentType, &applicationForFile, &launch};

// Programs that link this engine directly (the tests, the helper) keep this
// object for the sake of this initializer; in the program, loading the
// plug-in runs it as well as the start function.
[[maybe_unused]] const bool s_registered = (DesktopApplicationsEngines::setEngine(&s_engine), true);

} // namespace

} // namespace desktop

extern "C" Q_DECL_EXPORT void varnoth_plugin_gio_start()
{
    desktop::DesktopApplicationsEngines::setEngine(&desktop::s_engine);
}
