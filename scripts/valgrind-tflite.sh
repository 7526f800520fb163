#!/usr/bin/env bash
# usage: scripts/valgrind-tflite.sh [GTEST_FILTER]
# The CPU engines are prebuilt libraries that AddressSanitizer cannot see into, so their reads past a tensor show only
# under valgrind: builds test_tflite without sanitizers (build/valgrind, g++ at -O1 without debug information: the
# engines' reads are the same at any level, and the tree costs half a Release one) and runs the cases whose engines
# read tensors sized during Invoke under memcheck; exits non-zero on any error valgrind reports. ./test.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
# The default case's program is built from its own file alone (the other files are six sevenths of the program's
# build); a filter given builds the whole program.
filter="${1:-TfliteDynamicShapes.DynamicTensorsKeepTheEnginesSpareBytes}"
sources=""
[ $# -gt 0 ] || sources="DynamicShapes_test.cpp"
DRAVEL_BUILD_TARGET=test_tflite dravel_build build/valgrind -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g0" \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g0" -DDRAVEL_TEST_DEBUG_INFO=-g0 -DDRAVEL_BUILD_BENCH=OFF \
    -DDRAVEL_TEST_SOURCES_ONLY="$sources"
valgrind --error-exitcode=1 --quiet --suppressions=scripts/valgrind-tflite.supp build/valgrind/tests/test_tflite --gtest_filter="${filter}"
