// The test side of the application's services object (shell/OGApplicationServices):
// a scope in which a test installs exactly the hooks it needs, real ones or
// fakes, and whose end takes each of them out again, in the reverse order,
// so that the next test starts from the layers' own defaults.
//
//     TestServices services;
//     services.install(&OGExportPanel::setFactory, &OGExportPanelController::create);
//     services.install(&OGWebBookmark::setURLOpener, [&](const QUrl& url) { ... });
//
// A test that needs a whole part of the program's wiring (the shell's tests)
// builds OGApplicationServices itself, with the parts it needs.
#pragma once

#include <functional>
#include <utility>
#include <vector>

class TestServices
{
public:
    TestServices() = default;
    ~TestServices() { end(); }
    TestServices(const TestServices&) = delete;
    TestServices& operator=(const TestServices&) = delete;

    // Calls `setter(value)` now and `setter({})` (the layer's default) when
    // the scope ends.
    template <class Setter, class Value> TestServices& install(Setter setter, Value&& value)
    {
        setter(std::forward<Value>(value));
        m_removals.emplace_back([setter] { setter({}); });
        return *this;
    }

    // Runs `undo` when the scope ends: for what is installed by a call of its
    // own (a registration, a scripted fake's scope).
    TestServices& atEnd(std::function<void()> undo)
    {
        m_removals.push_back(std::move(undo));
        return *this;
    }

    // Takes out everything installed so far; the scope can be used again.
    void end()
    {
        while (!m_removals.empty()) {
            auto removal = std::move(m_removals.back());
            m_removals.pop_back();
            removal();
        }
    }

private:
    std::vector<std::function<void()>> m_removals;
};

// One process-wide object of a layer that a test starts afresh, for state no
// wider services scope (CoreServices, LibraryServices, ...) covers: `Reset`,
// the layer's own way back to the state of a fresh launch, runs when the
// scope begins and when it ends, and `restart()` runs it in between, for a
// test that changed what the object reads when it is made.
//
//     StartsAfresh<&PasteboardURL::resetKnownSchemes> m_schemes;
template <auto Reset> class StartsAfresh
{
public:
    StartsAfresh() { Reset(); }
    ~StartsAfresh() { Reset(); }
    StartsAfresh(const StartsAfresh&) = delete;
    StartsAfresh& operator=(const StartsAfresh&) = delete;

    void restart() { Reset(); }
    // The same, for scopes named after a launch of the program.
    void relaunch() { Reset(); }
};
