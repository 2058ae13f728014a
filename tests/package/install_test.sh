#!/usr/bin/env bash
# cmake --install of this build tree under several prefixes (into a staging folder, DESTDIR):
# the programs, the unit naming the installed program, and the dissector in the Lua plugin
# folder of that prefix's Wireshark (Debian's multiarch folder under /usr, lib/wireshark/plugins
# under any other prefix), never in a folder no Wireshark reads. Then tshark, finding the
# installed dissector by itself (a personal Lua plugin folder linked to it, as the README
# tells), decodes a capture with the README's command that has no -X lua_script:.
#
# usage: install_test.sh BUILD_DIR
set -Eeuo pipefail
trap 'status=$?; echo "install_test: line $LINENO: \"$BASH_COMMAND\" failed (exit status $status)" >&2; exit "$status"' ERR

build_dir=$(cd "$1" && pwd)
multiarch=$(sed -n 's/^CMAKE_LIBRARY_ARCHITECTURE:[A-Z]*=\(.*\)$/\1/p' "$build_dir/CMakeCache.txt")
[ -n "$multiarch" ] || multiarch=x86_64-linux-gnu

work=$(mktemp -d "${TMPDIR:-/tmp}/taveloproxy-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

# prefix | where the dissector goes | where the unit goes (relative to the staging folder)
cases=(
  "/usr|usr/lib/$multiarch/wireshark/plugins|lib/systemd/system"
  "/usr/local|usr/local/lib/wireshark/plugins|usr/local/lib/systemd/system"
  "/opt/tavelo|opt/tavelo/lib/wireshark/plugins|opt/tavelo/lib/systemd/system"
)
for row in "${cases[@]}"; do
  IFS='|' read -r prefix plugin_dir unit_dir <<< "$row"
  stage="$work/stage${prefix//\//_}"
  DESTDIR="$stage" cmake --install "$build_dir" --prefix "$prefix" > "$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install under $prefix failed"; }
  for program in taveloproxy tavelo-sim error-monitor router-send router-tap proxy-status; do
    [ -x "$stage${prefix}/bin/$program" ] || fail "no $prefix/bin/$program under $prefix"
  done
  [ -f "$stage/$plugin_dir/tavelo.lua" ] || fail "the dissector is not in /$plugin_dir under $prefix: $(cd "$stage" && find . -name tavelo.lua)"
  [ "$(cd "$stage" && find . -name tavelo.lua | wc -l)" -eq 1 ] || fail "more than one dissector under $prefix"
  grep -qx "ExecStart=$prefix/bin/taveloproxy" "$stage/$unit_dir/taveloproxy.service" ||
    fail "the unit under $prefix does not start $prefix/bin/taveloproxy"
done

# --- tshark finds the installed dissector by itself --------------------------------------
# One C_MSG_ID_SCENARIO_RUN_STATE_UPDATE (0x6123, 4 bytes) from TaveloProxy to Tavelo (port 3940).
printf '0000  23 61 04 00\n' > "$work/message.hex"
text2pcap -q -T 40000,3940 "$work/message.hex" "$work/session.pcap" 2> "$work/text2pcap.log" ||
  { cat "$work/text2pcap.log" >&2; fail "text2pcap could not write the capture"; }
home="$work/home"
global_lua=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
if [ ! -f "$global_lua/tavelo.lua" ]; then
  # No package installed: the /usr/local install, linked into the personal Lua plugin folder.
  mkdir -p "$home/.local/lib/wireshark/plugins"
  ln -s "$work/stage_usr_local/usr/local/lib/wireshark/plugins/tavelo.lua" "$home/.local/lib/wireshark/plugins/tavelo.lua"
fi
names=$(env HOME="$home" WIRESHARK_CONFIG_DIR="$home/.config/wireshark" \
          tshark -r "$work/session.pcap" -Y tavelo -T fields -e tavelo.name 2> "$work/tshark.log") ||
  { cat "$work/tshark.log" >&2; fail "tshark failed with the installed dissector"; }
[ "$names" = C_MSG_ID_SCENARIO_RUN_STATE_UPDATE ] ||
  { cat "$work/tshark.log" >&2; fail "tshark with the installed dissector decoded '$names'"; }
echo "install_test: cmake --install puts the programs, the unit and the dissector where each prefix's readers look"
