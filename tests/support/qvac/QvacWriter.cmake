# The header-only qvac writer and in-memory stream (QvacWriter.h), for the qvac tests, fuzz target and benchmark.
# Included wherever one of them is defined, since the fuzz and release builds have no tests; the first defines it.
if(NOT TARGET dravel_test_support_qvac AND TARGET dravel_resources)
    add_library(dravel_test_support_qvac INTERFACE "${CMAKE_SOURCE_DIR}/tests/support/qvac/QvacWriter.h")
    target_include_directories(dravel_test_support_qvac INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(dravel_test_support_qvac INTERFACE dravel_resources dravel_common)
endif()
