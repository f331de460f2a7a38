#!/usr/bin/env bash
# The manual page kavrel(1), made by help2man from the program's own help:
# the top level's --help and --version, then a COMMANDS section with the
# --help of every subcommand the program lists (and of theirs), and a
# SETTINGS section with each setting `kavrel config` lists, its default and
# what `kavrel config set` accepts for it (read from its own refusal of a
# text no setting takes, or, where that names only what a number can hold,
# of the lowest such number), so that the page says what the program says. Compressed as Debian wants it, without a
# name or time in the gzip header; the page's date is the changelog's.
# Usage: make_man_page.sh PROGRAM CHANGELOG OUTPUT.gz [EMULATOR]
# (EMULATOR runs a foreign architecture's program, e.g. qemu-aarch64-static).
set -euo pipefail
program="${1:?program}"
changelog="${2:?changelog}"
output="${3:?output}"
emulator="${4:-}"
command -v help2man >/dev/null 2>&1 ||
  { echo "make_man_page.sh: missing help2man (tools/packages/package.txt)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# help2man names the page after the program it runs: a wrapper called kavrel.
mkdir "$work/bin"
printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$emulator" "$(realpath "$program")" >"$work/bin/kavrel"
chmod +x "$work/bin/kavrel"
kavrel() { "$work/bin/kavrel" "$@"; }

# The names listed under "Subcommands:" in a help text.
subcommands() {
  sed -n '/^Subcommands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}'
}

# Backslashes and leading dots or quotes kept as text in roff.
as_roff_text() {
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
}

# section_of WORDS...: the help of `kavrel WORDS --help` as a subsection, then
# that of each of its own subcommands.
section_of() {
  local help name
  help="$(kavrel "$@" --help)"
  printf '.SS "kavrel %s"\n.nf\n' "$*"
  printf '%s\n' "$help" | as_roff_text
  printf '.fi\n'
  for name in $(printf '%s\n' "$help" | subcommands); do
    section_of "$@" "$name"
  done
}

# One paragraph per setting: the key, its default and what it accepts.
settings_section() {
  local profile line key default refusal accepted
  profile="$work/profile"
  mkdir -p "$profile"
  echo "[SETTINGS]"
  echo "\\fBkavrel config\\fR shows them, \\fBkavrel config set\\fR \\fIKEY VALUE\\fR"
  echo "stores one and \\fBkavrel config edit\\fR edits them all in a form; a value the"
  echo "next link could not take is refused and nothing is stored."
  local count=0
  # The table's rows: key, stored text and value in effect, apart by two blanks or more.
  while IFS= read -r line; do
    key="$(sed 's/  .*//' <<<"$line")"
    default="$(sed -E 's/^.*  +//' <<<"$line")"
    accepted="$(accepted_by "$profile" "$key" "?")"
    [ -n "$accepted" ] || { echo "make_man_page.sh: no range in the refusal of \"$key\"" >&2; exit 1; }
    if [[ "$accepted" == *"from -2147483648 to 2147483647"* ]]; then
      # A profile of its own: the number may be stored.
      mkdir "$work/probe-$count"
      narrower="$(accepted_by "$work/probe-$count" "$key" -2147483648)"
      [ -z "$narrower" ] || accepted="$narrower"
    fi
    printf '.TP\n.B %s\nDefault %s; it %s\n' "$key" "$default" "$accepted" | as_roff_text_keeping_requests
    count=$((count + 1))
  done < <(kavrel --profile "$profile" config | sed -n '/^Setting  /,/^$/p' | sed '1d;/^$/d')
  [ "$count" -eq 17 ] || { echo "make_man_page.sh: $count settings in kavrel config, not 17" >&2; exit 1; }
  [ -z "$(ls -A "$profile")" ] || { echo "make_man_page.sh: a refusal stored something" >&2; exit 1; }
}

# accepted_by PROFILE KEY TEXT: what the refusal of TEXT for KEY says the key
# takes ("must be ..." or "takes ..."); nothing when TEXT is stored.
accepted_by() {
  local refusal
  refusal="$(kavrel --profile "$1" config set "$2" "$3" 2>&1 >/dev/null || true)"
  sed -n 's/^error: ".*" cannot be ".*": it \(.*\)$/\1/p' <<<"$refusal"
}

# As as_roff_text, for lines whose requests (.TP, .B) are the script's own.
as_roff_text_keeping_requests() {
  sed -e 's/\\/\\e/g'
}

{
  cat <<'TEXT'
[DESCRIPTION]
.B kavrel
drives a telescope focus motor on a serial focuser controller that speaks
the Kavrel command set (absolute controllers that report their position, and
timed ones that move for a time), through the Kavrel driver. On the command
line it links, moves, halts and shows the focuser's state; it edits the
driver's seventeen settings (see SETTINGS); it serves the focuser to ASCOM
Alpaca clients over HTTP
.RB ( "kavrel serve" ,
also run by the service
.BR kavrel.service )
and to INDI clients such as KStars/Ekos
.RB ( "kavrel indi" ,
also run as
.BR indi_kavrel_focus (1));
and it offers a simulated controller to try all of it without hardware
.RB ( "kavrel sim" ", " "kavrel serve \-\-simulate" ).
.PP
The serial device comes from \fB\-\-device\fR for one run, else from the port
table that \fBkavrel config port\fR \fIN PATH\fR fills for the \fBCOM Port\fR
setting, else /dev/ttyS\fIN\-1\fR.
TEXT
  settings_section
  echo "[COMMANDS]"
  echo "Each command also answers \\fB\\-\\-help\\fR, as printed here."
  for name in $(kavrel --help | subcommands); do
    section_of "$name"
  done
  cat <<'TEXT'
[FILES]
.TP
.I ~/.config/kavrel/Focuser.toml
The settings (or \fI$XDG_CONFIG_HOME/kavrel\fR, or the folder given by
\fB\-\-profile\fR or \fBKAVREL_PROFILE_DIR\fR).
.TP
.I /var/lib/kavrel/Focuser.toml
The settings of the service \fBkavrel.service\fR, which runs \fBkavrel serve\fR
as the system user \fBkavrel\fR.
.TP
.I /etc/default/kavrel
The service's options: \fBKAVREL_OPTIONS\fR before the command,
\fBKAVREL_SERVE_OPTIONS\fR for \fBkavrel serve\fR.
.TP
.I /usr/share/doc/kavrel/README.md
How to run it, the service, the \fBdialout\fR group and the settings.
[ENVIRONMENT]
.TP
.B KAVREL_PROFILE_DIR
The folder of the settings, when \fB\-\-profile\fR is not given.
.TP
.B XDG_CONFIG_HOME
Its \fIkavrel\fR folder holds the settings otherwise.
[EXIT STATUS]
0 on success; 1 when the command failed (the error is printed as
\fBerror:\fR \fIdescription\fR (\fIsource\fR, 0x\fInumber\fR));
2 for a bad command line; 130 after Ctrl\-C, which halts a moving focuser.
[SEE ALSO]
.BR indi_kavrel_focus (1),
.BR systemctl (1),
.BR journalctl (1)
TEXT
} >"$work/include.h2m"

date_line="$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)"
[ -n "$date_line" ] || { echo "make_man_page.sh: no date in $changelog" >&2; exit 1; }
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH="$(date -d "$date_line" +%s)"
help2man --no-info --section 1 --manual "User Commands" \
  --name "drive a serial focuser controller through the Kavrel driver" \
  --include "$work/include.h2m" --output "$work/kavrel.1" "$work/bin/kavrel"
gzip -9nc "$work/kavrel.1" >"$output"
