#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own and runs each
# for a bounded time over its seed corpus. Usage:
#   bash tests/fuzz/run.sh [seconds per target]      (the test command uses 8)
# A longer run, e.g. an hour per target:  bash tests/fuzz/run.sh 3600
# New inputs go to a temporary corpus; a crash leaves its input in build-fuzz/crashes/.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
SECONDS_EACH="${1:-8}"
BUILD="${VOREL_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
JOBS="${VOREL_JOBS:-$(nproc)}"
TARGETS=(fuzz_json_decode fuzz_registry fuzz_store fuzz_page_message fuzz_text_forms fuzz_path_guard fuzz_cloud_records fuzz_index_file fuzz_commit_header fuzz_sse fuzz_jsonrpc_lines fuzz_charset fuzz_remote_lines fuzz_proc_stat fuzz_mcp_result fuzz_porcelain_status fuzz_commit_graph)

# -O1 and line tables: the sanitizers' reports keep file and line, and every file
# (instrumented) compiles faster than at -O2 with full debug information; the
# sources compile in batches, as in the CI build.
started=$(date +%s)
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only -DNDEBUG" \
  -DVOREL_FUZZ=ON -DVOREL_BUILD_TESTS=OFF -DVOREL_BUILD_FRONTEND=OFF -DCMAKE_UNITY_BUILD=ON >/dev/null
ninja -C "$BUILD" -j "$JOBS" "${TARGETS[@]}"
echo "fuzz build: $(( $(date +%s) - started )) s"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$BUILD/crashes"
# The targets run a processor's worth at a time; their results print in order at the end.
fuzz_one() {
  local t="$1"
  mkdir -p "$work/$t"
  if "$BUILD/tests/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 \
      -artifact_prefix="$BUILD/crashes/$t-" -print_final_stats=1 \
      "$work/$t" "$ROOT/tests/fuzz/corpus/$t" >"$work/$t.log" 2>&1; then
    echo "$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/$t.log" | grep -o '[0-9]*$') runs, no finding" >"$work/$t.result"
  else
    { echo "$t: FAILED"; tail -40 "$work/$t.log"; } >"$work/$t.result"
  fi
}
for ((i = 0; i < ${#TARGETS[@]}; i += JOBS)); do
  for t in "${TARGETS[@]:i:JOBS}"; do fuzz_one "$t" & done
  wait
done
failed=0
for t in "${TARGETS[@]}"; do
  cat "$work/$t.result"
  if grep -q "^$t: FAILED" "$work/$t.result"; then failed=$((failed + 1)); fi
done
echo "fuzz: $(( ${#TARGETS[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
