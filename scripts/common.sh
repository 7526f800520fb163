# Shared by run.sh, test.sh and scripts/*.sh: configure and build one build folder.
# usage: dravel_build <folder> <cmake arguments...>; DRAVEL_JOBS limits the parallel jobs.
dravel_jobs() {
    if [ -n "${DRAVEL_JOBS:-}" ]; then
        echo "$DRAVEL_JOBS"
    else
        nproc 2>/dev/null || echo 2
    fi
}

dravel_build() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$(dravel_jobs)"
}
