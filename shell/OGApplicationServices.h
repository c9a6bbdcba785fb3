#pragma once

#include <functional>
#include <memory>
#include <vector>

class OGApplicationController;
class OGStartupWarmUp;

// Every hook the program installs into the layers below the shell, in one
// list (OGApplicationServices.cpp): the presenters, factories and panels the
// lower layers ask through, the pasteboard converter's context, the
// application's answers to its windows, the participants that start with the
// library. The layers keep their accessors (sharedManager() and the like, the
// static setters); this object is the only one that fills them, and it empties
// them again as it goes, in the reverse order.
//
// main() builds one with every part, after the application object and before
// the controller starts. Tests of the shell build one with the parts they
// need; tests below the shell install single hooks through their TestServices.
class OGApplicationServices
{
public:
    enum Part : unsigned {
        // The toolkit's answers to the model and store: committing edits,
        // presenting errors, the assertion alert, the sample-import question,
        // named images, the progress panel, value transformers, and the
        // clipping-file writer the item model exports through.
        Interface = 1u << 0,
        // The panels the lower layers open: import PDF, export and its
        // question about passwords, the website exporter's recovery, the edit
        // link panel.
        Panels = 1u << 1,
        // The panels the model's key operations run.
        PasswordPanels = 1u << 5,
        // The process itself: the assertion handler, device discovery, the
        // web archive editor, downloads and their window.
        Program = 1u << 2,
        // What the windows ask of the application controller and of each
        // other: the main context, menus, quit replies, opened items, the
        // library window's questions and reveals, where links go.
        Application = 1u << 3,
        // The services that start with the library and stop at quit (device
        // sync, the website exporter).
        Participants = 1u << 4,
        All = ~0u,
    };

    explicit OGApplicationServices(unsigned parts = All);
    ~OGApplicationServices();
    OGApplicationServices(const OGApplicationServices&) = delete;
    OGApplicationServices& operator=(const OGApplicationServices&) = delete;

    // What main() does once the event loop has returned (the library is saved
    // and its lock let go by then): the windows go while the context they
    // show exists, then every shared service and hook, then the controller,
    // all while the application object still lives.
    // Takes over the start's warm-up (main() begins it with the application
    // object), which ends with the services.
    void keepWarmUp(std::unique_ptr<OGStartupWarmUp> warmUp);

    static void endProgram(std::unique_ptr<OGApplicationController> controller,
                           std::unique_ptr<OGApplicationServices> services);

private:
    std::vector<std::function<void()>> m_removals;
    std::unique_ptr<OGStartupWarmUp> m_warmUp;
};
