#!/bin/sh
# zivouser.bat: the twenty biggest files of the listing, biggest first
tr -d '\r' < zivouser.fil |
    awk 'NR > 5 && $0 == "" { exit }
         NR > 5 && substr($0, 20, 9) !~ /dir/ { printf "%012d %s\n", substr($0, 20, 9), $0 }' |
    sort -r | head -n 20 | cut -c 14- > biggest.txt
