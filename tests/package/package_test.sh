#!/usr/bin/env bash
# The Debian package as a new station gets it: built with cpack from this build tree,
# checked with lintian (no error, and with --pedantic no hardening tag: FORTIFY, BIND_NOW and
# relro in every program), unpacked with dpkg-deb -x, and its programs run from the
# unpacked tree: each answers --help, taveloproxy --version, and taveloproxy runs offscreen
# against tavelo-sim (both from the package) until the link is up both ways, then ends
# with exit status 0 on SIGTERM. Uses the proxy's fixed ports (ctest RESOURCE_LOCK).
#
# usage: package_test.sh BUILD_DIR
set -Eeuo pipefail
trap 'status=$?; echo "package_test: line $LINENO: \"$BASH_COMMAND\" failed (exit status $status)" >&2; exit "$status"' ERR

build_dir=$(cd "$1" && pwd)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
[ -n "$version" ] || { echo "package_test: no package version in $build_dir/CPackConfig.cmake" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/taveloproxy-package-test.XXXXXX")
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package_test: $*" >&2
  local log
  for log in "$work"/*.log; do [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }; done
  exit 1
}

# --- build and check -------------------------------------------------------------------
cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 ||
  fail "cpack failed"
deb="$work/out/taveloproxy_${version}_amd64.deb"
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/out")"

command -v lintian >/dev/null || fail "lintian is not installed (scripts/setup-deps installs it)"
lintian "$deb" > "$work/lintian.log" 2>&1 || true
if grep -q '^E: ' "$work/lintian.log"; then fail "lintian reports errors"; fi
# Debian's hardening flags: lintian names each program that lacks one of them, in tags of
# the information level (hardening-no-bindnow, hardening-no-fortify-functions, ...).
lintian --pedantic --display-info "$deb" > "$work/lintian-pedantic.log" 2>&1 || true
if grep -q 'hardening-no-' "$work/lintian-pedantic.log"; then
  fail "the programs lack hardening flags: $(grep 'hardening-no-' "$work/lintian-pedantic.log" | tr '\n' ' ')"
fi

dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' || fail "the dependencies were not computed from the binaries"
root="$work/unpacked"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/taveloproxy usr/bin/tavelo-sim usr/bin/error-monitor usr/bin/router-send usr/bin/router-tap usr/bin/proxy-status \
            usr/lib/x86_64-linux-gnu/wireshark/plugins/tavelo.lua \
            lib/systemd/system/taveloproxy.service usr/lib/sysusers.d/taveloproxy.conf \
            usr/share/applications/taveloproxy.desktop usr/share/icons/hicolor/48x48/apps/taveloproxy.png \
            usr/share/doc/taveloproxy/copyright usr/share/doc/taveloproxy/changelog.gz \
            usr/share/doc/taveloproxy/examples/IDInfo.ini; do
  [ -f "$root/$file" ] || fail "the package has no /$file"
done
for program in taveloproxy tavelo-sim error-monitor router-send router-tap proxy-status; do
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "the package has no manual page for $program"
  zcat "$root/usr/share/man/man1/$program.1.gz" | grep -q '^\.SH NAME' || fail "the manual page of $program is empty"
done
for program in taveloproxy tavelo-sim error-monitor router-send router-tap proxy-status; do
  # Read whole first: grep -q leaving a pipe early would fail the pipeline (pipefail).
  dynamic=$(readelf -d "$root/usr/bin/$program")
  segments=$(readelf -lW "$root/usr/bin/$program")
  symbols=$(readelf --dyn-syms -W "$root/usr/bin/$program" | grep -v '__stack_chk_fail')
  grep -q 'FLAGS.*BIND_NOW' <<< "$dynamic" || fail "$program is not linked with -z now"
  grep -q 'GNU_RELRO' <<< "$segments" || fail "$program has no read-only relocations (-z relro)"
  grep -q '__[a-z0-9_]*_chk@' <<< "$symbols" || fail "$program calls no fortified function"
done
grep -qx 'ExecStart=/usr/bin/taveloproxy' "$root/lib/systemd/system/taveloproxy.service" ||
  fail "the unit does not start /usr/bin/taveloproxy"
grep -qx 'Type=notify' "$root/lib/systemd/system/taveloproxy.service" || fail "the unit is not Type=notify"
grep -qx 'RestartPreventExitStatus=78' "$root/lib/systemd/system/taveloproxy.service" ||
  fail "the unit restarts on exit status 78 (a setting that can never work)"

# --- the programs from the unpacked tree -----------------------------------------------
bin="$root/usr/bin"
for program in taveloproxy tavelo-sim error-monitor router-send router-tap proxy-status; do
  "$bin/$program" --help > "$work/help.out" 2>&1 || fail "$program --help failed: $(cat "$work/help.out")"
  grep -qi 'usage' "$work/help.out" || fail "$program --help shows no usage: $(cat "$work/help.out")"
done
for program in taveloproxy tavelo-sim error-monitor router-send router-tap proxy-status; do
  [ "$("$bin/$program" --version)" = "$program $version" ] || fail "$program --version is not '$program $version'"
done

wait_for_line() {  # log, text: true once the log holds the text, within 20 s
  local deadline=$((SECONDS + 20))
  until grep -qF -- "$2" "$work/$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

station="$work/root"
mkdir -p "$station/c/Corvale/DataFiles" "$station/shares/127.0.0.1/Corvale/Runtime" "$work/run"
chmod 700 "$work/run"
cp "$root/usr/share/doc/taveloproxy/examples/IDInfo.ini" "$station/c/Corvale/DataFiles/IDInfo.ini"
sed -i 's/^PeerHost=.*/PeerHost=127.0.0.1/' "$station/c/Corvale/DataFiles/IDInfo.ini"

"$bin/tavelo-sim" > "$work/tavelo-sim.log" 2>&1 &
pids+=("$!")
wait_for_line tavelo-sim.log "listening on" || fail "tavelo-sim from the package did not start"
# No bus: the proxy reports that and still serves the link to Tavelo.
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/run" \
  CORVALE_ROOT="$station" CORVALE_BUS_URL=nats://127.0.0.1:1 "$bin/taveloproxy" > "$work/taveloproxy.log" 2>&1 &
proxy=$!
pids+=("$proxy")
wait_for_line taveloproxy.log "Connected to Tavelo after 0 attempts" || fail "the proxy did not connect to tavelo-sim"
wait_for_line tavelo-sim.log "RX 9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE" || fail "tavelo-sim got no request message"
wait_for_line taveloproxy.log "Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (9104) from TAVELO" ||
  fail "the proxy got no response message"
wait_for_line tavelo-sim.log "RX 6301 C_MSG_ID_SESSION_TIME" || fail "tavelo-sim got no heartbeat"
kill -TERM "$proxy"
status=0
wait "$proxy" || status=$?
[ "$status" -eq 0 ] || fail "taveloproxy ended with exit status $status after SIGTERM"
echo "package_test: $(basename "$deb") builds, passes lintian and runs from its unpacked tree"
