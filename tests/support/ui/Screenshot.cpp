#include "support/ui/Screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace Screenshot {

namespace {

QString save(const QPixmap& picture, const QString& name)
{
    const QString folder = qEnvironmentVariable("VARNOTH_SCREENSHOT_DIR");
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name + QStringLiteral(".png"));
    return picture.save(path) ? path : QString();
}

bool wanted(const QWidget* widget)
{
    return widget && !qEnvironmentVariable("VARNOTH_SCREENSHOT_DIR").isEmpty();
}

} // namespace

QString write(QWidget* widget, const QString& name)
{
    if (!wanted(widget))
        return {};
    // Pending layouts and paints first, so the grab shows the settled window.
    QApplication::processEvents();
    return save(widget->grab(), name);
}

QString writeWindow(QWidget* window, const QString& name)
{
    if (!wanted(window))
        return {};
    QApplication::processEvents();
    QWidget* top = window->window();
    QPixmap picture = top->grab();
    QPainter painter(&picture);
    // Its dialogs, and the lists, pop-ups and panels of the program that float over it.
    QList<QWidget*> above = top->findChildren<QWidget*>();
    for (QWidget* floating : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = floating->windowType();
        if ((type == Qt::ToolTip || type == Qt::Popup || type == Qt::Tool) && !above.contains(floating)
            && floating->geometry().intersects(top->geometry()))
            above.append(floating);
    }
    for (QWidget* child : std::as_const(above)) {
        if (!child->isWindow() || !child->isVisible() || child == top)
            continue;
        // Outlined, since a sheet in the window's own colours would melt into it.
        const QRect where(child->geometry().topLeft() - top->geometry().topLeft(), child->size());
        painter.drawPixmap(where.topLeft(), child->grab());
        painter.setPen(QColor(0, 0, 0, 110));
        painter.drawRect(where.adjusted(0, 0, -1, -1));
    }
    painter.end();
    return save(picture, name);
}

} // namespace Screenshot
