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

# varnoth_test(<name> SOURCES ... LINKS ... [ENVIRONMENT ...] [TIMEOUT s] [LABELS ...])
# One QtTest executable registered with ctest. It runs in scratch folders of
# its own however it is started (tests/support/TestIsolation.cpp), and finds
# the Python interpreter CMake found even when started by hand.
function(varnoth_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LINKS;ENVIRONMENT;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE varnoth_test_isolation Qt6::Test ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VARNOTH_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VARNOTH_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data"
    VARNOTH_PYTHON="${Python3_EXECUTABLE}")
  add_test(NAME ${name} COMMAND ${name})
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
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# varnoth_bench(<name> SOURCES ... LINKS ...)
function(varnoth_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench-bin)
endfunction()
