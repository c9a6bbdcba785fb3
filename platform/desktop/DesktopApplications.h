#pragma once

#include "platform/core/Error.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace desktop {

// The domain of launchApplication()'s errors.
inline const QString ApplicationsErrorDomain = QStringLiteral("DesktopErrorDomain");
enum ApplicationsErrorCode : qint64 {
    // No application of this ID is installed.
    ApplicationNotInstalledError = 1,
    // The application would not start.
    ApplicationNotStartedError = 2,
    // The desktop's applications cannot be reached at all (the part of
    // Varnoth that asks for them could not be loaded).
    ApplicationsUnavailableError = 3,
};

// An application installed on the desktop, as its desktop entry names it.
struct DesktopApplication
{
    // The desktop entry's ID ("org.example.Viewer.desktop").
    QString id;
    // Its name, for menus ("View with %@").
    QString name;
    // Its icon, from the desktop's icon theme or its own file; null when it has none.
    QIcon icon;
};

// The desktop's applications as GIO finds them, as the desktop's own file
// manager does (DesktopApplicationsEngine.h): where that cannot be loaded,
// no type has an application and launching fails.

// The desktop's default application for files of this content type, or
// nullopt when none is set or installed.
std::optional<DesktopApplication> defaultApplicationForContentType(const QString& mimeType);
// The same for a file, by its name and content.
std::optional<DesktopApplication> defaultApplicationForFile(const QString& path);

// Starts the application with these files; returns once it was started.
std::expected<void, Error> launchApplication(const QString& applicationID, const QList<QUrl>& files);

} // namespace desktop
