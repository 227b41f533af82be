#!/usr/bin/env bash
# scripts/install-deps while another package manager holds the lock: it waits (bounded) and
# then installs, gives up with a clear line when the time-out passes, and fails at once on any
# other error. apt-get, dpkg-query and sudo are stand-ins on PATH; nothing is installed.
set -euo pipefail
script=${1:?usage: install_deps_test.sh path/to/install-deps}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
# One package reads as missing, so that apt-get is called. (Plain sh: it starts quickly, and
# install-deps asks once per package.)
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
case "$*" in *hyperfine*) exit 1 ;; esac
echo "install ok installed"
STUB
# Refuses with apt's lock message while $work/busy holds a count above 0 (-1: for ever).
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/calls"
if [ -f "$work/other-error" ]; then echo "E: Unable to locate package hyperfine"; exit 100; fi
busy=\$(cat "$work/busy")
if [ "\$busy" != 0 ]; then
  [ "\$busy" -gt 0 ] && echo \$((busy - 1)) >"$work/busy"
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (unattended-upgr)"
  exit 100
fi
STUB
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH"

fail() { echo "FAIL: $*" >&2; exit 1; }
run() { : >"$work/calls"; set +e; "$script" >"$work/out" 2>&1; status=$?; set -e; }

# Busy for two tries, then free: waits, then updates and installs with a lock time-out for dpkg.
echo 2 >"$work/busy"
COFFERNOOK_APT_LOCK_TIMEOUT=30 run
((status == 0)) || fail "a lock freed within the time-out: status $status: $(cat "$work/out")"
grep -q "another package manager holds the lock" "$work/out" || fail "no waiting line"
(($(grep -c '^-o DPkg::Lock::Timeout=[0-9]* update' "$work/calls") == 3)) || fail "$(cat "$work/calls")"
grep -q '^-o DPkg::Lock::Timeout=[0-9]* install .*hyperfine' "$work/calls" || fail "no install"

# Busy for ever: gives up once the time-out has passed, saying so.
echo -1 >"$work/busy"
COFFERNOOK_APT_LOCK_TIMEOUT=2 run
((status != 0)) || fail "a lock held for ever must fail"
grep -q "stayed busy for 2s" "$work/out" || fail "no time-out line: $(cat "$work/out")"
(($(wc -l <"$work/calls") <= 5)) || fail "tried too often: $(cat "$work/calls")"

# Any other error is not waited for.
echo 0 >"$work/busy"
touch "$work/other-error"
COFFERNOOK_APT_LOCK_TIMEOUT=30 run
((status != 0)) || fail "an apt error must fail"
(($(wc -l <"$work/calls") == 1)) || fail "retried an error that is not the lock"
echo "install-deps waits for the package lock: ok"
