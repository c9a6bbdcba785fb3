#pragma once

#include "interchange/OGExportPanel.h"

#include <QPointer>
#include <QWidget>

namespace ui {
class FilePanel;
}

// The export panel on the toolkit's file panels: a save panel for one item's
// file, an open panel choosing one folder for several items.
class OGExportPanelController : public OGExportPanel
{
public:
    explicit OGExportPanelController(const Options& options);

    // The exporter's factory and its question about passwords in clear (an
    // alert sheet), as the application's services object installs them.
    static std::unique_ptr<OGExportPanel> create(const Options& options);
    static void askWithSheet(QWidget* window, Answered answered);

    QString runModal() override;
    void presentError(const Error& error) override;

protected:
    void begin(QWidget* window, std::function<void(const QString& path)> didEnd) override;

private:
    ui::FilePanel* makePanel() const;

    Options m_options;
    QPointer<QWidget> m_window;
};
