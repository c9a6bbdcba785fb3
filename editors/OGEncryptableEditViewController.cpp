/*
 * Runs a pane that shows an item's content or, while the item is encrypted and its cleartext is
 * not cached, a placeholder with a decrypt button, below a header for name and tags. Observers of
 * the edited item and its blob schedule a deferred pass, showHideContentView, which reads the lock
 * state afresh and switches the views. Commands change the item or its blob and leave the display
 * to that pass. Closing the window drops the cached cleartext, unless policy keeps it or pending
 * edits cannot be committed. Subclasses provide the polling for content still arriving from the
 * cloud.
 */
#include "editors/OGEncryptableEditViewController.h"

#include "editors/OGEncryptedItemPlaceholderContentView.h"
#include "editors/OGItemHeaderView.h"
#include "editors/OGLoadingContentView.h"

#include "appkit/controls/OGTagTokenFieldDelegate.h"
#include "appkit/extensions/AnimationExtensions.h"
#include "appkit/text/OGTextFinder.h"
#include "foundation/OGLog.h"
#include "model/OGBlob.h"
#include "model/OGBlobBasedItem.h"
#include "model/OGEncryptableItem.h"
#include "model/OGTagManager.h"
#include "platform/core/UserDefaults.h"
#include "platform/objectstore/ManagedObjectContext.h"
#include "platform/ui/Binding.h"
#include "platform/ui/CommitEditing.h"
#include "platform/ui/DeferredCall.h"
#include "platform/ui/Strings.h"
#include "platform/ui/ValidatedItem.h"
#include "store/OGSecurityPolicyManager.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

// One value shared by all controllers of the process. Empty means that the normal window resize
// time applies; a set value of 0 counts as set and turns the animation off.
std::optional<double>& headerAnimationTimeOverride()
{
    static std::optional<double> seconds;
    return seconds;
}

// A title drawn as the button's image: the rollover button draws images only,
// and its rollover plate then frames the whole title.
QIcon titleImage(const QString& title, const QFont& font, const QColor& colour)
{
    // The size is in logical units, and the pixmap holds twice as many pixels each way. A title
    // 100 wide in a font 16 high gives a size of 112 by 22 and a pixmap of 224 by 44; the device
    // pixel ratio lets the painter go on working in logical units.
    const QFontMetrics metrics(font);
    const QSize size(metrics.horizontalAdvance(title) + 12, metrics.height() + 6);
    constexpr qreal scale = 2.0;
    QPixmap pixmap(size * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRect(QPoint(), size), Qt::AlignCenter, title);
    painter.end();
    return QIcon(pixmap);
}

// A floor for the header's height; a layout that asks for more gets more.
constexpr int MinimumHeaderHeight = 30;

} // namespace

OGEncryptableEditViewController::OGEncryptableEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGEditViewController(configuration, parent),
      m_showHideContentView(new ui::DeferredCall(this, [this] { showHideContentView(); })),
      m_refreshTagsField(new ui::DeferredCall(this, [this] { refreshTagsField(); }))
{
    // The static makes this run once per process, with the first controller. It has to come before
    // viewDidLoad reads the key, so that a user who never toggled the header finds it shown.
    static const bool registered = [] {
        UserDefaults::standardUserDefaults().registerDefaults({{HeaderViewHiddenDefaultsKey, false}});
        return true;
    }();
    Q_UNUSED(registered);
    // These names must match the branches of performAction and validateItem, which compare them as
    // plain strings.
    declareActions({QStringLiteral("toggleHeaderViewShown"), QStringLiteral("decryptForViewing"),
                    QStringLiteral("decrypt"), QStringLiteral("encrypt")});
}

OGEncryptableEditViewController::~OGEncryptableEditViewController()
{
    // The observers capture this object, so they are removed before the members they use go away.
    // The tags observation ends before the deferred call it schedules is deleted, and the
    // show/hide call is set to null because scheduleShowHidePass tests it. The token field can
    // outlive this object, while its delegate is owned here, so the field has to let go of it.
    qApp->removeEventFilter(this);
    observeItem(nullptr);
    m_tagsObservation.reset();
    delete m_refreshTagsField;
    m_pollForCloudContentTimer.reset();
    delete m_showHideContentView;
    m_showHideContentView = nullptr;
    if (m_tagsTokenField)
        m_tagsTokenField->setDelegate(nullptr);
}

double OGEncryptableEditViewController::headerAnimationTime()
{
    return headerAnimationTimeOverride().value_or(windowResizeAnimationTime());
}

void OGEncryptableEditViewController::setHeaderAnimationTimeForTesting(std::optional<double> seconds)
{
    headerAnimationTimeOverride() = seconds;
}

OGItemHeaderView* OGEncryptableEditViewController::itemHeaderView() const
{
    // Gives null when the header is not loaded, is already destroyed or is of another class, so
    // callers test the result.
    return qobject_cast<OGItemHeaderView*>(m_headerView.data());
}

std::shared_ptr<OGBlobBasedItem> OGEncryptableEditViewController::editedItem() const
{
    return std::dynamic_pointer_cast<OGBlobBasedItem>(controllerContent());
}

// With no item, or an item that is not encrypted, nothing is locked. An encrypted item is locked
// until its blob caches cleartext, and one without a blob counts as locked too.
bool OGEncryptableEditViewController::isContentLocked() const
{
    const auto item = editedItem();
    if (!item || !item->isEncrypted())
        return false;
    const auto blob = item->blob();
    return !blob || !blob->isCachingCleartextData();
}

// While this policy is on, cleartext stays cached after encrypting and after closing; encrypt and
// windowWillClose both ask here.
bool OGEncryptableEditViewController::autoDecryptForViewingPolicy() const
{
    return OGSecurityPolicyManager::sharedManager().policyForKey(OGSecPolicyAutoDecryptForViewing);
}

// ---------------------------------------------------------------------------
// Building the pane

QWidget* OGEncryptableEditViewController::loadView()
{
    // The pane lays out its children itself (tileSubviews), so that the
    // header can slide over the content.
    auto* pane = new QWidget;
    pane->setObjectName(QStringLiteral("OGEncryptableEditView"));
    // The passes and the header read the edited item through this controller, so one is made if
    // nobody has set it yet.
    if (!objectController())
        setObjectController(new ui::ObjectController(this));
    // May be null, which is why the layout, the animation and the passes each test the content
    // view before using it.
    m_contentView = loadContentView();
    if (m_contentView)
        m_contentView->setParent(pane);
    loadPlaceholderView(pane);
    loadHeaderView(pane);
    return pane;
}

void OGEncryptableEditViewController::loadHeaderView(QWidget* pane)
{
    auto* header = new OGItemHeaderView(pane);
    header->setObjectName(QStringLiteral("OGEncryptableItemHeader"));
    m_headerView = header;
    // Separate from the content's controller; viewDidLoad registers it and gives it the same
    // content.
    m_headerViewObjectController = new ui::ObjectController(this);

    m_nameTextField = new OGShadowTextField(header);
    m_nameTextField->setObjectName(QStringLiteral("nameTextField"));
    m_nameTextField->setPlaceholderText(ui::localizedString(QStringLiteral("Name")));
    QFont nameFont = m_nameTextField->font();
    nameFont.setBold(true);
    m_nameTextField->setFont(nameFont);

    auto* tagsLabel = new QLabel(ui::localizedString(QStringLiteral("Tags:")), header);
    QPalette grey = tagsLabel->palette();
    grey.setColor(QPalette::WindowText, QColor::fromRgbF(0.35f, 0.35f, 0.35f));
    tagsLabel->setPalette(grey);

    m_tagsTokenField = new OGShadowTokenField(header);
    m_tagsTokenField->setObjectName(QStringLiteral("tagsTokenField"));
    m_tagsTokenField->setPlaceholderText(ui::localizedString(QStringLiteral("No Tags")));
    // Owned by this controller, not by the field, which receives a plain pointer.
    m_tagsDelegate = std::make_unique<OGTagTokenFieldDelegate>();
    m_tagsTokenField->setDelegate(m_tagsDelegate.get());

    auto* layout = new QHBoxLayout(header);
    layout->setContentsMargins(10, 4, 10, 4);
    layout->setSpacing(8);
    // The stretch factors 3 and 2 share out the width between name and tags, while the label takes
    // what it needs: of 500 units left for the two fields, about 300 go to the name, as far as
    // their size limits allow.
    layout->addWidget(m_nameTextField, 3);
    layout->addWidget(tagsLabel);
    layout->addWidget(m_tagsTokenField, 2);
    // The height set here is the one that lasts: tileSubviews reads it back and keeps it, but
    // replaces the position and the width.
    header->setGeometry(0, 0, std::max(pane->width(), 1), std::max(MinimumHeaderHeight, layout->sizeHint().height()));
}

void OGEncryptableEditViewController::loadPlaceholderView(QWidget* pane)
{
    auto* scrollView = new QScrollArea(pane);
    scrollView->setObjectName(QStringLiteral("placeholderView"));
    scrollView->setFrameShape(QFrame::NoFrame);
    scrollView->setBackgroundRole(QPalette::Base);
    // A click on the message must not put the focus here: it would pass to
    // the header when the placeholder hides.
    scrollView->setFocusPolicy(Qt::NoFocus);
    m_placeholderView = scrollView;

    auto* document = new OGEncryptedItemPlaceholderContentView;
    auto* message = new QWidget(document);
    message->setObjectName(QStringLiteral("placeholderMessage"));
    auto* title = new QLabel(ui::localizedString(QStringLiteral("This item is encrypted.")), message);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    titleFont.setBold(true);
    title->setFont(titleFont);
    // Inside a scroll view labels draw in the Text role (on Base), not WindowText.
    QPalette grey = title->palette();
    grey.setColor(QPalette::WindowText, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    grey.setColor(QPalette::Text, QColor::fromRgbF(0.5f, 0.5f, 0.5f));
    title->setPalette(grey);

    m_placeholderDecryptForViewingButton = new OGRolloverButton(message);
    m_placeholderDecryptForViewingButton->setObjectName(QStringLiteral("placeholderDecryptForViewingButton"));
    m_placeholderDecryptForViewingButton->setText(ui::localizedString(QStringLiteral("Decrypt for Viewing")));
    QObject::connect(m_placeholderDecryptForViewingButton, &QAbstractButton::clicked, this,
                     [this] { decryptForViewing(); });

    auto* layout = new QVBoxLayout(message);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(m_placeholderDecryptForViewingButton, 0, Qt::AlignHCenter);
    document->setEnclosingScrollView(scrollView);
    // Hidden until the first show/hide pass finds the content locked.
    scrollView->setHidden(true);
}

void OGEncryptableEditViewController::viewDidLoad()
{
    OGEditViewController::viewDidLoad();
    QWidget* pane = view();

    // 1. The header follows the edited item through a controller of its own.
    registerObjectController(m_headerViewObjectController);
    if (objectController() && m_headerViewObjectController)
        m_headerViewObjectController->setContent(objectController()->content());
    if (auto* header = itemHeaderView())
        header->setBackgroundStyle(isEmbeddedEditor() ? OGItemHeaderView::LightBackgroundStyle
                                                      : OGItemHeaderView::DarkBackgroundStyle);
    ui::BindingOptions nameOptions;
    nameOptions.nullPlaceholder = ui::localizedString(QStringLiteral("Untitled"));
    ui::bind(m_nameTextField, QStringLiteral("value"), m_headerViewObjectController, QStringLiteral("selection.name"),
             nameOptions);
    // With the focus given up on Return, headerFieldDidEndEditingWithReturn can tell that it is
    // free to move to the content.
    m_nameTextField->setResignsFirstResponderWhenEditingEnds(true);
    m_tagsTokenField->setResignsFirstResponderWhenEditingEnds(true);
    // Queued: the fields give up the focus only after they announce Return.
    QObject::connect(
        m_nameTextField, &QLineEdit::returnPressed, this, [this] { headerFieldDidEndEditingWithReturn(); },
        Qt::QueuedConnection);
    QObject::connect(
        m_tagsTokenField, &OGTokenField::activated, this, [this] { headerFieldDidEndEditingWithReturn(); },
        Qt::QueuedConnection);
    // Fires for changes made by refreshTagsField as well; tagsFieldChanged tells them apart by the
    // m_refreshingTags flag.
    QObject::connect(m_tagsTokenField, &OGTokenField::objectValueChanged, this, [this] { tagsFieldChanged(); });
    // The tags and their names are stored keys (the item's tag names are
    // computed from them, and cannot be observed with their new value). The
    // field reads the names a turn later, once the item has heard of the
    // change too.
    m_tagsObservation = std::make_unique<ui::KeyValueObservation>(
        ui::KeyValue::observe(ui::KeyValue::fromObject(m_headerViewObjectController),
                              QStringLiteral("selection.tags.name"), [this] { m_refreshTagsField->schedule(); }));
    // Fills the field now, without waiting for a change to schedule it.
    refreshTagsField();

    // 2. and 4. The pane tiles its children whenever its size changes.
    pane->installEventFilter(this);
    // Closing any window may concern this pane (it moves between windows).
    qApp->installEventFilter(this);

    // Observation starts before the first pass, because that pass may decrypt the item
    // automatically, and a change to the blob must then lead to another pass.
    observeEditedItem();
    // 3. A show/hide pass at once.
    showHideContentView();
    // 5. The header as the user left it in any encryptable editor.
    setHeaderViewHidden(UserDefaults::standardUserDefaults().boolForKey(HeaderViewHiddenDefaultsKey), false);
    // 6. The placeholder's button: a grey title with a plate under the pointer.
    if (m_placeholderDecryptForViewingButton) {
        OGRolloverButton* button = m_placeholderDecryptForViewingButton;
        const QIcon normal = titleImage(button->text(), button->font(), QColor::fromRgbF(0.45f, 0.45f, 0.45f));
        button->setIcon(normal);
        button->setRolloverImage(titleImage(button->text(), button->font(), QColor::fromRgbF(0.2f, 0.2f, 0.2f)));
        // The icon reports its size in pixels, twice the logical size: 224 by 44 is halved to 112
        // by 22, so the title is drawn at its natural size.
        button->setIconSize(normal.availableSizes().value(0) / 2);
        button->setRolloverBezelStyle(OGRolloverButton::RoundedRolloverBezel);
        if (QWidget* message = button->parentWidget())
            message->adjustSize();
        if (auto* document =
                m_placeholderView ? m_placeholderView->findChild<OGEncryptedItemPlaceholderContentView*>() : nullptr)
            document->tile();
    }
    // 7.
    tileSubviews();
}

void OGEncryptableEditViewController::setIsEmbeddedEditor(bool embedded)
{
    OGEditViewController::setIsEmbeddedEditor(embedded);
    if (auto* header = itemHeaderView())
        header->setBackgroundStyle(embedded ? OGItemHeaderView::LightBackgroundStyle
                                            : OGItemHeaderView::DarkBackgroundStyle);
}

// ---------------------------------------------------------------------------
// Layout and the header

void OGEncryptableEditViewController::tileSubviews()
{
    // In a pane 600 wide and 400 high with a header of 30, a shown header sits at y 0 and the
    // content takes y 30 to the bottom, 370 high. Hidden, the header waits at y -30 and the
    // content takes all 400. If the pane is lower than the header, the content height stops at 0
    // instead of going negative. Content and placeholder get the same frame, so switching between
    // them moves nothing.
    if (!isViewLoaded())
        return;
    QWidget* pane = view();
    const QRect bounds = pane->rect();
    const int headerHeight = m_headerView ? m_headerView->height() : 0;
    const bool headerShown = m_headerView && !m_headerView->isHidden();
    // Qt's y axis points down: the content keeps the bottom of the pane and
    // the header sits on top of it, or just above the pane when hidden.
    const int contentHeight = headerShown ? std::max(0, bounds.height() - headerHeight) : bounds.height();
    const QRect contentFrame(bounds.x(), bounds.y() + bounds.height() - contentHeight, bounds.width(), contentHeight);
    if (m_headerView) {
        const int headerTop = headerShown ? contentFrame.y() - headerHeight : bounds.y() - headerHeight;
        m_headerView->setGeometry(bounds.x(), headerTop, bounds.width(), headerHeight);
    }
    if (m_contentView)
        m_contentView->setGeometry(contentFrame);
    if (m_placeholderView)
        m_placeholderView->setGeometry(contentFrame);
    // The covered view need not be a direct child of the pane, so its origin is mapped into the
    // pane's coordinates. This comes after the content has its new frame, so that the cover
    // follows it.
    if (m_loadingFromCloudView && m_coveredByLoadingView)
        m_loadingFromCloudView->setGeometry(
            QRect(m_coveredByLoadingView->mapTo(pane, QPoint()), m_coveredByLoadingView->size()));
    pane->update();
}

bool OGEncryptableEditViewController::isHeaderViewHidden() const
{
    // Tests the explicit hidden flag, not visibility on screen, so the answer also holds before
    // the window is shown. A missing header counts as hidden.
    return !m_headerView || m_headerView->isHidden();
}

bool OGEncryptableEditViewController::isDisplayingPlaceholderView() const
{
    return m_placeholderView && !m_placeholderView->isHidden();
}

void OGEncryptableEditViewController::setHeaderViewHidden(bool hidden, bool animate)
{
    // Asking for the present state does nothing. The user's default is not written here but in
    // toggleHeaderViewShown, so applying the stored setting does not store it again.
    if (!m_headerView || hidden == isHeaderViewHidden())
        return;
    if (hidden) {
        // A field of the header being edited ends its edit (and commits it)
        // before it slides away.
        QWidget* focus = m_headerView->window()->focusWidget();
        if (focus && m_headerView->isAncestorOf(focus))
            focus->clearFocus();
    }
    const double seconds = headerAnimationTime();
    // A pane that is not on screen switches at once, as does a time of zero; the first call from
    // viewDidLoad asks for no animation at all.
    if (animate && seconds > 0 && view()->isVisible()) {
        animateHeader(hidden, seconds);
        return;
    }
    m_headerView->setHidden(hidden);
    tileSubviews();
}

void OGEncryptableEditViewController::animateHeader(bool hidden, double seconds)
{
    const int headerHeight = m_headerView->height();
    // Hiding a header of 30 moves the content's top from 30 to 0 and the header from 0 to -30;
    // showing does the reverse. Moving just the top leaves the bottom edge in place, so the
    // content grows or shrinks.
    const int shift = hidden ? -headerHeight : headerHeight;
    QRect contentEnd = m_contentView ? m_contentView->geometry() : QRect();
    // A QRect's bottom is its top plus height minus one, so a top of bottom + 1 means height 0.
    // The limit keeps a very low pane from ending with a negative height.
    contentEnd.setTop(std::min(contentEnd.top() + shift, contentEnd.bottom() + 1));
    const QRect headerEnd = m_headerView->geometry().translated(0, shift);

    auto* group = new QParallelAnimationGroup(this);
    const auto slide = [group, seconds](QWidget* widget, const QRect& end) {
        auto* animation = new QPropertyAnimation(widget, "geometry", group);
        animation->setStartValue(widget->geometry());
        animation->setEndValue(end);
        animation->setDuration(int(seconds * 1000));
        animation->setEasingCurve(QEasingCurve::Linear);
        group->addAnimation(animation);
    };
    if (m_contentView && !m_contentView->isHidden())
        slide(m_contentView, contentEnd);
    if (m_placeholderView && !m_placeholderView->isHidden())
        slide(m_placeholderView, contentEnd);
    // Visible in both directions: a header being shown slides in from above the pane, where
    // tileSubviews left it, and one being hidden has to stay visible until it is out.
    m_headerView->setHidden(false);
    slide(m_headerView, headerEnd);

    // Blocking, as a window resize is: nothing else changes the pane meanwhile.
    QPointer<OGEncryptableEditViewController> self(this);
    // User input is held back while the loop runs, but timers and other events are still handled
    // and could destroy this controller or the header. The weak pointer is tested afterwards,
    // before any member is touched.
    QEventLoop loop;
    QObject::connect(group, &QAbstractAnimation::finished, &loop, &QEventLoop::quit);
    group->start(QAbstractAnimation::DeleteWhenStopped);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!self || !m_headerView)
        return;
    // Sets the final state only once the slide is over, and tiles again in case the pane changed
    // size meanwhile.
    m_headerView->setHidden(hidden);
    tileSubviews();
}

void OGEncryptableEditViewController::toggleHeaderViewShown()
{
    // Worked out before the change, because the state reads differently afterwards; the same value
    // is then stored for editors opened later.
    const bool hidden = !isHeaderViewHidden();
    setHeaderViewHidden(hidden, true);
    UserDefaults::standardUserDefaults().setBool(HeaderViewHiddenDefaultsKey, hidden);
}

QSizeF OGEncryptableEditViewController::idealFrameSize() const
{
    // The content's ideal size plus the header's height if the header is shown: content of 300 by
    // 200 with a header of 30 asks for 300 by 230.
    QSizeF size = idealContentFrameSize();
    if (!isHeaderViewHidden())
        size.rheight() += m_headerView->height();
    return size;
}

void OGEncryptableEditViewController::refreshTagsField()
{
    if (!m_tagsTokenField)
        return;
    const auto item = std::dynamic_pointer_cast<OGItem>(
        m_headerViewObjectController ? ui::KeyValue::toStored(m_headerViewObjectController->content()) : nullptr);
    // Without an item the field is emptied and disabled. If the names already match, the field is
    // left untouched, which also ends the round trip after the user's own edit.
    const QStringList names = item ? item->tagNames() : QStringList();
    m_tagsTokenField->setEnabled(item != nullptr);
    if (m_tagsTokenField->objectValue() == names)
        return;
    // Setting the value can make the field announce a change; the flag keeps tagsFieldChanged from
    // writing the same names back to the item.
    m_refreshingTags = true;
    m_tagsTokenField->setObjectValue(names);
    m_refreshingTags = false;
}

void OGEncryptableEditViewController::tagsFieldChanged()
{
    if (m_refreshingTags || !m_headerViewObjectController)
        return;
    const auto item =
        std::dynamic_pointer_cast<OGItem>(ui::KeyValue::toStored(m_headerViewObjectController->content()));
    if (!item)
        return;
    const QStringList names = m_tagsTokenField->objectValue();
    if (names == item->tagNames())
        return;
    // When the item does not take the names, the field goes back to those the item really has.
    if (!item->setTagNames(names))
        refreshTagsField();
}

void OGEncryptableEditViewController::headerFieldDidEndEditingWithReturn()
{
    if (!isViewLoaded())
        return;
    QWidget* window = view()->window();
    QWidget* focus = window->focusWidget();
    // A focus that has already moved elsewhere, for instance by a click, is left alone. The window
    // may still remember a focus widget that no longer has the focus, hence the hasFocus test.
    if (focus && focus != window && focus->hasFocus())
        return;
    QWidget* first = initialFirstResponder();
    if (first && !first->isHidden())
        first->setFocus(Qt::OtherFocusReason);
}

// ---------------------------------------------------------------------------
// Show/hide passes

void OGEncryptableEditViewController::observeEditedItem()
{
    ui::ObjectController* controller = objectController();
    // Safe to call repeatedly: the same controller changes nothing. Another one replaces the old
    // connection, and null ends the observation of item and blob.
    if (controller == m_observedObjectController)
        return;
    QObject::disconnect(m_contentConnection);
    m_observedObjectController = controller;
    observeItem(controller ? ui::KeyValue::toStored(controller->content()) : nullptr);
    if (!controller)
        return;
    m_contentConnection = QObject::connect(controller, &ui::ObjectController::contentChanged, this, [this] {
        // The content is read when the signal arrives, so the observers move to the new item
        // before the pass is scheduled.
        observeItem(m_observedObjectController ? ui::KeyValue::toStored(m_observedObjectController->content())
                                               : nullptr);
        scheduleShowHidePass();
    });
}

void OGEncryptableEditViewController::observeItem(const objectstore::ObjectRef& item)
{
    // The item is held weakly, so observing does not keep it alive. If it is already gone there is
    // nothing to unregister from, and the tokens are just forgotten.
    if (const objectstore::ObjectRef previous = m_observedItem.lock())
        for (const objectstore::ObservationToken token : m_itemObservationTokens)
            previous->removeObserver(token);
    m_itemObservationTokens.clear();
    m_observedItem = item;
    const auto blobBased = std::dynamic_pointer_cast<OGBlobBasedItem>(item);
    // Runs for null and for items without a blob too, so that no observer stays on the previous
    // item's blob.
    observeBlob(blobBased ? blobBased->blob() : nullptr);
    if (!blobBased)
        return;
    m_itemObservationTokens.push_back(item->observe(
        QStringLiteral("encrypted"), [this](const objectstore::KeyValueChange&) { scheduleShowHidePass(); }, 0));
    // Encrypting and decrypting put a new blob in place of the old one.
    m_itemObservationTokens.push_back(item->observe(
        QStringLiteral("blob"),
        [this](const objectstore::KeyValueChange&) {
            // Takes the item from the weak reference rather than capturing it, since an item
            // holding an observer that holds the item would never be released.
            const auto current = std::dynamic_pointer_cast<OGBlobBasedItem>(m_observedItem.lock());
            observeBlob(current ? current->blob() : nullptr);
            scheduleShowHidePass();
        },
        0));
}

void OGEncryptableEditViewController::observeBlob(const objectstore::ObjectRef& blob)
{
    const objectstore::ObjectRef previous = m_observedBlob.lock();
    // The same blob keeps its observers. Null does not return here, because tokens may be left
    // over from a blob that has since been destroyed and must be cleared.
    if (previous == blob && blob)
        return;
    if (previous)
        for (const objectstore::ObservationToken token : m_blobObservationTokens)
            previous->removeObserver(token);
    m_blobObservationTokens.clear();
    m_observedBlob = blob;
    if (!blob)
        return;
    // The second key decides whether an encrypted item is locked; the first reports new content.
    // Both may change in one operation, and each merely schedules the pass.
    for (const QString& key : {QStringLiteral("bytes"), QStringLiteral("cachingCleartextData")})
        m_blobObservationTokens.push_back(blob->observe(
            key, [this](const objectstore::KeyValueChange&) { scheduleShowHidePass(); }, 0));
}

void OGEncryptableEditViewController::scheduleShowHidePass()
{
    // Null during destruction, when a late notification must be ignored.
    if (m_showHideContentView)
        m_showHideContentView->schedule();
}

bool OGEncryptableEditViewController::isShowHidePassPending() const
{
    return m_showHideContentView && m_showHideContentView->isPending();
}

void OGEncryptableEditViewController::showHideContentView()
{
    // The order matters: automatic decryption comes first, since it can unlock the content, and
    // the lock state is read after it. Subclasses then prepare their content before it is shown or
    // hidden. The pass works from the current state alone, so running it once more than needed
    // does no harm.
    ++m_showHidePassCount;
    if (const auto item = editedItem())
        OGEncryptableItem::autodecryptItemForViewing(*item);
    const bool showContent = !isContentLocked();
    prepareContentForShowing(showContent);
    QWidget* window = isViewLoaded() ? view()->window() : nullptr;
    // Before the content hides: Qt would hand the focus of a hidden widget on
    // to the next one (a header field), where nobody asked for it.
    if (!showContent && window && window->focusWidget() && view()->isAncestorOf(window->focusWidget()))
        window->focusWidget()->clearFocus();
    if (m_contentView)
        m_contentView->setHidden(!showContent);
    if (m_placeholderView)
        m_placeholderView->setHidden(showContent);
    if (!window)
        return;
    QWidget* focus = window->focusWidget();
    // The focus goes to the content only if no other widget holds it, so a pass that arrives while
    // the user types in a header field does not pull it away.
    if (showContent && (!focus || focus == window)) {
        if (QWidget* first = initialFirstResponder())
            first->setFocus(Qt::OtherFocusReason);
    }
    OGTextFinder::sharedTextFinder()->validateUserInterface();
}

// ---------------------------------------------------------------------------
// Commands

void OGEncryptableEditViewController::decryptForViewing()
{
    // The blob's new cleartext reaches the observers, and the next pass
    // shows the content; a cancelled or refused password leaves the placeholder.
    if (const auto item = editedItem())
        OGEncryptableItem::decryptItemForViewing(*item);
}

void OGEncryptableEditViewController::decrypt()
{
    if (const auto item = editedItem())
        OGEncryptableItem::decryptItem(*item, OGBlob::RemovingEncryptionRequest);
}

void OGEncryptableEditViewController::encrypt()
{
    const auto item = editedItem();
    if (!item)
        return;
    // What is typed belongs in the content before it is encrypted.
    if (item->context() && !ui::commitEditingAndRestoreFirstResponder(*item->context()))
        return;
    // A failed or refused encryption ends here, with the cleartext cache as it was.
    if (!OGEncryptableItem::encryptItem(*item, OGBlob::EncryptingRequest))
        return;
    // Without the policy, the freshly encrypted item should lock at once. The blob is fetched only
    // now, because encrypting puts a new one in place; dropping its cleartext makes
    // isContentLocked true, and the observers schedule the pass that shows the placeholder.
    if (!autoDecryptForViewingPolicy())
        if (const auto blob = item->blob())
            blob->discardCleartextDataCache();
}

bool OGEncryptableEditViewController::canPrint() const
{
    // Locked content is refused before the base class is asked.
    return !isContentLocked() && OGEditViewController::canPrint();
}

bool OGEncryptableEditViewController::performAction(const QString& action, QObject* sender)
{
    // True means that the name was recognised, not that the command had an effect: encrypt, for
    // one, may have returned early. Other names go to the base class.
    if (action == QLatin1String("toggleHeaderViewShown"))
        toggleHeaderViewShown();
    else if (action == QLatin1String("decryptForViewing"))
        decryptForViewing();
    else if (action == QLatin1String("decrypt"))
        decrypt();
    else if (action == QLatin1String("encrypt"))
        encrypt();
    else
        return OGEditViewController::performAction(action, sender);
    return true;
}

bool OGEncryptableEditViewController::validateItem(ui::ValidatedItem& item)
{
    const auto edited = editedItem();
    if (item.action == QLatin1String("toggleHeaderViewShown")) {
        item.enabled = true;
        item.text = ui::localizedString(isHeaderViewHidden() ? QStringLiteral("Show Item Details")
                                                             : QStringLiteral("Hide Item Details"));
    } else if (item.action == QLatin1String("decryptForViewing")) {
        // Tied to the lock and not to encryption: an encrypted item whose cleartext is cached
        // disables this command, while decrypt stays enabled.
        item.enabled = isContentLocked();
    } else if (item.action == QLatin1String("encrypt")) {
        item.enabled = edited && !edited->isEncrypted();
    } else if (item.action == QLatin1String("decrypt")) {
        item.enabled = edited && edited->isEncrypted();
    } else {
        return OGEditViewController::validateItem(item);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Closing the window

bool OGEncryptableEditViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on both the pane and the application, so it sees events of foreign objects too and
    // has to compare the watched object in each case. Whether the event is swallowed is left to
    // the base class.
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize && isViewLoaded() && watched == view()) {
        tileSubviews();
    } else if (type == QEvent::Close && watched->isWidgetType() && isViewLoaded()) {
        // A window that accepts its close event hides at once, inside the
        // same call: the hide that follows tells an accepted close from a
        // refused one (a save sheet, a Cancel).
        auto* window = static_cast<QWidget*>(watched);
        if (window->isWindow() && view()->window() == window) {
            m_closingWindow = window;
            // A refused close brings no hide within the same call. The zero timer then forgets the
            // window on the next turn of the event loop, so that a later plain hide is not taken
            // for a close.
            QTimer::singleShot(0, this, [this] { m_closingWindow = nullptr; });
        }
    } else if (type == QEvent::Hide && m_closingWindow && watched == m_closingWindow) {
        m_closingWindow = nullptr;
        windowWillClose();
    }
    return OGEditViewController::eventFilter(watched, event);
}

void OGEncryptableEditViewController::windowWillClose()
{
    // A pass still waiting would work on a closing pane, and could decrypt the item again.
    m_showHideContentView->cancel();
    if (autoDecryptForViewingPolicy())
        return;
    const auto item = editedItem();
    if (!item)
        return;
    // Typed text has to reach the content while the cleartext is still there. If it cannot be
    // committed, the cleartext stays cached.
    if (item->context() && !ui::commitEditingAndRestoreFirstResponder(*item->context()))
        return;
    if (const auto blob = item->blob())
        blob->discardCleartextDataCache();
    // Dropping the cleartext asks for a pass; none runs on a closing pane.
    m_showHideContentView->cancel();
}

// ---------------------------------------------------------------------------
// Cloud wait

void OGEncryptableEditViewController::prepareForCloudStall(QWidget* view)
{
    // One wait at a time: a second call before doneWithCloudStall is ignored, even for another
    // view. The view must lie inside the pane, as mapTo requires.
    if (m_waitingForCloudStall || !view || !isViewLoaded())
        return;
    QWidget* pane = this->view();
    if (!m_loadingFromCloudView)
        m_loadingFromCloudView = new OGLoadingContentView(pane);
    m_coveredByLoadingView = view;
    m_loadingFromCloudView->setGeometry(QRect(view->mapTo(pane, QPoint()), view->size()));
    m_loadingFromCloudView->show();
    m_loadingFromCloudView->raise();
    view->setHidden(true);
    startPollingForCloudData();
    m_waitingForCloudStall = true;
}

void OGEncryptableEditViewController::startPollingForCloudData()
{
    // Replaces a timer that is already there, which clockDidChange relies on.
    m_pollForCloudContentTimer =
        clock()->createTimer(Clock::TimerKind::Repeating, this, [this] { pollForCloudData(); });
    m_pollForCloudContentTimer->start(CloudPollMilliseconds);
}

void OGEncryptableEditViewController::clockDidChange()
{
    OGEditViewController::clockDidChange();
    // A running poll moves to a timer of the new clock and starts a full interval again; if no
    // poll is running, none is started.
    if (m_pollForCloudContentTimer)
        startPollingForCloudData();
}

void OGEncryptableEditViewController::doneWithCloudStall(QWidget* view)
{
    // Harmless without a wait in progress. The view passed in should be the one given to
    // prepareForCloudStall, since this is where it is shown again.
    if (!m_waitingForCloudStall)
        return;
    m_pollForCloudContentTimer.reset();
    if (view)
        view->setHidden(false);
    if (m_loadingFromCloudView) {
        m_loadingFromCloudView->hide();
        // Deleted later, from the event loop, because this may be called while an event is still
        // being handled.
        m_loadingFromCloudView->deleteLater();
        m_loadingFromCloudView = nullptr;
    }
    m_coveredByLoadingView = nullptr;
    m_waitingForCloudStall = false;
    // The waiting flag is already cleared at this point; otherwise
    // highlightSearchTermsFromSearchString would save the string again instead of marking it. The
    // exchange empties the member, so an old search does not come back after the next wait.
    const QString saved = std::exchange(m_searchStringSavedDuringCloudStall, QString());
    if (!saved.isEmpty())
        highlightSearchTermsFromSearchString(saved);
}

void OGEncryptableEditViewController::pollForCloudData()
{
    // This version never ends the wait, so a subclass that calls prepareForCloudStall has to check
    // for its data here and call doneWithCloudStall once it has arrived.
    OGLog(QStringLiteral("[OGEncryptableEditViewController pollForCloudData] must be overridden by a subclass."));
}

void OGEncryptableEditViewController::highlightSearchTermsFromSearchString(const QString& searchString)
{
    // Terms cannot be marked in content that has not arrived: the last search
    // waits for it.
    if (m_waitingForCloudStall) {
        // Each search replaces the one before, so an empty string cancels an earlier search and
        // nothing is marked when the wait ends.
        m_searchStringSavedDuringCloudStall = searchString;
        return;
    }
    OGEditViewController::highlightSearchTermsFromSearchString(searchString);
}
