# Fails when a file of a project target includes a header of a project library that the target does not link:
# directly, or through what the linked libraries link PUBLIC or INTERFACE. Headers reached through other
# project headers count too, so a library cannot hand on a header of something it links privately. A header
# belongs to the library whose sources come from its folder; a header in no library's folder (a test's own
# fixture) may be included only from its folder and below.
#
# It fails as well where the build and the library table disagree. The table (README.md: columns library /
# folder / links, one row per library, lower layers first) declares each library's folders and its direct links
# to other libraries of the build: the backticked names of the links column, those after the word "privately"
# linked PRIVATE. A library of the build without a row, a link the row does not declare (or declares with the
# other visibility, or does not make), a declared link to a row that is not above, and sources outside the
# row's folders all fail (a folder belongs to the row that names it or its nearest parent). A row whose target
# this build does not have is passed over while its folders hold no files: it is declared ahead of its code.
# Last, only the GUI side (LAYERING_GUI_SIDE) links the GUI-side JUCE library or a GUI-side library, and only
# its files include the JUCE modules compiled into that library.
#
# usage: cmake -DGRAPH=<build>/layering/graph.cmake -P CheckLayering.cmake
# The graph is the build's own, written at configure time by cmake/DravelLayering.cmake.
cmake_minimum_required(VERSION 3.25)

if(NOT GRAPH OR NOT EXISTS "${GRAPH}")
    message(FATAL_ERROR "no target graph at '${GRAPH}': configure the build first")
endif()
include("${GRAPH}")
set(root "${LAYERING_SOURCE_DIR}")
set(problems)

foreach(lib IN LISTS LAYERING_LIBRARIES)
    foreach(dir IN LISTS LAYERING_${lib}_DIRS)
        if(DEFINED owner_${dir} AND NOT owner_${dir} STREQUAL lib)
            list(APPEND problems "the folder ${dir} holds sources of both ${owner_${dir}} and ${lib}")
        endif()
        set(owner_${dir} ${lib})
        set(owns_${lib} TRUE)
    endforeach()
endforeach()

include("${CMAKE_CURRENT_LIST_DIR}/ReadIncludes.cmake")

# Sets inc_<file> to the project files the file includes and mod_<file> to the GUI-side JUCE modules it names.
macro(_layering_read file)
    if(NOT DEFINED inc_${file})
        dravel_read_includes("${root}" "${file}" inc_${file} _names)
        set(mod_${file} "")
        foreach(_name IN LISTS _names)
            if(_name MATCHES "^([A-Za-z0-9_]+)/" AND CMAKE_MATCH_1 IN_LIST LAYERING_GUI_MODULES)
                list(APPEND mod_${file} "${CMAKE_MATCH_1}")
            endif()
        endforeach()
    endif()
endmacro()

# The libraries that must keep to the GUI-side rule: those of the table outside the GUI side.
set(nonGui ${LAYERING_BUILT})
list(REMOVE_ITEM nonGui ${LAYERING_TEST_HELPERS} ${LAYERING_GUI_SIDE} "")

set(checked 0)
list(LENGTH LAYERING_TARGETS targetCount)
foreach(t IN LISTS LAYERING_TARGETS)
    # A library answers for every header of its folders; a program (programs share folders) for those it includes.
    set(files ${LAYERING_${t}_SOURCES})
    if(t IN_LIST LAYERING_LIBRARIES)
        foreach(dir IN LISTS LAYERING_${t}_DIRS)
            file(GLOB headers RELATIVE "${root}" "${root}/${dir}/*.h" "${root}/${dir}/*.hpp")
            list(APPEND files ${headers})
        endforeach()
    endif()
    list(REMOVE_DUPLICATES files)

    foreach(f IN LISTS files)
        math(EXPR checked "${checked} + 1")
        _layering_read("${f}")
        if(t IN_LIST nonGui)
            foreach(m IN LISTS mod_${f})
                list(APPEND problems "${f} (${t}) includes ${m}: only the GUI side includes JUCE's GUI-side modules")
            endforeach()
        endif()
        # Everything the file sees, each with the file's own include that leads to it ("header|via").
        set(queue)
        foreach(h IN LISTS inc_${f})
            list(APPEND queue "${h}|${h}")
        endforeach()
        set(seen "${f}")
        while(queue)
            list(POP_FRONT queue item)
            string(REPLACE "|" ";" item "${item}")
            list(GET item 0 h)
            list(GET item 1 via)
            if(h IN_LIST seen)
                continue()
            endif()
            list(APPEND seen "${h}")

            set(where "")
            if(NOT via STREQUAL h)
                set(where " through ${via}")
            endif()
            cmake_path(GET h PARENT_PATH hdir)
            if(DEFINED owner_${hdir})
                if(NOT owner_${hdir} IN_LIST LAYERING_${t}_LINKS)
                    list(APPEND problems
                         "${f} (${t}) includes ${h}${where}: ${owner_${hdir}} is not linked by ${t}")
                    # What that header includes in turn is its own library's business.
                    continue()
                endif()
            else()
                string(FIND "${f}" "${hdir}/" at)
                if(NOT at EQUAL 0)
                    list(APPEND problems
                         "${f} (${t}) includes ${h}${where}: it belongs to no library and serves only ${hdir}/")
                    continue()
                endif()
            endif()

            _layering_read("${h}")
            foreach(next IN LISTS inc_${h})
                list(APPEND queue "${next}|${via}")
            endforeach()
        endwhile()
    endforeach()
endforeach()

# A public link is for the library's headers: one of them, or a header of its own that they reach, must include a
# header of the linked library (for the GUI-side library, one of its modules). Links to other libraries whose
# headers lie outside the tree cannot be judged here and pass; test helpers, outside the table, are not held to it.
set(tableLibraries ${LAYERING_LIBRARIES})
list(REMOVE_ITEM tableLibraries ${LAYERING_TEST_HELPERS} "")
foreach(lib IN LISTS tableLibraries)
    set(wanted)
    foreach(to IN LISTS LAYERING_${lib}_PUBLIC)
        if(to STREQUAL LAYERING_GUI_LIBRARY OR DEFINED owns_${to})
            list(APPEND wanted ${to})
        endif()
    endforeach()
    if(NOT wanted)
        continue()
    endif()
    set(queue)
    foreach(dir IN LISTS LAYERING_${lib}_DIRS)
        file(GLOB headers RELATIVE "${root}" "${root}/${dir}/*.h" "${root}/${dir}/*.hpp")
        list(APPEND queue ${headers})
    endforeach()
    set(seen)
    while(queue AND wanted)
        list(POP_FRONT queue h)
        if(h IN_LIST seen)
            continue()
        endif()
        list(APPEND seen "${h}")
        cmake_path(GET h PARENT_PATH hdir)
        if(NOT DEFINED owner_${hdir})
            continue()
        endif()
        list(REMOVE_ITEM wanted ${owner_${hdir}})
        if(NOT owner_${hdir} STREQUAL lib)
            continue()
        endif()
        _layering_read("${h}")
        if(mod_${h})
            list(REMOVE_ITEM wanted ${LAYERING_GUI_LIBRARY})
        endif()
        list(APPEND queue ${inc_${h}})
    endwhile()
    foreach(to IN LISTS wanted)
        list(APPEND problems "${lib} links ${to} publicly, but none of its headers includes a header of ${to}")
    endforeach()
endforeach()

foreach(lib IN LISTS nonGui)
    foreach(to IN LISTS LAYERING_${lib}_DIRECT)
        if(to STREQUAL LAYERING_GUI_LIBRARY OR to IN_LIST LAYERING_GUI_SIDE)
            list(APPEND problems "${lib} links ${to}, which only the GUI side links")
        endif()
    endforeach()
endforeach()

if(LAYERING_TABLE)
    include("${CMAKE_CURRENT_LIST_DIR}/CheckLibraryTable.cmake")
endif()

if(problems)
    foreach(p IN LISTS problems)
        message(NOTICE "layering: ${p}")
    endforeach()
    list(LENGTH problems count)
    message(FATAL_ERROR "${count} break(s) of the layering")
endif()
message(STATUS "layering: ${checked} files of ${targetCount} targets include only what their targets link, "
               "and the library table holds")
