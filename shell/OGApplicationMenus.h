#pragma once

#include <QString>

class QMenuBar;

// The menu bar of the library window, built in code: File, Edit, Format, View,
// Items, Window, Help, and Debug when asked for. Every item sends a named
// action down the responder chain (the application controller ends it), so
// an item whose command no window answers yet stays disabled by itself.
class OGApplicationMenus
{
public:
    // Object names of the menus that other controllers fill later.
    static inline const QString ColumnsMenuName = QStringLiteral("columnsMenu");
    static inline const QString SortByMenuName = QStringLiteral("sortByMenu");
    static inline const QString SmartCollectionsMenuName = QStringLiteral("smartCollectionsMenu");
    static inline const QString DebugMenuName = QStringLiteral("debugMenu");
    static inline const QString LabelMenuName = QStringLiteral("labelMenu");
    static inline const QString FindMenuName = QStringLiteral("findMenu");

    static QMenuBar* createMenuBar(bool includeDebugMenu);
};
