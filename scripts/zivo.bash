# zivo for bash and zsh: after zivo ends, the shell changes into the
# directory that its exit chose (the start directory for Esc, the listed one
# for q). Source this file from ~/.bashrc or ~/.zshrc.
#
# zivo writes that directory to $ZIVO_CWD_FILE as it ends, and the shell
# reads the file before its next prompt, not after the command: a function
# stopped by Ctrl-Z has returned by the time fg lets zivo end. The file lies
# in a folder only you can use: $XDG_RUNTIME_DIR when it is yours and mode
# 0700, else one that mktemp -d makes once for this shell. Aliases and
# functions of the same names do not reach the commands run here.

zivo() {
    __zivo_choose_file || return
    ZIVO_CWD_FILE=$__zivo_cwd_file command zivo "$@"
}

__zivo_choose_file() {
    [ -n "${__zivo_cwd_file-}" ] && return 0
    if [ -n "${XDG_RUNTIME_DIR-}" ] && [ -d "$XDG_RUNTIME_DIR" ] && [ -O "$XDG_RUNTIME_DIR" ] &&
        [ "$(command stat -L -c %a -- "$XDG_RUNTIME_DIR" 2>/dev/null)" = 700 ]; then
        # One file for each shell; an earlier shell of the same number may have left one.
        command rm -f -- "$XDG_RUNTIME_DIR/zivo-cwd.$$" || return
        __zivo_cwd_file=$XDG_RUNTIME_DIR/zivo-cwd.$$
    else
        __zivo_folder=$(command mktemp -d) || return
        __zivo_cwd_file=$__zivo_folder/cwd
    fi
}

# Before each prompt: once a zivo has ended (the file is written only then),
# change into the directory it chose and remove the file.
__zivo_follow() {
    local dir
    if [ -n "${__zivo_cwd_file-}" ] && [ -s "$__zivo_cwd_file" ]; then
        # The name ends in the one line end zivo writes; it may end in more.
        dir=$(command cat -- "$__zivo_cwd_file"; printf x)
        command rm -f -- "$__zivo_cwd_file"
        dir=${dir%x}
        dir=${dir%$'\n'}
        case $dir in
            /*) [ -d "$dir" ] && [ "$dir" != "$PWD" ] && builtin cd -- "$dir" ;;
        esac
    fi
    return 0
}

__zivo_clean_up() {
    [ -n "${__zivo_cwd_file-}" ] && command rm -f -- "$__zivo_cwd_file"
    [ -n "${__zivo_folder-}" ] && command rmdir -- "$__zivo_folder" 2>/dev/null
    return 0
}

if [ -n "${ZSH_VERSION-}" ]; then
    case " ${precmd_functions[*]-} " in
        *" __zivo_follow "*) ;;
        *) precmd_functions=(__zivo_follow $precmd_functions) ;;
    esac
    case " ${zshexit_functions[*]-} " in
        *" __zivo_clean_up "*) ;;
        *) zshexit_functions+=(__zivo_clean_up) ;;
    esac
else
    # First, so that what else runs before the prompt sees the new directory.
    case ${PROMPT_COMMAND-} in
        *__zivo_follow*) ;;
        *) PROMPT_COMMAND="__zivo_follow${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
    esac
    # An exit trap of your own stays; the folder is then left behind empty.
    [ -n "$(trap -p EXIT)" ] || trap __zivo_clean_up EXIT
fi
