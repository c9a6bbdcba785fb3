/*
 * Asks for a PDF's name, label, tags and comments and returns them as a parameter map. The first
 * call of window() builds the widgets and an object controller whose content is that map; the
 * fields write into it and parameters() reads it back. runModalAndReturnParameters() runs the
 * dialog until it is confirmed or cancelled. Beside this, the details are shown or hidden:
 * m_detailsViewShown takes the target state at once, while m_animation, when set, is still moving
 * the window there.
 */
#include "interchange/ui/OGImportPDFPanelController.h"

#include "interchange/OGImportPDFCommand.h"

#include "appkit/controls/OGPopUpLabelButton.h"
#include "appkit/text/OGTextArea.h"
#include "foundation/ErrorExtensions.h"
#include "platform/core/UserDefaults.h"
#include "platform/ui/Binding.h"
#include "platform/ui/KeyValue.h"
#include "platform/ui/ObjectController.h"
#include "platform/ui/Sheet.h"
#include "platform/ui/Strings.h"

#include <QDialog>
#include <QFormLayout>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPauseAnimation>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSequentialAnimationGroup>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Keys of the parameter map and, after "selection.", the key paths through which the fields reach
// it.
const QString NameKey = QStringLiteral("name");
const QString LabelKey = QStringLiteral("labelObjectID");
const QString TagNamesKey = QStringLiteral("tagNames");
const QString CommentsKey = QStringLiteral("comments");

// How long the window takes to change its height, as windows resize
// elsewhere on the desktop: a fifth of a second for every 150 pixels.
int resizeTimeMs(int heightChange)
{
    // 150 pixels give 200 ms; 30 would give 40 and are raised to 100, 600 would give 800 and are
    // cut to 500.
    return qBound(100, qAbs(heightChange) * 200 / 150, 500);
}

// Holds the observation for as long as the panel lives.
struct ObservationHolder : QObject
{
    ui::KeyValueObservation observation;
};

} // namespace

QVariantMap OGImportPDFPanelController::defaultUIOptions()
{
    // Built on the first call and kept, so later calls return the titles as localized then.
    static const QVariantMap options{
        {WindowTitleKey, ui::localizedString(QStringLiteral("Save PDF to Varnoth"))},
        {ActionButtonTitleKey, ui::localizedString(QStringLiteral("Save"))},
    };
    return options;
}

std::expected<QVariantMap, Error> OGImportPDFPanelController::runPanel(const QVariantMap& initialParameters)
{
    OGImportPDFPanelController controller(initialParameters, defaultUIOptions());
    return controller.runModalAndReturnParameters();
}

OGImportPDFPanelController::OGImportPDFPanelController(const QVariantMap& initialParameters,
                                                       const QVariantMap& UIOptions, QObject* parent)
    : QObject(parent), m_initialParameters(initialParameters),
      m_UIOptions(UIOptions.isEmpty() ? defaultUIOptions() : UIOptions)
{
    if (!m_initialParameters.contains(LabelKey))
        m_initialParameters.insert(LabelKey, QVariant());
    // Only a fallback: the details start hidden until runModalAndReturnParameters() has stored a
    // choice.
    UserDefaults::standardUserDefaults().registerDefaults({{ExpandedDefaultsKey, false}});
}

OGImportPDFPanelController::~OGImportPDFPanelController()
{
    // The animation must be settled first, because animationDidEnd() touches widgets that die with
    // the window. If the window was never made, both steps do nothing.
    completeInFlightAnimations();
    delete m_window;
}

QVariantMap OGImportPDFPanelController::parameters() const
{
    // Until the window is made there is no object controller, and the initial parameters are the
    // answer.
    return m_objectController ? m_objectController->content().toMap() : m_initialParameters;
}

bool OGImportPDFPanelController::actionButtonEnabled() const
{
    // Only an empty or missing name disables the button; a single space counts as a name.
    return !parameters().value(NameKey).toString().isEmpty();
}

QDialog* OGImportPDFPanelController::window()
{
    // windowDidLoad() sets m_window before it calls setDetailsViewShown(), which comes back here;
    // with that order reversed the two would recurse.
    if (!m_window)
        windowDidLoad();
    return m_window;
}

QLineEdit* OGImportPDFPanelController::nameField()
{
    // Called for its side effect: the field does not exist until the window is built. The
    // accessors below do the same.
    window();
    return m_nameField;
}

QToolButton* OGImportPDFPanelController::disclosureButton()
{
    window();
    return m_disclosureButton;
}

QWidget* OGImportPDFPanelController::detailsView()
{
    window();
    return m_detailsView;
}

OGPopUpLabelButton* OGImportPDFPanelController::labelPopUpButton()
{
    window();
    return m_labelPopUpButton;
}

QLineEdit* OGImportPDFPanelController::tagsField()
{
    window();
    return m_tagsField;
}

OGTextArea* OGImportPDFPanelController::commentsTextArea()
{
    window();
    return m_commentsTextArea;
}

QPushButton* OGImportPDFPanelController::actionButton()
{
    window();
    return m_actionButton;
}

void OGImportPDFPanelController::windowDidLoad()
{
    // Above the other applications' windows, so that it stays in sight of
    // the program that printed.
    m_window = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    m_window->setObjectName(QStringLiteral("OGImportPDFPanel"));
    m_window->setWindowTitle(m_UIOptions.value(WindowTitleKey, defaultUIOptions().value(WindowTitleKey)).toString());

    m_objectController = new ui::ObjectController(m_window);
    // The content goes in before the fields are bound, so that they start from the initial values.
    m_objectController->setContent(m_initialParameters);

    auto* layout = new QVBoxLayout(m_window);
    // The window's height follows the details, set by this controller, not the layout.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel(ui::localizedString(QStringLiteral("Name:")), m_window));
    m_nameField = new QLineEdit(m_window);
    m_nameField->setObjectName(QStringLiteral("nameField"));
    m_nameField->setMinimumWidth(280);
    ui::BindingOptions continuous;
    // Every keystroke reaches the map, not just the end of editing, so the action button follows
    // the name as it is typed.
    continuous.continuouslyUpdatesValue = true;
    ui::bind(m_nameField, QStringLiteral("value"), m_objectController, QStringLiteral("selection.") + NameKey,
             continuous);
    nameRow->addWidget(m_nameField, 1);
    layout->addLayout(nameRow);

    m_disclosureButton = new QToolButton(m_window);
    m_disclosureButton->setObjectName(QStringLiteral("disclosureButton"));
    m_disclosureButton->setCheckable(true);
    m_disclosureButton->setAutoRaise(true);
    m_disclosureButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_disclosureButton->setArrowType(Qt::RightArrow);
    m_disclosureButton->setText(ui::localizedString(QStringLiteral("Details")));
    // Uses clicked and not toggled: setDetailsViewShown() calls setChecked(), which emits toggled
    // when the state changes and would start another round.
    connect(m_disclosureButton, &QToolButton::clicked, this, [this] { toggleDetailsViewShown(); });
    layout->addWidget(m_disclosureButton, 0, Qt::AlignLeft);

    m_detailsView = new QWidget(m_window);
    m_detailsView->setObjectName(QStringLiteral("detailsView"));
    auto* form = new QFormLayout(m_detailsView);
    form->setContentsMargins(0, 0, 0, 0);
    m_labelPopUpButton = new OGPopUpLabelButton(m_detailsView);
    m_labelPopUpButton->setObjectName(QStringLiteral("labelPopUpButton"));
    m_labelPopUpButton->selectItemWithRepresentedObject(m_initialParameters.value(LabelKey));
    // activated comes from the user's choices only, so the selection of the initial label above is
    // not written back.
    connect(m_labelPopUpButton, &QComboBox::activated, this, [this] {
        m_objectController->setValueForKeyPath(QStringLiteral("selection.") + LabelKey,
                                               m_labelPopUpButton->selectedRepresentedObject());
    });
    form->addRow(ui::localizedString(QStringLiteral("Label:")), m_labelPopUpButton);

    m_tagsField = new QLineEdit(m_detailsView);
    m_tagsField->setObjectName(QStringLiteral("tagsField"));
    m_tagsField->setPlaceholderText(ui::localizedString(QStringLiteral("Separate tags with commas")));
    // Set before the signal is connected, so the initial tags are not parsed and written back.
    m_tagsField->setText(m_initialParameters.value(TagNamesKey).toStringList().join(QStringLiteral(", ")));
    connect(m_tagsField, &QLineEdit::textChanged, this, [this](const QString& text) {
        QStringList names;
        // SkipEmptyParts drops zero-length parts only; the trim test drops blank ones as well.
        // "red, ,blue " gives "red" and "blue". Duplicates stay.
        for (const QString& name : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            if (!name.trimmed().isEmpty())
                names << name.trimmed();
        }
        m_objectController->setValueForKeyPath(QStringLiteral("selection.") + TagNamesKey, names);
    });
    form->addRow(ui::localizedString(QStringLiteral("Tags:")), m_tagsField);

    m_commentsTextArea = new OGTextArea(m_detailsView);
    m_commentsTextArea->setObjectName(QStringLiteral("commentsTextArea"));
    m_commentsTextArea->setBorderType(OGTextArea::BorderType::Bezel);
    m_commentsTextArea->setFont(QGuiApplication::font());
    m_commentsTextArea->setFixedHeight(80);
    ui::BindingOptions comments;
    comments.notApplicablePlaceholder = QString();
    m_commentsTextArea->bind(QStringLiteral("value"), m_objectController, QStringLiteral("selection.") + CommentsKey,
                             comments);
    form->addRow(ui::localizedString(QStringLiteral("Comments:")), m_commentsTextArea);
    layout->addWidget(m_detailsView);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancelButton = new QPushButton(ui::localizedString(QStringLiteral("Cancel")), m_window);
    m_cancelButton->setObjectName(QStringLiteral("cancelButton"));
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { cancel(); });
    buttons->addWidget(m_cancelButton);
    m_actionButton = new QPushButton(
        m_UIOptions.value(ActionButtonTitleKey, defaultUIOptions().value(ActionButtonTitleKey)).toString(), m_window);
    m_actionButton->setObjectName(QStringLiteral("actionButton"));
    m_actionButton->setDefault(true);
    connect(m_actionButton, &QPushButton::clicked, this, [this] { ok(); });
    buttons->addWidget(m_actionButton);
    layout->addLayout(buttons);

    auto* holder = new ObservationHolder;
    holder->setParent(m_window);
    // A change of the name is turned into actionButtonEnabledChanged, the property's own
    // notification, and the button listens to that like any other client.
    holder->observation =
        ui::KeyValue::observe(ui::KeyValue::fromObject(m_objectController), QStringLiteral("selection.") + NameKey,
                              [this] { emit actionButtonEnabledChanged(); });
    connect(this, &OGImportPDFPanelController::actionButtonEnabledChanged, m_actionButton,
            [this] { m_actionButton->setEnabled(actionButtonEnabled()); });
    // Sets the state for the initial name, before any change has been observed.
    m_actionButton->setEnabled(actionButtonEnabled());
    // Escape, the window's close button and reject() all cancel.
    connect(m_window, &QDialog::rejected, this, [this] { completeInFlightAnimations(); });

    // Laid out with the details, so that their height is known, then shown
    // or hidden as the last panel was left.
    m_detailsView->setFixedHeight(m_detailsView->sizeHint().height());
    // Sizes and lays out the window at once, without waiting for it to be shown, since
    // autosizeLabelPopUp() and the height calculation below read real positions and sizes.
    m_window->adjustSize();
    layout->activate();
    autosizeLabelPopUp();
    m_detailsView->hide();
    m_detailsViewShown = false;
    // Takes off exactly what setDetailsViewShown() adds when showing: the details' height and one
    // spacing. A window 300 high with details of 150 and a spacing of 6 becomes 144.
    const QSize compact(m_window->width(), m_window->height() - m_detailsView->height() - layout->spacing());
    m_window->resize(compact);
    // The window is now in its hidden state with the flag to match, so a stored true is an
    // ordinary change that grows it, and a stored false returns early.
    setDetailsViewShown(UserDefaults::standardUserDefaults().boolForKey(ExpandedDefaultsKey), false);
}

void OGImportPDFPanelController::autosizeLabelPopUp()
{
    // The width left in the details after the button's x and a margin of 60. The button takes its
    // natural width, but at least half of that space and at most all of it. Details 400 wide with
    // the button at 80 leave 260: a natural 100 becomes 130, 200 stays, 300 becomes 260. A
    // negative space gives 0.
    const int available = m_detailsView->rect().right() + 1 - 60 - m_labelPopUpButton->x();
    const int natural = m_labelPopUpButton->sizeHint().width();
    m_labelPopUpButton->setFixedWidth(qMax(0, qMin(available, qMax(available / 2, natural))));
}

void OGImportPDFPanelController::completeInFlightAnimations()
{
    if (!m_animation)
        return;
    // Cleared before the jump to the end, because reaching the end makes the group emit finished.
    // The handler in setDetailsViewShown() then sees that the group is no longer the current one
    // and leaves the wrap-up to this method, so it runs once.
    QParallelAnimationGroup* animation = m_animation;
    m_animation = nullptr;
    animation->setCurrentTime(animation->totalDuration());
    animation->stop();
    animationDidEnd();
    animation->deleteLater();
}

void OGImportPDFPanelController::setDetailsViewShown(bool shown, bool animated)
{
    window();
    // The flag holds the target, not the progress, so repeating a request during its animation
    // changes nothing.
    if (shown == m_detailsViewShown)
        return;
    // A reversal in mid-animation first jumps to the end. The frame read below is then a settled
    // one; adding the full change to a half-grown window would leave it at the wrong height.
    completeInFlightAnimations();
    const int change = m_detailsView->height() + m_window->layout()->spacing();
    QRect frame = m_window->geometry();
    // The top edge stays where it is; the bottom moves.
    frame.setHeight(frame.height() + (shown ? change : -change));
    m_detailsViewShown = shown;
    m_disclosureButton->setChecked(shown);
    m_disclosureButton->setArrowType(shown ? Qt::DownArrow : Qt::RightArrow);

    if (!animated) {
        m_detailsView->setGraphicsEffect(nullptr);
        m_detailsView->setVisible(shown);
        m_window->setGeometry(frame);
        fixKeyViewLoop();
        return;
    }

    const int duration = resizeTimeMs(change);
    auto* group = new QParallelAnimationGroup(this);
    auto* resize = new QPropertyAnimation(m_window, "geometry", group);
    resize->setDuration(duration);
    resize->setStartValue(m_window->geometry());
    resize->setEndValue(frame);
    group->addAnimation(resize);

    auto* effect = new QGraphicsOpacityEffect(m_detailsView);
    // Set by hand because the fade does not touch the opacity until its turn comes. When showing,
    // the details are made visible right away and would otherwise appear opaque during the pause.
    effect->setOpacity(shown ? 0.0 : 1.0);
    m_detailsView->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity");
    fade->setDuration(duration / 2);
    fade->setStartValue(shown ? 0.0 : 1.0);
    fade->setEndValue(shown ? 1.0 : 0.0);
    if (shown) {
        // Fades in from the middle of the growth on.
        auto* later = new QSequentialAnimationGroup(group);
        // Not simply half again, so that pause and fade add up to the resize even for odd
        // durations: a change of 157 pixels takes 209 ms, split into 105 and 104.
        later->addPause(duration - duration / 2);
        later->addAnimation(fade);
        m_detailsView->show();
    } else {
        // Runs from the start of the shrinking and is over halfway through. The view itself stays
        // visible until animationDidEnd() hides it.
        group->addAnimation(fade);
    }
    m_animation = group;
    // Does the wrap-up for a group that ran to its natural end.
    connect(group, &QAbstractAnimation::finished, this, [this, group] {
        if (m_animation == group) {
            m_animation = nullptr;
            animationDidEnd();
            group->deleteLater();
        }
    });
    group->start();
}

void OGImportPDFPanelController::animationDidEnd()
{
    // Removing the effect also deletes it, so the details are drawn normally again.
    m_detailsView->setGraphicsEffect(nullptr);
    m_detailsView->setVisible(m_detailsViewShown);
    fixKeyViewLoop();
}

void OGImportPDFPanelController::fixKeyViewLoop()
{
    // Focus left in a details field that was just hidden would send typing to a widget out of
    // sight, so it moves to the name; a focus still in view is left alone. isVisibleTo() judges
    // relative to the window, so the test also works before the window is on screen.
    QWidget* focus = m_window->focusWidget();
    if (!focus || focus == m_window || !focus->isVisibleTo(m_window))
        m_nameField->setFocus(Qt::OtherFocusReason);
}

void OGImportPDFPanelController::toggleDetailsViewShown()
{
    setDetailsViewShown(!m_detailsViewShown, true);
}

void OGImportPDFPanelController::ok()
{
    // Brings a pending edit into the map, such as one in the comments, whose binding does not ask
    // for continuous updates. If the edit is refused, the panel stays open.
    if (!m_objectController->commitEditing())
        return;
    m_window->done(ui::Sheet::OK);
}

void OGImportPDFPanelController::cancel()
{
    // Nothing is committed here, so an edit that would be refused cannot keep the panel open.
    m_window->done(ui::Sheet::Cancel);
}

std::expected<QVariantMap, Error> OGImportPDFPanelController::runModalAndReturnParameters()
{
    QDialog* panel = window();
    // Centred on the screen the user works on.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // move() places the window's frame, title bar included, so the centring uses
        // frameGeometry() too.
        QRect frame = panel->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        panel->move(frame.topLeft());
    }
    const int code = ui::runModal(panel);
    // The user may close the panel while the details are still moving; this leaves it in its final
    // state for a later run.
    completeInFlightAnimations();
    panel->hide();
    // Stored after a cancel too, before the code is looked at.
    UserDefaults::standardUserDefaults().setBool(ExpandedDefaultsKey, m_detailsViewShown);
    if (code != ui::Sheet::OK)
        return std::unexpected(Error(Error::CocoaDomain, UserCancelledError));
    // The window is only hidden, so the object controller and its map are still there to read.
    return parameters();
}
