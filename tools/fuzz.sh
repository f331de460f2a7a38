#!/usr/bin/env bash
# ./dev fuzz [SECONDS] [TARGET[:JOBS]...]: builds the libFuzzer targets with
# clang (build/fuzz) and runs each for SECONDS (default 60), with JOBS
# processes (default 1) sharing one working corpus (kept in build/fuzz/run
# from run to run), all targets at once.
# A process that stops on a finding is started again until the time is up.
# Prints the executions and findings per target; every finding is copied
# into fuzz/corpus/TARGET/, where the suite replays it from then on.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${1:-60}"
[ $# -gt 0 ] && shift
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "dev fuzz: SECONDS must be a whole number above 0, not '$seconds'" >&2
  exit 2
fi
all_targets=(reply settings_number profile_document alpaca_parameters router discovery indi_stream)
requests=("$@")
[ "${#requests[@]}" -gt 0 ] || requests=("${all_targets[@]}")

for tool in clang++ llvm-symbolizer; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "dev fuzz: $tool is missing (packages in tools/packages/fuzz.txt)" >&2
    exit 1
  }
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j 4 >/dev/null

work=build/fuzz/run
mkdir -p "$work"
# One worker: runs the target until the time is up, restarting it after a
# finding (at most 20 times, so an input that fails at once cannot spin).
worker() {
  local target="$1" number="$2" deadline="$3" restarts=0 left
  local log="$work/$target.$number.log" options=()
  # A profile is well under 1 KiB; longer documents only slow the parser
  # under the sanitizers without reaching anything new.
  [ "$target" = profile_document ] && options+=(-max_len=1024)
  : >"$log"
  while left=$((deadline - $(date +%s))); [ "$left" -gt 0 ] && [ "$restarts" -le 20 ]; do
    "build/fuzz/fuzz/${target}_fuzz" -max_total_time="$left" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/$target.findings/" "${options[@]}" "$work/$target.corpus" \
      >>"$log" 2>&1 || true
    restarts=$((restarts + 1))
  done
}

deadline=$(($(date +%s) + seconds))
pids=()
targets=()
for request in "${requests[@]}"; do
  target="${request%%:*}"
  jobs=1
  [ "$request" != "$target" ] && jobs="${request#*:}"
  if [ ! -x "build/fuzz/fuzz/${target}_fuzz" ]; then
    echo "dev fuzz: no target '$target' (targets: ${all_targets[*]})" >&2
    exit 2
  fi
  targets+=("$target")
  # The working corpus grows from run to run; logs and findings are per run.
  rm -rf "$work/$target".*.log "$work/$target.findings"
  mkdir -p "$work/$target.corpus" "$work/$target.findings"
  cp fuzz/corpus/"$target"/* "$work/$target.corpus/"
  for number in $(seq 1 "$jobs"); do
    worker "$target" "$number" "$deadline" &
    pids+=($!)
  done
done
echo "dev fuzz: ${targets[*]} for ${seconds}s; logs in $work/" >&2
wait "${pids[@]}"

printf '%-20s %14s %10s %8s\n' target executions findings corpus
status=0
for target in "${targets[@]}"; do
  executions=$(cat "$work/$target".*.log |
    sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ sum += $1 } END { print sum + 0 }')
  findings=0
  for finding in "$work/$target.findings"/*; do
    [ -f "$finding" ] || continue
    findings=$((findings + 1))
    cp "$finding" "fuzz/corpus/$target/"
  done
  corpus=$(find "$work/$target.corpus" -type f | wc -l)
  printf '%-20s %14s %10s %8s\n' "$target" "$executions" "$findings" "$corpus"
  [ "$findings" -eq 0 ] || status=1
done
if [ "$status" -ne 0 ]; then
  echo "dev fuzz: findings copied to fuzz/corpus/<target>/ (the suite replays them); details in $work/*.log" >&2
fi
exit "$status"
