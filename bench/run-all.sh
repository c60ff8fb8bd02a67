#!/usr/bin/env bash
# Builds build/vorel when needed (at most 4 jobs) and runs every benchmark:
# start-up, command round trip, file/repository commands, status beside git, and the protocol engines. Each prints its
# own numbers and ratios against its peer. Not part of CI.
#
#   bash bench/run-all.sh
set -uo pipefail
BENCH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=../scripts/common.sh
source "$BENCH/../scripts/common.sh"
set +e

JOBS=$(( $(nproc) < 4 ? $(nproc) : 4 ))
ensure_dependencies
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  log "Configuring $BUILD_DIR"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null || exit 1
fi
log "Building vorel and the protocol benchmark programs (up to $JOBS jobs)"
ninja -C "$BUILD_DIR" -j "$JOBS" vorel jsonrpc_bench mcp_bench vorel_status_bench || exit 1
export VOREL_BIN="$BUILD_DIR/vorel"

status=0
for bench in startup commands files protocols; do
  log "bench/$bench.mjs"
  # Each script starts its own Xvfb and ends every process it started.
  env -u DISPLAY node "$BENCH/$bench.mjs" || { status=1; echo "bench/$bench.mjs failed" >&2; }
done
log "bench/status_bench.cpp"
"$BUILD_DIR/tests/git/vorel_status_bench" || { status=1; echo "bench/status_bench.cpp failed" >&2; }
exit "$status"
