#pragma once

#include "platform/core/Error.h"

#include <QString>
#include <functional>
#include <memory>

class QWidget;

// The panel in which the user chooses where exported items go: the file one
// item is written to, or the folder several items go into. The panel library
// provides the real one through setFactory(); until one is installed no
// panel can be shown, which the exporter takes as a cancel. Main thread only.
class OGExportPanel
{
public:
    struct Options
    {
        // A folder to export into, else the file one item is written to.
        bool choosesFolder = false;
        // A file: the one extension it may have, and the name offered.
        QString fileType;
        QString filename;
        // The line above the file list and the title of the accepting button;
        // empty ones leave the panel's own.
        QString message;
        QString prompt;
        // The window's title; empty leaves the panel's own.
        QString title;
    };
    using Factory = std::function<std::unique_ptr<OGExportPanel>(const Options& options)>;
    // Hears the chosen path, empty after a cancel, while the panel is still
    // there to present what went wrong at that place.
    using DidEnd = std::function<void(OGExportPanel& panel, const QString& path)>;

    // What the user answered when asked whether exported files may hold
    // passwords in clear. `window` is the one asked on while it still stands,
    // else null: what follows the answer shows there.
    enum class SecretsAnswer { LeaveOut, Include, Cancel };
    using Answered = std::function<void(SecretsAnswer answer, QWidget* window)>;
    using SecretsQuestion = std::function<void(QWidget* window, Answered answered)>;

    virtual ~OGExportPanel() = default;

    // Null when no panel can be shown.
    static std::unique_ptr<OGExportPanel> exportPanel(const Options& options);
    // Installs (or, with an empty function, removes) the maker of real panels.
    static void setFactory(Factory factory);

    // Asks whether passwords may be written in clear: a sheet on `window`,
    // else application-modal, answered before this returns. Without an
    // installed question the answer is Cancel: nothing secret is written
    // that nobody agreed to.
    static void askAboutSecrets(QWidget* window, Answered answered);
    // Installs (or, with an empty function, removes) what asks it.
    static void setSecretsQuestion(SecretsQuestion question);

    // Window-modal on `window`, application-modal without one; returns at
    // once. The panel keeps itself until it has ended: `didEnd` runs once and
    // the panel goes afterwards. Nothing happens without a panel.
    static void beginSheet(std::unique_ptr<OGExportPanel> panel, QWidget* window, DidEnd didEnd);
    // Application-modal: the chosen path, or empty after a cancel.
    virtual QString runModal() = 0;
    // Tells why writing to the chosen place failed: a sheet on the window
    // the panel was shown on while that window stands, else application-modal.
    // A failure with nothing to tell (an error without a domain) beeps.
    virtual void presentError(const Error& error) = 0;

protected:
    // Shows the panel as beginSheet() says; `didEnd` hears the chosen path,
    // empty after a cancel. `didEnd` holds this object: whatever shows the
    // panel keeps it until the panel has ended and lets it go then, and this
    // object must not keep it.
    virtual void begin(QWidget* window, std::function<void(const QString& path)> didEnd) = 0;
};
