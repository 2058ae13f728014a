#!/usr/bin/env bash
# The Debian package as a station's service manager runs it: built with cpack from the build
# tree, installed with apt on a fresh Debian 12 booted under systemd-nspawn (loopback only,
# Debian's nats-server as the bus, tavelo-sim from the package as Tavelo), and checked with
# systemctl and journalctl:
#   - the unit is active only once the program has told READY=1 (its startup done);
#   - a bus that comes after the start is joined, an Error Monitor that comes later still
#     gets the member;
#   - STATUS= is what systemctl status shows;
#   - Error lines have the journal priority err, Status lines info, and a failure's cause
#     on standard error is at err beside it;
#   - a burst of 80,000 router messages leaves every line in the journal, none suppressed;
#   - a program stopped with SIGSTOP is ended by the watchdog and started again, one killed
#     with SIGKILL is started again;
#   - removing and installing the package again leaves the service running;
#   - systemctl stop ends it with exit status 0;
#   - a setting that can never work ends it with 78, and the unit stays failed;
#   - purging leaves only the user corvale and /var/lib/corvale.
# Where nspawn cannot run (not root, no systemd-nspawn or mmdebstrap, no cgroup v2) it says
# "skipped: ..." and exits 0. The container, its cgroup and the copied root are removed on
# any exit.
#
# usage: service_test.sh BUILD_DIR
set -Eeuo pipefail
trap 'status=$?; echo "service_test: line $LINENO: \"$BASH_COMMAND\" failed (exit status $status)" >&2; exit "$status"' ERR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/container.sh"

[ $# -eq 1 ] || { echo "usage: service_test.sh BUILD_DIR" >&2; exit 2; }
build_dir=$(cd "$1" && pwd)
if reason=$(container_unavailable) && [ -n "$reason" ]; then
  echo "service_test: skipped: $reason"
  exit 0
fi

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")
[ -n "$version" ] || { echo "service_test: no package version in $build_dir/CPackConfig.cmake" >&2; exit 1; }
deb_name=taveloproxy_${version}_amd64.deb
# On disk, not in a memory /tmp: the root is a few hundred megabytes.
work=$(mktemp -d /var/tmp/taveloproxy-service-test.XXXXXX)
cleanup() {
  remove_container
  rm -rf "$work"
}
trap cleanup EXIT
# A signal ends the test through its exit, so the cleanup runs then too.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

fail() {
  echo "service_test: FAIL: $*" >&2
  if [ -n "$container_leader" ] && kill -0 "$container_pid" 2>/dev/null; then
    echo "--- the journal of taveloproxy.service, last 40 lines" >&2
    in_container_for 30 journalctl --no-pager -u taveloproxy -n 40 >&2 || true
  fi
  exit 1
}

# Polls the shell text CHECK every 0.2 s for at most SECONDS; past them it fails with what
# was expected and what the shell text SEEN prints.
wait_for() {  # seconds, expected, check, seen
  local deadline=$((SECONDS + $1))
  until eval "$3"; do
    [ "$SECONDS" -lt "$deadline" ] || fail "expected $2 within $1 s; seen: $(eval "$4")"
    sleep 0.2
  done
}

passed() { echo "service_test: ok after ${SECONDS} s: $1"; }
unit() { in_container systemctl show --property="$1" --value taveloproxy; }
unit_state() { echo "ActiveState=$(unit ActiveState) SubState=$(unit SubState) MainPID=$(unit MainPID) NRestarts=$(unit NRestarts) Result=$(unit Result)"; }
# The unit's journal, its own lines and systemd's about it. A check that needs what came
# after a point counts a text's lines before and after it.
unit_log() { in_container journalctl --no-pager -u taveloproxy -o cat "$@"; }
unit_log_count() { unit_log | grep -cF -- "$1" || true; }
unit_log_has() { unit_log | grep -qF -- "$1"; }
unit_log_tail() { unit_log -n 15 | tr '\n' '|'; }

# --- the package and the station ---------------------------------------------------------
cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$work/out/$deb_name
[ -f "$deb" ] || fail "cpack made no $deb_name"
root=$(cached_root "$deb")
prepare_root "$root" "$work/root"
cp "$deb" "$work/root/root/$deb_name"
boot_container "$work/root"

# Debian's nats-server starts at the boot; the proxy is to find no bus at its start.
in_container systemctl stop nats-server
in_container apt-get install --yes "/root/$deb_name" > "$work/apt-install.log" 2>&1 ||
  { tail -n 30 "$work/apt-install.log" >&2; fail "apt could not install $deb_name from the root's cache"; }
state=$(in_container systemctl is-enabled taveloproxy || true)
[ "$state" = disabled ] || fail "expected the unit installed but not enabled; seen '$state'"
state=$(in_container systemctl is-active taveloproxy || true)
[ "$state" = inactive ] || fail "expected the service not started by the install; seen '$state'"
# The station as README's install section lays it out; its address is 127.0.1.1, the name's.
in_container sh -ec '
  install -o corvale -g corvale -m 0640 /usr/share/doc/taveloproxy/examples/IDInfo.ini \
    /var/lib/corvale/c/Corvale/DataFiles/IDInfo.ini
  sed -i "s/^PeerHost=.*/PeerHost=127.0.0.1/" /var/lib/corvale/c/Corvale/DataFiles/IDInfo.ini
  install -d -o corvale -g corvale /var/lib/corvale/shares/127.0.1.1/Corvale/Runtime'

passed "installed from the root's apt cache, not enabled, not started"

# --- active only after READY=1 -----------------------------------------------------------
# Without Tavelo the startup keeps trying to connect for a few seconds: the unit is
# activating then, and becomes active once Tavelo is there and the startup has told READY=1.
in_container systemctl enable --quiet taveloproxy
in_container systemctl start --no-block taveloproxy
wait_for 60 "the proxy's first line" 'unit_log_has "status: 1. "' unit_log_tail
state=$(unit ActiveState)
[ "$state" = activating ] || fail "expected the unit activating while the startup looks for Tavelo; seen $(unit_state)"
# tavelo-sim prints a line per frame; the journal needs only the proxy's.
in_container systemd-run --quiet --collect --unit=tavelo-sim --property=StandardOutput=null /usr/bin/tavelo-sim
wait_for 60 "the unit active" '[ "$(unit ActiveState)" = active ]' unit_state
# The startup had to wait for Tavelo, so the unit was activating for a part of the startup
# that it saw; systemd's Started line follows the startup's first line.
unit_log_has "Connected to Tavelo after 0 attempts" &&
  fail "expected the startup to need more than one attempt to reach Tavelo; seen $(unit_log_tail)"
order=$(unit_log | grep -E -m 2 '^Started |^status: 1\. ' | tr '\n' '|')
case "$order" in
  "status: 1. "*"|Started "*) ;;
  *) fail "expected systemd's Started line after the startup's first line; seen '$order'" ;;
esac

passed "activating until READY=1, active after it"

# --- a late bus, a late Error Monitor, STATUS= ---------------------------------------------
in_container systemctl start nats-server
wait_for 60 "the line 'Joined the Message Router at nats://127.0.0.1:4222'" \
  'unit_log_has "Joined the Message Router at nats://127.0.0.1:4222"' unit_log_tail
in_container systemd-run --quiet --collect --unit=error-monitor /usr/bin/error-monitor
monitor_log() { in_container journalctl --no-pager -u error-monitor -o cat; }
wait_for 60 "the Error Monitor's line 'addmember TaveloProxy'" 'monitor_log | grep -q " addmember TaveloProxy: "' \
  'monitor_log | tail -n 5 | tr "\n" "|"'
service_status() { in_container systemctl status --no-pager --lines=0 taveloproxy || true; }
wait_for 30 'systemctl status with Status: "Tavelo connected; bus nats://127.0.0.1:4222; ..."' \
  'service_status | grep -qF "Status: \"Tavelo connected; bus nats://127.0.0.1:4222; "' service_status

passed "a late bus joined, a late Error Monitor given the member, STATUS= shown"

# --- journal priorities ------------------------------------------------------------------
errors=$(unit_log | grep -c '^error: ' || true)
errors_at_err=$(unit_log -p 3..3 | grep -c '^error: ' || true)
statuses=$(unit_log | grep -c '^status: ' || true)
statuses_at_info=$(unit_log -p 6..6 | grep -c '^status: ' || true)
[ "$errors" -gt 0 ] && [ "$errors" -eq "$errors_at_err" ] ||
  fail "expected every 'error:' line at priority err; seen $errors lines, $errors_at_err at err"
[ "$statuses" -gt 0 ] && [ "$statuses" -eq "$statuses_at_info" ] ||
  fail "expected every 'status:' line at priority info; seen $statuses lines, $statuses_at_info at info"

passed "Error lines at priority err, Status lines at info"

# --- a failure and its cause, both at err ---------------------------------------------------
# Without the share's folder the EAM file of the simulator's scenario cannot be written: the
# Error line and its cause on standard error ("No such file or directory") must both be
# at err. SIGUSR1 makes tavelo-sim close the connection; the proxy's next session plays the
# scenario, with its EAM text, again.
readonly runtime=/var/lib/corvale/shares/127.0.1.1/Corvale/Runtime
in_container mv "$runtime" "$runtime.away"
failures_before=$(unit_log_count "Failed to write EAM message file")
in_container systemctl kill --signal=SIGUSR1 tavelo-sim
wait_for 60 "another 'Failed to write EAM message file' line" \
  '[ "$(unit_log_count "Failed to write EAM message file")" -gt "$failures_before" ]' unit_log_tail
wait_for 10 "the EAM file's cause at priority err" \
  'unit_log -p 3..3 | grep -F "cannot open the EAM message file" | grep -qF "No such file or directory"' \
  'unit_log -p 3..3 -n 5 | tr "\n" "|"'
unit_log -p 3..3 | grep -qF "Failed to write EAM message file" ||
  fail "expected the Error line 'Failed to write EAM message file' at priority err; seen $(unit_log -p 3..3 -n 5 | tr '\n' '|')"
in_container mv "$runtime.away" "$runtime"

passed "a failure and its cause both at err (journalctl -p err)"

# --- a burst of 80,000 router messages -----------------------------------------------------
# router-tap records one message, which becomes the burst's record file for router-send.
# The burst is of C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE (0x6122), which no other check sends.
readonly burst=80000
in_container systemd-run --quiet --collect --unit=burst-tap /usr/bin/router-tap --count=1 --id=6123 --record=/root/one.jsonl
wait_for 30 "router-tap to record a message" \
  'in_container router-send --sender=7 --id=0x6123 >/dev/null && in_container test -s /root/one.jsonl' \
  'in_container journalctl --no-pager -u burst-tap -o cat | tail -n 3'
in_container sh -ec "
  sed -e 's/\"corvale.router.6123\"/\"corvale.router.6122\"/' -e 's/\"payload_hex\":\"[0-9A-Fa-f]*\"/\"payload_hex\":\"22610400\"/' \
    /root/one.jsonl > /root/one-freeze.jsonl
  grep -q 'corvale.router.6122' /root/one-freeze.jsonl
  yes \"\$(cat /root/one-freeze.jsonl)\" | head -n $burst > /root/burst.jsonl"
in_container_for 300 router-send --replay=/root/burst.jsonl --speed=0 > "$work/burst.log" 2>&1 ||
  fail "router-send could not replay the burst: $(tail -n 5 "$work/burst.log")"
burst_lines() { unit_log_count C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE; }
wait_for 240 "$burst burst lines in the journal" '[ "$(burst_lines)" -ge "$burst" ]' \
  'echo "$(burst_lines) lines; $(unit_log | grep -E "^dropped: " | tail -n 1 || true) $(in_container journalctl --no-pager -o cat | grep -E "^Suppressed [0-9]+ messages from taveloproxy" | tail -n 1 || true)"'
suppressed=$(in_container journalctl --no-pager -o cat | grep -E 'Suppressed [0-9]+ messages from taveloproxy' || true)
[ -z "$suppressed" ] || fail "expected journald to suppress nothing of the burst; seen '$suppressed'"

passed "80,000 burst lines in the journal, none suppressed"

# --- the watchdog and a kill -----------------------------------------------------------------
restarts_after() {  # signal, what the journal says, deadline
  local pid restarts told
  pid=$(unit MainPID); restarts=$(unit NRestarts); told=$(unit_log_count "$2")
  in_container systemctl kill --kill-who=main --signal="$1" taveloproxy
  wait_for "$3" "a restart after $1 (NRestarts $((restarts + 1)), a new main process, active)" \
    '[ "$(unit NRestarts)" -gt "$restarts" ] && [ "$(unit ActiveState)" = active ] && [ "$(unit MainPID)" != "$pid" ]' \
    unit_state
  [ "$(unit_log_count "$2")" -gt "$told" ] || fail "expected the journal to say '$2' after $1; seen $(unit_log_tail)"
}
# WatchdogSec=30: the pings stop, systemd aborts the process (SIGABRT, then SIGKILL once
# TimeoutStopSec=15 is out) and starts it again after RestartSec=2.
restarts_after SIGSTOP "Watchdog timeout" 120
restarts_after SIGKILL "status=9/KILL" 60

passed "restarted by the watchdog after SIGSTOP and after SIGKILL"

# --- remove, then install again ---------------------------------------------------------------
in_container apt-get remove --yes taveloproxy > "$work/apt-remove.log" 2>&1 ||
  { tail -n 30 "$work/apt-remove.log" >&2; fail "apt could not remove the package"; }
state=$(in_container systemctl is-active taveloproxy || true)
[ "$state" = inactive ] || fail "expected the removal to stop the service; seen '$state'"
in_container apt-get install --yes "/root/$deb_name" > "$work/apt-install.log" 2>&1 ||
  { tail -n 30 "$work/apt-install.log" >&2; fail "apt could not install $deb_name again"; }
wait_for 60 "the service running again after the new install" '[ "$(unit ActiveState)" = active ]' unit_state

passed "running again after remove and install"

# --- stop -------------------------------------------------------------------------------------
in_container systemctl stop taveloproxy
seen="$(unit ActiveState) $(unit Result) $(unit ExecMainCode) $(unit ExecMainStatus)"
# ExecMainCode 1 is CLD_EXITED: the program ended by itself, with status 0.
[ "$seen" = "inactive success 1 0" ] ||
  fail "expected 'inactive success 1 0' (state, result, exit code, status) after systemctl stop; seen '$seen'"

passed "systemctl stop ends it with exit status 0"

# --- a setting that can never work --------------------------------------------------------
in_container sh -ec 'mkdir -p /etc/systemd/system/taveloproxy.service.d
  printf "[Service]\nEnvironment=CORVALE_BUS_URL=nats//127.0.0.1:4222\n" > /etc/systemd/system/taveloproxy.service.d/bus.conf
  systemctl daemon-reload'
in_container systemctl start taveloproxy 2>/dev/null && fail "expected systemctl start to fail with a malformed CORVALE_BUS_URL"
seen="$(unit ActiveState) $(unit Result) $(unit ExecMainStatus)"
[ "$seen" = "failed exit-code 78" ] ||
  fail "expected 'failed exit-code 78' (state, result, status) and no restart; seen '$seen' ($(unit_state))"
unit_log_has "CORVALE_BUS_URL=nats//127.0.0.1:4222 is not a bus URL" || fail "expected the journal to name CORVALE_BUS_URL; seen $(unit_log_tail)"
in_container sh -ec 'rm -r /etc/systemd/system/taveloproxy.service.d; systemctl daemon-reload; systemctl reset-failed taveloproxy'

passed "exit status 78 leaves the unit failed, not restarted"

# --- purge ------------------------------------------------------------------------------------
in_container dpkg-query --listfiles taveloproxy > "$work/package-files"
in_container apt-get purge --yes taveloproxy > "$work/apt-purge.log" 2>&1 ||
  { tail -n 30 "$work/apt-purge.log" >&2; fail "apt could not purge the package"; }
state=$(in_container dpkg-query --show --showformat='${db:Status-Abbrev}' taveloproxy 2>/dev/null || true)
[ -z "$state" ] || [ "$state" = "un " ] || fail "expected no trace of the package in dpkg after the purge; seen '$state'"
cp "$work/package-files" "$work/root/root/package-files"
# Folders (and /lib, a link to one) are shared with other packages.
left=$(in_container sh -c 'while read -r file; do
         if [ -f "$file" ] || { [ -L "$file" ] && [ ! -d "$file" ]; }; then echo "$file"; fi
       done < /root/package-files')
[ -z "$left" ] || fail "expected the package's files gone after the purge; seen $(echo "$left" | tr '\n' ' ')"
# Nothing else of the package anywhere (links of the enabled unit, the helper's state) but the
# station's root, and the .deb this test brought.
left=$(in_container sh -c 'find / /run -xdev \( -name "*taveloproxy*" -o -name "*corvale*" \) 2>/dev/null' |
       grep -vE "^/var/lib/corvale(/|$)|^/root/($deb_name|package-files)$" || true)
[ -z "$left" ] || fail "expected nothing of the package but /var/lib/corvale after the purge; seen $(echo "$left" | tr '\n' ' ')"
in_container getent passwd corvale > /dev/null || fail "expected the user corvale kept after the purge"
in_container test -f /var/lib/corvale/c/Corvale/DataFiles/IDInfo.ini ||
  fail "expected the station's settings kept in /var/lib/corvale after the purge"

passed "purged: only the user corvale and /var/lib/corvale are left"
echo "service_test: $deb_name installed, run, restarted, reinstalled and purged under systemd in a fresh Debian 12"
