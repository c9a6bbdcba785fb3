/*
 * Shows the filter tags as a row of pills and moves those that do not fit into a menu behind a
 * chevron. setContent makes the pills and watches each tag's name; a new name or a resize only
 * repeats layoutButtons and then adjustButtonVisibility, in that order, since the second reads the
 * positions set by the first. The overflow menu is built from m_overflowTags at each press of the
 * chevron. Pills and menu entries report to the same target and member.
 */
#include "mainwindow/OGTagFilterBar.h"

#include "mainwindow/OGTagFilterButton.h"

#include "appkit/extensions/FontExtensions.h"
#include "model/OGTag.h"
#include "platform/objectstore/ManagedObject.h"
#include "platform/ui/Strings.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

using namespace objectstore;

namespace {

const QString StringsTable = QStringLiteral("OGTagExplorer");

} // namespace

// ---- Overflow chevron

OGTagFilterOverflowPopUpButton::OGTagFilterOverflowPopUpButton(QWidget* parent) : QToolButton(parent)
{
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
}

const QImage& OGTagFilterOverflowPopUpButton::chevronImage()
{
    // Two small right-pointing angles, the usual sign of "more".
    static const QImage image = [] {
        QImage chevron(QSize(10, 9), QImage::Format_ARGB32_Premultiplied);
        chevron.fill(Qt::transparent);
        QPainter painter(&chevron);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(70, 70, 70), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (qreal x : {1.0, 5.0}) {
            // Each angle is 3.5 wide with its tip halfway down: the second runs from x = 5 to 8.5,
            // which leaves room for half the pen width inside the 10 pixel image.
            const QPointF points[] = {{x, 1.0}, {x + 3.5, 4.5}, {x, 8.0}};
            painter.drawPolyline(points, 3);
        }
        return chevron;
    }();
    return image;
}

void OGTagFilterOverflowPopUpButton::paintEvent(QPaintEvent*)
{
    const QImage& image = chevronImage();
    const QRect frame = rect();
    const QPoint at(frame.x() + (frame.width() - image.width()) / 2, frame.y() + (frame.height() - image.height()) / 2);
    QPainter painter(this);
    painter.drawImage(at, image);
    if (isDown()) {
        // Pressed: the chevron once more over itself, darker.
        painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        painter.drawImage(at, image);
    }
}

void OGTagFilterOverflowPopUpButton::mousePressEvent(QMouseEvent* event)
{
    // Emitted before the base class handles the press, because with InstantPopup that call opens
    // the menu, and the bar's slot has to have set it by then.
    emit willPopUp();
    QToolButton::mousePressEvent(event);
}

// ---- Bar

OGTagFilterBar::OGTagFilterBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tagFilterBar"));
    m_overflowPopUpButton = new OGTagFilterOverflowPopUpButton(this);
    m_overflowPopUpButton->setObjectName(QStringLiteral("tagFilterOverflowPopUpButton"));
    m_overflowPopUpButton->setGeometry(0, 0, int(OverflowButtonSize), int(OverflowButtonSize));
    m_overflowPopUpButton->hide();
    connect(m_overflowPopUpButton, &OGTagFilterOverflowPopUpButton::willPopUp, this,
            &OGTagFilterBar::overflowPopUpButtonWillPopUp);
    setMinimumHeight(22);
}

OGTagFilterBar::~OGTagFilterBar()
{
    // The tags are shared and can outlive the bar, so its observers are taken off them here.
    stopObservingTags();
}

void OGTagFilterBar::setTarget(QObject* target, const char* member)
{
    m_target = target;
    // Kept as a copy for the pills and menu entries made later; the loop below brings the existing
    // pills up to date.
    m_member = member ? QByteArray(member) : QByteArray();
    for (OGTagFilterButton* button : std::as_const(m_buttons))
        button->setTarget(target, member);
}

void OGTagFilterBar::stopObservingTags()
{
    // Each token is stored with the tag that issued it, since it has to be handed back to that
    // same tag.
    for (const auto& [tag, token] : std::as_const(m_observations))
        tag->removeObserver(token);
    m_observations.clear();
}

void OGTagFilterBar::setContent(const QList<ObjectRef>& tags)
{
    if (tags == m_content)
        return;
    stopObservingTags();
    m_content = tags;
    // The observer captures a guarded pointer, so a notification arriving after the bar is gone
    // does nothing.
    QPointer<OGTagFilterBar> self(this);
    for (const ObjectRef& tag : std::as_const(m_content)) {
        // A null reference gets no observer, yet the loop further down still makes a pill for it.
        if (!tag)
            continue;
        const ObservationToken token = tag->observe(u"name", [self](const KeyValueChange&) {
            if (self)
                self->tagNameChanged();
        });
        m_observations.append({tag, token});
    }
    for (OGTagFilterButton* button : std::as_const(m_buttons)) {
        button->hide();
        // Deletion waits for the event loop, because the change of content may come from an action
        // that one of these pills is still sending. Hiding takes the old pill off the screen at
        // once.
        button->deleteLater();
    }
    m_buttons.clear();
    for (const ObjectRef& tag : std::as_const(m_content)) {
        auto* button = new OGTagFilterButton(this);
        button->setGeometry(0, 0, 0, 0);
        button->setTarget(m_target, m_member.isEmpty() ? nullptr : m_member.constData());
        button->setRepresentedTag(tag);
        // Stays hidden until adjustButtonVisibility has found that it fits.
        button->hide();
        m_buttons.append(button);
    }
    ++m_rebuildCount;
    layoutButtons();
    adjustButtonVisibility();
    update();
}

void OGTagFilterBar::tagNameChanged()
{
    // A new name changes the pill's width and so moves those after it, possibly across the
    // overflow limit. The pills themselves are kept.
    layoutButtons();
    adjustButtonVisibility();
    update();
}

qreal OGTagFilterBar::buttonTop(qreal buttonHeight) const
{
    // For a bar 22 high and a pill 16 high this gives 22 - 5 - 16 = 1. A taller pill can make it
    // negative, which the callers raise to 0.
    return height() - ButtonY - buttonHeight;
}

void OGTagFilterBar::layoutButtons()
{
    int x = 0;
    for (OGTagFilterButton* button : std::as_const(m_buttons)) {
        button->updateTitleFromRepresentedTag();
        button->sizeToFit();
        button->move(x, std::max(0, int(buttonTop(button->height()))));
        // QRect's right() is the last pixel inside, hence the 1: a pill at 0 with width 50 has
        // right() 49, and the next starts at 49 + 1 + 3 = 53.
        x = button->geometry().right() + 1 + int(ButtonSpacing);
    }
}

void OGTagFilterBar::adjustButtonVisibility()
{
    // Room for the chevron is kept even when every pill fits. At width 200 the limit is 181: a
    // right edge at 181 stays and one at 182 is hidden. A chevron after a pill ending at 181
    // starts at 184 and ends exactly at 200.
    const qreal limit = width() - OverflowButtonSize - ButtonSpacing;
    m_overflowPopUpButton->hide();
    clearOverflowPopUpMenu();
    m_overflowTags.clear();
    bool overflowShown = false;
    for (OGTagFilterButton* button : std::as_const(m_buttons)) {
        const qreal right = button->x() + button->width();
        const bool hidden = right > limit;
        button->setVisible(!hidden);
        if (!hidden)
            continue;
        // Positions only grow along the row, so once a pill is hidden all later ones are too, and
        // this list is the tail of the content in the same order.
        m_overflowTags.append(button->representedTag());
        if (!overflowShown) {
            overflowShown = true;
            m_overflowPopUpButton->move(button->x(), std::max(0, int(buttonTop(OverflowButtonSize))));
            m_overflowPopUpButton->show();
            m_overflowPopUpButton->raise();
            update();
        }
    }
}

QMenu* OGTagFilterBar::overflowMenu() const
{
    return m_overflowMenu;
}

void OGTagFilterBar::overflowPopUpButtonWillPopUp()
{
    auto* menu = new QMenu(QStringLiteral("<TAG FILTER BAR OVERFLOW>"), m_overflowPopUpButton);
    menu->setFont(systemFontForControlSize(ControlSize::Small));
    menu->addAction(QString());
    QAction* heading = menu->addAction(ui::localizedString(QStringLiteral("Remove Tag From Filter"), StringsTable));
    heading->setEnabled(false);
    for (const ObjectRef& tag : std::as_const(m_overflowTags)) {
        // A reference that is null or not an OGTag yields a null pointer here, and its entry shows
        // the indentation alone.
        const auto named = std::dynamic_pointer_cast<OGTag>(tag);
        // Indentation level 1: the tags stand under their heading.
        QAction* item = menu->addAction(QStringLiteral("    ") + (named ? named->name() : QString()));
        item->setData(QVariant::fromValue(tag));
        // The target and member are captured as they are now, so a later setTarget does not reach
        // the entries of this menu. The guarded pointer turns the action into nothing if the
        // target has been destroyed.
        QPointer<QObject> target = m_target;
        const QByteArray member = m_member;
        connect(item, &QAction::triggered, this, [item, target, member] {
            if (target && !member.isEmpty())
                QMetaObject::invokeMethod(target, member.constData(), Qt::DirectConnection, Q_ARG(QObject*, item));
        });
    }
    // The pull-down's first entry is its title and is not listed.
    menu->actions().first()->setVisible(false);
    // setMenu does not take ownership, so the previous menu would stay a child of the chevron
    // button until that is destroyed; each press therefore discards it.
    if (m_overflowMenu)
        m_overflowMenu->deleteLater();
    m_overflowMenu = menu;
    m_overflowPopUpButton->setMenu(menu);
    QTimer::singleShot(0, this, &OGTagFilterBar::clearOverflowPopUpMenu);
}

void OGTagFilterBar::clearOverflowPopUpMenu()
{
    // While the menu is open its entries stay: the timer of the opening turn
    // fires only after the menu has closed.
    if (!m_overflowMenu || m_overflowMenu->isVisible())
        return;
    // Removes the entries but keeps the menu object, which stays set on the button until the next
    // press replaces it.
    m_overflowMenu->clear();
}

void OGTagFilterBar::paintEvent(QPaintEvent*)
{
    // With content there is nothing to draw here, as the pills are child widgets that paint
    // themselves.
    if (!m_content.isEmpty())
        return;
    QPainter painter(this);
    const QFont font = systemFontForControlSize(ControlSize::Small);
    painter.setFont(font);
    painter.setPen(QColor(Qt::gray));
    const QFontMetricsF metrics(font);
    const QString text = ui::localizedString(QStringLiteral("No Filter"), StringsTable);
    const qreal inset = (height() - metrics.height()) / 2.0;
    const QRectF bounds = QRectF(rect()).adjusted(0, inset, 0, -inset);
    painter.drawText(bounds, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text, Qt::ElideRight, bounds.width()));
}

void OGTagFilterBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Both steps depend on the size: the height sets the top of the pills, the width decides which
    // of them fit.
    layoutButtons();
    adjustButtonVisibility();
}
