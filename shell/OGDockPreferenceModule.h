#pragma once

#include "appkit/windows/OGPreferenceModule.h"

#include <QList>
#include <QPointer>

class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;

// The Drop Dock pane: whether the dock is on, where it sits (six positions),
// whether a drag reaching the screen edge opens it, and its width and
// transparency.
class OGDockPreferenceModule : public OGPreferenceModule
{
    Q_OBJECT

public:
    static inline const QString ClassName = QStringLiteral("OGDockPreferenceModule");
    // The tag of the texts that dim while the dock is off.
    static constexpr int DimmedTextTag = 4096;
    static constexpr int WidthSliderMaximum = 400;

    static void registerModuleClass();

    explicit OGDockPreferenceModule(const QVariantMap& configuration, QObject* parent = nullptr);
    ~OGDockPreferenceModule() override;

    // In order: left top, middle, bottom, right top, middle, bottom; each
    // button's "tag" property is its position.
    const QList<QPointer<QRadioButton>>& radioButtons() const { return m_radioButtons; }
    QCheckBox* enabledCheckBox() const { return m_enabledCheckBox; }
    QCheckBox* autoOpenCheckBox() const { return m_autoOpenCheckBox; }
    QSlider* widthSlider() const { return m_widthSlider; }
    QSlider* transparencySlider() const { return m_transparencySlider; }
    QLabel* positionPicture() const { return m_positionPicture; }

    bool staticTextFieldsEnabled() const { return m_staticTextFieldsEnabled; }
    void setStaticTextFieldsEnabled(bool enabled);

    // The action of every position button.
    void changeDockPosition(QRadioButton* sender);
    void updateSelectedRadioButton();

protected:
    QWidget* loadView() override;

private:
    void preferenceChanged(const QString& key);
    void updateControls();

    QList<QPointer<QRadioButton>> m_radioButtons;
    QPointer<QCheckBox> m_enabledCheckBox;
    QPointer<QCheckBox> m_autoOpenCheckBox;
    QPointer<QSlider> m_widthSlider;
    QPointer<QSlider> m_transparencySlider;
    QPointer<QLabel> m_positionPicture;
    QPointer<QWidget> m_view;
    bool m_staticTextFieldsEnabled = true;
};
