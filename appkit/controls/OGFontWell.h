#pragma once

#include "platform/ui/DeferredCall.h"
#include "platform/ui/KeyValue.h"

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <memory>

class QFontDialog;
class OGFontFromFontDescriptorDataValueTransformer;

// The font chooser of the appearance preferences: a bezelled box showing the
// chosen font as "Name — size" in that font (made smaller to fit). A double
// click opens the one font dialog of the program, aimed at this well; every
// font chosen there is stored under the well's user-defaults key and then
// reported once through actionTriggered().
//
// The key "OGFontWellNSUserFontDefaultsKey" stands for the user font (the
// default font of documents, kept in "NSFont" and "NSFontSize"); any other key
// holds the stored form of the font transformer (QFont::toString() text).
//
// Tab never stops on a well: it takes the focus only to become the dialog's
// target.
class OGFontWell : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QFont targetFont READ targetFont WRITE setTargetFont NOTIFY targetFontChanged)

public:
    static inline const QString UserFontDefaultsKey = QStringLiteral("OGFontWellNSUserFontDefaultsKey");
    static inline const QString UserFontFamilyKey = QStringLiteral("NSFont");
    static inline const QString UserFontSizeKey = QStringLiteral("NSFontSize");

    explicit OGFontWell(QWidget* parent = nullptr);
    ~OGFontWell() override;

    // Initially the application's font.
    QFont targetFont() const { return m_targetFont; }
    void setTargetFont(const QFont& font);

    // Follows the key's stored font from now on; empty: the font is not stored.
    QString fontUserDefaultsKey() const { return m_fontUserDefaultsKey; }
    void setFontUserDefaultsKey(const QString& key);

    // The modes the font panel would offer while aimed at this well. Kept for
    // the preferences, which restrict their web-font wells; the font dialog
    // has no modes and always offers everything.
    quint64 fontPanelValidModesMask() const { return m_fontPanelValidModesMask; }
    void setFontPanelValidModesMask(quint64 mask) { m_fontPanelValidModesMask = mask; }

    // Aims the shared font dialog at this well and shows it.
    void chooseFont();
    void performClick() { chooseFont(); }
    // A font chosen in the dialog: shown, stored, then the action sent.
    void changeFont(const QFont& font);

    // The text and font the well shows its font in.
    QString displayText() const;
    QFont displayFont() const;

    // The one font dialog (modeless) and the well it is aimed at.
    static QFontDialog* sharedFontDialog();
    static OGFontWell* fontDialogTarget();
    // For tests: closes and forgets the shared dialog.
    static void resetSharedFontDialog();

    // The user font: "NSFont" at "NSFontSize", each falling back to the
    // desktop's general font.
    static QFont userFont();
    static void setUserFont(const QFont& font);

signals:
    void targetFontChanged();
    // After each font chosen in the dialog.
    void actionTriggered();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Display
    {
        QString text;
        QFont font;
    };
    const Display& display() const;
    void becomeFontPanelTarget(bool open);
    void syncFontPanel();
    bool isFirstResponder() const;
    void bindToUserDefaults();
    void unbindFromUserDefaults();
    void readStoredFont();
    void writeUserDefaults();

    QFont m_targetFont;
    QString m_fontUserDefaultsKey;
    quint64 m_fontPanelValidModesMask = 0xffff;
    bool m_writingUserDefaults = false;
    bool m_doubleClickPending = false;
    mutable std::optional<Display> m_display;
    std::unique_ptr<OGFontFromFontDescriptorDataValueTransformer> m_transformer;
    ui::KeyValueObservation m_valueObservation;
    ui::KeyValueObservation m_sizeObservation;
    ui::DeferredCall m_userFontUpdate;
};
