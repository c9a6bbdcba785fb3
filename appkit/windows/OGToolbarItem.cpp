/*
 * Builds the widget side of one toolbar item and keeps it in step with the action behind it.
 * setView() wraps a given view and a caption label in a frame that becomes the action's default
 * widget, and a change to the action's text reaches the caption through changed(). Size limits may
 * be set before or after the view, since both paths end in applySizes().
 */
#include "appkit/windows/OGToolbarItem.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

OGToolbarItem::OGToolbarItem(const QString& itemIdentifier, QObject* parent)
    : QWidgetAction(parent), m_itemIdentifier(itemIdentifier)
{
    setObjectName(itemIdentifier);
    connect(this, &QAction::changed, this, [this] {
        if (m_viewLabel)
            m_viewLabel->setText(text());
    });
}

void OGToolbarItem::setView(QWidget* view)
{
    m_view = view;
    if (!view) {
        setDefaultWidget(nullptr);
        return;
    }
    // The toolbar shows the view over its label, as it shows a button's.
    // Side margins keep two captions next to each other apart ("New" and
    // "Label" must not read as "New Label").
    auto* frame = new QWidget;
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(CaptionMargin, 0, CaptionMargin, 0);
    layout->setSpacing(1);
    layout->addWidget(view);
    m_viewLabel = new QLabel(text());
    m_viewLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_viewLabel, 0, Qt::AlignHCenter);
    setDefaultWidget(frame);
    applySizes();
}

void OGToolbarItem::setMenuFormRepresentation(QAction* entry)
{
    // Returning early keeps the delete below from destroying the very entry that is about to be
    // stored again.
    if (entry == m_menuFormRepresentation)
        return;
    delete m_menuFormRepresentation.data();
    m_menuFormRepresentation = entry;
    if (entry)
        entry->setParent(this);
}

void OGToolbarItem::setToolButtonStyle(Qt::ToolButtonStyle style)
{
    if (m_viewLabel)
        m_viewLabel->setVisible(style != Qt::ToolButtonIconOnly && !text().isEmpty());
}

void OGToolbarItem::setMinSize(const QSizeF& size)
{
    m_minSize = size;
    applySizes();
}

void OGToolbarItem::setMaxSize(const QSizeF& size)
{
    m_maxSize = size;
    applySizes();
}

void OGToolbarItem::applySizes()
{
    QWidget* widget = view();
    if (!widget)
        return;
    // A size with a zero or negative side is skipped, so {0, 0} leaves the widget's earlier limit
    // in place.
    if (m_minSize.isValid() && !m_minSize.isEmpty())
        widget->setMinimumSize(m_minSize.toSize());
    if (m_maxSize.isValid() && !m_maxSize.isEmpty())
        widget->setMaximumSize(m_maxSize.toSize());
}

void OGToolbarItem::validate()
{
    if (m_delegate)
        setEnabled(m_delegate->validateToolbarItem(this));
}
