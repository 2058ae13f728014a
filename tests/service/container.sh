# A fresh Debian 12 station booted under systemd-nspawn, for the service test; sourced by
# service_test.sh, which sets work (a folder of its own) and calls fail on a fault.
#
# The root is made once with mmdebstrap from apt's configured sources and cached, keyed by
# what it holds: the packages, the sources and the package's dependencies, which are
# downloaded into its apt cache while this host can reach the archive (the container has
# loopback only). Each run boots a copy, so the cache stays as it was made.
#
# The container runs from a cgroup of the test's own, so that everything nspawn makes can
# be ended and removed, whatever state the run ends in.

readonly service_cache=${TAVELO_SERVICE_CACHE:-/var/cache/taveloproxy-service-test}
# What the station has before the package: the service manager, and the bus as Debian
# ships it.
readonly root_packages=systemd,systemd-sysv,dbus,nats-server
readonly machine=taveloproxy-svc-$$
container_pid=
container_leader=
cgroup=

# The cgroup v2 hierarchy: /sys/fs/cgroup itself, or its unified part on a hybrid host.
cgroup2_base() {
  local dir
  for dir in /sys/fs/cgroup /sys/fs/cgroup/unified; do
    [ "$(stat -fc %T "$dir" 2>/dev/null)" = cgroup2fs ] && { echo "$dir"; return 0; }
  done
  return 1
}

# Why nspawn cannot run here, or nothing when it can.
container_unavailable() {
  [ "$(id -u)" -eq 0 ] || { echo "not root (systemd-nspawn and mmdebstrap need root)"; return; }
  command -v systemd-nspawn >/dev/null || { echo "no systemd-nspawn (Debian package systemd-container)"; return; }
  command -v mmdebstrap >/dev/null || { echo "no mmdebstrap"; return; }
  cgroup2_base >/dev/null || { echo "no cgroup v2 hierarchy mounted"; return; }
  true
}

# The configured apt sources, each file as mmdebstrap takes it.
apt_source_files() {
  local file
  [ -s /etc/apt/sources.list ] && echo /etc/apt/sources.list
  for file in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && echo "$file"
  done
}

# Prints the cached root for the package DEB, making it when the cache has none.
cached_root() {
  local deb=$1 sources key dir
  mapfile -t sources < <(apt_source_files)
  [ "${#sources[@]}" -gt 0 ] || fail "apt has no configured sources to make the root from"
  # The dependencies go into the root's apt cache, with the package lists that name them,
  # the recommended ones too, as a station's apt install takes them.
  local make_root=(mmdebstrap --variant=minbase --include="$root_packages" --skip=cleanup/apt
    --customize-hook='chroot "$1" apt-get clean'
    --customize-hook="copy-in $deb /tmp"
    --customize-hook="chroot \"\$1\" apt-get install --download-only --yes -o APT::Install-Recommends=true /tmp/$(basename "$deb")"
    --customize-hook="rm -f \"\$1/tmp/$(basename "$deb")\""
    bookworm)
  # The key leaves out where this run keeps the package.
  key=$( { echo "${make_root[@]//$(dirname "$deb")/}"; dpkg-deb --field "$deb" Depends Recommends; cat "${sources[@]}"; } |
         sha256sum | cut -c1-16)
  dir=$service_cache/root-$key
  mkdir -p "$service_cache"
  # One maker at a time; a second run waits for the first one's root.
  exec {cache_lock}>"$service_cache/.lock"
  timeout 900 flock "$cache_lock" || fail "the root cache $service_cache stayed locked for 15 minutes"
  if [ ! -f "$dir/.complete" ]; then
    echo "service_test: making the Debian 12 root (cached as $dir)" >&2
    rm -rf "$dir" "$dir.new"
    timeout 900 "${make_root[@]}" "$dir.new" "${sources[@]}" > "$work/mmdebstrap.log" 2>&1 ||
      { tail -n 30 "$work/mmdebstrap.log" >&2; fail "mmdebstrap could not make the root"; }
    touch "$dir.new/.complete"
    mv "$dir.new" "$dir"
    # Roots of other keys are of older packages.
    find "$service_cache" -mindepth 1 -maxdepth 1 -name 'root-*' ! -name "root-$key" -exec rm -rf {} +
  fi
  exec {cache_lock}>&-
  echo "$dir"
}

# Copies the cached root to ROOT and makes it this machine's station.
prepare_root() {  # cached root, root
  cp -a --reflink=auto "$1" "$2"
  rm -f "$2/.complete"
  # minbase has no /etc/hosts; these are the two lines Debian's installer writes.
  printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n' "$machine" > "$2/etc/hosts"
  echo "$machine" > "$2/etc/hostname"
}

# The process of ours, the descendant of nspawn, that is the container's PID 1.
find_leader() {
  local pid
  for pid in $(cat "$cgroup"/payload/cgroup.procs "$cgroup"/payload/*/cgroup.procs 2>/dev/null); do
    [ "$(awk '/^NSpid:/ { print $NF }' "/proc/$pid/status" 2>/dev/null)" = 1 ] && { echo "$pid"; return 0; }
  done
  return 1
}

boot_container() {  # root
  local base
  base=$(cgroup2_base)
  cgroup=$base/$machine
  mkdir "$cgroup"
  # The subshell moves itself into the cgroup first, so nspawn and all it makes are in it.
  ( echo "$BASHPID" > "$cgroup/cgroup.procs"
    exec env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn --quiet --boot --private-network \
      --register=no --keep-unit --console=pipe --machine="$machine" --directory="$1" ) \
    < /dev/null > "$work/console.log" 2>&1 &
  container_pid=$!
  local deadline=$((SECONDS + 60))
  until container_leader=$(find_leader); do
    kill -0 "$container_pid" 2>/dev/null || fail "systemd-nspawn ended at its start: $(tail -n 20 "$work/console.log")"
    [ "$SECONDS" -lt "$deadline" ] || fail "the container's init did not start within 60 s"
    sleep 0.2
  done
  local state
  state=$(in_container_for 120 systemctl is-system-running --wait) || true
  case "$state" in
    running) ;;
    degraded) echo "service_test: the container booted degraded: $(in_container systemctl --failed --no-legend --plain | tr '\n' ' ')" >&2 ;;
    *) fail "the container did not finish booting within 120 s (state '$state'): $(tail -n 20 "$work/console.log")" ;;
  esac
}

# Runs a command in the container with a deadline of its own (seconds).
in_container_for() {
  local seconds=$1; shift
  timeout --kill-after=5 "$seconds" nsenter --target "$container_leader" --all \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 SYSTEMD_PAGER= SYSTEMD_COLORS=0 "$@" < /dev/null
}
in_container() { in_container_for 120 "$@"; }

# Ends the container (an orderly halt first, then everything in its cgroup) and removes
# the cgroup, in both hierarchies on a hybrid host, and what nspawn left in /run.
remove_container() {
  if [ -n "$container_pid" ] && kill -0 "$container_pid" 2>/dev/null; then
    kill -TERM "$container_pid" 2>/dev/null || true
    local deadline=$((SECONDS + 30))
    while kill -0 "$container_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
  fi
  if [ -n "$cgroup" ] && [ -d "$cgroup" ]; then
    [ -f "$cgroup/cgroup.kill" ] && echo 1 > "$cgroup/cgroup.kill" 2>/dev/null
    local deadline=$((SECONDS + 10)) procs
    while procs=$(find "$cgroup" -name cgroup.procs -exec cat {} + 2>/dev/null) && [ -n "$procs" ] &&
          [ "$SECONDS" -lt "$deadline" ]; do
      # Without cgroup.kill (a kernel before 5.14) each process is ended by hand.
      for pid in $procs; do kill -KILL "$pid" 2>/dev/null || true; done
      sleep 0.2
    done
    find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null || true
  fi
  if [ -n "$container_pid" ]; then wait "$container_pid" 2>/dev/null || true; fi
  # A hybrid host: nspawn mirrors its cgroups in the named systemd hierarchy.
  if [ -d "/sys/fs/cgroup/systemd/$machine" ]; then
    find "/sys/fs/cgroup/systemd/$machine" -depth -type d -exec rmdir {} + 2>/dev/null || true
  fi
  rm -rf "/run/systemd/nspawn/propagate/$machine" 2>/dev/null || true
  if [ -n "$cgroup" ] && [ -d "$cgroup" ]; then echo "service_test: could not remove the cgroup $cgroup" >&2; fi
}
