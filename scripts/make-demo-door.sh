#!/bin/sh
# Lays out a door directory for trying kiv at the local keyboard: a control
# file, kiv.dat with the default settings and a help file. Files that are
# already there are kept, so registered callers and settings survive.
set -eu
dir=${1:?usage: make-demo-door.sh DIR}
mkdir -p "$dir"

if [ ! -f "$dir/kiv.cfg" ]; then
  cat > "$dir/kiv.cfg" <<'CFG'
; kiv.cfg - the door's control file (a local demo).
SYSOPFIRST Demo
SYSOPLAST Sysop
BBSNAME KIV Demo BBS
BBSTYPE LOCAL
STATUS ON
STATFORE 15
STATBACK 1
MAXTIME 60
CFG
fi

# kiv.dat: one 264-byte record. Base directory "users\" (length byte and
# text in a 256-byte field), a reserved byte, MaxUserSize 10000000 and
# LogUsers 1 and NextUserId 1, little-endian.
if [ ! -f "$dir/kiv.dat" ]; then
  {
    printf '\006users\\'
    head -c 249 /dev/zero
    printf '\000\200\226\230\000\001\001\000'
  } > "$dir/kiv.dat"
fi

if [ ! -f "$dir/help.txt" ]; then
  printf '%s\r\n' \
    'Help topics: DIR REN DEL SZ RZ' \
    '@#DIR' \
    '`3DIR [/P] [/W] [filespec]`7' \
    'Lists the files of the current directory. /P pauses after each screen,' \
    '/W lists the names only, five to a row.' \
    '@#REN' \
    '`3REN <oldname> <newname>`7' \
    'Renames a file of the current directory.' \
    '@#DEL' \
    '`3DEL <filename>`7' \
    'Deletes a file of the current directory.' \
    '@#SZ' \
    '`3SZ <filename>`7' \
    'Sends a file to you by Zmodem.' \
    '@#RZ' \
    '`3RZ`7' \
    'Receives files from you by Zmodem, in your UPLOADS directory.' \
    > "$dir/help.txt"
fi
