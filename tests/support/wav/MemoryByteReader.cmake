# The header-only in-memory byte source of the WAV reader (MemoryByteReader.h), for its tests, fuzz target and
# benchmark. Included wherever one of them is defined, since the fuzz and release builds have no tests; the first
# defines it.
if(NOT TARGET dravel_test_support_wav AND TARGET dravel_kdshared)
    add_library(dravel_test_support_wav INTERFACE "${CMAKE_SOURCE_DIR}/tests/support/wav/MemoryByteReader.h")
    target_include_directories(dravel_test_support_wav INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(dravel_test_support_wav INTERFACE dravel_kdshared)
endif()
