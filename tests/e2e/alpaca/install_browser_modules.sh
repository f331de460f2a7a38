#!/bin/sh
# Installs playwright-core from the npm registry into the current directory,
# exactly as locked, unless that very lock is installed already.
set -eu
if ! command -v npm >/dev/null 2>&1; then
  echo "npm is missing: ./dev test installs it, or run apt-get install npm" >&2
  exit 1
fi
if [ -f node_modules/.kavrel-installed-lock ] && cmp -s package-lock.json node_modules/.kavrel-installed-lock; then
  echo "playwright-core already installed"
  exit 0
fi
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts
cp package-lock.json node_modules/.kavrel-installed-lock
