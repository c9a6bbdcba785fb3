#pragma once

#include "helper/OGQuickInputLinkClient.h"
#include "platform/ui/KeyValue.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QComboBox;
class QWidget;
namespace ui {
class ObjectController;
}

// The panel's inspector: a label pop-up that shows and sets the panel's
// "labelObjectID" (a label's object URI, or null for no label). The labels
// come from the application; one deleted there meanwhile shows as no label.
class OGQuickInputInspectorViewController : public QObject
{
    Q_OBJECT

public:
    explicit OGQuickInputInspectorViewController(ui::ObjectController* parameters, QObject* parent = nullptr);
    ~OGQuickInputInspectorViewController() override;

    QWidget* view();
    QComboBox* labelPopUp();

    // Installs the application's label menu (empty: only "No Label").
    void updateLabelPopUpWithLabelMenu(const QList<OGQuickInputLinkClient::LabelMenuItem>& items);
    void updateLabelPopUpFromParameters();
    // Half the width the view leaves the pop-up (its right edge less 10),
    // or what its titles need when that is more, but never past that edge.
    void autosizeLabelPopUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setLabelFromPopUp(int index);

    QPointer<ui::ObjectController> m_parameters;
    // The panel takes the view into its layout; ours while it has no parent.
    QPointer<QWidget> m_view;
    QComboBox* m_labelPopUp = nullptr;
    ui::KeyValueObservation m_labelObservation;
    bool m_updating = false;
};
