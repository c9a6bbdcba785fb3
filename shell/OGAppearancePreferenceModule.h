#pragma once

#include "appkit/controls/OGFontWell.h"
#include "appkit/windows/OGPreferenceModule.h"
#include "platform/ui/KeyValue.h"

#include <QPointer>

class WebPreferences;

// The fonts pane: the fonts of the collections list, the items list and new
// notes (each stored by its well as QFont::toString() text), and the
// standard and fixed-width fonts of archived web pages, which go through the
// web preferences only.
class OGAppearancePreferenceModule : public OGPreferenceModule
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGAppearancePreferenceModule");
    static inline const QString CollectionsFontKey = QStringLiteral("OGCollectionsFont");
    static inline const QString ItemsFontKey = QStringLiteral("OGItemsFont");
    static inline const QString NoteFontKey = QStringLiteral("OGNoteFont");
    static inline const QStringList WebKitKeys = {
        QStringLiteral("WebKitStandardFont"), QStringLiteral("WebKitFixedFont"),
        QStringLiteral("WebKitDefaultFontSize"), QStringLiteral("WebKitDefaultFixedFontSize")};

    // Joins the pane table under ClassName.
    static void registerModuleClass();
    // The three fonts at the desktop's general font: 12 points for the
    // collections list, 11 for the items list, its own size for notes. Made
    // once (after the class's first-use check of the stored fonts).
    static QVariantMap moduleDefaults();
    // The class's first use: stored fonts that can no longer be made go.
    static void initializeClass();
    // Removes each of the three stored fonts that names no font there is.
    static void validateStoredFontSettings();
    // For tests: the next use of the class runs its first-use work again
    // and computes its defaults afresh.
    static void resetClassForTesting();

    explicit OGAppearancePreferenceModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGAppearancePreferenceModule() override;

    OGFontWell* collectionsListFontWell() const { return m_collectionsListFontWell; }
    OGFontWell* itemsListFontWell() const { return m_itemsListFontWell; }
    OGFontWell* defaultNoteFontWell() const { return m_defaultNoteFontWell; }
    OGFontWell* standardWebFontWell() const { return m_standardWebFontWell; }
    OGFontWell* fixedWidthWebFontWell() const { return m_fixedWidthWebFontWell; }

    // The actions of the two web wells.
    void changeStandardWebFont();
    void changeFixedWidthWebFont();

    // The stored fonts, then the web fonts back to the engine's own.
    void resetToDefaults() override;

protected:
    QWidget* loadView() override;
    void moduleDidInstallView() override;

private:
    void syncWebFontUI();
    void webPreferencesChanged();

    WebPreferences& m_webPreferences;
    QPointer<OGFontWell> m_collectionsListFontWell;
    QPointer<OGFontWell> m_itemsListFontWell;
    QPointer<OGFontWell> m_defaultNoteFontWell;
    QPointer<OGFontWell> m_standardWebFontWell;
    QPointer<OGFontWell> m_fixedWidthWebFontWell;
    // While a web well hands its font to the web preferences, their change
    // notices must not put the half-applied font back into the wells.
    bool m_handlingFontWellAction = false;
};
