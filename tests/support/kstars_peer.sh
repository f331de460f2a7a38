# What the tests with KStars as the peer (its INDI client, Ekos) share before
# they start it. Sourced by a test that defines fail MESSAGE.

# The peer is the client and nothing else: no INDI driver, driver library or
# INDI server may be on this machine.
refuse_indi_drivers() {
  local driver_packages
  driver_packages="$(dpkg-query -W -f '${db:Status-Abbrev} ${Package}\n' 2>/dev/null |
    awk '$1 ~ /^[ih]i/ && ($2 == "indi-bin" || $2 == "libindi-dev" || $2 ~ /^libindi.*driver/ || $2 ~ /^indi-/) { print $2 }' |
    tr '\n' ' ' | sed 's/ $//')"
  [ -z "$driver_packages" ] ||
    fail "INDI driver packages are installed: $driver_packages; remove them (apt-get purge $driver_packages): this machine must hold no INDI driver"
  if command -v indiserver >/dev/null 2>&1; then
    fail "an indiserver is installed at $(command -v indiserver); this machine must hold no INDI server or driver"
  fi
}

# write_session_bus_config FILE: a session bus of the test's own that starts
# no services (KStars's password store would start kwalletd5, which outlives
# the test).
write_session_bus_config() {
  cat >"$1" <<'BUS'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
BUS
}
