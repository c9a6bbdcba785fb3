#pragma once

#include "platform/core/Error.h"

#include <QIcon>
#include <QList>
#include <QString>
#include <QUrl>

#include <expected>
#include <optional>

namespace desktop {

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

// The desktop's default application for files of this content type, or
// nullopt when none is set or installed.
std::optional<DesktopApplication> defaultApplicationForContentType(const QString& mimeType);
// The same for a file, by its name and content.
std::optional<DesktopApplication> defaultApplicationForFile(const QString& path);

// Starts the application with these files; returns once it was started.
std::expected<void, Error> launchApplication(const QString& applicationID, const QList<QUrl>& files);

} // namespace desktop
