# zivo for fish: after zivo ends, the shell changes into the directory that
# its exit chose. Put this file in ~/.config/fish/functions/.
function zivo
    set -l dir_file (mktemp (set -q TMPDIR; and echo $TMPDIR; or echo /tmp)/zivo-cwd.XXXXXX); or return
    env ZIVO_CWD_FILE=$dir_file zivo $argv
    set -l exit_status $status
    if test -s $dir_file
        set -l dir (string collect < $dir_file | string trim --right --chars \n)
        if test -d "$dir"; and test "$dir" != "$PWD"
            cd $dir
        end
    end
    rm -f $dir_file
    return $exit_status
end
