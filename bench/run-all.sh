#!/usr/bin/env bash
# Builds build/vorel when needed (at most 4 jobs) and runs every benchmark:
# start-up, command round trip, file/repository commands, status beside git, the protocol engines, the agent's
# core, its protocol server, the chat window and (as root) the hosted repositories. Each prints its own numbers
# and ratios against its peer. Not part of CI; the whole run takes about 20 minutes.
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
log "Building vorel and the benchmark programs (up to $JOBS jobs)"
ninja -C "$BUILD_DIR" -j "$JOBS" vorel jsonrpc_bench mcp_bench vorel_status_bench agent_bench vorel_stdio_agent || exit 1
export VOREL_BIN="$BUILD_DIR/vorel"

status=0
benches=(startup commands files protocols agent agent-server agent-chat)
# hosted.mjs runs its service fixtures in a private network namespace.
if [ "$(id -u)" -eq 0 ]; then benches+=(hosted); else echo "bench/hosted.mjs skipped: it needs root for a private network namespace"; fi
for bench in "${benches[@]}"; do
  log "bench/$bench.mjs"
  # Each script starts its own Xvfb and ends every process it started.
  env -u DISPLAY node "$BENCH/$bench.mjs" || { status=1; echo "bench/$bench.mjs failed" >&2; }
done
log "bench/status_bench.cpp"
"$BUILD_DIR/tests/git/vorel_status_bench" || { status=1; echo "bench/status_bench.cpp failed" >&2; }
exit "$status"
