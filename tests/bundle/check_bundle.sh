#!/usr/bin/env bash
# The Linux bundle as a user gets it, from a built tree:
#   tests/bundle/check_bundle.sh BUILD_DIR
# installs into a temporary prefix and compares the files with the list below, validates the
# desktop entry and the AppStream file, builds the Debian package, checks that its dependencies
# name the package of every library the executable links, installs it (into a private root, its
# dependencies checked against this system's installed packages) and starts the installed
# program under a private Xvfb display until its window shows the lobby.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
id=com.quarnel.tessel
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
say() { echo "-- $*"; }

icon_sizes=(16 32 48 64 128 256 512)
expected_files() {
  echo "bin/tessel"
  echo "share/applications/$id.desktop"
  for s in "${icon_sizes[@]}"; do echo "share/icons/hicolor/${s}x${s}/apps/$id.png"; done
  echo "share/metainfo/$id.metainfo.xml"
}

say "install into a temporary prefix"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
(cd "$prefix" && find . -mindepth 1 \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort) >"$work/got"
expected_files | LC_ALL=C sort >"$work/want"
diff -u "$work/want" "$work/got" || fail "the installed files differ from the expected list (- expected, + installed)"

say "desktop entry and AppStream metadata"
desktop=$prefix/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate rejected $desktop"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" ||
  fail "appstreamcli rejected the metainfo file"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Name)" = tessel ] || fail "the desktop entry's Name is '$(entry Name)', not 'tessel'"
[ "$(entry Icon)" = "$id" ] || fail "the desktop entry's Icon is '$(entry Icon)', not '$id'"
[ "$(entry Exec)" = tessel ] || fail "the desktop entry's Exec is '$(entry Exec)', not 'tessel'"
for s in "${icon_sizes[@]}"; do
  got=$(identify -format '%m %wx%h' "$prefix/share/icons/hicolor/${s}x${s}/apps/$id.png")
  [ "$got" = "PNG ${s}x${s}" ] || fail "the ${s}x${s} icon is $got"
done

say "Debian package"
(cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
debs=("$work"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = tessel ] || fail "the package is not named tessel"
[ "$(dpkg-deb -f "$deb" Version)" = 0.1.0 ] || fail "the package's version is not 0.1.0"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort >"$work/pkg-files"
diff -u "$work/want" "$work/pkg-files" || fail "the package's files differ from the expected list"
# Each library the executable links, as the system's loader finds it, belongs to a package
# that the package depends on.
mapfile -t needed < <(objdump -p "$prefix/bin/tessel" | awk '$1 == "NEEDED" {print $2}')
[ ${#needed[@]} -gt 0 ] || fail "objdump found no linked libraries"
dep_names=$(echo "$depends" | tr ',' '\n' | sed -E 's/^ +//; s/[ (:].*//' | tr '\n' ' ')
# The package that holds a file, under the name it was installed as (/lib and /usr/lib are one
# folder on a merged system, and the loader's name may be a link).
owner_of() {
  local real
  real=$(readlink -f "$1")
  for p in "$1" "$real" "${1#/usr}" "/usr$1" "${real#/usr}"; do
    dpkg -S "$p" 2>/dev/null | head -1 | cut -d: -f1 | grep . && return 0
  done
  return 0
}
for lib in "${needed[@]}"; do
  path=$(ldd "$prefix/bin/tessel" | awk -v l="$lib" '$1 == l {print $3}')
  [ -n "$path" ] || fail "ldd does not resolve $lib"
  owner=$(owner_of "$path")
  [ -n "$owner" ] || fail "no Debian package holds $path"
  case " $dep_names " in
    *" $owner "*) ;;
    *) fail "$lib comes from $owner, which Depends does not name" ;;
  esac
done

say "install the package"
root=$work/root
admin=$work/dpkg
mkdir -p "$root" "$admin/updates" "$admin/info"
# A private database that starts as this system's: dependencies are checked against what is
# really installed, while the files go to the private root.
cp /var/lib/dpkg/status "$admin/status"
: >"$admin/available"
dpkg --admindir="$admin" --instdir="$root" --force-not-root --install "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not install the package"; }
dpkg --admindir="$admin" --instdir="$root" --status tessel | grep -q '^Status: install ok installed' ||
  fail "dpkg does not list tessel as installed"
[ -x "$root/usr/bin/tessel" ] || fail "the package installed no /usr/bin/tessel"

say "start the installed program under Xvfb"
exec 3<> >(:)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null &
pids+=($!)
read -r -t 30 -u 3 dnum || fail "Xvfb did not start"
export DISPLAY=:$dnum
home=$work/home
mkdir -p "$home"
XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 "$root/usr/bin/tessel" >"$work/program.log" 2>&1 &
pids+=($!)
program=$!
# Pixels of a window capture within 5 % of a colour.
pixels_of() {
  convert "$1" -alpha off -fuzz 5% -transparent "$2" -alpha extract -negate -format '%[fx:int(mean*w*h+0.5)]' info:
}
# The lobby: the page's dark ground over most of the window, the primary "Añadir Servidor" button
# and the logo's teal tile. A blank or white view, an error page or the workspace has not all three.
lobby_shown() {
  local ground button teal
  ground=$(pixels_of "$1" '#050914')
  button=$(pixels_of "$1" '#155dfc')
  teal=$(pixels_of "$1" '#14b8a6')
  [ "$ground" -ge 240000 ] && [ "$button" -ge 2000 ] && [ "$teal" -ge 100 ]
}
shown=false
for _ in $(seq 1 240); do
  kill -0 "$program" 2>/dev/null || { cat "$work/program.log"; fail "the installed program ended"; }
  win=$(xwininfo -root -tree 2>/dev/null | awk '/"tessel"/ {print $1; exit}')
  if [ -n "$win" ] && import -window "$win" "$work/shot.png" 2>/dev/null; then
    if lobby_shown "$work/shot.png"; then shown=true; break; fi
  fi
  sleep 0.5
done
$shown || { cat "$work/program.log"; cp "$work/shot.png" "${TMPDIR:-/tmp}/tessel-bundle-shot.png" 2>/dev/null; fail "the installed program's window did not show the lobby within 120 s"; }
say "the bundle is complete"
