#!/usr/bin/env bash
# scripts/install-app: the built executable goes into the stable per-user folder, a data
# folder and an inbox left beside an executable inside the build folder move there once (and
# never over one already in use), and the installed executable makes its data folder beside
# itself, private, and tidies it at every start. The application is started without a
# display, so it stops (status 101) right after choosing, creating and tidying its folders.
set -euo pipefail
script=${1:?usage: install_app_test.sh path/to/install-app BUILD_DIR}
build=${2:?}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
unset XDG_DATA_HOME COFFERNOOK_HOME
app="$HOME/.local/share/coffernook"
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir -p "$work/old/data/vault" "$work/old/inbox"
echo '{"version": 1}' >"$work/old/data/header.json"
echo sealed >"$work/old/data/vault/vault.enc"
echo dropped >"$work/old/inbox/note.txt"
printed=$("$script" "$build" "$work/old" 2>"$work/err")
[[ "$printed" == "$app" ]] || fail "printed '$printed'"
[[ -x "$app/coffernook" ]] || fail "no executable in $app"
[[ "$(cat "$app/data/header.json")" == '{"version": 1}' ]] || fail "data folder not moved"
[[ "$(cat "$app/inbox/note.txt")" == dropped ]] || fail "inbox not moved"
[[ ! -e "$work/old/data" && ! -e "$work/old/inbox" ]] || fail "old folders still there"
grep -q "moved $work/old/data to $app/data" "$work/err" || fail "no line about the move"
[[ -z "$(find "$app" -maxdepth 1 -name '.install-*')" ]] || fail "staging folder left behind"

# A second install replaces the executable and never moves a folder over the one in use.
mkdir -p "$work/old/data"
echo other >"$work/old/data/header.json"
"$script" "$build" "$work/old" >/dev/null 2>"$work/err"
[[ "$(cat "$app/data/header.json")" == '{"version": 1}' ]] || fail "data folder replaced"
[[ "$(cat "$work/old/data/header.json")" == other ]] || fail "old folder touched"
grep -q "is left where it is" "$work/err" || fail "no line about the folder left"

# The installed executable keeps its data beside itself, private whatever the umask.
rm -rf "$app/data" "$app/inbox"
set +e
(umask 0; env -u DISPLAY -u WAYLAND_DISPLAY "$app/coffernook" >"$work/run" 2>&1)
status=$?
set -e
((status == 101)) || fail "without a display the start must stop with 101, got $status: $(cat "$work/run")"
[[ "$(stat -c %a "$app/data")" == 700 && "$(stat -c %a "$app/inbox")" == 700 ]] ||
  fail "modes $(stat -c %a "$app/data") $(stat -c %a "$app/inbox")"
# A start tidies the store before anything else: looser modes are tightened and the
# temporaries of interrupted writes removed (only names the store makes).
mkdir -p "$app/data/vault"
echo h >"$app/data/header.json"
echo stale >"$app/data/vault/.vault.enc.tmp"
echo mine >"$app/data/vault/.notes.tmp"
chmod 0755 "$app/data" "$app/data/vault" "$app/inbox"
chmod 0644 "$app/data/header.json"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY "$app/coffernook" >"$work/run" 2>&1
status=$?
set -e
((status == 101)) || fail "second start: $status: $(cat "$work/run")"
[[ ! -e "$app/data/vault/.vault.enc.tmp" && -e "$app/data/vault/.notes.tmp" ]] ||
  fail "temporaries: $(ls -A "$app/data/vault")"
for entry in data:700 data/vault:700 inbox:700 data/header.json:600; do
  mode=$(stat -c %a "$app/${entry%%:*}")
  [[ "$mode" == "${entry##*:}" ]] || fail "${entry%%:*} is $mode after a start"
done
echo "install-app keeps the data folder in the per-user folder: ok"
