#!/usr/bin/env bash
# Before the tests run: the browser tests install playwright-core with npm.
# Debian's nodejs ships without npm, so a fresh Debian 12 needs the npm
# package; a Node.js that brings its own npm (and conflicts with Debian's
# package) is left alone.
set -euo pipefail
[ "${1:-}" = test ] || exit 0
command -v npm >/dev/null 2>&1 && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "dev: npm is missing for the browser tests; install it as root (apt-get install npm)" >&2
  exit 1
fi
echo "dev: installing npm" >&2
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm >&2 ||
  { DEBIAN_FRONTEND=noninteractive apt-get update -q >&2 &&
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends npm >&2; }
