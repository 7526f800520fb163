# Project target helpers. Sources are found by folder so that a subsystem's
# folder, not a list in this file, says what the subsystem is made of.

set(DRAVEL_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
# test.sh's trees (clang's and gcc's) set DRAVEL_WERROR, so that a new warning stops CI there.
if(DRAVEL_WERROR)
    list(APPEND DRAVEL_WARNINGS -Werror)
    # gcc's ThreadSanitizer cannot follow the lock-free code's fences and says so at each (-Wtsan): a limit of the
    # tool, not a fault of the code, so that one stays a warning.
    if(DRAVEL_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        list(APPEND DRAVEL_WARNINGS -Wno-error=tsan)
    endif()
endif()
# Files compiled in one batch share file-local types; only gcc warns about a class of one file using another's.
set(DRAVEL_BATCH_WARNINGS "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>")
set(DRAVEL_TEST_HOME "${CMAKE_BINARY_DIR}/test-home")

# The own code of the tests, benchmarks and fuzz replays, and of the test doubles, in a Debug tree: no optimisation
# (half its build time; the code under test, in the libraries, keeps the tree's flags), and DRAVEL_TEST_DEBUG_INFO,
# which test.sh sets to -g0: a fifth less build time again, and the sanitizers' reports keep what they need (UBSan's
# carry their own file and line, ASan's frames in the libraries have the libraries' line tables, a frame in test
# code still names its function).
set(DRAVEL_TEST_DEBUG_INFO "" CACHE STRING "Debug-information flag for the tests' own code in Debug (empty: the tree's)")
set(DRAVEL_TEST_CODE_OPTIONS "$<$<CONFIG:Debug>:-O0>")
if(DRAVEL_TEST_DEBUG_INFO)
    list(APPEND DRAVEL_TEST_CODE_OPTIONS "$<$<CONFIG:Debug>:${DRAVEL_TEST_DEBUG_INFO}>")
endif()

# The test, benchmark and fuzz programs are mostly files of their own or single batches, and a third to two thirds
# of such a file's compile time is the parse of the standard library, gtest's or benchmark's headers: with
# DRAVEL_PCH each kind of program reads them from one precompiled header, made by an empty program of that kind
# with the same flags (a precompiled header serves only compiles whose flags match: a program whose packages add
# -pthread or feature macros sets DISABLE_PRECOMPILE_HEADERS). Only package headers go in: no project macro changes
# them. ccache caches such compiles only when told not to mind the header's macros and timestamps; set per target,
# so that the libraries' __DATE__ stays exact.
set(DRAVEL_PCH_STANDARD <algorithm> <array> <atomic> <chrono> <cmath> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory> <mutex> <optional> <random>
    <set> <sstream> <stdexcept> <string> <string_view> <thread> <tuple> <unordered_map> <utility> <vector>)
function(_dravel_pch_launcher target)
    if(CCACHE_PROGRAM)
        find_program(ENV_PROGRAM env REQUIRED)
        set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER "${ENV_PROGRAM}"
            "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime" "${CCACHE_PROGRAM}")
        # (without it clang writes the headers' times into the precompiled header, and ccache declines it)
        target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
    endif()
endfunction()

# dravel_use_pch(<target> <kind> OPTIONS <compile options>... LIBS <targets>... HEADERS <headers>...)
# Compiles <target>'s C++ with the precompiled header of <kind>, made on first use by dravel_pch_<kind> with the
# given options, links (for their include folders and definitions) and headers: the ones <target> compiles with.
function(dravel_use_pch target kind)
    cmake_parse_arguments(A "" "" "OPTIONS;LIBS;HEADERS" ${ARGN})
    # Only clang's trees: gcc reports what it finds in a precompiled header's system headers as the project's own
    # warnings (fatal in the ThreadSanitizer tree), and its trees hold few such programs.
    if(NOT DRAVEL_PCH OR DRAVEL_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        return()
    endif()
    set(owner dravel_pch_${kind})
    if(NOT TARGET ${owner})
        set(src "${CMAKE_BINARY_DIR}/pch/${kind}.cpp")
        file(CONFIGURE OUTPUT "${src}" CONTENT "int main()\n{\n    return 0;\n}\n")
        add_executable(${owner} EXCLUDE_FROM_ALL "${src}")
        target_compile_options(${owner} PRIVATE ${A_OPTIONS})
        target_link_libraries(${owner} PRIVATE ${A_LIBS})
        target_precompile_headers(${owner} PRIVATE ${A_HEADERS})
        _dravel_pch_launcher(${owner})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${owner})
    _dravel_pch_launcher(${target})
endfunction()

# dravel_add_library(<name> DIRS <folder>... [DEPS <target>...] [PRIVATE <target>...])
# One static library per subsystem. DEPS are public: what the library's headers include. PRIVATE are what only
# its sources use, so that a dependent reaches them only by linking them itself.
function(dravel_add_library name)
    cmake_parse_arguments(A "" "" "DIRS;DEPS;PRIVATE" ${ARGN})
    set(srcs)
    foreach(d IN LISTS A_DIRS)
        file(GLOB s CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${d}/*.cpp" "${CMAKE_SOURCE_DIR}/${d}/*.c")
        list(APPEND srcs ${s})
    endforeach()
    if(NOT srcs)
        # A subsystem whose folder has no sources yet is not a target yet.
        return()
    endif()
    set(srcs_batched)
    if(DRAVEL_UNITY_LIBRARIES)
        _dravel_batches(${name} srcs ${srcs})
    endif()
    add_library(${name} STATIC ${srcs})
    set_property(TARGET ${name} PROPERTY DRAVEL_BATCHED_SOURCES ${srcs_batched})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}")
    target_compile_options(${name} PRIVATE ${DRAVEL_WARNINGS})
    if(DRAVEL_UNITY_LIBRARIES)
        target_compile_options(${name} PRIVATE ${DRAVEL_BATCH_WARNINGS})
    endif()
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE})
    set_property(GLOBAL APPEND PROPERTY DRAVEL_LIBRARIES ${name})
endfunction()

# dravel_add_interface_library(<name> DIRS <folder>... [DEPS <target>...])
# A header-only library: the headers of its folders, nothing compiled; DEPS travel to whoever links it.
function(dravel_add_interface_library name)
    cmake_parse_arguments(A "" "" "DIRS;DEPS" ${ARGN})
    set(headers)
    foreach(d IN LISTS A_DIRS)
        file(GLOB h CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/${d}/*.h")
        list(APPEND headers ${h})
    endforeach()
    add_library(${name} INTERFACE ${headers})
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(${name} INTERFACE ${A_DEPS})
    set_property(GLOBAL APPEND PROPERTY DRAVEL_LIBRARIES ${name})
endfunction()

# The command every test program runs behind. Tests never see the real home or the system folders: the variables
# go on the command line through env, since gtest_discover_tests would spread a list-valued ENVIRONMENT property
# over the property list. With GUI, a virtual display of its own (run such tests under RESOURCE_LOCK xvfb:
# parallel xvfb-run calls can race for the same display number).
function(dravel_test_launcher out)
    cmake_parse_arguments(A "GUI" "" "" ${ARGN})
    file(MAKE_DIRECTORY "${DRAVEL_TEST_HOME}")
    find_program(ENV_PROGRAM env REQUIRED)
    set(launcher
        "${ENV_PROGRAM}"
        "HOME=${DRAVEL_TEST_HOME}"
        "XDG_CONFIG_HOME=${DRAVEL_TEST_HOME}/.config"
        "XDG_DATA_HOME=${DRAVEL_TEST_HOME}/.local/share"
        "XDG_CACHE_HOME=${DRAVEL_TEST_HOME}/.cache"
        "XDG_STATE_HOME=${DRAVEL_TEST_HOME}/.local/state")
    if(A_GUI)
        find_program(XVFB_RUN xvfb-run REQUIRED)
        list(APPEND launcher "${XVFB_RUN}" -a)
    endif()
    set(${out} "${launcher}" PARENT_SCOPE)
endfunction()

# Most of a file's compile time is the parse of the headers it shares with its neighbours: with
# DRAVEL_UNITY_TESTS a test program's files, with DRAVEL_UNITY_LIBRARIES a library's, compile in batches of eight,
# each batch a file of the build folder that includes them by their path in the tree (so that the compiler cache
# finds a batch again from another checkout, which CMake's own unity files, naming absolute paths, would defeat). A
# file that asks JUCE for its X11 declarations must say so before any JUCE header, C files are not C++, and a file
# marked SKIP_UNITY_BUILD_INCLUSION must stay an object of its own: those compile alone. Sets out to the sources to
# compile and out_batched to the files the batches include.
# dravel_write_batches(<name> <out> <prologue> <chunk>...)
# Writes the chunks (each what one source contributes, with no semicolon) eight to a file of the build folder, each
# file starting with the prologue, and sets out to the files.
function(dravel_write_batches name out prologue)
    set(files)
    set(text "${prologue}")
    set(inBatch 0)
    set(index 0)
    set(chunks ${ARGN} "")
    foreach(chunk IN LISTS chunks)
        if(NOT chunk STREQUAL "")
            string(APPEND text "${chunk}")
            math(EXPR inBatch "${inBatch} + 1")
        endif()
        if(inBatch EQUAL 8 OR (chunk STREQUAL "" AND inBatch GREATER 0))
            set(batch "${CMAKE_CURRENT_BINARY_DIR}/batches/${name}_${index}.cpp")
            file(CONFIGURE OUTPUT "${batch}" CONTENT "${text}" @ONLY)
            list(APPEND files "${batch}")
            set(text "${prologue}")
            set(inBatch 0)
            math(EXPR index "${index} + 1")
        endif()
    endforeach()
    set(${out} ${files} PARENT_SCOPE)
endfunction()

function(_dravel_batches exe out)
    set(alone)
    set(batched)
    foreach(src IN LISTS ARGN)
        file(STRINGS "${src}" xheaders REGEX "define JUCE_GUI_BASICS_INCLUDE_XHEADERS")
        get_source_file_property(skip "${src}" SKIP_UNITY_BUILD_INCLUSION)
        if(xheaders OR skip OR src MATCHES "\\.c$")
            list(APPEND alone "${src}")
        else()
            list(APPEND batched "${src}")
        endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
        set(${out} ${ARGN} PARENT_SCOPE)
        return()
    endif()
    set(chunks)
    foreach(src IN LISTS batched)
        file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
        list(APPEND chunks "#include \"${rel}\"\n")
    endforeach()
    dravel_write_batches(${exe} written "" ${chunks})
    set(${out} ${alone} ${written} PARENT_SCOPE)
    # Kept apart from the sources (a source property would reach every program that lists the file): the layering
    # check reads them from here.
    set(${out}_batched ${batched} PARENT_SCOPE)
endfunction()

function(_dravel_test_executable exe)
    cmake_parse_arguments(A "SOLO" "WRAP" "SOURCES;LIBS;LABELS" ${ARGN})
    set(sources ${A_SOURCES})
    set(sources_batched)
    if(DRAVEL_UNITY_TESTS)
        _dravel_batches(${exe} sources ${A_SOURCES})
    endif()
    add_executable(${exe} ${sources})
    set_property(TARGET ${exe} PROPERTY DRAVEL_BATCHED_SOURCES ${sources_batched})
    target_compile_options(${exe} PRIVATE ${DRAVEL_WARNINGS})
    target_compile_options(${exe} PRIVATE ${DRAVEL_TEST_CODE_OPTIONS})
    if(DRAVEL_UNITY_TESTS)
        # A fixture in an anonymous namespace is the rule in test files; in a batch gcc would warn on every test.
        target_compile_options(${exe} PRIVATE ${DRAVEL_BATCH_WARNINGS})
    endif()
    target_link_libraries(${exe} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set(options ${DRAVEL_WARNINGS} ${DRAVEL_TEST_CODE_OPTIONS})
    if(DRAVEL_UNITY_TESTS)
        list(APPEND options ${DRAVEL_BATCH_WARNINGS})
    endif()
    dravel_use_pch(${exe} tests OPTIONS ${options} LIBS GTest::gtest GTest::gmock
        HEADERS ${DRAVEL_PCH_STANDARD} <gtest/gtest.h> <gmock/gmock.h>)
    # Test programs start many times (a process per shard). A position-independent program has the loader apply
    # millions of relocations (the sanitizers' per-check records) at each start, half its start-up; linked at a
    # fixed address it has none. (ThreadSanitizer's memory layout wants position-independent programs.)
    if(NOT DRAVEL_SANITIZE STREQUAL "thread")
        target_link_options(${exe} PRIVATE -no-pie)
    endif()
    # Test programs trust the build's throwaway key in place of the configured one (helpertool/CMakeLists.txt).
    if(TARGET dravel_test_trust_key)
        target_link_libraries(${exe} PRIVATE dravel_test_trust_key)
    endif()
    set(labels ${A_LABELS})
    if(NOT labels)
        set(labels unit)
    endif()
    # ctest starts the costliest first (a fresh clone has no timings of its own): the display tests, which run one
    # at a time, then the threaded ones, so that neither chain is left for the end of a run on two cores.
    set(extra)
    if("gui" IN_LIST labels)
        dravel_test_launcher(launcher GUI)
        set(extra RESOURCE_LOCK xvfb COST 30)
    else()
        dravel_test_launcher(launcher)
    endif()
    if("concurrency" IN_LIST labels)
        list(APPEND extra COST 20)
    endif()
    if(A_WRAP)
        list(APPEND launcher "${A_WRAP}")
    endif()
    # The ThreadSanitizer tree builds only these and what they need (target dravel_concurrency_tests).
    if("concurrency" IN_LIST labels)
        set_property(GLOBAL APPEND PROPERTY DRAVEL_CONCURRENCY_TESTS ${exe})
    endif()
    list(LENGTH A_SOURCES files)
    if(A_SOLO)
        # The launcher runs the listing of the tests and every test.
        set_target_properties(${exe} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
        gtest_discover_tests(${exe}
            DISCOVERY_TIMEOUT 120
            DISCOVERY_MODE PRE_TEST
            PROPERTIES LABELS "${labels}" TIMEOUT 300 ${extra})
    else()
        dravel_add_test_shards(${exe} "${launcher}" ${files} PROPERTIES LABELS "${labels}" ${extra})
    endif()
endfunction()

# dravel_add_test_shards(<exe> <launcher> <files> PROPERTIES <test properties>...)
# A process per test case costs about half a second of CPU under the sanitizers (their start-up, the leak scan at
# exit), more than most cases: a program's cases run in gtest's shards instead, one process per shard and a shard
# per four source files (about thirty cases), so that ctest still spreads a program over the cores. Cases that need
# a process of their own go in solo/. Every shard writes its gtest report to gtest-results/, which test.sh counts.
set(DRAVEL_GTEST_RESULTS "${CMAKE_BINARY_DIR}/gtest-results")
function(dravel_add_test_shards exe launcher files)
    cmake_parse_arguments(A "" "" "PROPERTIES" ${ARGN})
    math(EXPR shards "(${files} + 3) / 4")
    math(EXPR last "${shards} - 1")
    foreach(index RANGE ${last})
        set(command ${launcher})
        list(INSERT command 1 "GTEST_TOTAL_SHARDS=${shards}" "GTEST_SHARD_INDEX=${index}"
            "GTEST_OUTPUT=xml:${DRAVEL_GTEST_RESULTS}/${exe}.${index}.xml")
        if(shards EQUAL 1)
            set(name ${exe})
        else()
            math(EXPR number "${index} + 1")
            set(name ${exe}.${number}of${shards})
        endif()
        add_test(NAME ${name} COMMAND ${command} $<TARGET_FILE:${exe}>)
        # A shard runs its cases one after another: its time limit is the cases' own, summed generously.
        set_tests_properties(${name} PROPERTIES TIMEOUT 900 COST 10 ${A_PROPERTIES})
    endforeach()
endfunction()

# dravel_add_tests(<prefix> DIR <folder> [SUBDIRS <sub>...] [WRAP <program>] LIBS <target>...)
#   SUBDIRS: sub-folders of <folder> whose *.cpp join the executable <prefix> (tests kept in the folders of what
#   they test, as the blocks' families).
#   WRAP: a program every test of these executables runs under (it gets the test's command line).
#   LIBS: the library under test and what the tests use beyond it (dravel_test_support for the shared doubles);
#   the layering check holds the tests' includes to these and what they link publicly.
#   <folder>/*.cpp              -> one executable <prefix>
#   <folder>/concurrency/*.cpp  -> <prefix>_concurrency, label "concurrency" (also run under ThreadSanitizer)
#   <folder>/solo/<name>.cpp    -> <prefix>_<name> each, for tests of process-wide state
#   <folder>/gui/*.cpp          -> <prefix>_gui, label "gui": tests that need a display, run under xvfb-run
#   <folder>/corpus/*.cpp       -> <prefix>_corpus, label "corpus": tests over files that test-only Debian packages
#                                  install; they skip with a message when the packages are absent
# A tree that runs a few named cases (scripts/valgrind-tflite.sh) sets DRAVEL_TEST_SOURCES_ONLY to the file names
# they live in: its test programs then compile only those files (a program left with none is not made).
set(DRAVEL_TEST_SOURCES_ONLY "" CACHE STRING "File names the test programs are limited to (empty: every file)")
function(dravel_add_tests prefix)
    cmake_parse_arguments(A "" "DIR;WRAP" "LIBS;SUBDIRS" ${ARGN})
    set(dir "${CMAKE_SOURCE_DIR}/${A_DIR}")
    if(NOT DRAVEL_CONCURRENCY_ONLY)
        file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
        foreach(sub IN LISTS A_SUBDIRS)
            file(GLOB subsrcs CONFIGURE_DEPENDS "${dir}/${sub}/*.cpp")
            list(APPEND srcs ${subsrcs})
        endforeach()
        if(DRAVEL_TEST_SOURCES_ONLY)
            set(kept)
            foreach(s IN LISTS srcs)
                get_filename_component(name "${s}" NAME)
                if(name IN_LIST DRAVEL_TEST_SOURCES_ONLY)
                    list(APPEND kept "${s}")
                endif()
            endforeach()
            set(srcs ${kept})
        endif()
        if(srcs)
            _dravel_test_executable(${prefix} SOURCES ${srcs} LIBS ${A_LIBS} WRAP "${A_WRAP}")
        endif()
        file(GLOB solos CONFIGURE_DEPENDS "${dir}/solo/*.cpp")
        foreach(s IN LISTS solos)
            get_filename_component(stem "${s}" NAME_WE)
            _dravel_test_executable(${prefix}_${stem} SOLO SOURCES ${s} LIBS ${A_LIBS} WRAP "${A_WRAP}")
        endforeach()
    endif()
    if(NOT DRAVEL_CONCURRENCY_ONLY)
        file(GLOB gsrcs CONFIGURE_DEPENDS "${dir}/gui/*.cpp")
        if(gsrcs)
            # The toolkit's state (its message loop, the display connection, the desktop) is process-wide: a
            # process per case.
            _dravel_test_executable(${prefix}_gui SOLO SOURCES ${gsrcs} LIBS ${A_LIBS} LABELS gui WRAP "${A_WRAP}")
        endif()
        file(GLOB corpus_srcs CONFIGURE_DEPENDS "${dir}/corpus/*.cpp")
        if(corpus_srcs)
            _dravel_test_executable(${prefix}_corpus SOURCES ${corpus_srcs} LIBS ${A_LIBS} LABELS corpus
                WRAP "${A_WRAP}")
        endif()
    endif()
    file(GLOB csrcs CONFIGURE_DEPENDS "${dir}/concurrency/*.cpp")
    if(csrcs)
        _dravel_test_executable(${prefix}_concurrency SOURCES ${csrcs} LIBS ${A_LIBS} LABELS concurrency
            WRAP "${A_WRAP}")
    endif()
endfunction()
