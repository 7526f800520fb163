# Shared by run.sh, test.sh and scripts/*.sh: configure and build one build folder.
# usage: dravel_build <folder> <cmake arguments...>
dravel_jobs() {
    nproc 2>/dev/null || echo 2
}

dravel_build() {
    local dir="$1"
    shift
    cmake -S . -B "$dir" -G Ninja "$@"
    cmake --build "$dir" -j "$(dravel_jobs)"
}
