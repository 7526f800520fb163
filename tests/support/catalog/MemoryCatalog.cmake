# The header-only in-memory resource catalog (MemoryCatalog.h), for the tests, fuzz targets and benchmarks that need
# catalog entries without files. Included wherever one of them is defined, since the fuzz and release builds have no
# tests; the first defines it.
if(NOT TARGET dravel_test_support_catalog AND TARGET dravel_resources)
    add_library(dravel_test_support_catalog INTERFACE "${CMAKE_SOURCE_DIR}/tests/support/catalog/MemoryCatalog.h")
    target_include_directories(dravel_test_support_catalog INTERFACE "${CMAKE_SOURCE_DIR}")
    target_link_libraries(dravel_test_support_catalog INTERFACE dravel_resources dravel_common)
endif()
