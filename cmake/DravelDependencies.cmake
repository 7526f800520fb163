# Third-party packages, all from Debian.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(JUCE 7.0.5 CONFIG REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(Boost 1.81 CONFIG REQUIRED COMPONENTS filesystem thread regex)
pkg_check_modules(LUA REQUIRED IMPORTED_TARGET lua5.1)
find_package(SQLite3 REQUIRED)
find_package(SQLiteCpp REQUIRED)
find_package(ZLIB REQUIRED)
# OpenSSL's libcrypto: the seal (HMAC-SHA256) of the table resources the program writes.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
# libzip: unpacking of downloaded archives (zip64 records, every entry's CRC-32 checked).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# AGG 2.4: only its scanline rasterizer, under the vector shapes of the raster library.
pkg_check_modules(AGG REQUIRED IMPORTED_TARGET libagg)
# libpng: the reference decoder of the raster tests and benchmarks only.
find_package(PNG REQUIRED)
# The model interpreter: flatc generates the C++ of its model format (read with flatbuffers' headers); Eigen, header
# only, runs its matrix products (and is the baseline of its benchmark).
find_program(FLATC flatc REQUIRED)
find_package(Eigen3 3.4 REQUIRED NO_MODULE)
pkg_check_modules(JUCE_SYSLIBS REQUIRED IMPORTED_TARGET flac vorbis vorbisfile vorbisenc ogg libpng libjpeg zlib libcurl)
if(DRAVEL_BUILD_TESTS)
    find_package(GTest REQUIRED)
    include(GoogleTest)
endif()
if(DRAVEL_BUILD_BENCH AND NOT DRAVEL_CONCURRENCY_ONLY AND NOT DRAVEL_FUZZ)
    find_package(benchmark REQUIRED)
    find_package(spdlog REQUIRED)
endif()
