#!/usr/bin/env bash
# Builds the playlist-parser fuzz targets with clang (libFuzzer, ASan, UBSan)
# and runs each for a bounded time over its seed corpus.
#   run_fuzzers.sh SOURCE_DIR BUILD_DIR SECONDS_EACH
set -euo pipefail
src=$1
out=$2/fuzz
seconds=${3:-60}
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$src/src" $(pkg-config --cflags Qt6Core) -fPIC)
libs=($(pkg-config --libs Qt6Core))
status=0
pids=()
for parser in asx m3u pls; do
  upper=$(echo "$parser" | tr a-z A-Z)
  bin="$out/fuzz_$parser"
  if [ ! -x "$bin" ] || [ "$src/src/resolve/PlaylistParsers.cpp" -nt "$bin" ] || [ "$src/tests/fuzz/fuzz_playlist.cpp" -nt "$bin" ]; then
    clang++ "${flags[@]}" -DVELMORA_FUZZ_"$upper" "$src/tests/fuzz/fuzz_playlist.cpp" \
      "$src/src/resolve/PlaylistParsers.cpp" "${libs[@]}" -o "$bin"
  fi
  work="$out/corpus-$parser"
  mkdir -p "$work"
  "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "$src/tests/fuzz/corpus/$parser" >"$out/$parser.log" 2>&1 &
  pids+=($!)
done
for i in 0 1 2; do
  if ! wait "${pids[$i]}"; then
    parser=$(echo asx m3u pls | cut -d' ' -f$((i + 1)))
    echo "fuzz_$parser found a problem:"
    tail -40 "$out/$parser.log"
    status=1
  fi
done
for parser in asx m3u pls; do
  echo "fuzz_$parser: $(grep -E 'stat::number_of_executed_units' "$out/$parser.log" | awk '{print $2}') runs"
done
exit $status
