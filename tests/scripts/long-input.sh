#!/bin/sh
# A braced text of N lines (100000 unless given) piped into the console,
# then whether its length is what N lines make.
# usage: long-input.sh VYX [N]
n=${2:-100000}
awk -v n="$n" 'BEGIN {
    print "t: {"
    for (i = 0; i < n; i++) print "a line of text"
    print "}"
    print "print (length? t) = (15 * " n " + 1)"
}' | "$1"
