#!/usr/bin/env bash
# Builds the playlist-parser fuzz targets and the station list reader's with
# clang (libFuzzer, ASan, UBSan) and runs each for a bounded time over its
# seed corpus.
#   run_fuzzers.sh SOURCE_DIR BUILD_DIR SECONDS_EACH
set -euo pipefail
src=$1
out=$2/fuzz
seconds=${3:-60}
mkdir -p "$out"
# The definitions the project builds with (cmake/VelmoraFlags.cmake).
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -DQT_NO_CAST_FROM_ASCII -DQT_NO_KEYWORDS -DQT_NO_FOREACH
       -I"$src/src" $(pkg-config --cflags Qt6Core) -fPIC)
libs=($(pkg-config --libs Qt6Core))
status=0
pids=()
lists=("$src/tests/fuzz/fuzz_station_list.cpp" "$src/src/resolve/StationListFile.cpp"
       "$src/src/resolve/StationListCollector.cpp" "$src/src/resolve/StationListReaders.cpp"
       "$src/src/resolve/PlaylistParsers.cpp")
stale() {  # BIN SOURCE...: a source is newer than the binary
  local bin=$1 f
  shift
  [ -x "$bin" ] || return 0
  for f in "$@"; do [ "$f" -nt "$bin" ] && return 0; done
  return 1
}
for parser in asx m3u pls lists; do
  upper=$(echo "$parser" | tr a-z A-Z)
  bin="$out/fuzz_$parser"
  if [ "$parser" = lists ]; then
    if stale "$bin" "${lists[@]}" "$src/src/resolve/StationListFile.h" \
      "$src/src/resolve/StationListReading.h"; then
      clang++ "${flags[@]}" "${lists[@]}" "${libs[@]}" -o "$bin"
    fi
  elif stale "$bin" "$src/src/resolve/PlaylistParsers.cpp" "$src/tests/fuzz/fuzz_playlist.cpp"; then
    clang++ "${flags[@]}" -DVELMORA_FUZZ_"$upper" "$src/tests/fuzz/fuzz_playlist.cpp" \
      "$src/src/resolve/PlaylistParsers.cpp" "${libs[@]}" -o "$bin"
  fi
  work="$out/corpus-$parser"
  mkdir -p "$work"
  "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
    "$work" "$src/tests/fuzz/corpus/$parser" >"$out/$parser.log" 2>&1 &
  pids+=($!)
done
for i in 0 1 2 3; do
  if ! wait "${pids[$i]}"; then
    parser=$(echo asx m3u pls lists | cut -d' ' -f$((i + 1)))
    echo "fuzz_$parser found a problem:"
    tail -40 "$out/$parser.log"
    status=1
  fi
done
for parser in asx m3u pls lists; do
  echo "fuzz_$parser: $(grep -E 'stat::number_of_executed_units' "$out/$parser.log" | awk '{print $2}') runs"
done
exit $status
