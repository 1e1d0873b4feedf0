# zivo for fish: after zivo ends, the shell changes into the directory that
# its exit chose (the start directory for Esc, the listed one for q). Put
# this file in ~/.config/fish/conf.d/.
#
# zivo writes that directory to $ZIVO_CWD_FILE as it ends, and the shell
# reads the file before its next prompt, not after the command: a function
# stopped by Ctrl-Z has returned by the time fg lets zivo end. The file lies
# in a folder only you can use: $XDG_RUNTIME_DIR when it is yours and mode
# 0700, else one that mktemp -d makes once for this shell.

function zivo
    __zivo_choose_file; or return
    set -lx ZIVO_CWD_FILE $__zivo_cwd_file
    command zivo $argv
end

function __zivo_choose_file
    set -q __zivo_cwd_file; and return 0
    set -l runtime "$XDG_RUNTIME_DIR"
    set -l mode
    test -n "$runtime"; and set mode (command stat -L -c %a -- $runtime 2>/dev/null)
    if test -d "$runtime"; and test -O "$runtime"; and test "$mode" = 700
        # One file for each shell; an earlier shell of the same number may have left one.
        command rm -f -- $runtime/zivo-cwd.$fish_pid; or return
        set -g __zivo_cwd_file $runtime/zivo-cwd.$fish_pid
    else
        set -l folder (command mktemp -d)
        test -n "$folder"; or return 1
        set -g __zivo_folder $folder
        set -g __zivo_cwd_file $folder/cwd
    end
end

# Before each prompt: once a zivo has ended (the file is written only then),
# change into the directory it chose and remove the file.
function __zivo_follow --on-event fish_prompt
    set -q __zivo_cwd_file; and test -s $__zivo_cwd_file; or return 0
    set -l text (string collect -N < $__zivo_cwd_file)
    set -l dir (string collect < $__zivo_cwd_file)
    command rm -f -- $__zivo_cwd_file
    # The name ends in the one line end zivo writes; one that ends in more is left alone.
    if test "$dir"\n = "$text"; and string match -q -- '/*' $dir; and test -d $dir; and test $dir != $PWD
        cd $dir
    end
end

function __zivo_clean_up --on-event fish_exit
    set -q __zivo_cwd_file; and command rm -f -- $__zivo_cwd_file
    set -q __zivo_folder; and command rmdir -- $__zivo_folder 2>/dev/null
    return 0
end
