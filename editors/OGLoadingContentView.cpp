/*
 * Builds an opaque white panel with a busy bar above a grey message; both are children of the view
 * and are deleted with it.
 */
#include "editors/OGLoadingContentView.h"

#include "platform/ui/Strings.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

OGLoadingContentView::OGLoadingContentView(QWidget* parent)
    : QWidget(parent), m_message(new QLabel(this)), m_progress(new QProgressBar(this))
{
    setObjectName(QStringLiteral("OGLoadingContentView"));
    // Without this the white set below would not be painted and the covered view could show
    // through.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Qt::white);
    setPalette(background);

    // No range: the bar runs without telling how far the download is.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedWidth(160);
    m_message->setText(ui::localizedString(QStringLiteral("Waiting for the item to arrive from cloud storage…")));
    m_message->setAlignment(Qt::AlignCenter);
    QPalette grey = m_message->palette();
    grey.setColor(QPalette::WindowText, QColor::fromRgbF(0.45f, 0.45f, 0.45f));
    m_message->setPalette(grey);

    auto* layout = new QVBoxLayout(this);
    // Stretches of 1 and 2 put the group above the middle: of 300 spare pixels, 100 go above it
    // and 200 below.
    layout->addStretch(1);
    layout->addWidget(m_progress, 0, Qt::AlignHCenter);
    layout->addSpacing(8);
    layout->addWidget(m_message, 0, Qt::AlignHCenter);
    layout->addStretch(2);
}
