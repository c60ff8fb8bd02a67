#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the C++ unit tests (CTest),
# the front-end tests (Vitest), the packer's tests and the end-to-end tests in the
# real window under Xvfb (those in tests/e2e/servers/ inside the loopback servers'
# network namespace, those in tests/e2e/agent/ inside a namespace of their own).
# Prints the time each phase took, then one summary line per runner (the last lines).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

# phase NAME: ends the phase before (its time is kept for the table at the end) and
# starts NAME; with no name it only ends the one before.
phase_times=()
phase_name=""
phase_start=$SECONDS
phase() {
  if [ -n "$phase_name" ]; then phase_times+=("$(printf '  %-46s %6d s' "$phase_name" $((SECONDS - phase_start)))"); fi
  phase_name="${1:-}"
  phase_start=$SECONDS
  if [ -n "$phase_name" ]; then log "$phase_name"; fi
}

phase "Installing what is missing"
ensure_dependencies
phase "Building (front end and C++)"
build ON

status=0
summary=()

# Twice as many tests as processors at once: most of them wait on child processes,
# servers and timers more than they compute.
phase "C++ unit tests"
if ! (cd "$BUILD_DIR" && ctest -j "$((JOBS * 2))" --output-on-failure --timeout 300); then status=1; fi

phase "Fuzz targets (build and short runs)"
echo "(bash tests/fuzz/run.sh 3600 runs each for an hour)"
fuzz_log="$BUILD_DIR/fuzz.log"
if VOREL_FUZZ_BUILD_DIR="$ROOT/build-fuzz" bash "$ROOT/tests/fuzz/run.sh" "${VOREL_FUZZ_SECONDS:-8}" 2>&1 | tee "$fuzz_log"; then :; else status=1; fi
summary+=("$(grep '^fuzz: ' "$fuzz_log" || echo 'fuzz: 0 passed, 1 failed')")

phase "Front-end type check and tests"
if ! (cd "$ROOT/frontend" && npx tsc --noEmit); then status=1; summary+=("typescript: failed"); fi
vitest_json="$BUILD_DIR/vitest.json"
(cd "$ROOT/frontend" && npx vitest run --reporter=default --reporter=json --outputFile="$vitest_json") || status=1
if [ -f "$vitest_json" ]; then
  summary+=("vitest: $(node -e 'const r=require(process.argv[1]);console.log(`${r.numPassedTests} passed, ${r.numFailedTests} failed`)' "$vitest_json")")
else
  summary+=("vitest: 0 passed, 1 failed")
fi

phase "Asset packer tests"
(cd "$ROOT/frontend" && node --test scripts/) || status=1

phase "End-to-end tests in the real window"
export VOREL_BIN="$BUILD_DIR/vorel" VOREL_SCREENSHOTS="$BUILD_DIR/screenshots"
mkdir -p "$VOREL_SCREENSHOTS"
(cd "$ROOT/tests/e2e" && xvfb-run -a -s "-screen 0 1280x800x24" \
  node --test --test-concurrency=1 --test-reporter=spec ./*.test.mjs) || status=1

# The tests that talk to the loopback servers run inside their private network
# namespace, with their own Xvfb and WebKitWebDriver there (root only; skipped otherwise).
phase "End-to-end tests against the loopback servers"
served=0
(cd "$ROOT/tests/e2e" && VOREL_SERVERS_CLOUD_PORT=8088 bash "$ROOT/tests/servers/with-servers.sh" xvfb-run -a -s "-screen 0 1280x800x24" \
  node --test --test-concurrency=1 --test-reporter=spec ./servers/*.test.mjs) || served=$?
if [ "$served" -eq 77 ]; then echo "skipped: no private network namespace here"; elif [ "$served" -ne 0 ]; then status=1; fi

# The agent chat runs its sign-in and model fixtures on loopback ports the system picks;
# its own namespace keeps the agent from reaching anything else (root only; skipped otherwise).
phase "End-to-end agent chat tests"
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v ip >/dev/null; then
  (cd "$ROOT/tests/e2e" && VOREL_E2E_NETNS=1 sh "$ROOT/tests/support/in_netns.sh" xvfb-run -a -s "-screen 0 1280x800x24" \
    node --test --test-concurrency=1 --test-reporter=spec ./agent/*.test.mjs) || status=1
else
  echo "skipped: the agent chat tests need root for a private network namespace"
fi

phase
echo
echo "Time by phase (total $SECONDS s):"
for line in "${phase_times[@]}"; do echo "$line"; done
echo
for line in "${summary[@]}"; do echo "$line"; done
exit "$status"
