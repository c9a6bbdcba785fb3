/*
 * Keeps a label pop-up and the controller's "selection.labelObjectID" in step, in both directions.
 * A choice by the user goes through setLabelFromPopUp into the controller; a change of the value
 * there comes back through a key-value observation, which selects the matching row. Rebuilding the
 * menu and selecting a row both raise m_updating, and while it is set nothing is written to the
 * controller. The pop-up's width depends on the view's, so it is worked out again after each
 * selection and each resize.
 */
#include "helper/OGQuickInputInspectorViewController.h"

#include "helper/OGQuickInputInspectorBackgroundView.h"

#include "platform/ui/ObjectController.h"
#include "platform/ui/Strings.h"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace quickinputinspector {

// The circle is 11 wide and starts at 0.5, so its outline, 1 wide, covers 0 to 12 and just fits
// the pixmap. An empty or unreadable colour leaves the pixmap clear but still 12 wide, which keeps
// the titles aligned.
QIcon labelSwatch(const QString& colour)
{
    QPixmap swatch(12, 12);
    swatch.fill(Qt::transparent);
    if (QColor(colour).isValid()) {
        QPainter painter(&swatch);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(colour));
        painter.setPen(QColor(colour).darker(130));
        painter.drawEllipse(QRectF(0.5, 0.5, 11, 11));
    }
    return QIcon(swatch);
}

const QString LabelKeyPath = QStringLiteral("selection.labelObjectID");

} // namespace quickinputinspector

OGQuickInputInspectorViewController::OGQuickInputInspectorViewController(ui::ObjectController* parameters,
                                                                         QObject* parent)
    : QObject(parent), m_parameters(parameters)
{
    m_view = new OGQuickInputInspectorBackgroundView;
    m_view->setObjectName(QStringLiteral("inspectorView"));
    auto* layout = new QFormLayout(m_view);
    // Inside the card, clear of the notch's room above and below it.
    layout->setContentsMargins(10, 18, 10, 18);
    m_labelPopUp = new QComboBox(m_view);
    m_labelPopUp->setObjectName(QStringLiteral("labelPopUp"));
    m_labelPopUp->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    layout->addRow(ui::localizedString(QStringLiteral("Label:")), m_labelPopUp);
    // Needs the view, its layout and the pop-up, since it ends by sizing the pop-up inside them.
    updateLabelPopUpWithLabelMenu({});
    connect(m_labelPopUp, &QComboBox::activated, this, [this](int index) { setLabelFromPopUp(index); });
    m_view->installEventFilter(this);
    m_labelObservation =
        ui::KeyValue::observe(QVariant::fromValue<QObject*>(m_parameters.data()), quickinputinspector::LabelKeyPath,
                              [this] { updateLabelPopUpFromParameters(); });
}

OGQuickInputInspectorViewController::~OGQuickInputInspectorViewController()
{
    // The pointer is already null when a parent has deleted the view.
    if (m_view && !m_view->parent())
        delete m_view;
}

QWidget* OGQuickInputInspectorViewController::view()
{
    return m_view;
}

QComboBox* OGQuickInputInspectorViewController::labelPopUp()
{
    return m_labelPopUp;
}

void OGQuickInputInspectorViewController::updateLabelPopUpWithLabelMenu(
    const QList<OGQuickInputLinkClient::LabelMenuItem>& items)
{
    m_updating = true;
    m_labelPopUp->clear();
    bool hasNoLabel = false;
    for (const auto& item : items)
        hasNoLabel = hasNoLabel || item.uri.isEmpty();
    // An entry with an empty URI serves as the no-label row in its own place; only without one is
    // a row added at the top. Either way the row's data is an invalid QVariant, which the fallback
    // search looks for.
    if (!hasNoLabel)
        m_labelPopUp->addItem(ui::localizedString(QStringLiteral("No Label")), QVariant());
    for (const auto& item : items)
        m_labelPopUp->addItem(quickinputinspector::labelSwatch(item.colour), item.title,
                              item.uri.isEmpty() ? QVariant() : QVariant(item.uri));
    m_updating = false;
    // Clearing lost the selected row, so it is found again from the controller's value, which may
    // name a label that only this menu contains.
    updateLabelPopUpFromParameters();
}

void OGQuickInputInspectorViewController::updateLabelPopUpFromParameters()
{
    if (!m_parameters)
        return;
    const QVariant label = m_parameters->valueForKeyPath(quickinputinspector::LabelKeyPath);
    int index = label.toString().isEmpty() ? -1 : m_labelPopUp->findData(label.toString());
    // Unset, or a label deleted in the application: no label.
    if (index < 0)
        index = m_labelPopUp->findData(QVariant());
    m_updating = true;
    m_labelPopUp->setCurrentIndex(qMax(index, 0));
    m_updating = false;
    autosizeLabelPopUp();
}

void OGQuickInputInspectorViewController::autosizeLabelPopUp()
{
    // Without this, x() could still be the position from before the latest change of size or
    // titles.
    if (QLayout* layout = m_view->layout())
        layout->activate();
    // With a view 300 wide and the pop-up at 60, 230 is available: titles needing 90 give a width
    // of 115, 150 gives 150, and 260 is cut to 230.
    const int available = m_view->width() - 10 - m_labelPopUp->x();
    if (available <= 0)
        return;
    const int natural = m_labelPopUp->sizeHint().width();
    m_labelPopUp->setFixedWidth(qMin(qMax(available / 2, natural), available));
}

bool OGQuickInputInspectorViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Resize)
        autosizeLabelPopUp();
    return QObject::eventFilter(watched, event);
}

void OGQuickInputInspectorViewController::setLabelFromPopUp(int index)
{
    if (m_updating || !m_parameters)
        return;
    const QVariant uri = m_labelPopUp->itemData(index);
    // The no-label row stores an explicit null under the key, not an invalid QVariant.
    m_parameters->setValueForKeyPath(quickinputinspector::LabelKeyPath,
                                     uri.isValid() ? uri : QVariant::fromValue(nullptr));
}
