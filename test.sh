#!/usr/bin/env bash
# Installs what is missing, builds the test configuration and runs the whole suite:
# everything under AddressSanitizer + UndefinedBehaviorSanitizer (clang, which also links every fuzz target with
# libFuzzer), then the tests labelled "concurrency" again under ThreadSanitizer (gcc, the compiler ./run.sh uses).
set -euo pipefail
cd "$(dirname "$0")"
source scripts/common.sh
# The build's own cost, for comparing changes to the build: wall time and the CPU time of everything it ran.
# (times is read through a file: in a pipe or $(...) it would report the subshell's children, none)
report_cost() {
    local file user sys
    file=$(mktemp)
    times >"$file"
    { read -r _ _; read -r user sys; } <"$file"
    rm -f "$file"
    echo "test.sh: ${SECONDS} s elapsed, CPU user ${user} system ${sys}"
}
trap report_cost EXIT
# Each phase's own wall and CPU time (its children's, through the same times file), so that a change can be judged
# on any machine from the CPU figures against the README's budget.
phase_name="" phase_wall=0 phase_cpu=0
# sets cpu_cs to the CPU time of the children so far, in hundredths of a second ("1m2.345s" per field)
cpu_cs=0
read_cpu() {
    local file user sys
    file=$(mktemp)
    times >"$file"
    { read -r _ _; read -r user sys; } <"$file"
    rm -f "$file"
    cpu_cs=$(echo "$user $sys" | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); sub("s", "", a[2]); t += a[1] * 60 + a[2] } printf "%d", t * 100 }')
}
phase() {
    local now=$SECONDS cpu
    read_cpu
    cpu=$cpu_cs
    if [ -n "$phase_name" ]; then
        printf 'test.sh: phase %-22s wall %5d s, CPU %6d s\n' "$phase_name" $((now - phase_wall)) $(((cpu - phase_cpu) / 100))
    fi
    phase_name="$1" phase_wall=$now phase_cpu=$cpu
}
# ctest counts processes; most run a shard of a test program's cases. The cases come from the shards' reports.
report_cases() {
    local reports=("$1"/gtest-results/*.xml) tests=0 skipped=0 n
    [ -e "${reports[0]}" ] || return 0
    for n in $(sed -n 's/.*<testsuites tests="\([0-9]*\)".*/\1/p' "${reports[@]}"); do tests=$((tests + n)); done
    skipped=$(cat "${reports[@]}" | grep -c '<skipped ' || true)
    echo "test.sh: $1: ${tests} test cases in ${#reports[@]} shards (${skipped} skipped), besides the other tests"
}
# The two sanitizer trees take about 17 GB (most of it the ASan tree's test, fuzz and benchmark programs): say so
# first when the disk is short, since a full disk shows up later as a linker crash.
free_gb=$(df -Pk . | awk 'NR == 2 { printf "%d", $4 / 1048576 }')
echo "test.sh: ${free_gb} GB free on the build disk"
if [ "$free_gb" -lt 20 ]; then
    echo "test.sh: warning: the test trees need about 17 GB of disk" >&2
fi
phase packages
./scripts/install-deps.sh --tests

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# -g1 keeps the line tables the sanitizers' reports need and drops the local-variable records: a fifth less
# compile time and a third less disk for the test trees (DRAVEL_DEBUG_INFO=-g for a tree to debug in). The tests'
# own code needs none (cmake/DravelTargets.cmake).
debug="${DRAVEL_DEBUG_INFO:--g1} -O1"
test_debug="${DRAVEL_DEBUG_INFO:--g0}"
phase "asan build"
# clang compiles this tree in about two thirds of gcc's time, and with it the same libraries serve the tests and
# the fuzz targets' libFuzzer link (so that scripts/fuzz.sh keeps building), which a tree of their own rebuilt.
CC=clang CXX=clang++ dravel_build build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="$debug" \
    -DCMAKE_C_FLAGS_DEBUG="$debug" -DDRAVEL_TEST_DEBUG_INFO="$test_debug" -DDRAVEL_SANITIZE=address \
    -DDRAVEL_FUZZ_LINK_CHECK=ON -DDRAVEL_WERROR=ON
rm -rf build/asan/gtest-results
phase "asan tests"
ctest --test-dir build/asan --output-on-failure -j "$(dravel_jobs)"
report_cases build/asan

phase "tsan build"
# The one gcc tree of the suite: a warning in the project's own code fails it (DRAVEL_WERROR), as in the clang tree.
DRAVEL_BUILD_TARGET=dravel_concurrency_tests dravel_build build/tsan -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="$debug" -DCMAKE_C_FLAGS_DEBUG="$debug" -DDRAVEL_TEST_DEBUG_INFO="$test_debug" \
    -DDRAVEL_SANITIZE=thread -DDRAVEL_CONCURRENCY_ONLY=ON -DDRAVEL_BUILD_BENCH=OFF -DDRAVEL_WERROR=ON
# ThreadSanitizer of gcc 12 cannot map its shadow memory with the high address-randomisation entropy of newer
# kernels; running without randomisation avoids that.
tsan_run=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
    tsan_run=(setarch "$(uname -m)" -R)
fi
rm -rf build/tsan/gtest-results
phase "tsan tests"
"${tsan_run[@]}" ctest --test-dir build/tsan --output-on-failure -j "$(dravel_jobs)" -L concurrency
report_cases build/tsan

# The CPU engines are prebuilt libraries the sanitizers cannot see into: their reads past a tensor show only under
# valgrind, in a tree of its own without sanitizers.
phase "valgrind"
./scripts/valgrind-tflite.sh
phase ""
