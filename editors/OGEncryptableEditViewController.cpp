#include "editors/OGEncryptableEditViewController.h"

#include <QVBoxLayout>
#include <QWidget>

// Placeholder: the header, the placeholder, the commands and the cloud wait
// follow.

OGEncryptableEditViewController::OGEncryptableEditViewController(const QVariantMap& configuration, QObject* parent)
    : OGEditViewController(configuration, parent)
{
}

OGEncryptableEditViewController::~OGEncryptableEditViewController() = default;

bool OGEncryptableEditViewController::isHeaderViewHidden() const
{
    return !m_headerView || m_headerView->isHidden();
}

void OGEncryptableEditViewController::setHeaderViewHidden(bool hidden, bool animate)
{
    Q_UNUSED(animate);
    if (m_headerView)
        m_headerView->setHidden(hidden);
}

bool OGEncryptableEditViewController::isDisplayingPlaceholderView() const
{
    return m_placeholderView && !m_placeholderView->isHidden();
}

QSizeF OGEncryptableEditViewController::idealFrameSize() const
{
    return idealContentFrameSize();
}

void OGEncryptableEditViewController::tileSubviews() {}
void OGEncryptableEditViewController::toggleHeaderViewShown() {}
void OGEncryptableEditViewController::decryptForViewing() {}
void OGEncryptableEditViewController::decrypt() {}
void OGEncryptableEditViewController::encrypt() {}
void OGEncryptableEditViewController::prepareForCloudStall(QWidget* view)
{
    Q_UNUSED(view);
}
void OGEncryptableEditViewController::doneWithCloudStall(QWidget* view)
{
    Q_UNUSED(view);
}
void OGEncryptableEditViewController::pollForCloudData() {}

void OGEncryptableEditViewController::highlightSearchTermsFromSearchString(const QString& searchString)
{
    OGEditViewController::highlightSearchTermsFromSearchString(searchString);
}

bool OGEncryptableEditViewController::canPrint() const
{
    return OGEditViewController::canPrint();
}

void OGEncryptableEditViewController::setIsEmbeddedEditor(bool embedded)
{
    OGEditViewController::setIsEmbeddedEditor(embedded);
}

bool OGEncryptableEditViewController::performAction(const QString& action, QObject* sender)
{
    return OGEditViewController::performAction(action, sender);
}

bool OGEncryptableEditViewController::validateItem(ui::ValidatedItem& item)
{
    return OGEditViewController::validateItem(item);
}

QWidget* OGEncryptableEditViewController::loadView()
{
    auto* pane = new QWidget;
    auto* layout = new QVBoxLayout(pane);
    layout->setContentsMargins(0, 0, 0, 0);
    m_contentView = loadContentView();
    if (m_contentView)
        layout->addWidget(m_contentView);
    return pane;
}

void OGEncryptableEditViewController::viewDidLoad()
{
    OGEditViewController::viewDidLoad();
}
