#!/bin/sh
# zivouser.bat: the twenty biggest files of the listing, biggest first.
# Fields count from the right: names may hold UTF-8 characters of any width.
tr -d '\r' < zivouser.fil |
    awk 'NR > 5 && $0 == "" { exit }
         NR > 5 && $(NF-5) !~ /dir/ { printf "%012d %s\n", $(NF-5), $0 }' |
    sort -r | head -n 20 | cut -c 14- > biggest.txt
