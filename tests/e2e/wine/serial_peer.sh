#!/usr/bin/env bash
# The other end of the serial port in the Win32 serial tests (socat serves it
# on a pty mapped to a COM port). Each frame ":NAME#" asks for one behaviour.
set -u
while IFS= read -r -d '#' frame; do
  case "${frame##*:}" in
    SPLIT) printf 'AB'; sleep 0.3; printf 'C#' ;;       # one reply in two chunks
    TWO) printf '12#34#' ;;                              # two replies at once
    SLOWBYTES) for c in 5 6 7 '#'; do printf '%s' "$c"; sleep 0.05; done ;;
    NONE) ;;                                             # never answers
    ECHO*) frame="${frame##*:}"; printf '%s#' "${frame#ECHO}" ;;
  esac
done
