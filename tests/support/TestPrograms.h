// Each folder's tests are linked into one executable, since each link of the
// static layers costs far more than compiling a test. A test source stays a
// QtTest program of its own: VARNOTH_TEST_MAIN and its kin stand where
// QTEST_MAIN would, and a test with its own main() names it with
// VARNOTH_TEST_PROGRAM. The executable runs the test its first argument names
// (`tests_store tst_OGLockFile takesAndReleasesTheLock`), by the name of its source.
#pragma once
// Guarded as well: the test programs' precompiled header reaches this file by
// another path than the sources do, which #pragma once does not always see.
#ifndef VARNOTH_TEST_PROGRAMS_H
#define VARNOTH_TEST_PROGRAMS_H

#include <QtTest/QTest>

// Every test may skip for a missing tool (QSKIP_MISSING_TOOL).
#include "support/RequiredTools.h"

namespace TestPrograms {

// Ends the shared services (windows, panels, managers) the test made, newest
// first, as the program's own end does: called while the test's application
// object lives, since what they own may not outlive it.
void endSharedServices();
// Before the test program's application object is made (if it makes one).
void beforeApplication();

using Main = int (*)(int argc, char** argv);

// Registers the main() of the test in `sourceFile` (its __FILE__); the test's
// name is the file's name without its extension.
bool add(const char* sourceFile, Main main);

// Names the running test to the programs it starts from its own executable (a
// child holding a lock, a second copy in a network namespace), so that they
// run the same test's main().
inline constexpr const char* ProgramVariable = "VARNOTH_TEST_PROGRAM";

} // namespace TestPrograms

#define VARNOTH_TEST_PROGRAM(function)                                                                                 \
    namespace {                                                                                                        \
    [[maybe_unused]] const bool function##Registered = TestPrograms::add(__FILE__, function);                          \
    }

// As QTEST_MAIN, QTEST_GUILESS_MAIN and QTEST_APPLESS_MAIN.
#define VARNOTH_TEST_MAIN_WITH(TestObject, ...)                                                                        \
    static int TestObject##Main(int argc, char** argv)                                                                 \
    {                                                                                                                  \
        QT_PREPEND_NAMESPACE(QTest::Internal::callInitMain)<TestObject>();                                             \
        TestPrograms::beforeApplication();                                                                             \
        __VA_ARGS__                                                                                                    \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        const int status = QTest::qExec(&tc, argc, argv);                                                              \
        TestPrograms::endSharedServices();                                                                             \
        return status;                                                                                                 \
    }                                                                                                                  \
    VARNOTH_TEST_PROGRAM(TestObject##Main)
#define VARNOTH_TEST_MAIN(TestObject) VARNOTH_TEST_MAIN_WITH(TestObject, QTEST_MAIN_SETUP())
#define VARNOTH_TEST_GUILESS_MAIN(TestObject) VARNOTH_TEST_MAIN_WITH(TestObject, QTEST_QAPP_SETUP(QCoreApplication))
#define VARNOTH_TEST_APPLESS_MAIN(TestObject) VARNOTH_TEST_MAIN_WITH(TestObject)

#endif // VARNOTH_TEST_PROGRAMS_H
