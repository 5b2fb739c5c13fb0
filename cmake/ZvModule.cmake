# Helpers that keep each module's CMakeLists.txt to a line or two.
#
# zv_module(<name> [STATIC] [DEPS <targets...>] [EXCLUDE <regex>])
#   One static library <name> from every .cpp/.c below the calling folder
#   (shared with ZV_SHARED_LIBS, unless STATIC says it is always static),
#   except tests/, fuzz/, tools/ and files ending in _main.cpp. Include paths
#   start at the repository root ("base/task.h"). EXCLUDE also keeps matching
#   test files out of the module's test binaries (a suite with its own label).
#   Tests: tests/*_test.cpp below the folder form <name>_tests; files named
#   *_mt_test.cpp (concurrency suites) form <name>_mt_tests, which the
#   ThreadSanitizer run also builds and runs (CTest label "concurrency").
#   Files named *_screen_test.cpp (app screens) form <name>_screen_tests with
#   the gtest main of ${ZV_SCREEN_TEST_MAIN} (CTest label "screens"); the
#   folder that sets that variable decides where such suites can be built.
#   Every test binary also links ${ZV_TEST_LINK} when a folder sets it.
# zv_test_deps(<name> <targets...>): extra libraries for a module's tests.
# zv_test_alone(<files...>): test sources kept out of the unity batches.
# zv_program(<name> SOURCES <files...> DEPS <targets...>)
# zv_gtest_suites(<target> ...): a test program's CTest tests, one per suite
#   (cmake/ZvTestSuites.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/ZvTestSuites.cmake)

# Warnings are shown in every build; only the project's own CI trees
# (scripts/test.sh) stop on them, so a user's or packager's build with another
# compiler release never fails on a diagnostic the code does not deserve.
option(ZV_WERROR "Treat compiler warnings as errors (on in scripts/test.sh)" OFF)
set(ZV_WARNINGS -Wall -Wextra)
if(ZV_WERROR)
  list(APPEND ZV_WARNINGS -Werror)
endif()
# The linker of the whole tree (-fuse-ld=<name>): scripts/test.sh links its
# sanitizer trees, hundreds of test programs, with mold. Empty: the compiler's.
set(ZV_LINKER "" CACHE STRING "Linker for every program (mold, lld, or empty for the compiler's default)")
if(ZV_LINKER)
  add_link_options(-fuse-ld=${ZV_LINKER})
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 reports -Wrestrict falsely at -O2/-O3 inside std::string's own
  # operator+ ("[" + text), in our code and in tests alike.
  list(APPEND ZV_WARNINGS -Wno-restrict)
endif()

if(ZV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(ZV_SANITIZE STREQUAL "fuzz")
  # clang only: ASan+UBSan everywhere, and libFuzzer's coverage in the
  # libraries, which the fuzz targets reach; the fuzz targets link the driver.
  # With the tests on, the same tree serves them too: they link the same
  # libraries, whose coverage hooks stay the sanitizer runtime's no-ops.
  # Static or shared (ZV_SHARED_LIBS): the fuzz driver finds every library's
  # counters, its own and those of the shared objects it loads.
  set(_zv_library_type $<OR:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>,$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>>)
  add_compile_options($<${_zv_library_type}:-fsanitize=fuzzer-no-link>
                      -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  set(ZV_FUZZ ON)
elseif(ZV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# With ZV_UNITY_TESTS on, test programs compile their sources in batches,
# ZV_UNITY_BATCH files to one translation unit: GoogleTest's, GoogleMock's and
# the module's headers are read and their templates instantiated once per
# batch instead of once per file. The files of one batch share their file scope, anonymous namespaces
# included: a helper name that two test files define differently (or a
# `using namespace` that makes a call ambiguous) stops the build, and the
# module then names one of the files in zv_test_alone(), or the helper moves
# to a shared header of the tests.
option(ZV_UNITY_TESTS "Compile each test program's sources in batches (unity build)" OFF)
set(ZV_UNITY_BATCH 16 CACHE STRING "Test sources per translation unit of a unity build")
# ZV_UNITY_LIBS does the same for the modules' libraries. A library source
# that cannot share its batch (a file-scope name, macro or `using namespace`
# that clashes with a neighbour's) is named in zv_unity_alone().
option(ZV_UNITY_LIBS "Compile each module library's sources in batches (unity build)" OFF)
# With ZV_SHARED_LIBS on, module libraries are shared objects: a test program
# links its own objects against them instead of copying the hundreds of
# megabytes of instrumented code its static libraries hold, which made each
# link of a sanitizer tree cost seconds of processor time. scripts/test.sh
# turns it on; installed programs are built with static libraries.
option(ZV_SHARED_LIBS "Build the module libraries as shared objects (CI trees)" OFF)

# With ZV_PCH on, module libraries, test programs and fuzz targets read a
# precompiled header of the standard library's most used headers and
# JsonCpp's and OpenSSL's, and test programs also GoogleTest's and
# GoogleMock's, whose templates it instantiates once. A
# header made per target cost more than it saved (a target compiles one to
# three batches), so one is made for each kind of target, by a host target
# of that kind, and reused by the rest (clang takes a precompiled header for
# a source whose command line adds macros or include folders, not one that
# defines a macro otherwise or differs in position-independent code, thread
# model, visibility or sanitizers). The application's kinds (ZV_PCH_APP, set
# by app/) link Qt's core like every target there, which brings -fPIC; its
# libraries and test programs also read Qt's core classes (the few library
# sources that read GLib's headers, whose fields are named after Qt's
# `signals` keyword, compile without the header: zv_pch_skip()), and the
# libraries that link QtWidgets (APPWIDGETSLIB) also its most used widget
# classes. A folder
# whose code hides its symbols (the plug-ins) reads its headers as they are.
# scripts/test.sh turns it on; it is off by default because compiler caches
# do not keep objects built against one.
option(ZV_PCH "Precompile the headers most sources read (CI trees)" OFF)
if(ZV_PCH)
  # One thread model for every source, as GLib's and Qt's flags give theirs,
  # so that one header serves targets with and without those libraries.
  add_compile_options(-pthread)
endif()
set(ZV_PCH_STD <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex> <optional>
    <string> <thread> <unordered_map> <utility> <vector>)
set(ZV_PCH_TEST <gtest/gtest.h> <gmock/gmock.h>)
set(ZV_PCH_DEPS <json/json.h> <openssl/ssl.h>)
set(ZV_PCH_QT <QObject> <QPointer> <QString> <QUrl> <QVariant>)
# The application's screen libraries (those that link QtWidgets, directly or
# through one of ours) also read the widget classes most of their sources
# include: Qt's headers are most of those sources' compile time.
set(ZV_PCH_WIDGETS <QApplication> <QColor> <QEvent> <QImage> <QLabel> <QLineEdit> <QMouseEvent> <QPainter>
    <QPainterPath> <QPushButton> <QScreen> <QTimer> <QVBoxLayout> <QVariantAnimation> <QWidget>)

# zv_pch(<target> LIB|TEST|FUZZ|APPFUZZ [WIDGETS]): the target reads the
# precompiled header of its kind, made by a host target that the first call
# of that kind adds. WIDGETS: a library of the application that links
# QtWidgets. FUZZ: a fuzz target; APPFUZZ: one that links the application's
# libraries.
function(zv_pch target kind)
  if(NOT ZV_PCH OR CMAKE_CXX_VISIBILITY_PRESET)
    return()
  endif()
  if(ZV_PCH_APP)
    set(kind APP${kind})
    if(ARGV2 STREQUAL "WIDGETS" AND kind STREQUAL "APPLIB")
      set(kind APPWIDGETSLIB)
    endif()
  endif()
  set(host zv_pch_${kind})
  if(NOT TARGET ${host})
    # With JsonCpp's and OpenSSL's, which most of the modules' headers read.
    set(headers ${ZV_PCH_STD} ${ZV_PCH_DEPS})
    if(kind MATCHES "LIB$")
      if(ZV_SHARED_LIBS)
        add_library(${host} SHARED ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
      else()
        add_library(${host} STATIC ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
      endif()
      target_link_libraries(${host} PRIVATE Threads::Threads)
    elseif(kind MATCHES "FUZZ$")
      # The fuzz targets' (fuzz/): libFuzzer's coverage, no GoogleTest;
      # APPFUZZ for those that link the application's libraries (Qt's core).
      add_executable(${host} ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
      target_compile_definitions(${host} PRIVATE ZV_PCH_HOST_MAIN)
      target_compile_options(${host} PRIVATE -fsanitize=fuzzer-no-link)
      target_link_libraries(${host} PRIVATE Threads::Threads)
      if(kind STREQUAL "APPFUZZ")
        target_link_libraries(${host} PRIVATE Qt6::Core)
        list(APPEND headers ${ZV_PCH_QT})
      endif()
    else()
      add_executable(${host} ${CMAKE_SOURCE_DIR}/cmake/pch_host.cpp)
      target_compile_definitions(${host} PRIVATE ZV_PCH_HOST_MAIN)
      target_link_libraries(${host} PRIVATE GTest::gmock Threads::Threads)
      list(APPEND headers ${ZV_PCH_TEST})
      if(ZV_PCH_APP)
        list(APPEND headers ${ZV_PCH_QT})
      endif()
    endif()
    target_link_libraries(${host} PRIVATE JsonCpp::JsonCpp OpenSSL::SSL OpenSSL::Crypto)
    if(kind STREQUAL "APPLIB")
      # Qt's core classes too, which most of the application's library
      # sources read: the few sources that also read GLib's headers (whose
      # fields are named after Qt's `signals` keyword) compile without the
      # header (zv_pch_skip()).
      list(APPEND headers ${ZV_PCH_QT})
    endif()
    if(kind STREQUAL "APPWIDGETSLIB")
      # Only the macros every such library has (QtWidgets' own and those of
      # the Qt libraries it links): clang refuses a header made with a macro
      # its reader does not define. (A header with the widget classes for the
      # screen suites made their batches slower, 1.08 of their time.)
      target_link_libraries(${host} PRIVATE Qt6::Widgets)
      list(APPEND headers ${ZV_PCH_QT} ${ZV_PCH_WIDGETS})
    elseif(ZV_PCH_APP)
      target_link_libraries(${host} PRIVATE Qt6::Core)
    endif()
    target_precompile_headers(${host} PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
endfunction()

# zv_pch_skip(<files...>): sources compiled without their target's
# precompiled header (they read headers that clash with one it holds).
function(zv_pch_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()

function(zv_module name)
  cmake_parse_arguments(M "STATIC" "EXCLUDE" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/(tests|fuzz|tools)/|_main\\.cpp$")
  if(M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  if(srcs)
    if(ZV_SHARED_LIBS AND NOT M_STATIC)
      add_library(${name} SHARED ${srcs})
    else()
      add_library(${name} STATIC ${srcs})
    endif()
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} ${scope} ${M_DEPS} Threads::Threads)
  # A library that links QtWidgets, or one of ours that does, is marked so
  # for the precompiled header of its kind and for the libraries above it.
  set(widgets "")
  foreach(dep ${M_DEPS})
    if(dep STREQUAL "Qt6::Widgets")
      set(widgets WIDGETS)
    elseif(TARGET ${dep} AND NOT dep MATCHES "::")
      get_target_property(dep_widgets ${dep} ZV_LINKS_WIDGETS)
      if(dep_widgets)
        set(widgets WIDGETS)
      endif()
    endif()
  endforeach()
  if(widgets)
    set_property(TARGET ${name} PROPERTY ZV_LINKS_WIDGETS ON)
  endif()
  if(srcs)
    target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
    zv_unity(${name})
    zv_pch(${name} LIB ${widgets})
  endif()

  if(NOT ZV_TESTS)
    return()
  endif()
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(FILTER tests INCLUDE REGEX "/tests/")
  if(M_EXCLUDE)
    list(FILTER tests EXCLUDE REGEX "${M_EXCLUDE}")
  endif()
  set(mt ${tests})
  list(FILTER mt INCLUDE REGEX "_mt_test\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_mt_test\\.cpp$")
  set(screens ${tests})
  list(FILTER screens INCLUDE REGEX "_screen_test\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_screen_test\\.cpp$")
  # Tests that need a real systemd (*_systemd_test.cpp): a program of their
  # own, whose cases run in or against one booted container
  # (testing/systemd/systemd_scene_test.h).
  set(systemd_tests ${tests})
  list(FILTER systemd_tests INCLUDE REGEX "_systemd_test\\.cpp$")
  list(FILTER tests EXCLUDE REGEX "_systemd_test\\.cpp$")
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  # A test program's own main (tests/<name>_main.cpp) is no helper.
  list(FILTER helpers EXCLUDE REGEX "(_test|_main)\\.cpp$")
  if(tests)
    _zv_test_binary(${name}_tests "${tests};${helpers}" ${name} "unit")
  endif()
  if(mt)
    _zv_test_binary(${name}_mt_tests "${mt};${helpers}" ${name} "concurrency")
    set_property(GLOBAL APPEND PROPERTY ZV_MT_TEST_TARGETS ${name}_mt_tests)
  endif()
  if(screens AND ZV_SCREEN_TEST_MAIN)
    _zv_test_binary(${name}_screen_tests "${screens};${helpers}" ${name} "screens" ${ZV_SCREEN_TEST_MAIN})
  endif()
  if(systemd_tests)
    _zv_test_binary(${name}_systemd_tests "${systemd_tests};${helpers}" ${name} "systemd")
    target_compile_definitions(${name}_systemd_tests PRIVATE ZV_BINARY_ROOT="${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# An optional fifth argument names the library holding main() (gtest's own by default).
function(_zv_test_binary target srcs lib label)
  set(test_main GTest::gtest_main)
  if(ARGC GREATER 4)
    set(test_main ${ARGV4})
  endif()
  add_executable(${target} ${srcs})
  target_link_libraries(${target} PRIVATE ${lib} GTest::gmock ${test_main} ${ZV_TEST_LINK})
  zv_test_setup(${target})
  if(label STREQUAL "systemd")
    # Each suite boots a container (3 s) and then waits on systemd: its COST
    # starts it among the first in a tree with no timings yet. A case takes
    # up to 50 s alone and twice that among a loaded run's tests (the repair
    # through pkexec, five broken units): its bound is four times that.
    zv_gtest_suites(${target} PROPERTIES LABELS ${label} TIMEOUT 420 COST 100)
  else()
    zv_gtest_suites(${target} PROPERTIES LABELS ${label} TIMEOUT 300)
  endif()
endfunction()

# zv_test_setup(<target>): what every test program is built with, including
# those a module adds by hand: the warnings, ZV_SOURCE_ROOT, the source
# tree's root, through which tests find their fixtures and golden files
# (testing/tests/source_tree.h) from any build folder, the precompiled header
# of test programs and, with ZV_UNITY_TESTS, the batches. A program added by
# hand links GoogleTest (and, in app/, Qt's core), as the header's host does.
function(zv_test_setup target)
  target_compile_options(${target} PRIVATE ${ZV_WARNINGS})
  target_compile_definitions(${target} PRIVATE ZV_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
  zv_pch(${target} TEST)
  if(ZV_UNITY_TESTS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZV_UNITY_BATCH})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      # g++ takes a test file included by its batch for a header, and so
      # reports every test of a fixture in an anonymous namespace as a class
      # with a base of internal linkage (-Wsubobject-linkage): true of headers
      # that many files include, not of a file compiled once in its batch.
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# zv_test_alone(<files...>): test sources compiled on their own, outside the
# batches (they define a file-scope name that a neighbour defines too).
function(zv_test_alone)
  zv_unity_alone(${ARGN})
endfunction()
# zv_unity_alone(<files...>): the same for library and program sources.
function(zv_unity_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# zv_unity(<target>): a library compiled in batches when ZV_UNITY_LIBS is on.
function(zv_unity target)
  if(ZV_UNITY_LIBS)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZV_UNITY_BATCH})
  endif()
endfunction()

function(zv_test_deps name)
  foreach(t ${name}_tests ${name}_mt_tests ${name}_screen_tests ${name}_systemd_tests)
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE ${ARGN})
    endif()
  endforeach()
endfunction()

function(zv_program name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_DEPS})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
endfunction()
