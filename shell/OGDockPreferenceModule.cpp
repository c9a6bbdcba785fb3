#include "shell/OGDockPreferenceModule.h"

#include "platform/core/UserDefaults.h"
#include "platform/ui/Images.h"
#include "platform/ui/Strings.h"
#include "shell/OGDockLayout.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace {

QString dockText(const char* english)
{
    return ui::localizedString(QString::fromUtf8(english));
}

QLabel* dimmedLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setProperty("tag", OGDockPreferenceModule::DimmedTextTag);
    return label;
}

} // namespace

void OGDockPreferenceModule::registerModuleClass()
{
    OGPreferenceModule::registerModuleClass(
        ClassName,
        {[](const QVariantMap& configuration) { return std::make_unique<OGDockPreferenceModule>(configuration); },
         [] { return QVariantMap(); }});
}

OGDockPreferenceModule::OGDockPreferenceModule(const QVariantMap& configuration, QObject* parent)
    : OGPreferenceModule(configuration, parent)
{
    connect(&UserDefaults::standardUserDefaults(), &UserDefaults::valueChanged, this,
            &OGDockPreferenceModule::preferenceChanged);
}

OGDockPreferenceModule::~OGDockPreferenceModule() = default;

QWidget* OGDockPreferenceModule::loadView()
{
    auto* view = new QWidget;
    m_view = view;
    view->setObjectName(QStringLiteral("dockPreferences"));
    auto* grid = new QGridLayout(view);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);

    m_enabledCheckBox = new QCheckBox(dockText("Show the Drop Dock at the edge of the screen"), view);
    m_enabledCheckBox->setObjectName(QStringLiteral("dockEnabledCheckBox"));
    grid->addWidget(m_enabledCheckBox, 0, 0, 1, 4);

    grid->addWidget(dimmedLabel(dockText("Position:"), view), 1, 0, Qt::AlignRight | Qt::AlignTop);
    auto* positions = new QGridLayout;
    m_positionPicture = new QLabel(view);
    m_positionPicture->setObjectName(QStringLiteral("dockPositionPicture"));
    positions->addWidget(m_positionPicture, 0, 1, 3, 1, Qt::AlignCenter);
    const struct
    {
        int position;
        const char* title;
        const char* name;
    } buttons[] = {
        {OGDockPositions::LeftTop, "Top", "leftTopRadioButton"},
        {OGDockPositions::LeftMiddle, "Middle", "leftMiddleRadioButton"},
        {OGDockPositions::LeftBottom, "Bottom", "leftBottomRadioButton"},
        {OGDockPositions::RightTop, "Top", "rightTopRadioButton"},
        {OGDockPositions::RightMiddle, "Middle", "rightMiddleRadioButton"},
        {OGDockPositions::RightBottom, "Bottom", "rightBottomRadioButton"},
    };
    for (int i = 0; i < 6; ++i) {
        auto* button = new QRadioButton(dockText(buttons[i].title), view);
        button->setObjectName(QString::fromLatin1(buttons[i].name));
        button->setProperty("tag", buttons[i].position);
        // The pane keeps one selected itself: none when the stored value
        // matches no button.
        button->setAutoExclusive(false);
        connect(button, &QRadioButton::clicked, this, [this, button] { changeDockPosition(button); });
        positions->addWidget(button, i % 3, i < 3 ? 0 : 2);
        m_radioButtons << button;
    }
    grid->addLayout(positions, 1, 1, 1, 3);

    m_autoOpenCheckBox = new QCheckBox(dockText("Open the Drop Dock when a drag reaches the screen edge"), view);
    m_autoOpenCheckBox->setObjectName(QStringLiteral("dockAutoOpenCheckBox"));
    grid->addWidget(m_autoOpenCheckBox, 2, 1, 1, 3);

    grid->addWidget(dimmedLabel(dockText("Width:"), view), 3, 0, Qt::AlignRight);
    grid->addWidget(dimmedLabel(dockText("Narrow"), view), 3, 1);
    m_widthSlider = new QSlider(Qt::Horizontal, view);
    m_widthSlider->setObjectName(QStringLiteral("dockWidthSlider"));
    m_widthSlider->setRange(int(OGDockMinimumWidth), WidthSliderMaximum);
    grid->addWidget(m_widthSlider, 3, 2);
    grid->addWidget(dimmedLabel(dockText("Wide"), view), 3, 3);

    grid->addWidget(dimmedLabel(dockText("Transparency:"), view), 4, 0, Qt::AlignRight);
    grid->addWidget(dimmedLabel(dockText("None"), view), 4, 1);
    m_transparencySlider = new QSlider(Qt::Horizontal, view);
    m_transparencySlider->setObjectName(QStringLiteral("dockTransparencySlider"));
    // Percent; at 90 the dock keeps its least opacity.
    m_transparencySlider->setRange(0, 90);
    grid->addWidget(m_transparencySlider, 4, 2);
    grid->addWidget(dimmedLabel(dockText("High"), view), 4, 3);

    connect(m_enabledCheckBox, &QCheckBox::toggled, this,
            [](bool on) { UserDefaults::standardUserDefaults().setBool(OGDockKeys::Enabled, on); });
    connect(m_autoOpenCheckBox, &QCheckBox::toggled, this,
            [](bool on) { UserDefaults::standardUserDefaults().setInteger(OGDockKeys::AutoOpenMode, on ? 2 : 1); });
    connect(m_widthSlider, &QSlider::valueChanged, this,
            [](int width) { UserDefaults::standardUserDefaults().setDouble(OGDockKeys::Width, width); });
    connect(m_transparencySlider, &QSlider::valueChanged, this, [](int percent) {
        UserDefaults::standardUserDefaults().setDouble(OGDockKeys::Transparency, percent / 100.0);
    });

    // Back to the values of the pane's defaults file; the controls follow
    // the preferences as they change.
    auto* reset = new QPushButton(dockText("Restore Defaults"), view);
    reset->setObjectName(QStringLiteral("resetButton"));
    connect(reset, &QPushButton::clicked, this,
            [this] { performAction(QStringLiteral("resetToModuleDefaults:"), nullptr); });
    grid->setRowMinimumHeight(5, 6);
    grid->addWidget(reset, 6, 2, 1, 2, Qt::AlignRight);

    updateControls();
    view->setFixedSize(view->sizeHint());
    return view;
}

void OGDockPreferenceModule::preferenceChanged(const QString& key)
{
    if (!m_view)
        return;
    if (key.startsWith(QLatin1String("OGDock")))
        updateControls();
}

void OGDockPreferenceModule::updateControls()
{
    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const bool enabled = defaults.boolForKey(OGDockKeys::Enabled);
    {
        const QSignalBlocker blockEnabled(m_enabledCheckBox);
        const QSignalBlocker blockAuto(m_autoOpenCheckBox);
        const QSignalBlocker blockWidth(m_widthSlider);
        const QSignalBlocker blockTransparency(m_transparencySlider);
        m_enabledCheckBox->setChecked(enabled);
        m_autoOpenCheckBox->setChecked(dockNumberPreference(defaults, OGDockKeys::AutoOpenMode, 1) == 2);
        m_widthSlider->setValue(
            int(std::lround(clampedDockWidth(dockNumberPreference(defaults, OGDockKeys::Width, OGDockInitialWidth)))));
        const double opacity = dockOpacityForTransparency(
            dockNumberPreference(defaults, OGDockKeys::Transparency, OGDockInitialTransparency));
        m_transparencySlider->setValue(int(std::lround((1.0 - opacity) * 100)));
    }
    for (QWidget* control : {static_cast<QWidget*>(m_autoOpenCheckBox), static_cast<QWidget*>(m_widthSlider),
                             static_cast<QWidget*>(m_transparencySlider)})
        control->setEnabled(enabled);
    for (const auto& button : m_radioButtons)
        button->setEnabled(enabled);
    const QIcon picture =
        ui::Images::named(enabled ? QStringLiteral("OGDockPosition") : QStringLiteral("OGDockPosition_disabled"));
    m_positionPicture->setPixmap(picture.pixmap(QSize(96, 64)));
    setStaticTextFieldsEnabled(enabled);
    updateSelectedRadioButton();
}

void OGDockPreferenceModule::changeDockPosition(QRadioButton* sender)
{
    for (const auto& button : m_radioButtons)
        button->setChecked(false);
    if (!sender)
        return;
    sender->setChecked(true);
    UserDefaults::standardUserDefaults().setInteger(OGDockKeys::Position, sender->property("tag").toInt());
}

void OGDockPreferenceModule::updateSelectedRadioButton()
{
    const QVariant stored = UserDefaults::standardUserDefaults().objectForKey(OGDockKeys::Position);
    bool isNumber = false;
    const double value = stored.toDouble(&isNumber);
    bool selected = false;
    for (const auto& button : m_radioButtons) {
        const bool match = !selected && isNumber && std::isfinite(value) && value == button->property("tag").toInt();
        button->setChecked(match);
        selected = selected || match;
    }
}

void OGDockPreferenceModule::setStaticTextFieldsEnabled(bool enabled)
{
    // Applied every time: the view may be new while the flag is unchanged.
    m_staticTextFieldsEnabled = enabled;
    if (!m_view)
        return;
    const QPalette palette = m_view->palette();
    const QColor colour = palette.color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
    for (QLabel* label : m_view->findChildren<QLabel*>()) {
        if (label->property("tag").toInt() != DimmedTextTag)
            continue;
        QPalette own = label->palette();
        own.setColor(QPalette::WindowText, colour);
        label->setPalette(own);
    }
}
