/*
 * Links export code to a panel maker and a passwords question installed at run time, and keeps a
 * shown panel alive until its completion is released. Both functions sit in function-local
 * statics, created on first use, so installing one does not depend on the order in which source
 * files are initialized.
 */
#include "interchange/OGExportPanel.h"

namespace {
OGExportPanel::Factory& factory()
{
    static OGExportPanel::Factory instance;
    return instance;
}

OGExportPanel::SecretsQuestion& secretsQuestion()
{
    static OGExportPanel::SecretsQuestion instance;
    return instance;
}
} // namespace

std::unique_ptr<OGExportPanel> OGExportPanel::exportPanel(const Options& options)
{
    return factory() ? factory()(options) : nullptr;
}

void OGExportPanel::setFactory(Factory newFactory)
{
    factory() = std::move(newFactory);
}

void OGExportPanel::beginSheet(std::unique_ptr<OGExportPanel> panel, QWidget* window, DidEnd didEnd)
{
    if (!panel)
        return;
    // Taken before the move below leaves `panel` null; the object itself stays where it is.
    OGExportPanel& shown = *panel;
    // Held by the completion, which the toolkit keeps until the panel has
    // ended and lets go afterwards.
    std::shared_ptr<OGExportPanel> kept(std::move(panel));
    shown.begin(window, [kept, didEnd = std::move(didEnd)](const QString& path) {
        if (didEnd)
            didEnd(*kept, path);
    });
}

void OGExportPanel::askAboutSecrets(QWidget* window, Answered answered)
{
    if (!secretsQuestion()) {
        answered(SecretsAnswer::Cancel, window);
        return;
    }
    secretsQuestion()(window, std::move(answered));
}

void OGExportPanel::setSecretsQuestion(SecretsQuestion question)
{
    secretsQuestion() = std::move(question);
}
