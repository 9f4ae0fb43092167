# Sourced by scripts/demo and scripts/bench: configures and builds a Release tree with its whole output in the
# tree's build.log, printing one line before and one after; when it fails, the log's last lines and its path.
#   release_build <build-dir> <target or "all"> [-D options for cmake...]
release_build() {
  local build=$1 target=$2
  shift 2
  local launcher=()
  command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  mkdir -p "$build"
  local log
  log="$(cd "$build" && pwd)/build.log"
  local started=$SECONDS
  echo "Building $target in Release in $build (compiler output: $log) ..."
  if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" "${launcher[@]}" &&
         cmake --build "$build" -j "$(nproc)" --target "$target"; } >"$log" 2>&1; then
    echo "---- last lines of $log ----" >&2
    tail -n 40 "$log" >&2
    echo "Build failed; the whole compiler output is in $log" >&2
    return 1
  fi
  echo "Built in $((SECONDS - started)) s."
}
