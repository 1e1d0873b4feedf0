# Removes the build folders under build/ that were configured for a source
# tree elsewhere (a copied or moved checkout), whose CMake cache would make
# every cmake call there fail; the next configure starts them afresh.
# Sourced by scripts/run and scripts/test, after top is set.
forget_moved_builds() {
    local here cache recorded
    here=$(cd "$top" && pwd -P)
    for cache in "$top"/build/*/CMakeCache.txt; do
        [ -f "$cache" ] || continue
        recorded=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
        if [ "$(cd "$recorded" 2>/dev/null && pwd -P)" != "$here" ]; then
            echo "$(dirname "$cache") was configured for ${recorded:-another tree}; configuring it afresh" >&2
            rm -rf "$(dirname "$cache")"
        fi
    done
}
