#!/usr/bin/env bash
# scripts/bench with the package tools, sudo and cmake stood in for: the anchors' check asks dpkg for their status
# and installs only what is missing, without complaint from the shell.
set -uo pipefail
repo=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/bin"

# dpkg-query -W -f=<format> <package>: "install ok installed" for a package not listed in FAKE_MISSING, printed only
# when the format asks for the status field.
cat > "$tmp/bin/dpkg-query" <<'STUB'
#!/usr/bin/env bash
format= package=
for a in "$@"; do
  case $a in -f=*) format=${a#-f=} ;; -*) ;; *) package=$a ;; esac
done
case " ${FAKE_MISSING:-} " in *" $package "*) exit 1 ;; esac
[ "$format" = '${Status}' ] && printf 'install ok installed'
exit 0
STUB
printf '#!/bin/sh\necho "$*" >> "%s/apt-get.log"\n' "$tmp" > "$tmp/bin/apt-get"
printf '#!/bin/sh\nexec "$@"\n' > "$tmp/bin/sudo"
printf '#!/bin/sh\nexit 0\n' > "$tmp/bin/cmake"
chmod +x "$tmp/bin/"*

fail=0
run() {  # run <case name> <missing packages> <expected apt-get install list, empty for none>
  rm -f "$tmp/apt-get.log"
  if ! FAKE_MISSING=$2 PATH="$tmp/bin:$PATH" POMLY_BENCH_BUILD="$tmp/build" bash "$repo/scripts/bench" \
      > "$tmp/out" 2> "$tmp/err"; then
    echo "FAIL $1: scripts/bench failed"; cat "$tmp/err"; fail=1; return
  fi
  if [ -s "$tmp/err" ]; then echo "FAIL $1: error output:"; cat "$tmp/err"; fail=1; fi
  local installed=
  [ -f "$tmp/apt-get.log" ] && installed=$(grep -o 'install .*' "$tmp/apt-get.log" | tr -s ' ' | sed 's/ -[^ ]*//g')
  if [ "$installed" != "$3" ]; then echo "FAIL $1: apt-get '$installed', expected '$3'"; fail=1; fi
}

run "everything installed" "" ""
run "one anchor missing" "libswscale-dev" "install libavcodec-dev libswscale-dev"
exit $fail
