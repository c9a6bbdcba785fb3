#pragma once

#include <functional>

// The process-wide services made on first use (the shared managers of the
// library, its caches and mappers) use one another as they go: a manager's
// listener unregisters from a table, the tag manager's context saves through
// the store manager's coordinator. Left to static destruction they would die
// in whatever order their holders happened to be made, some after what they
// use. So each shared...() records here how to end the service as soon as it
// is made, and the services end here, the newest first, while everything
// they use still lives: when the application object goes (its destructor runs
// before main returns), or earlier when the program calls tearDownAll(). A
// service asked for again afterwards is made afresh.
//
// Static destruction never ends a service: once it has begun, what a service
// uses may already be gone, so a service still alive then (in a program with
// no application object that did not call tearDownAll()) is left to the
// operating system, as if the process had been killed.
class SharedServices
{
public:
    using Teardown = std::function<void()>;

    // Records that the service kept at `key` (the address of its holder) was
    // just made, and how to end it. Made again, it counts as new.
    static void add(const void* key, Teardown teardown);
    // Ends the service kept at `key` now, when it lives. The resets of tests
    // come here, so that a service ends the same way in a test as at exit.
    static void tearDown(const void* key);
    // Ends every service, the newest first. Services that a teardown makes
    // anew are ended in turn.
    static void tearDownAll();
    // Whether the service kept at `key` is recorded as living.
    static bool contains(const void* key);
};
