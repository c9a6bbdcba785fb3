#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

namespace Screenshot {

QString write(QWidget* widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("VARNOTH_SCREENSHOT_DIR");
    if (folder.isEmpty() || !widget)
        return {};
    QDir().mkpath(folder);
    // Pending layouts and paints first, so the grab shows the settled window.
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    if (!widget->grab().save(path))
        return {};
    return path;
}

} // namespace Screenshot
