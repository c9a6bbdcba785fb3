# Helpers shared by every folder's CMakeLists.txt.

# varnoth_library(<target> [SHARED] SOURCES ... [PUBLIC_LINKS ...] [PRIVATE_LINKS ...])
# The library of one folder; its headers are included as "folder/File.h" from
# the project root. Static, unless SHARED: a platform library that both the
# application and the DravikSync shared library link must be shared, or each
# would carry its own copy of its process-wide state (the default
# notification centre, the standard user defaults).
include(GNUInstallDirs)
# An installed copy is a folder of its own (`cmake --install --prefix`): the
# shared libraries go to a folder of ours under lib/, and the programs find
# them relative to where they are, wherever the folder is moved.
set(VARNOTH_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR}/varnoth)
function(varnoth_install_shared target)
  install(TARGETS ${target} LIBRARY DESTINATION ${VARNOTH_INSTALL_LIBDIR} NAMELINK_SKIP)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
endfunction()
# `folder` is where the program is installed, relative to the prefix.
function(varnoth_install_program target folder)
  install(TARGETS ${target} RUNTIME DESTINATION ${folder})
  file(RELATIVE_PATH libraries /${folder} /${VARNOTH_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${libraries}")
endfunction()

# Plug-ins: the code that only some windows need (and the large libraries it
# links), in a shared object of its own under the plug-in folder, loaded by
# platform/core/PlugIns when such a window first opens.
#
# varnoth_plugin(<name> LIBRARIES <our static libraries> LINKS <their own libraries>)
# holds the objects of LIBRARIES, links LINKS (the large libraries), and takes
# everything else of ours from the program that loads it: a plug-in linking
# the layers below it would carry a second copy of their registries and
# defaults. A program hosting it calls varnoth_host_plugins().
set(VARNOTH_PLUGIN_DIR ${VARNOTH_INSTALL_LIBDIR}/plugins)
function(varnoth_plugin name)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;LINKS" ${ARGN})
  set(target varnoth_plugin_${name})
  add_library(${target} MODULE)
  set(archives)
  foreach(library IN LISTS ARG_LIBRARIES)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${library}>)
    list(APPEND archives $<TARGET_FILE:${library}>)
  endforeach()
  target_link_libraries(${target} PRIVATE ${ARG_LINKS})
  set_target_properties(${target} PROPERTIES PREFIX lib OUTPUT_NAME varnoth-${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${VARNOTH_PLUGIN_DIR})
  install(TARGETS ${target} LIBRARY DESTINATION ${VARNOTH_PLUGIN_DIR})
  # What the plug-in's code takes from the program, as a linker script that
  # keeps each of those symbols in the program (a static library only gives a
  # program the members it refers to itself).
  set(symbols ${CMAKE_CURRENT_BINARY_DIR}/${target}-symbols.ld)
  add_custom_command(OUTPUT ${symbols}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/plugin-symbols.py ${CMAKE_NM} ${symbols} ${archives}
    DEPENDS ${ARG_LIBRARIES} ${PROJECT_SOURCE_DIR}/cmake/plugin-symbols.py
    COMMENT "Listing what the ${name} plug-in takes from the program"
    VERBATIM)
  add_custom_target(${target}_symbols DEPENDS ${symbols})
  set_target_properties(${target} PROPERTIES VARNOTH_PLUGIN_SYMBOLS ${symbols})
endfunction()

# varnoth_host_plugins(<program> <name>...): the program (an executable, or
# the shared library the launcher loads with its symbols offered to later
# libraries) loads these plug-ins. It exports its symbols (the plug-ins' code
# resolves against them) and keeps every one they take; building it builds
# them.
function(varnoth_host_plugins program)
  set_target_properties(${program} PROPERTIES VARNOTH_HOSTS_PLUGINS ON)
  get_target_property(type ${program} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set_target_properties(${program} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  foreach(name IN LISTS ARGN)
    set(target varnoth_plugin_${name})
    get_target_property(symbols ${target} VARNOTH_PLUGIN_SYMBOLS)
    add_dependencies(${program} ${target} ${target}_symbols)
    target_link_options(${program} PRIVATE ${symbols})
    set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS ${symbols})
  endforeach()
endfunction()

# varnoth_plugin_fallback(<library> <plugin library> <registration symbol>)
# Code behind a plug-in that lower layers call through a registered face (the
# PDF engine, the script engine): every program linking <library> also links
# <plugin library> itself and keeps the object defining <registration symbol>,
# whose static initializer registers it; a program hosting plug-ins links
# neither and loads the plug-in when the face is first used.
function(varnoth_plugin_fallback library plugin_library symbol)
  set(linked "$<NOT:$<BOOL:$<TARGET_PROPERTY:VARNOTH_HOSTS_PLUGINS>>>")
  target_link_libraries(${library} INTERFACE "$<${linked}:${plugin_library}>")
  target_link_options(${library} INTERFACE "$<${linked}:-Wl,--undefined=${symbol}>")
endfunction()

function(varnoth_library target)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_LINKS;PRIVATE_LINKS" ${ARGN})
  if(ARG_SHARED)
    add_library(${target} SHARED ${ARG_SOURCES})
    varnoth_no_undefined(${target})
    varnoth_install_shared(${target})
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LINKS} PRIVATE ${ARG_PRIVATE_LINKS})
  varnoth_precompile(${target})
  varnoth_unity(${target})
endfunction()

# With VARNOTH_UNITY the sources of a target are compiled a dozen to a
# translation unit: most of a small source's time goes to the precompiled Qt
# headers' templates, which each unit instantiates anew, so a cold build takes
# about a third of the time. Names local to a source (an anonymous namespace,
# a static function) must then differ from those of its neighbours; a source
# that cannot share a unit is marked SKIP_UNITY_BUILD_INCLUSION in its
# folder's list file, with the reason.
function(varnoth_unity target)
  if(VARNOTH_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 12)
    set_property(GLOBAL APPEND PROPERTY VARNOTH_UNITY_TARGETS ${target})
  endif()
endfunction()

# Marks the sources of cmake/UnitySkips.cmake, once every target has its
# sources. Called at the end of the top-level list file.
function(varnoth_apply_unity_skips)
  include(${PROJECT_SOURCE_DIR}/cmake/UnitySkips.cmake)
  list(TRANSFORM VARNOTH_UNITY_SKIPS PREPEND ${PROJECT_SOURCE_DIR}/)
  get_property(targets GLOBAL PROPERTY VARNOTH_UNITY_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    get_target_property(folder ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder} NORMALIZE OUTPUT_VARIABLE path)
      if(path IN_LIST VARNOTH_UNITY_SKIPS)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# A shared library names every library it needs: a symbol left to whatever
# the executable happens to link fails the link of the library itself.
function(varnoth_no_undefined target)
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
endfunction()

# Precompiled Qt headers: most translation units include these anyway.
# ccache hits on them only with the sloppiness that scripts/test exports.
# Compiling a set costs as much as a large source, so the targets share them:
# varnoth_share_pch() gives each target the set of those with its flags. GCC
# refuses a set whose macros differ from the source's, and -Winvalid-pch with
# -Werror makes that an error, so a target that stops matching fails loudly
# instead of quietly compiling slower. A target with flags of its own (another
# visibility) passes OWN and precompiles its own set.
set(VARNOTH_PCH_HEADERS
  <QtCore/QString> <QtCore/QVariant> <QtCore/QByteArray> <QtCore/QList>
  <QtCore/QHash> <QtCore/QMap> <QtCore/QObject> <functional> <memory> <expected>)
set(VARNOTH_TEST_PCH_HEADERS ${VARNOTH_PCH_HEADERS}
  <QtCore/QDir> <QtCore/QFile> <QtCore/QTemporaryDir> <QtTest/QTest> <QtTest/QSignalSpy>
  "${PROJECT_SOURCE_DIR}/tests/support/TestPrograms.h")
function(varnoth_precompile target)
  cmake_parse_arguments(ARG "OWN" "" "" ${ARGN})
  if(NOT VARNOTH_PCH)
    return()
  endif()
  if(ARG_OWN)
    target_precompile_headers(${target} PRIVATE ${VARNOTH_PCH_HEADERS})
  else()
    set_property(GLOBAL APPEND PROPERTY VARNOTH_PCH_LIBRARIES ${target})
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
  # Qt's test library defines each program's folders into every source
  # (QT_TESTCASE_SOURCEDIR, QT_TESTCASE_BUILDDIR), which would keep the
  # programs from sharing precompiled headers; no test of ours reads them
  # (each finds its data through VARNOTH_TEST_DATA), so they are taken out.
  target_compile_options(${program} PRIVATE -UQT_TESTCASE_SOURCEDIR -UQT_TESTCASE_BUILDDIR)
  set_property(GLOBAL APPEND PROPERTY VARNOTH_TEST_PROGRAMS ${program})
  varnoth_unity(${program})
  # A test class keeps fakes of its own file as members. GCC warns of that in
  # a header, and a source compiled inside a unity unit counts as one.
  if(VARNOTH_UNITY)
    target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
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
  # The libraries' precompiled headers: a benchmark's sources include the same Qt.
  varnoth_precompile(${name})
endfunction()

# The targets whose usage requirements reach <target>'s sources: those it
# links and, through their public links, theirs in turn.
function(varnoth_usage_closure target out)
  set(seen)
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    set(links)
    if(current STREQUAL target)
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      # A private link of a static library travels as $<LINK_ONLY:...>,
      # without its usage requirements.
      if(link MATCHES "^\\$<LINK_ONLY:" OR link MATCHES "NOTFOUND$")
        continue()
      endif()
      string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_:]*" names "${link}")
      foreach(name IN LISTS names)
        if(TARGET ${name})
          get_target_property(aliased ${name} ALIASED_TARGET)
          if(aliased)
            set(name ${aliased})
          endif()
          list(APPEND queue ${name})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# What of <target>'s flags the precompiled headers depend on, as a name:
# _REENTRANT (-pthread defines it) and, for a test program, the Qt modules
# that give qtest.h another shape.
function(varnoth_pch_flavour target test out)
  varnoth_usage_closure(${target} reached)
  set(flavour)
  set(pthread FALSE)
  foreach(reached_target IN LISTS reached)
    get_target_property(options ${reached_target} INTERFACE_COMPILE_OPTIONS)
    if(options AND ("-pthread" IN_LIST options OR "-D_REENTRANT" IN_LIST options))
      set(pthread TRUE)
    endif()
  endforeach()
  if(test)
    foreach(module IN ITEMS Network Gui Widgets)
      if(Qt6::${module} IN_LIST reached)
        string(TOLOWER _${module} lower)
        string(APPEND flavour ${lower})
      endif()
    endforeach()
  endif()
  if(pthread)
    string(APPEND flavour _pthread)
  endif()
  set(${out} "${flavour}" PARENT_SCOPE)
endfunction()

# Gives every library and test program the precompiled headers of its
# flavour, made once for all who share it. Called at the end of the
# top-level list file, once every target has its links.
function(varnoth_share_pch)
  if(NOT VARNOTH_PCH)
    return()
  endif()
  get_property(libraries GLOBAL PROPERTY VARNOTH_PCH_LIBRARIES)
  get_property(programs GLOBAL PROPERTY VARNOTH_TEST_PROGRAMS)
  foreach(target IN LISTS libraries programs)
    if(target IN_LIST programs)
      set(test TRUE)
      set(pch varnoth_test_pch)
      set(qt Qt6::Core Qt6::Test)
      set(headers ${VARNOTH_TEST_PCH_HEADERS})
    else()
      set(test FALSE)
      set(pch varnoth_pch)
      set(qt Qt6::Core)
      set(headers ${VARNOTH_PCH_HEADERS})
    endif()
    varnoth_pch_flavour(${target} ${test} flavour)
    string(APPEND pch ${flavour})
    if(NOT TARGET ${pch})
      add_library(${pch} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
      foreach(module IN ITEMS Network Gui Widgets)
        string(TOLOWER _${module} lower)
        if(flavour MATCHES "${lower}")
          list(APPEND qt Qt6::${module})
        endif()
      endforeach()
      target_link_libraries(${pch} PRIVATE ${qt})
      if(flavour MATCHES "_pthread")
        target_compile_options(${pch} PRIVATE -pthread)
      endif()
      if(test)
        target_include_directories(${pch} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
        target_compile_options(${pch} PRIVATE -UQT_TESTCASE_SOURCEDIR -UQT_TESTCASE_BUILDDIR)
      endif()
      set_target_properties(${pch} PROPERTIES AUTOMOC OFF)
      target_precompile_headers(${pch} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${pch})
    if(test)
      # A test's moc output is included by its own source, so the target's
      # moc unit is (nearly always) empty: without the precompiled headers it
      # compiles in no time instead of loading them for nothing.
      get_target_property(binary_dir ${target} BINARY_DIR)
      set_source_files_properties(${binary_dir}/${target}_autogen/mocs_compilation.cpp TARGET_DIRECTORY ${target}
                                  PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
