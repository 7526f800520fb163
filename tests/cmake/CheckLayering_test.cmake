# The layering check on the fixture project in tests/cmake/layering: it must fail and report exactly the
# planted breaks there (includes, links, the rows of its library table).
# usage: cmake -DSOURCE_DIR=<repository> -DBINARY_DIR=<scratch folder> -P CheckLayering_test.cmake
cmake_minimum_required(VERSION 3.25)

set(build "${BINARY_DIR}/layering-fixture")
file(REMOVE_RECURSE "${build}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}/tests/cmake/layering" -B "${build}" -G Ninja
            "-DDRAVEL_CMAKE_DIR=${SOURCE_DIR}/cmake"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "the fixture project does not configure:\n${out}")
endif()
execute_process(
    COMMAND "${CMAKE_COMMAND}" "-DGRAPH=${build}/layering/graph.cmake" -P "${SOURCE_DIR}/cmake/CheckLayering.cmake"
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0)
    message(FATAL_ERROR "the check passed the planted includes:\n${out}")
endif()

string(REGEX MATCHALL "layering: [^\n]*" reported "${out}")
set(expected
    "layering: low/Low.cpp (low) includes high/High.h: high is not linked by low"
    "layering: high/High.cpp (high) includes low/Low.h through mid/Mid.h: low is not linked by high"
    "layering: gui/Gui.cpp (gui) includes impl/Impl.h: impl is not linked by gui"
    "layering: high links mid publicly, but none of its headers includes a header of mid"
    "layering: tests/a/solo/S_test.cpp (test_a_solo) includes high/High.h through tests/a/Fixture.h: high is not linked by test_a_solo"
    "layering: tests/b/B_test.cpp (test_b) includes tests/a/Fixture.h: it belongs to no library and serves only tests/a/"
    "layering: plain/Plain.cpp (plain) includes juce_events: only the GUI side includes JUCE's GUI-side modules"
    "layering: plain links jucegui, which only the GUI side links"
    "layering: plain links mid, which its row does not declare"
    "layering: the row of side declares a link to high, which is not above it in the table"
    "layering: unlisted is a library of the build without a row in the library table"
    "layering: mid links low privately, its row publicly"
    "layering: mid has sources in high/part/, which the library table gives to high"
    "layering: the row of high names nowhere/, which holds no sources of high"
    "layering: the row of ghost names ghost/, which holds files, but ghost is no target")
list(SORT reported)
list(SORT expected)
if(NOT reported STREQUAL expected)
    list(JOIN reported "\n  " got)
    list(JOIN expected "\n  " want)
    message(FATAL_ERROR "reported:\n  ${got}\nexpected:\n  ${want}")
endif()
