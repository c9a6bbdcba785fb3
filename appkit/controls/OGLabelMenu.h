#pragma once

#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPointer>

class OGLabel;
class OGLabelManager;

// The menu of the library's colour labels that every label pop-up and menu
// shows: "None", a separator, one entry per label with its colour swatch,
// and optionally a separator and "Edit Labels...". It rebuilds itself from
// the shared label manager as it opens, when the labels changed since.
//
// Entries it makes carry the tag 5000; entries an owner adds with other tags
// survive a rebuild and come before the label entries, except those tagged
// 6000, which go with the menu's own. The "None" entry represents nothing
// (a null QVariant), a label entry its label's object ID.
class OGLabelMenu : public QMenu
{
    Q_OBJECT

public:
    static constexpr int LabelMenuItemTag = 5000;
    static constexpr int RemovedOnUpdateMenuItemTag = 6000;
    static inline const QString DefaultLabelMenuItemAction = QStringLiteral("changeLabel");
    static inline const QString EditLabelsAction = QStringLiteral("customizeLabelMenu");

    explicit OGLabelMenu(QWidget* parent = nullptr);
    explicit OGLabelMenu(const QString& title, QWidget* parent = nullptr);
    ~OGLabelMenu() override;

    static OGLabelMenu* labelMenu(QWidget* parent = nullptr);
    // A menu with the same settings (swatch size, "Edit Labels...", action),
    // not yet filled: it fills itself when it first opens.
    OGLabelMenu* copy(QWidget* parent = nullptr) const;

    bool isObservingLabelManager() const { return !m_observedManager.isNull(); }
    bool needsUpdate() const { return m_needsUpdate; }
    void setNeedsUpdate(bool needsUpdate) { m_needsUpdate = needsUpdate; }
    bool usesSmallLabelImages() const { return m_usesSmallLabelImages; }
    void setUsesSmallLabelImages(bool uses);
    bool includesEditLabelsMenuItem() const { return m_includesEditLabelsMenuItem; }
    void setIncludesEditLabelsMenuItem(bool includes);
    // The action the label entries send down the responder chain; empty for
    // none, so that the entries are only choices (as in a pop-up button).
    const QString& labelMenuItemAction() const { return m_labelMenuItemAction; }
    void setLabelMenuItemAction(const QString& action);

    // Rebuilds the entries when they need it and the labels can be read.
    void updateMenu();
    // What the menu does as it is about to open: nothing until the library
    // is ready, then the swatch size follows the font and the entries are
    // brought up to date.
    void menuNeedsUpdate();
    void synchronizeLabelImageSizeToMenuFont();
    // The small or mini control font turns small swatches on, the regular
    // one turns them off, any other font changes nothing.
    void synchronizeLabelImageSizeToFont(const QFont& font);

    // An entry titled with the label's name (the localised "None" without a
    // label) and its swatch, without action or tag.
    static QAction* menuItemForLabel(const OGLabel* label, bool useSmallLabelImage, QObject* parent);
    // The swatch of a label colour: 32 × 18 points, or 23 × 13 small.
    static QImage labelImageForColor(const QColor& color, bool useSmallLabelImage, qreal devicePixelRatio = 1.0);
    static QSize labelImageSize(bool useSmallLabelImage);
    // The image of the toolbars' label buttons when the theme has none of
    // that name: three overlapping swatches in label colours.
    static QIcon labelToolbarImage();
    // A plain menu of the same choices for a program without a library of
    // its own: small swatches, each label represented by the URI of its
    // object ID (a QUrl); no actions, tags or "Edit Labels...".
    static QMenu* staticLabelMenu(QWidget* parent = nullptr);

signals:
    // After every rebuild of the entries.
    void menuUpdated();

private:
    void setUp();
    void observeLabelManager();
    static QColor swatchColor(const OGLabel* label);

    QPointer<OGLabelManager> m_observedManager;
    QString m_labelMenuItemAction = DefaultLabelMenuItemAction;
    bool m_needsUpdate = true;
    bool m_usesSmallLabelImages = false;
    bool m_includesEditLabelsMenuItem = true;
};
