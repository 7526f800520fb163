# Fails when a source file of the project differs from what clang-format makes of it (.clang-format at the root).
# usage: cmake -DSOURCE_DIR=<root> -DCLANG_FORMAT=<program> -P CheckFormat.cmake
cmake_minimum_required(VERSION 3.25)

set(files)
foreach(dir platform raster dravel helpertool app tests bench fuzz)
    file(GLOB_RECURSE found LIST_DIRECTORIES false "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.cpp"
         "${SOURCE_DIR}/${dir}/*.c")
    list(APPEND files ${found})
endforeach()
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${files}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${errors}\nclang-format -i the files above")
endif()
list(LENGTH files count)
message(STATUS "${count} files follow .clang-format")
