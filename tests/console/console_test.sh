#!/usr/bin/env bash
# The programs in a real console, typed at as a user types: the end-to-end tests pipe their
# answers in, and a pipe has no console, so what only a console does is checked here. Each
# run has a terminal of its own in a tmux server of this test's own; its keys are sent, and
# its screen is read as the user sees it.
#
#   - An accented gametype name typed at slotread's prompt finds its gametype, and slotlist
#     shows it as the image holds it. Under Wine the console hands the name over in its own
#     code page, which the programs convert to the ANSI page; a UTF-8 console (chcp 65001)
#     is tried too. Natively, in this test's UTF-8 locale, the name typed in UTF-8 is matched
#     as the letters it spells, and the image's Latin-1 name shown in UTF-8.
#   - A long copy shows its progress line and, in its place before "Finished.", the line that
#     says what it wrote.
#   - In terminals of 60, 80 and 200 columns the line of a copy whose name is a path of 400
#     characters never wraps, nor does the line that says what it wrote, and nothing of it is
#     left after that line nor after the message of an interrupt. The path is answered as a
#     drag gives it: in double quotes in Wine's console, in single quotes in a Linux terminal.
#   - Under Wine, /? shows the help and ends at once.
#   - Ctrl-C in a long copy removes its unfinished file, keeps an older result of its name,
#     shows the interrupt's message on a line of its own and ends with status 1; Ctrl-C at
#     the wait after "Finished." removes nothing, says that the result is whole and ends with
#     status 1.
#
# Usage: tests/console/console_test.sh TOOLS PROGRAMS [WINE]
#   TOOLS     the Linux build, whose tests/console_image makes the images
#   PROGRAMS  the folder of the programs under test
#   WINE      Wine's runner, to test the .exe files of a Windows build in PROGRAMS (with
#             WINEPREFIX set and its wineserver up, as for the end-to-end tests)
# Its files, sparse inputs of up to 12 GiB that hold 136 MiB of data, and their copies, go
# in a folder under PROGRAMS, removed at the end. Each check says ok, FAILED (with what the
# screen showed) or SKIPPED (and why); the status is 1 if any failed.
set -uo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "Usage: $0 TOOLS PROGRAMS [WINE]" >&2
  exit 2
fi
tools=$(cd "$1" && pwd) || exit 2
programs=$(cd "$2" && pwd) || exit 2
wine=${3:-}
command -v tmux >/dev/null || { echo "The console test needs tmux." >&2; exit 1; }
# Wine maps 8-bit names and the terminal's keys through a UTF-8 locale, and tmux sends and
# shows the accented name in it.
export LC_ALL=C.UTF-8
unset TMUX

failures=0
work=$(mktemp -d "$programs/console-test.XXXXXX") || exit 1
server=console-test-$$
tm() { tmux -L "$server" -f /dev/null "$@"; }
# The server ends with its last terminal, but leaves its socket.
socket=
# Each terminal's shell leads a session of its own, the program and Wine's conhost in it; a
# closed terminal ends them all. Its files go once they have ended.
cleanup() {
  local sessions
  sessions=$(tm list-panes -a -F '#{pane_pid}' 2>/dev/null | paste -sd, -)
  tm kill-server 2>/dev/null
  local deadline=$((SECONDS + 30))
  while [ -n "$sessions" ] && ps -o pid= -s "$sessions" >/dev/null; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "Still running after their terminals closed, now killed:" $(ps -o pid=,args= -s "$sessions")
      kill -KILL $(ps -o pid= -s "$sessions") 2>/dev/null
      break
    fi
    sleep 0.2
  done
  [ -n "$socket" ] && rm -f "$socket"
  rm -rf "$work"
}
trap cleanup EXIT

# The name typed, and the image's bytes for it: an image's names are Latin-1. The Windows
# programs name files in the ANSI page, 1252; natively, in a UTF-8 locale, in UTF-8.
typed_name='Café Run'
image_name=$'Caf\xe9 Run'
# An unaccented twin comes first in the image: a name that lost its accent on the way (a
# "best fit" conversion) finds it, and its files give it away.
twin_name='Cafe Run'
# Wrapped within 79 columns, as the programs wrap their own lines in a window.
interrupted=$'Interrupted: the unfinished new file was removed; an older file of its name is\nas it was.'
# Where no file of the result's name was there, none is said to be kept.
interrupted_no_older='Interrupted: the unfinished new file was removed.'
unwrap_prompt='What is the WHX backup of the disk called? '
header_size=379

ok() { echo "ok: $1"; }
skipped() { echo "SKIPPED: $1"; }
failed() {
  echo "FAILED: $1"
  echo "  the screen showed:"
  sed 's/^/  | /' <<<"$pane"
  failures=$((failures + 1))
}

# Runs a command in a terminal of its own, $columns wide (200, so that no line of the
# programs wraps), with the folder $2 as its current folder; the session is called $1. What
# reaches the terminal is logged in $work/$1.log, and "[exit status N]" shows when it ends.
columns=200
start() {
  local session=$1 folder=$2
  shift 2
  {
    # Without a trap of its own this shell would end with a program that a Ctrl-C ends, and
    # never show the status; a trap, unlike an ignored signal, is not passed on.
    echo 'trap : INT'
    printf 'cd %q || exit\n' "$folder"
    # Held until the log is attached, so that it misses nothing.
    echo 'read -r _'
    printf '%q ' "$@"
    echo
    echo 'echo "[exit status $?]"'
  } >"$work/$session.run"
  tm new-session -d -s "$session" -x "$columns" -y 50 "bash $(printf %q "$work/$session.run")" \; \
    set-option -t "$session" remain-on-exit on
  tm pipe-pane -t "$session" "cat >>$(printf %q "$work/$session.log")"
  [ -n "$socket" ] || socket=$(tm display-message -p '#{socket_path}')
  tm send-keys -t "$session" Enter
}

# Starts the program $3, with the arguments after it, for the case $1 in the folder $2. Under
# Wine it runs from Wine's cmd, in a console set to the code page $code_page if that is set,
# after code_pages.exe has shown the console's pages; cmd takes Windows paths, and Wine
# gives Linux's root as Z:.
start_program() {
  local case=$1 folder=$2 name=$3
  shift 3
  if [ -z "$wine" ]; then
    start "$case" "$folder" "$programs/$name" "$@"
    return
  fi
  local windows="Z:${programs//\//\\}" chcp=
  [ -n "$code_page" ] && chcp="chcp $code_page >nul & "
  start "$case" "$folder" "$wine" cmd /c \
    "$chcp$windows\\tests\\code_pages.exe & $windows\\$name.exe $*"
}

# Starts imgunwrap for the case $1 in the folder $2 and answers its question with $3, the
# backup at the Linux path $4; false if it asks none. A copy runs at the disk's speed, which
# a fast disk makes too short for a person, and this test, to see its progress line and
# press Ctrl-C; so strace holds each of the copy's calls for $5 microseconds natively, $6
# under Wine, which sets the copy's length, and passes the key's signal on and the status
# back. Natively the call held is the write (pwrite64) of each run of the input's data, as
# its holes are passed over.
#
# Under Wine it runs without cmd, which a Ctrl-C would reach too, and the call held is the
# read (pread64) of each MiB of the backup, holes and all, which the backup's path (-P) tells
# from Wine's reads of its own files. Its writes won't do: Wine writes each request to its
# server too (726 in a copy of 256 MiB, beside the image's 65), and the image is written
# under a random name, which -P can't be given, until it is whole. The seccomp filter
# stops Wine only at its reads: it starts in 0.05 s so, as without strace, and in 0.6 s
# stopped at every call. strace's own stderr goes to $work/CASE.strace, as it has a word on
# the screen when Wine ends the program while a read is held ("pid N has delayed wait data
# set already"); the program gets the terminal back as its stderr, which it would take for
# a file, and draw no line on, if it were strace's.
start_unwrap() {
  if ! command -v strace >/dev/null; then
    skipped "$1: strace is not installed, which holds the copy long enough to be seen"
    return 1
  elif [ -n "$wine" ]; then
    start "$1" "$2" bash -c 'log=$1; shift; exec "$@" 2>"$log"' - "$work/$1.strace" \
      strace -f --seccomp-bpf -qq -o /dev/null -P "$4" -e trace=pread64 \
      -e "inject=pread64:delay_exit=$6" \
      sh -c 'exec "$@" 2>/dev/tty' - "$wine" "$programs/imgunwrap.exe"
  else
    start "$1" "$2" strace -qq -o /dev/null -e trace=pwrite64 \
      -e "inject=pwrite64:delay_exit=$5" "$programs/imgunwrap"
  fi
  if ! wait_for "$1" '^What is the WHX backup of the disk called\?$' 120; then
    [ -s "$work/$1.strace" ] && pane+=$'\n'"strace said: $(cat "$work/$1.strace")"
    failed "$1: imgunwrap shows no prompt"
    return 1
  fi
  type_line "$1" "$3"
}

# Leaves the screen of session $1 in $pane, the lines scrolled off it included, without
# tmux's own line on an ended run. Lines come whole, wrapped or not, and without the blanks
# at their end, which no one sees: a line erased by blanks keeps them.
read_screen() {
  pane=$(tm capture-pane -p -J -S - -t "$1" | grep -v '^Pane is dead' | sed 's/ *$//')
}

# Waits up to $3 seconds for the screen of session $1 to show a line that matches the
# extended pattern $2; polled, as a slow machine may take long to start Wine.
wait_for() {
  local session=$1 pattern=$2 deadline=$((SECONDS + $3))
  while :; do
    read_screen "$session"
    grep -qE -- "$pattern" <<<"$pane" && return 0
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

# Types the line $2 at session $1 as a user does, and presses Enter.
type_line() {
  tm send-keys -t "$1" -l -- "$2"
  tm send-keys -t "$1" Enter
}

# The screen's lines that hold something.
shown_lines() { grep -v '^$' <<<"$pane"; }

# Whether the screen shows the text $1 and nothing else, however its lines wrap: Wine's console
# wraps a long line by moving the cursor, which tmux doesn't join, and a row's blanks at its
# end are not kept. So the text is compared without blanks and line ends.
screen_shows() {
  [ "$(shown_lines | tr -d ' \n')" = "$(tr -d ' \n' <<<"$1")" ]
}

# What code_pages.exe showed on the screen: the console's pages in $ansi, $input_page and
# $output_page, and how "é" in the output page showed through the C runtime, which the
# programs write through, in $runtime_shows, and through WriteFile in $console_shows.
read_code_pages() {
  local pages
  pages=$(grep -oE '^Code pages: ANSI [0-9]+, console input [0-9]+, console output [0-9]+' <<<"$pane")
  read -r _ _ _ ansi _ _ input_page _ _ output_page <<<"${pages//,/}"
  runtime_shows=$(sed -n 's/^Through the C runtime: \?//p' <<<"$pane")
  console_shows=$(sed -n 's/^Through WriteFile: \?//p' <<<"$pane")
  [ -n "$pages" ] || pages="no code pages were shown"
  echo "$1: $pages"
}

# Whether the three files that slotread wrote into folder $1 are the ones in $2, and only they.
same_three_files() {
  [ "$(ls -A "$1" 2>/dev/null | wc -l)" -eq 3 ] || return 1
  local file
  for file in meta.txt data.bin image.bin; do
    cmp -s "$1/$file" "$2/$file" || return 1
  done
}

# Whether the screen shows the text $1, then in fewer than $columns columns a line that
# matches the extended pattern $2, which it leaves in $wrote_line, then "Finished." and
# nothing else; the text compared as screen_shows compares it.
shows_then_wrote() {
  wrote_line=$(shown_lines | tail -2 | head -1)
  [ "$(shown_lines | tail -1)" = Finished. ] && grep -qE -- "$2" <<<"$wrote_line" &&
    [ "${#wrote_line}" -lt "$columns" ] &&
    [ "$(shown_lines | head -n -2 | tr -d ' \n')" = "$(tr -d ' \n' <<<"$1")" ]
}

# The pattern of the line that says imgunwrap wrote the result shown as $1 (a pattern).
wrote_pattern() {
  local amount='[0-9.]+ (bytes|KiB|MiB|GiB)'
  echo "^Wrote \"$1\": $amount in ([0-9]+\.[0-9] s, $amount/s|under 0\.1 s)\.\$"
}

partials_in() { find "$1" -maxdepth 1 -name '*.partial-*' | sed 's|.*/||'; }

# Makes the folder $1 for a run, holding img.bin with the twin and the accented gametype,
# and $work/expected with the files that slotread must take out of it.
make_image_folder() {
  mkdir -p "$1" &&
    "$tools/tests/console_image" "$1/img.bin" "$work/expected" "$image_name" "$twin_name"
}

# The accented name typed at slotread: case $1, its console in code page $2 (empty for the
# one that Wine or the terminal gives).
typed_name_case() {
  local case=$1 code_page=$2 folder="$work/$1"
  make_image_folder "$folder" || { failed "$case: the image could not be made"; return; }
  start_program "$case" "$folder" slotread
  if ! wait_for "$case" '^Raw binary image name:$' 120; then
    failed "$case: slotread shows no prompt"
    return
  fi
  type_line "$case" img.bin
  if ! wait_for "$case" '^Vela Gametype name:$' 60; then
    failed "$case: slotread doesn't ask for the gametype"
    return
  fi
  type_line "$case" "$typed_name"
  if ! wait_for "$case" '^Finished\.$' 60; then
    failed "$case: slotread doesn't finish on \"$typed_name\" typed at its prompt"
    return
  fi
  ok "$case: slotread finishes on \"$typed_name\" typed at its prompt"
  if [ -n "$wine" ]; then
    read_code_pages "$case"
    if [ -z "$input_page" ]; then
      skipped "$case: the console's input code page is unknown, and so whether the name was converted"
    elif [ "$input_page" = "$ansi" ]; then
      skipped "$case: the console's input code page is the ANSI one, $ansi: the name needs no conversion, and none is exercised"
    else
      ok "$case: it came in the console's code page $input_page, and only its conversion to $ansi finds it"
    fi
  fi
  # The folder's Linux name is UTF-8 either way: Wine turns the ANSI name into it.
  if same_three_files "$folder/$typed_name" "$work/expected"; then
    ok "$case: it found its gametype: the folder \"$typed_name\" holds its three files, byte for byte"
  else
    pane=$(cd "$folder" && ls -lAR)
    failed "$case: the folder \"$typed_name\" lacks the gametype's three files, or holds others"
  fi
  tm send-keys -t "$case" Enter
  if wait_for "$case" '^\[exit status 0\]$' 60; then
    ok "$case: one key ends slotread with status 0"
  else
    failed "$case: one key doesn't end slotread with status 0"
  fi
  tm kill-session -t "$case"
}

# slotlist shows the accented name as the image holds it: under Wine converted to the
# console's output code page, natively to UTF-8. Case $1, code page $2 as above.
shown_name_case() {
  local case=$1 code_page=$2 folder="$work/$1"
  make_image_folder "$folder" || { failed "$case: the image could not be made"; return; }
  start_program "$case" "$folder" slotlist img.bin
  if ! wait_for "$case" '^Finished\.$' 120; then
    failed "$case: slotlist doesn't finish"
    return
  fi
  local line="\"$typed_name\" at block 6: files \"meta.txt\", \"data.bin\", \"image.bin\""
  if [ -n "$wine" ]; then
    read_code_pages "$case"
    # Text that the programs convert for the console shows right only where the C runtime
    # hands the console its bytes, as code_pages.exe saw it do or not.
    if [ "$runtime_shows" != "é" ]; then
      skipped "$case: Wine's C runtime doesn't write in the console's output code page: \"é\" in code page $output_page shows as \"$runtime_shows\" through it (\"$console_shows\" through WriteFile), so no name converted for this console can show right; slotlist showed: $(grep -F 'at block 6' <<<"$pane")"
      tm kill-session -t "$case"
      return
    fi
    [ "$output_page" = "$ansi" ] &&
      skipped "$case: the console's output code page is the ANSI one, $ansi: the name needs no conversion, and none is exercised"
  fi
  if grep -qxF -- "$line" <<<"$pane"; then
    ok "$case: slotlist shows \"$typed_name\" as the image holds it"
  else
    failed "$case: slotlist doesn't show the line: $line"
  fi
  tm kill-session -t "$case"
}

# Bytes of every value, $2 MiB of them, over the file $1 from byte $3 on.
put_data() {
  head -c "$(($2 << 20))" /dev/urandom | dd of="$1" bs=1M seek="$3" oflag=seek_bytes \
    conv=notrunc status=none
}

# Ctrl-C during a long copy: imgunwrap on 8 GiB, 64 MiB of data and then holes, an older
# result of its name there.
interrupt_case() {
  local case=interrupt folder="$work/interrupt"
  mkdir -p "$folder"
  truncate -s $((header_size + (8 << 30))) "$folder/big.whx"
  put_data "$folder/big.whx" 64 $header_size
  printf 'An older image of big.whx\n' >"$folder/Raw binary image of big.whx"
  cp "$folder/Raw binary image of big.whx" "$work/older"
  # 64 writes of 1 MiB held 0.2 s, 13 s; under Wine 8192 reads held 2 ms, 16 s.
  start_unwrap "$case" "$folder" big.whx "$folder/big.whx" 200000 2000 || return
  local progress='Writing "Raw binary image of big\.whx": [0-9]+% \('
  if wait_for "$case" "$progress" 60; then
    ok "$case: the progress line shows during the copy: $(grep -oE "$progress.*" <<<"$pane")"
  else
    failed "$case: no progress line shows during the copy"
  fi
  # Else the check below that it is gone would prove nothing.
  if [ -z "$(partials_in "$folder")" ]; then
    pane=$(ls -lA "$folder")
    failed "$case: no unfinished file is there while the copy runs"
  fi
  tm send-keys -t "$case" C-c
  if ! wait_for "$case" '\[exit status [0-9]+\]' 120; then
    failed "$case: imgunwrap doesn't end on Ctrl-C"
    return
  fi
  # Nothing of the progress line is left, and the message stands on a line of its own.
  local expected="$unwrap_prompt"$'big.whx\n'"$interrupted"$'\n[exit status 1]'
  if [ "$(shown_lines)" = "$expected" ]; then
    ok "$case: Ctrl-C erases the progress line, shows the message on a line of its own and ends with status 1"
  else
    failed "$case: after Ctrl-C the screen should show, line for line:"$'\n'"$expected"
  fi
  if [ -n "$(partials_in "$folder")" ]; then
    pane=$(ls -lA "$folder")
    failed "$case: the unfinished file is left behind"
  elif ! cmp -s "$work/older" "$folder/Raw binary image of big.whx"; then
    pane=$(ls -lA "$folder")
    failed "$case: the older result is not as it was"
  else
    ok "$case: the unfinished file is gone and the older result is as it was, byte for byte"
  fi
  tm kill-session -t "$case"
}

# A copy that completes, long enough for its progress line: imgunwrap on 2 GiB, 8 MiB of data
# and then holes, whose image is written whole; then Ctrl-C at the wait after "Finished.".
finish_case() {
  local case=finish folder="$work/finish"
  local size=$((2 << 30))
  mkdir -p "$folder"
  truncate -s $((header_size + size)) "$folder/mid.whx"
  # Bytes of its own at the image's two ends, so that the copy is told from zeros.
  put_data "$folder/mid.whx" 8 $header_size
  printf 'last bytes' | dd of="$folder/mid.whx" bs=1 seek=$((header_size + size - 10)) \
    conv=notrunc status=none
  # 9 writes held 0.15 s, 1.35 s; under Wine 2048 reads held 1 ms, 2 s.
  start_unwrap "$case" "$folder" mid.whx "$folder/mid.whx" 150000 1000 || return
  local progress='Writing "Raw binary image of mid\.whx": [0-9]+% \('
  # "Finished." at the start of a line: glued to what is left of the line, it is a failure
  # of the check below.
  if ! wait_for "$case" "$progress|^Finished\\." 120 || ! wait_for "$case" '^Finished\.' 300; then
    failed "$case: imgunwrap doesn't finish"
    return
  fi
  # Drawn between two looks at the screen, the line is in the log: Wine's console draws it
  # with cursor moves in place of its spaces.
  if ! sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/$case.log" | tr -d ' ' |
    grep -qaE 'Writing"Rawbinaryimageofmid\.whx":[0-9]+%\('; then
    skipped "$case: the copy ended before its progress line was due, so there was none to erase"
  elif shows_then_wrote "$unwrap_prompt"'mid.whx' "$(wrote_pattern 'Raw binary image of mid\.whx')"; then
    ok "$case: the progress line showed, and in its place before \"Finished.\": $wrote_line"
  else
    failed "$case: the screen should show the answered prompt, the line that says what was written, then \"Finished.\", and nothing else"
  fi
  tm send-keys -t "$case" C-c
  local whole='Interrupted: "Raw binary image of mid.whx" had been written whole, and is kept.'
  if ! wait_for "$case" '\[exit status [0-9]+\]' 60; then
    failed "$case: imgunwrap doesn't end on Ctrl-C at the wait"
  elif ! grep -qF "$whole" <<<"$pane" || ! grep -qx '\[exit status 1\]' <<<"$pane"; then
    failed "$case: Ctrl-C at the wait after \"Finished.\" should say that the image is whole and end with status 1"
  elif [ -n "$(partials_in "$folder")" ] ||
    ! cmp -s <(tail -c +$((header_size + 1)) "$folder/mid.whx") \
      "$folder/Raw binary image of mid.whx"; then
    pane=$(ls -lA "$folder")
    failed "$case: after Ctrl-C at the wait the image is not whole, or an unfinished file is left"
  else
    ok "$case: Ctrl-C at the wait after \"Finished.\" removes nothing and says that the image is whole, status 1"
  fi
  tm kill-session -t "$case"
}

# A folder below $work whose path, as the programs see it, has $1 characters, in parts that
# a person might have made; its Linux path goes to $deep_folder.
deep_folder_of() {
  local want=$1 folder="$work/deep" part
  mkdir -p "$folder"
  while :; do
    local seen
    seen=$(seen_path "$folder")
    [ "${#seen}" -ge "$want" ] && break
    part="My console backups of the spring, kept for later"
    [ $((${#seen} + ${#part} + 1)) -gt "$want" ] && part=$(head -c $((want - ${#seen} - 1)) <<<"$part")
    folder="$folder/$part"
    mkdir -p "$folder"
  done
  deep_folder=$folder
}

# The path $1 as the programs see it: under Wine on drive Z:, with backslashes.
seen_path() {
  if [ -n "$wine" ]; then
    local path=${1//\//\\}
    echo "Z:$path"
  else
    echo "$1"
  fi
}

# The progress line of a copy whose name is a path of 400 characters, in a terminal of $1
# columns: shown in one row, the name shortened, and nothing of it left after "Finished.";
# then a run stopped by Ctrl-C, whose message stands alone. The backup's path is answered as
# a drag gives it, quoted: under Wine in double quotes, natively in single ones.
width_case() {
  local columns=$1 case="width-$1"
  deep_folder_of 400
  local folder=$deep_folder backup
  local name="w$columns.whx"
  backup="$(seen_path "$folder/$name")"
  # Under Wine every MiB of it is read and held, and each redraw of the line holds the copy
  # too: Wine's console takes 0.1 s to draw it at 200 columns, and it is due again by then.
  # 2 GiB held 1 ms a MiB took 72 s there, 128 MiB held 16 ms 3 to 13 s (under 3 s at 60).
  local size_mib=2048
  [ -n "$wine" ] && size_mib=128
  # The result's path, "Raw binary image of" in it, is longer still.
  truncate -s $((header_size + (size_mib << 20))) "$folder/$name"
  put_data "$folder/$name" 64 $header_size
  local quoted
  if [ -n "$wine" ]; then quoted="\"$backup\""; else quoted="'$backup'"; fi
  # 64 writes held 0.1 s, 6.4 s; under Wine 128 reads held 16 ms, 2 s.
  start_unwrap "$case" "$work" "$quoted" "$folder/$name" 100000 16000 || return
  local progress='^Writing "[^"]*\.\.\.[^"]*": [0-9]+% \('
  if ! wait_for "$case" "$progress" 60; then
    failed "$case: no progress line with a shortened name shows during the copy"
  else
    local line
    line=$(grep -E "$progress" <<<"$pane" | tail -1)
    if [ "${#line}" -lt "$columns" ]; then
      ok "$case: the progress line fits in $columns columns, the name shortened in its middle: $line"
    else
      failed "$case: the progress line wraps: ${#line} characters in $columns columns"
    fi
  fi
  if ! wait_for "$case" '^Finished\.' 300; then
    failed "$case: imgunwrap doesn't finish on the quoted path"
    return
  fi
  if shows_then_wrote "$unwrap_prompt$quoted" "$(wrote_pattern '[^"]*\.\.\.[^"]*')"; then
    ok "$case: the quoted path was taken, and in the progress line's place, within $columns columns: $wrote_line"
  else
    failed "$case: the screen should show the answered prompt, the line that says what was written within $columns columns, then \"Finished.\", and nothing else"
  fi
  tm send-keys -t "$case" Enter
  if ! wait_for "$case" '^\[exit status 0\]$' 60; then
    failed "$case: one key doesn't end imgunwrap with status 0"
  elif ! cmp -s <(tail -c +$((header_size + 1)) "$folder/$name") \
    "$folder/Raw binary image of $name"; then
    failed "$case: the image beside the backup is not whole"
  else
    ok "$case: the image is whole, beside the backup in its folder of 400 characters"
  fi
  tm kill-session -t "$case"
  rm -f "$folder/Raw binary image of $name"

  case="$case-interrupt"
  start_unwrap "$case" "$work" "$quoted" "$folder/$name" 100000 16000 || return
  if ! wait_for "$case" "$progress" 60; then
    failed "$case: no progress line shows during the copy"
    return
  fi
  tm send-keys -t "$case" C-c
  if ! wait_for "$case" '\[exit status [0-9]+\]' 120; then
    failed "$case: imgunwrap doesn't end on Ctrl-C"
  elif screen_shows "$unwrap_prompt$quoted"$'\n'"$interrupted_no_older"$'\n[exit status 1]'; then
    ok "$case: nothing of the line is left by the interrupt's message"
  else
    failed "$case: after Ctrl-C the screen should show the answered prompt, the message and the status"
  fi
  tm kill-session -t "$case"
  rm -f "$folder/$name"
}

# /? shows the help, as --help does, and ends at once without a wait.
help_case() {
  local case=help folder="$work/help"
  mkdir -p "$folder"
  start_program "$case" "$folder" slotlist '/?'
  if ! wait_for "$case" '^\[exit status [0-9]+\]$' 120; then
    failed "$case: slotlist /? doesn't end at once"
  elif grep -qx 'Usage: slotlist \[IMAGE\]' <<<"$pane" && grep -qx '\[exit status 0\]' <<<"$pane"; then
    ok "$case: slotlist /? shows the help and ends at once with status 0"
  else
    failed "$case: slotlist /? should show the help and end with status 0"
  fi
  tm kill-session -t "$case"
}

if [ -n "$wine" ]; then
  echo "-- the Windows programs in Wine's console"
  typed_name_case typed-name ""
  typed_name_case typed-name-utf8 65001
  shown_name_case shown-name ""
  shown_name_case shown-name-utf8 65001
else
  echo "-- the Linux programs in a terminal"
  typed_name_case typed-name ""
  shown_name_case shown-name ""
fi
interrupt_case
finish_case
for width in 60 80 200; do
  columns=$width width_case "$width"
done
if [ -n "$wine" ]; then
  code_page= help_case
else
  skipped "help: on Linux /? is a name (the file ? in the root folder), as the end-to-end tests check"
fi

if [ "$failures" -gt 0 ]; then
  echo "The console test: $failures checks failed."
  exit 1
fi
echo "The console test: every check passed or said why it was skipped."
