#!/usr/bin/env bash
# Runs a package's postinst as dpkg would on a first install ("configure"),
# with the real adduser, in a private mount namespace (started by
# deb_test.sh through unshare) where /etc, /var/lib, /home and the system's
# unit folder are overlays whose changes vanish with the namespace, the
# package's unit is in place, and no service manager is seen.
# Prints the script's own output, then what it made:
#   status N | user LINE | groups LIST | home OWNER:GROUP MODE | enabled yes|no
# Usage: postinst_sandbox.sh POSTINST UNIT_FILE
set -euo pipefail
postinst="${1:?postinst}"
unit="${2:?unit file}"
scratch="$(mktemp -d)"
# Overlays need an upper folder on a file system that can hold one.
mount -t tmpfs tmpfs "$scratch"
units="$(realpath /lib/systemd/system)"
for folder in /etc /var/lib /home "$units"; do
  name="${folder//\//_}"
  mkdir -p "$scratch/$name/upper" "$scratch/$name/work"
  mount -t overlay overlay \
    -o "lowerdir=$folder,upperdir=$scratch/$name/upper,workdir=$scratch/$name/work" "$folder"
done
# No service manager: the script only enables the unit for the next boot.
[ -d /run/systemd ] && mount -t tmpfs tmpfs /run/systemd
cp "$unit" "$units/kavrel.service"
# A first install: no kavrel user or group yet, nor its folder.
sed -i '/^kavrel:/d' /etc/passwd /etc/shadow /etc/group /etc/gshadow
sed -i 's/,kavrel$//; s/:kavrel$/:/' /etc/group /etc/gshadow
rm -rf /var/lib/kavrel
status=0
DPKG_MAINTSCRIPT_PACKAGE=kavrel DPKG_MAINTSCRIPT_NAME=postinst sh "$postinst" configure 2>&1 || status=$?
echo "status $status"
echo "user $(getent passwd kavrel || true)"
echo "groups $(id -nG kavrel 2>/dev/null || true)"
echo "home $(stat -c '%U:%G %a' /var/lib/kavrel 2>/dev/null || echo missing)"
echo "enabled $(test -L /etc/systemd/system/multi-user.target.wants/kavrel.service && echo yes || echo no)"
