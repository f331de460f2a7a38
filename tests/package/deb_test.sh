#!/usr/bin/env bash
# Checks a built kavrel .deb: deb_test.sh PACKAGE ARCHITECTURE VERSION.
# Its control data and contents, the user's README, the manual page against
# the packaged program's --help, the INDI driver list as INDI clients read it
# and the INDI driver as indiserver starts it, the postinst of a first install
# (with the real adduser, in a private mount namespace), the unit under
# systemd-analyze verify in a scratch root holding the package, lintian
# without errors, and the service's command line as systemd would run it
# (options from /etc/default/kavrel) serving Alpaca on loopback. The scratch
# root and logs go to $KAVREL_PACKAGE_LOGS.
set -euo pipefail
package="${1:?package file}"
architecture="${2:?architecture}"
version="${3:?version}"
logs="${KAVREL_PACKAGE_LOGS:-$(dirname "$package")/check-$architecture}"
fail() {
  echo "deb test ($architecture): FAILED: $*" >&2
  exit 1
}

missing=()
for tool in dpkg-deb lintian systemd-analyze curl xmllint man unshare adduser; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
[ "${#missing[@]}" -eq 0 ] ||
  fail "missing ${missing[*]}; install the packages of tools/packages/package.txt (./dev test does)"
[ -f "$package" ] ||
  fail "no package at $package; build it with tools/build.d/linux_package.sh build (./dev test and ./dev package do)"

# shellcheck source=../support/checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/checks.sh"

rm -rf "$logs"
mkdir -p "$logs"
root="$logs/root"

# Control data.
check "Package" "$(dpkg-deb -f "$package" Package)" kavrel
check "Version" "$(dpkg-deb -f "$package" Version)" "$version"
check "Architecture" "$(dpkg-deb -f "$package" Architecture)" "$architecture"
depends="$(dpkg-deb -f "$package" Depends)"
check "adduser in Depends ($depends)" "$(grep -cw adduser <<<"$depends")" 1
check "libc6 in Depends ($depends)" "$(grep -cw libc6 <<<"$depends")" 1
mkdir -p "$logs/control"
dpkg-deb -e "$package" "$logs/control"
check "conffiles" "$(cat "$logs/control/conffiles")" /etc/default/kavrel
for script in postinst prerm postrm; do
  check "$script is a valid shell script" "$(sh -n "$logs/control/$script" 2>&1 && echo valid)" valid
done

# Contents: path and mode of each file the package must hold.
dpkg-deb -c "$package" >"$logs/contents.txt"
while read -r mode path; do
  check "$path" "$(awk -v path="./$path" '$6 == path { print $1 }' "$logs/contents.txt")" "$mode"
done <<'FILES'
-rwxr-xr-x usr/bin/kavrel
-rwxr-xr-x usr/bin/indi_kavrel_focus
-rw-r--r-- usr/share/indi/indi_kavrel.xml
-rw-r--r-- lib/systemd/system/kavrel.service
-rw-r--r-- etc/default/kavrel
-rw-r--r-- usr/share/doc/kavrel/copyright
-rw-r--r-- usr/share/doc/kavrel/changelog.gz
-rw-r--r-- usr/share/doc/kavrel/README.md
-rw-r--r-- usr/share/doc/kavrel/examples/60-kavrel.rules.example
-rw-r--r-- usr/share/man/man1/kavrel.1.gz
-rw-r--r-- usr/share/man/man1/indi_kavrel_focus.1.gz
FILES
dpkg-deb -x "$package" "$root"
machine="$(od -An -tx1 -j18 -N2 "$root/usr/bin/kavrel" | tr -d ' \n')"
case "$architecture" in
  amd64) check "ELF machine of usr/bin/kavrel" "$machine" 3e00 ;;
  arm64) check "ELF machine of usr/bin/kavrel" "$machine" b700 ;;
esac

# The INDI driver list: well-formed, Kavrel under Focusers, the project's
# version, and a driver name that is a program of the package.
driver_list="$root/usr/share/indi/indi_kavrel.xml"
check_command "$logs/xmllint.log" "usr/share/indi/indi_kavrel.xml is not well-formed XML" \
  xmllint --noout "$driver_list"
driver_list_value() { xmllint --xpath "string($1)" "$driver_list" 2>/dev/null || true; }
focuser='/driversList/devGroup[@group="Focusers"]/device[@label="Kavrel"]'
check "devices in the driver list" "$(driver_list_value 'count(//device)')" 1
check "Kavrel under Focusers" "$(driver_list_value "count($focuser)")" 1
check "driver name" "$(driver_list_value "$focuser/driver/@name")" Kavrel
driver_program="$(driver_list_value "$focuser/driver")"
check "driver program" "$driver_program" indi_kavrel_focus
check "driver program in usr/bin" "$(test -f "$root/usr/bin/$driver_program" -a -x "$root/usr/bin/$driver_program" && echo yes || echo no)" yes
check "driver version" "$(driver_list_value "$focuser/version")" "$version"
check "what indi_kavrel_focus runs" "$(sed -n 's/^exec //p' "$root/usr/bin/indi_kavrel_focus")" '/usr/bin/kavrel indi "$@"'

# The INDI driver as indiserver starts it: the package's start script with
# the package's kavrel in place of /usr/bin/kavrel (${KAVREL_EMULATOR} runs a
# foreign architecture's program), its profile in a directory of its own.
driver="$logs/indi_kavrel_focus"
sed "s|/usr/bin/kavrel|${KAVREL_EMULATOR:+$KAVREL_EMULATOR }$root/usr/bin/kavrel|" \
  "$root/usr/bin/indi_kavrel_focus" >"$driver"
help_status=0
KAVREL_PROFILE_DIR="$logs/indi-profile" sh "$driver" --help >"$logs/indi-help.txt" 2>&1 || help_status=$?
check "indi_kavrel_focus --help exit status" "$help_status" 0
check "indi_kavrel_focus --help names kavrel indi" "$(grep -c '^Usage: kavrel indi' "$logs/indi-help.txt" || true)" 1
# One conversation on standard input and output, as under indiserver: INDI
# XML only on standard output, the device's properties, and an end when the
# input ends (once the answer is complete: the driver need not answer what
# is still unread when its input ends).
stdio_document() { { echo '<stream>'; cat "$logs/indi-stdio.xml"; echo '</stream>'; } >"$logs/indi-stdio-document.xml"; }
always_defined() {
  stdio_document
  [ "$(xmllint --xpath 'count(/stream/*[@device="Kavrel"][@name="CONNECTION" or @name="DRIVER_INFO" or @name="DEVICE_PORT" or @name="CONFIG_PROCESS"])' \
    "$logs/indi-stdio-document.xml" 2>/dev/null)" = 4 ]
}
stdio_status=0
: >"$logs/indi-stdio.xml"
{
  printf '<getProperties version="1.7"/>\n'
  for _ in $(seq 600); do
    always_defined && break
    sleep 0.1
  done
} | KAVREL_PROFILE_DIR="$logs/indi-profile" timeout 120 sh "$driver" >"$logs/indi-stdio.xml" 2>"$logs/indi-stdio.err" ||
  stdio_status=$?
check "indi_kavrel_focus exit status at the end of its input" "$stdio_status" 0
stdio_document
check_command "$logs/indi-stdio-xmllint.log" \
  "indi_kavrel_focus wrote other than INDI XML on standard output" \
  xmllint --noout "$logs/indi-stdio-document.xml"
check "always-defined properties over stdio" "$(always_defined && echo all || echo "not all: $(cat "$logs/indi-stdio.err")")" all
stdio_value() { xmllint --xpath "string($1)" "$logs/indi-stdio-document.xml" 2>/dev/null || true; }
driver_info='/stream/defTextVector[@device="Kavrel"][@name="DRIVER_INFO"]'
check "DRIVER_EXEC over stdio" "$(stdio_value "$driver_info/defText[@name=\"DRIVER_EXEC\"]" | tr -d '[:space:]')" "$driver_program"
check "DRIVER_VERSION over stdio" "$(stdio_value "$driver_info/defText[@name=\"DRIVER_VERSION\"]" | tr -d '[:space:]')" "$version"

# The README is the user's: how to run it, the service, the dialout group and
# where the settings live; nothing of the developers' ./dev.
readme="$root/usr/share/doc/kavrel/README.md"
check "./dev in the README" "$(grep -c '\./dev' "$readme" || true)" 0
for words in "kavrel sim" "systemctl" "dialout" "/etc/default/kavrel" "/var/lib/kavrel/Focuser.toml" \
  "~/.config/kavrel/Focuser.toml" "man kavrel" "Choosing the device and starting it" \
  "ls -l /dev/serial/by-id/" "--profile /var/lib/kavrel config port 1" "sudo systemctl restart kavrel"; do
  check "the README tells of $words" "$(grep -qF -- "$words" "$readme" && echo yes || echo no)" yes
done

# The manual page says what the packaged program's --help says: every option
# and command of the top level, and each command's help (and that of its
# own commands) line by line, spaces aside.
help_of() { ${KAVREL_EMULATOR:-} "$root/usr/bin/kavrel" "$@" --help; }
squeeze() { tr -s ' \t' ' ' | sed 's/^ //; s/ $//'; }
LC_ALL=C MANWIDTH=400 man -E ascii --no-hyphenation --no-justification -l \
  "$root/usr/share/man/man1/kavrel.1.gz" 2>"$logs/man.log" | squeeze >"$logs/man.txt"
check "man renders kavrel(1) without complaint" "$(cat "$logs/man.log")" ""
LC_ALL=C MANWIDTH=400 man -E ascii -l "$root/usr/share/man/man1/indi_kavrel_focus.1.gz" \
  >"$logs/indi-man.txt" 2>"$logs/indi-man.log"
check "man renders indi_kavrel_focus(1) without complaint" "$(cat "$logs/indi-man.log")" ""
check "indi_kavrel_focus(1) tells what it runs" "$(grep -c 'runs kavrel indi' "$logs/indi-man.txt" || true)" 1
top_help="$(help_of)"
# help2man puts the program's --version ("kavrel 1.0.0") in the page's footer.
check "the page's version" "$(grep -c "^kavrel ${version} " "$logs/man.txt" || true)" 1
for option in $(grep -o -- '--[a-z][a-z-]*' <<<"$top_help" | sort -u); do
  check "the page tells of $option" "$(grep -qF -- "$option" "$logs/man.txt" && echo yes || echo no)" yes
done
subcommands_of() { sed -n '/^Subcommands:/,/^$/{s/^  \([a-z][a-z-]*\) .*/\1/p}'; }
# check_command_page WORDS...: each line of `kavrel WORDS --help` on the page.
check_command_page() {
  local help line missing=0 name
  help="$(help_of "$@")"
  while IFS= read -r line; do
    [ -n "$line" ] || continue
    grep -qxF -- "$line" "$logs/man.txt" || { missing=$((missing + 1)); echo "not on the page (kavrel $*): $line"; }
  done < <(squeeze <<<"$help")
  check "the page holds kavrel $* --help" "$missing" 0
  for name in $(subcommands_of <<<"$help"); do
    check_command_page "$@" "$name"
  done
}
# What it is, every setting with its default and range, and the INDI driver's page.
check "the page says what kavrel is" \
  "$(sed -n '/^DESCRIPTION$/,/^OPTIONS$/p' "$logs/man.txt" | grep -c 'drives a telescope focus motor' || true)" 1
settings_page="$(sed -n '/^SETTINGS$/,/^COMMANDS$/p' "$logs/man.txt")"
check "settings on the page" "$(grep -c '^Default .*; it \(must be\|takes\) ' <<<"$settings_page" || true)" 17
check "a range on the page as kavrel config set gives it" \
  "$(grep -A1 -x 'Braking Delay' <<<"$settings_page" | grep -c 'from 0 to 255' || true)" 1
check "the page refers to indi_kavrel_focus(1)" \
  "$(sed -n '/^SEE ALSO$/,$p' "$logs/man.txt" | grep -c 'indi_kavrel_focus(1)' || true)" 1
commands="$(subcommands_of <<<"$top_help")"
check "commands in --help" "$(test -n "$commands" && echo some || echo none)" some
for name in $commands; do
  check_command_page "$name"
done

# A first install's postinst, with the real adduser: the system user in
# dialout with its home /var/lib/kavrel (no warning about that home), the
# unit enabled. /etc, /var/lib and /home are overlays in a private mount
# namespace, so nothing of this machine changes.
unshare_options=(--mount --propagation private)
[ "$(id -u)" -eq 0 ] || unshare_options=(--user --map-root-user --mount --propagation private)
sandbox_status=0
unshare "${unshare_options[@]}" "$(dirname "$0")/postinst_sandbox.sh" "$logs/control/postinst" \
  "$root/lib/systemd/system/kavrel.service" >"$logs/postinst.log" 2>&1 || sandbox_status=$?
cat "$logs/postinst.log"
if ! grep -q '^status ' "$logs/postinst.log"; then
  # The checks below then fail with empty values; say why first.
  failed=$((failed + 1))
  echo "FAIL: the postinst sandbox did not run (unshare ${unshare_options[*]} exited $sandbox_status):" \
    "it needs a private mount namespace, which a chroot whose / is not a mount point cannot give"
fi
sandbox_value() { sed -n "s/^$1 //p" "$logs/postinst.log"; }
check "postinst configure exit status" "$(sandbox_value status)" 0
check "warnings from postinst" "$(grep -ci 'warn' "$logs/postinst.log" || true)" 0
check "the system user" "$(sandbox_value user | sed 's/:[0-9]*:[0-9]*:/:UID:GID:/')" \
  "kavrel:x:UID:GID:Kavrel focuser service,,,:/var/lib/kavrel:/usr/sbin/nologin"
check "the system user's groups" "$(sandbox_value groups)" "kavrel dialout"
check "/var/lib/kavrel" "$(sandbox_value home)" "kavrel:kavrel 750"
check "the unit enabled" "$(sandbox_value enabled)" yes

# The unit, verified against the package's own files (the program it starts
# and the manual page it names must exist) with the system's targets beside it.
mkdir -p "$root/lib/systemd/system"
cp /lib/systemd/system/*.target /lib/systemd/system/*.slice "$root/lib/systemd/system/"
# Its Documentation= pages are looked up with man: in the package's own.
check_command "$logs/verify.log" "systemd-analyze verify kavrel.service" \
  env MANPATH="$root/usr/share/man" systemd-analyze verify --root="$root" /lib/systemd/system/kavrel.service
unit="$root/lib/systemd/system/kavrel.service"
unit_value() { sed -n "s/^$1=//p" "$unit"; }
check "User" "$(unit_value User)" kavrel
check "SupplementaryGroups" "$(unit_value SupplementaryGroups)" dialout
check "Restart" "$(unit_value Restart)" on-failure
check "EnvironmentFile" "$(unit_value EnvironmentFile)" -/etc/default/kavrel
check "profile directory" "$(unit_value Environment)" KAVREL_PROFILE_DIR=/var/lib/kavrel
check "real-time priority for the event loop" "$(unit_value LimitRTPRIO)" 10

# lintian: warnings are shown, errors fail.
lintian --fail-on none "$package" >"$logs/lintian.log" 2>&1 || true
cat "$logs/lintian.log"
check "lintian errors" "$(grep -c '^E: ' "$logs/lintian.log" || true)" 0

# The service's command as systemd runs it: /etc/default/kavrel's variables
# split into words, the profile in a directory of its own (for
# /var/lib/kavrel), plus a test port. ${KAVREL_EMULATOR} runs a foreign
# architecture's program (qemu-aarch64-static for arm64).
exec_start="$(unit_value ExecStart)"
check "ExecStart" "$exec_start" '/usr/bin/kavrel $KAVREL_OPTIONS serve $KAVREL_SERVE_OPTIONS'
# As installed, nobody has chosen a device: the options name none.
check "a device named in /etc/default/kavrel as installed" \
  "$(grep -cE '^[^#]*--device' "$root/etc/default/kavrel" || true)" 0
(
  set -a
  # shellcheck disable=SC1091
  source "$root/etc/default/kavrel"
  set +a
  export KAVREL_PROFILE_DIR="$logs/profile"
  KAVREL_SERVE_OPTIONS="$KAVREL_SERVE_OPTIONS --port 0"
  command="${exec_start/\/usr\/bin\/kavrel/$root/usr/bin/kavrel}"
  # The unit's unbraced $VARIABLES, expanded and split as systemd does.
  eval "exec \${KAVREL_EMULATOR:-} $command" >"$logs/serve.log" 2>&1
) &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true' EXIT
address=""
for _ in $(seq 200); do
  address="$(grep -o 'http://127\.0\.0\.1:[0-9]*' "$logs/serve.log" | head -n 1 || true)"
  [ -n "$address" ] && break
  kill -0 "$server" 2>/dev/null || fail "the service's command ended early: $(cat "$logs/serve.log")"
  sleep 0.1
done
[ -n "$address" ] || fail "the service's command printed no address (see $logs/serve.log)"
description="$(curl -sS --max-time 20 "$address/management/v1/description")"
check "server name" "$(sed -n 's/.*"ServerName":"\([^"]*\)".*/\1/p' <<<"$description")" "Kavrel Alpaca Server"
connected="$(curl -sS --max-time 20 "$address/api/v1/focuser/0/connected?ClientID=1&ClientTransactionID=7")"
check "Connected" "$(sed -n 's/.*"Value":\([a-z]*\),.*/\1/p' <<<"$connected")" false
check "profile made" "$(test -f "$logs/profile/Focuser.toml" && echo yes || echo no)" yes
check "the service's command names a device of its own" "$(grep -c 'given with --device' "$logs/serve.log" || true)" 0

# The build script runs as a program (./dev calls it so).
check "tools/build.d/linux_package.sh executable" \
  "$(test -x "$(dirname "${BASH_SOURCE[0]}")/../../tools/build.d/linux_package.sh" && echo yes || echo no)" yes

report_checks
