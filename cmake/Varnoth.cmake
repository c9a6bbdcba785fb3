# Helpers shared by every folder's CMakeLists.txt.

# varnoth_library(<target> [SHARED] SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# The library of one folder; its headers are included as "folder/File.h" from
# the project root. Static, unless SHARED: a platform library that both the
# application and the DravikSync shared library link must be shared, or each
# would carry its own copy of its process-wide state (the default
# notification centre, the standard user defaults).
function(varnoth_library target)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  if(ARG_SHARED)
    add_library(${target} SHARED ${ARG_SOURCES})
    varnoth_no_undefined(${target})
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  varnoth_precompile(${target})
endfunction()

# A shared library names every library it needs: a symbol left to whatever
# the executable happens to link fails the link of the library itself.
function(varnoth_no_undefined target)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# Precompiled Qt headers: most translation units include these anyway.
# ccache hits on them only with the sloppiness that scripts/test exports.
function(varnoth_precompile target)
  if(VARNOTH_PCH)
    target_precompile_headers(${target} PRIVATE
      <QtCore/QString> <QtCore/QVariant> <QtCore/QByteArray> <QtCore/QList>
      <QtCore/QHash> <QtCore/QMap> <QtCore/QObject> <functional> <memory> <expected>)
  endif()
endfunction()

# varnoth_test(<name> SOURCES ... LINKS ... [ENVIRONMENT ...] [TIMEOUT s] [SLOW] [LABELS ...]
#              [PROGRAM <suffix>])
# One QtTest program registered with ctest as <name>. The test programs of a
# folder are linked into one executable, since each link of the static layers
# costs far more than the compiling of a test: <name>.cpp ends in
# VARNOTH_TEST_MAIN (tests/support/TestPrograms.h) where QTEST_MAIN would
# stand, and the folder's executable runs the test its first argument names
# (`tests_store tst_OGLockFile takesAndReleasesTheLock`). A child the test starts from
# its own executable finds its way back through VARNOTH_TEST_PROGRAM. Tests
# whose links cannot share a process (a library linked both static and shared)
# go into another executable of the folder with PROGRAM.
# Each test runs in scratch folders of its own however it is started
# (tests/support/TestIsolation.cpp), and finds the Python interpreter CMake
# found even when started by hand. Tests are labelled `quick`, or `slow` with
# SLOW (`scripts/test -L quick` for the edit-compile loop).
function(varnoth_test name)
  cmake_parse_arguments(ARG "SLOW" "TIMEOUT;PROGRAM" "SOURCES;LINKS;ENVIRONMENT;LABELS" ${ARGN})
  varnoth_test_program(program PROGRAM ${ARG_PROGRAM})
  if(NOT TARGET ${program})
    varnoth_add_test_program(${program})
  endif()
  set_property(TARGET ${program} APPEND PROPERTY VARNOTH_TESTS ${name})
  if(name IN_LIST VARNOTH_SLOW_TESTS)
    set(ARG_SLOW TRUE)
  endif()
  target_sources(${program} PRIVATE ${ARG_SOURCES})
  target_link_libraries(${program} PRIVATE ${ARG_LINKS})
  # `cmake --build --target <name>` builds the test's program.
  add_custom_target(${name})
  add_dependencies(${name} ${program})

  add_test(NAME ${name} COMMAND ${program} ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # A program whose initTestCase() skips ran none of its tests: QtTest still
  # exits with 0, so ctest learns of the skip from the output.
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    SKIP_REGULAR_EXPRESSION "SKIP   : [A-Za-z0-9_:]+::initTestCase\\(\\)")
  # QtTest's own watchdog stops a test function after five minutes; the
  # test's timeout is the one that counts, so a slow machine is not a failure
  # before ctest would call it one.
  math(EXPR function_timeout_ms "${ARG_TIMEOUT} * 1000")
  set(environment_separator "")
  if(ARG_ENVIRONMENT)
    set(environment_separator ";")
  endif()
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QTEST_FUNCTION_TIMEOUT=${function_timeout_ms}${environment_separator}${ARG_ENVIRONMENT}")
  if(ARG_SLOW)
    list(APPEND ARG_LABELS slow)
  else()
    list(APPEND ARG_LABELS quick)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  # CI runs a clean clone, where ctest has no timings of earlier runs and
  # would start the tests in the order they were added: a slow one left for
  # the end then runs alone while the other cores idle. The slow tests start
  # first, in the order of their list; ctest's own timings
  # take over once there are some.
  list(FIND VARNOTH_SLOW_TESTS ${name} slow_rank)
  if(slow_rank GREATER_EQUAL 0)
    list(LENGTH VARNOTH_SLOW_TESTS slow_count)
    math(EXPR cost "100 + 10 * (${slow_count} - ${slow_rank})")
    set_tests_properties(${name} PROPERTIES COST ${cost})
  endif()
endfunction()

# varnoth_test_program(<variable> [PROGRAM <suffix>])
# The executable that holds the tests of the current folder: tests_store for
# tests/store, tests_store_shared for PROGRAM shared. For the CMake lines of a
# folder that add to a test's program (a definition, a dependency).
function(varnoth_test_program variable)
  cmake_parse_arguments(ARG "" "PROGRAM" "" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" program ${folder})
  if(ARG_PROGRAM)
    string(APPEND program _${ARG_PROGRAM})
  endif()
  set(${variable} ${program} PARENT_SCOPE)
endfunction()

function(varnoth_add_test_program program)
  add_executable(${program})
  target_link_libraries(${program} PRIVATE varnoth_test_isolation varnoth_test_programs Qt6::Test)
  # One set per program: Qt's test library defines the folder of each into
  # every source, so one set cannot serve them all.
  if(VARNOTH_PCH)
    target_precompile_headers(${program} PRIVATE
      <QtCore/QString> <QtCore/QVariant> <QtCore/QByteArray> <QtCore/QList>
      <QtCore/QHash> <QtCore/QMap> <QtCore/QObject> <functional> <memory> <expected>
      <QtCore/QDir> <QtCore/QFile> <QtCore/QTemporaryDir> <QtTest/QTest> <QtTest/QSignalSpy>
      "${PROJECT_SOURCE_DIR}/tests/support/TestPrograms.h")
  endif()
  target_include_directories(${program} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${program} PRIVATE
    VARNOTH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VARNOTH_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    VARNOTH_PYTHON="${Python3_EXECUTABLE}")
endfunction()

# varnoth_bench(<name> SOURCES ... LINKS ...)
function(varnoth_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()
