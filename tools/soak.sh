#!/usr/bin/env bash
# ./dev soak MINUTES: the real server (kavrel serve --simulate, optimised
# build) under the client mix of tests/soak/alpaca_soak_client.cpp on
# loopback for MINUTES, with a scratch profile. Prints the server's resident
# memory, open descriptors and threads before the clients start, after a
# minute's warm-up (or at half time in shorter runs), every few minutes, and
# once they have finished; then what each client got.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

minutes="${1:-}"
if ! [[ "$minutes" =~ ^[0-9]+$ ]] || [ "$minutes" -eq 0 ]; then
  echo "usage: ./dev soak MINUTES (a whole number above 0)" >&2
  exit 2
fi
seconds=$((minutes * 60))
discovery_port=32227 # kavrel serve answers discovery on the standard port

cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target kavrel kavrel_soak_client >/dev/null
kavrel=build/release/src/cli/kavrel
client=build/release/tests/soak/kavrel_soak_client

scratch="$(mktemp -d)"
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

"$kavrel" --profile "$scratch" serve --simulate --port 0 --discovery >"$scratch/serve.log" 2>&1 &
server=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's|^Alpaca server on http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$scratch/serve.log")"
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "dev soak: the server did not start:" >&2
  cat "$scratch/serve.log" >&2
  exit 1
fi

sample() {
  local rss threads fds
  rss="$(sed -n 's/^VmRSS:[[:space:]]*//p' "/proc/$server/status")"
  threads="$(sed -n 's/^Threads:[[:space:]]*//p' "/proc/$server/status")"
  fds="$(find "/proc/$server/fd" -mindepth 1 -maxdepth 1 | wc -l)"
  printf '%-22s %12s %12s %8s\n' "$1" "$rss" "$fds" "$threads"
}

echo "dev soak: kavrel serve --simulate on port $port (pid $server), clients for $minutes min"
printf '%-22s %12s %12s %8s\n' moment rss descriptors threads
sample "start (no clients)"
"$client" "$port" "$discovery_port" "$seconds" >"$scratch/client.log" 2>&1 &
clients=$!
warmup=60
[ "$seconds" -le 120 ] && warmup=$((seconds / 2))
sleep "$warmup"
sample "after ${warmup}s"
elapsed=$warmup
while [ $((elapsed + 300)) -lt "$seconds" ]; do
  sleep 300
  elapsed=$((elapsed + 300))
  sample "after ${elapsed}s"
done
client_status=0
wait "$clients" || client_status=$?
sleep 6 # past the server's read timeout, so idle kept connections have closed
sample "end (clients gone)"
cat "$scratch/client.log"
kill -INT "$server"
wait "$server" || true
server=""
[ "$client_status" -eq 0 ] || { echo "dev soak: some requests got no answer" >&2; exit 1; }
