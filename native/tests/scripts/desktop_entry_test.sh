#!/usr/bin/env bash
# The desktop entry and the icons: scripts/install-app puts them into the person's data folder
# (a temporary XDG_DATA_HOME here), `cmake --install` into the default per-user folder's data
# folder or into <prefix>/share; each entry passes desktop-file-validate and its Exec names the
# installed executable, also under a prefix that needs quoting.
set -euo pipefail
script=${1:?usage: desktop_entry_test.sh path/to/install-app BUILD_DIR}
build=${2:?}
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is missing (scripts/install-deps)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home"
unset COFFERNOOK_HOME COFFERNOOK_DESKTOP_DATA_DIR DESTDIR
fail() { echo "FAIL: $*" >&2; exit 1; }

# The value of KEY in ENTRY's [Desktop Entry] group.
value() { sed -n "s/^$2=//p" "$1"; }

# The entry at $1/applications with its icons beside it names the executable $2.
check() {
  local data=$1 exe=$2 entry="$1/applications/app.coffernook.desktop"
  [[ -f "$entry" ]] || fail "no entry at $entry"
  desktop-file-validate "$entry" || fail "$entry does not validate"
  [[ "$(value "$entry" Name)" == CofferNook ]] || fail "Name: $(value "$entry" Name)"
  [[ "$(value "$entry" Comment)" == "Secure document storage with PIN-based encryption" ]] ||
    fail "Comment: $(value "$entry" Comment)"
  [[ "$(value "$entry" Icon)" == app.coffernook ]] || fail "Icon: $(value "$entry" Icon)"
  [[ "$(value "$entry" Categories)" == "Office;Finance;" ]] || fail "Categories: $(value "$entry" Categories)"
  [[ "$(value "$entry" StartupWMClass)" == app.coffernook ]] || fail "StartupWMClass: $(value "$entry" StartupWMClass)"
  # Exec as the desktop reads it: one word, its quotes and escapes undone (no field codes).
  local named
  named=$(/usr/bin/python3 - "$entry" <<'PY'
import sys
from gi.repository import GLib
keys = GLib.KeyFile()
keys.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)
ok, argv = GLib.shell_parse_argv(keys.get_string("Desktop Entry", "Exec").replace("%%", "%"))
print(argv[0] if ok and len(argv) == 1 else "")
PY
)
  [[ "$named" == "$exe" ]] || fail "Exec names '$named', not $exe"
  [[ -x "$named" ]] || fail "Exec names $named, which is not an executable"
  for size in 32 128 256; do
    local icon="$data/icons/hicolor/${size}x${size}/apps/app.coffernook.png"
    [[ -f "$icon" ]] || fail "no icon $icon"
    python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); sys.exit(struct.unpack(">II", d[16:24]) != (int(sys.argv[2]),)*2)' \
      "$icon" "$size" || fail "$icon is not $size x $size"
  done
}

# scripts/install-app: the executable into the app folder, the entry into XDG_DATA_HOME.
export XDG_DATA_HOME="$work/data home"
app=$("$script" "$build")
check "$XDG_DATA_HOME" "$app/coffernook"
[[ -z "$(find "$app" -maxdepth 1 -name '.install-*')" ]] || fail "staging folder left behind"
# Folders given relative to the current one.
app=$(cd "$work" && COFFERNOOK_HOME="relative home" XDG_DATA_HOME=relative-data "$script" "$build")
[[ "$app" == "$work/relative home" ]] || fail "installed into '$app', not $work/relative home"
check "$work/relative-data" "$work/relative home/coffernook"

# cmake --install into the default per-user folder: the entry goes beside it, where the
# desktop looks; into any other prefix (here one that needs quoting), into <prefix>/share.
rm -rf "$XDG_DATA_HOME"
cmake --install "$build" --prefix "$XDG_DATA_HOME/coffernook" >/dev/null
check "$XDG_DATA_HOME" "$XDG_DATA_HOME/coffernook/coffernook"
prefix="$work/opt/Coffer \"Nook\" \$1 50%"
cmake --install "$build" --prefix "$prefix" >/dev/null
check "$prefix/share" "$prefix/coffernook"
echo "the desktop entry validates and names the installed executable: ok"
