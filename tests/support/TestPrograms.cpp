#include "support/TestPrograms.h"

#include "platform/core/ProcessMemory.h"
#include "platform/core/SharedServices.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace TestPrograms {

namespace {

struct Entry
{
    std::string name;
    Main main;
};

std::vector<Entry>& registry()
{
    static std::vector<Entry> entries;
    return entries;
}

const Entry* find(const char* name)
{
    if (!name)
        return nullptr;
    for (const Entry& test : registry()) {
        if (test.name == name)
            return &test;
    }
    return nullptr;
}

} // namespace

void beforeApplication()
{
    ProcessMemory::keepGraphicsDriversLoaded();
}

void endSharedServices()
{
    // Without an application object the services stay to the end, as in a
    // program of that kind.
    if (QCoreApplication::instance())
        SharedServices::tearDownAll();
}

bool add(const char* sourceFile, Main main)
{
    std::string name = sourceFile;
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (const auto dot = name.find('.'); dot != std::string::npos)
        name.erase(dot);
    registry().push_back({name, main});
    return true;
}

} // namespace TestPrograms

// Runs the test argv[1] names with the rest of the arguments; without such a
// name, the test VARNOTH_TEST_PROGRAM names, or the only one there is, with
// all of them. Lists the tests and fails otherwise.
int main(int argc, char** argv)
{
    using namespace TestPrograms;
    if (const Entry* test = argc > 1 ? find(argv[1]) : nullptr) {
        ::setenv(ProgramVariable, test->name.c_str(), 1);
        // The test sees the arguments it would have had as a program of its own.
        std::vector<char*> arguments{argv[0]};
        arguments.insert(arguments.end(), argv + 2, argv + argc);
        arguments.push_back(nullptr);
        return test->main(argc - 1, arguments.data());
    }
    if (const Entry* test = find(std::getenv(ProgramVariable)))
        return test->main(argc, argv);
    if (registry().size() == 1)
        return registry().front().main(argc, argv);

    std::fprintf(stderr, "usage: %s TEST [QtTest arguments]\nwhere TEST is one of:\n", argv[0]);
    for (const Entry& test : registry())
        std::fprintf(stderr, "  %s\n", test.name.c_str());
    return 2;
}
