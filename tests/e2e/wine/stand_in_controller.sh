#!/usr/bin/env bash
# A minimal absolute-positioning focuser controller on stdin/stdout, for the
# Wine tests when the simulator program (kavrel sim) is not built. socat
# serves it on a pty. It answers GM "01", GP, GD, GR and GI, runs SN/FG moves
# at the FS/FM/FF step rates without mechanics, and logs every frame to $1.
set -u
log="${1:-/dev/null}"
position=20000 target=20000 start=20000 startTime=0 moving=0
speed=200 brakingDelay=5 resolution=L

now() { local t="${EPOCHREALTIME/./}"; echo $((10#$t)); }

# Brings `position` up to date with the move in progress.
advance() {
  [ "$moving" -eq 1 ] || return 0
  local elapsed=$(($(now) - startTime)) distance=$((target - start)) made
  local length=${distance#-}
  made=$((elapsed * speed / 1000000))
  if [ "$made" -ge "$length" ]; then
    position=$target moving=0
  elif [ "$distance" -gt 0 ]; then
    position=$((start + made))
  else
    position=$((start - made))
  fi
}

reply() { printf '%s#' "$1"; echo "$(now) sent $1#" >>"$log"; }

while IFS= read -r -d '#' frame; do
  command="${frame##*:}"
  echo "$(now) received :$command#" >>"$log"
  advance
  case "$command" in
    GM) reply 01 ;;
    GP) reply "$(printf '%04X' "$position")" ;;
    GD) reply "$(printf '%02X' "$brakingDelay")" ;;
    SD*) brakingDelay=$((16#${command:2})) ;;
    GR) reply "$resolution" ;;
    RL | RM | RH) resolution="${command:1:1}" ;;
    SP*) position=$((16#${command:2})) moving=0 ;;
    FS) speed=200 ;;
    FM) speed=800 ;;
    FF) speed=3200 ;;
    SN*) target=$((16#${command:2})) ;;
    FG | FN) start=$position startTime=$(now) moving=1 ;;
    GI) if [ "$moving" -eq 1 ]; then reply 01; else reply 00; fi ;;
    FQ) moving=0 ;;
  esac
done
