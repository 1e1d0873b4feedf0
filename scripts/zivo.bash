# zivo for bash and zsh: after zivo ends, the shell changes into the
# directory that its exit chose (the start directory for Esc, the listed one
# for q). Source this file from ~/.bashrc or ~/.zshrc.
zivo() {
    local dir_file dir status
    dir_file=$(mktemp "${TMPDIR:-/tmp}/zivo-cwd.XXXXXX") || return
    ZIVO_CWD_FILE=$dir_file command zivo "$@"
    status=$?
    if [ -s "$dir_file" ]; then
        dir=$(cat -- "$dir_file")
        if [ -d "$dir" ] && [ "$dir" != "$PWD" ]; then
            cd -- "$dir" || status=$?
        fi
    fi
    rm -f -- "$dir_file"
    return $status
}
