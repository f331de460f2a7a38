#!/usr/bin/env bash
# The manual page kavrel(1), made by help2man from the program's own help:
# the top level's --help and --version, then a COMMANDS section with the
# --help of every subcommand the program lists (and of theirs), so that the
# page says what the program says. Compressed as Debian wants it, without a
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

{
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
