# Counted checks for the shell tests: each check adds to $passed or $failed
# and says what failed; report_checks ends the test with the counts. Sourced
# by a test that defines fail MESSAGE.
passed=0
failed=0

# check NAME ACTUAL EXPECTED
check() {
  local name="$1" actual="$2" expected="$3"
  if [ "$actual" = "$expected" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $name is \"$actual\", expected \"$expected\""
  fi
}

# check_command LOG WHAT COMMAND...: passes when COMMAND succeeds; otherwise
# says "WHAT:" and shows what COMMAND wrote (kept in LOG).
check_command() {
  local log="$1" what="$2"
  shift 2
  if "$@" >"$log" 2>&1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAIL: $what:"
    cat "$log"
  fi
}

report_checks() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ] || fail "$failed checks failed"
}
