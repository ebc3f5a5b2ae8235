#!/usr/bin/env bash
# check-contents.sh SOURCE_DIR OUT_DIR VERSION "FOLDER=DESTINATION;...": the
# package unpack.sh made, checked as Debian and a desktop would check it; each
# pair names a folder of the repository and where the package puts it (under
# /usr).
set -uo pipefail
source_dir=$1 out=$2 version=$3
IFS=";" read -r -a shared_folders <<<"$4"
deb=$(readlink -f "$out/vexlo.deb")
root=$out/root
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Its name, as apt install ./vexlo_*.deb expects it.
[[ "$(basename "$deb")" == "vexlo_${version}_$(dpkg --print-architecture).deb" ]] || fail "package named $(basename "$deb")"

# Every file, owned by root, with the modes Debian expects.
expected=$(
    echo "-rwxr-xr-x ./usr/bin/vexlo"
    echo "-rw-r--r-- ./usr/share/applications/vexlo.desktop"
    for size in 16 32 48 64 128 256; do echo "-rw-r--r-- ./usr/share/icons/hicolor/${size}x${size}/apps/vexlo.png"; done
    echo "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/vexlo.svg"
    echo "-rw-r--r-- ./usr/share/man/man1/vexlo.1.gz"
    echo "-rw-r--r-- ./usr/share/doc/vexlo/copyright"
    echo "-rw-r--r-- ./usr/share/doc/vexlo/changelog.gz"
    for pair in "${shared_folders[@]}"; do
        (cd "$source_dir/${pair%%=*}" && find . -type f -printf "-rw-r--r-- ./usr/${pair#*=}/%P\n")
    done
)
listing=$(dpkg-deb -c "$deb")
actual=$(awk '$1 !~ /^d/ { print $1, $6 }' <<<"$listing")
if ! diff <(sort <<<"$expected") <(sort <<<"$actual") >&2; then
    fail "the package's files (< expected, > packaged)"
fi
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print "FAIL: folder mode " $1 " " $6 }' <<<"$listing" | grep . >&2 && failures=$((failures + 1))
awk '$2 != "root/root" { print "FAIL: owned by " $2 ": " $6 }' <<<"$listing" | grep . >&2 && failures=$((failures + 1))

# No maintainer scripts: installing and removing the package touch nothing
# but its own files, every user's settings and manifests included.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep . | sort | tr '\n' ' ')
[[ "$control" == "control md5sums " ]] || fail "control files: $control"

# Dependencies found from the libraries the executable links, and the Qt
# plugins it loads at run time, which no linker sees.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6 libqt6dbus6 libxcb-xinput0 libwayland-client0 qt6-wayland; do
    [[ "$depends" =~ (^|", ")$library( |,|$) ]] || fail "Depends lacks $library: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
[[ "$recommends" == "qt6-image-formats-plugins" ]] || fail "Recommends: $recommends"

# On this Debian 12 machine: apt would install it (its dependencies are all
# in the archive), and the unpacked program finds every library it links.
simulated=$(apt-get install --simulate -q "$deb" 2>&1) || fail "apt-get install --simulate: $simulated"
grep -qE "^Inst vexlo |vexlo is already the newest version" <<<"$simulated" || fail "apt-get install --simulate would not install vexlo: $simulated"
unresolved=$(ldd "$root/usr/bin/vexlo" 2>&1 | grep 'not found')
[[ -z "$unresolved" ]] || fail "libraries vexlo links that this machine lacks: $unresolved"

# The desktop entry and the manual page as the desktop and man read them.
validate=$(desktop-file-validate "$root/usr/share/applications/vexlo.desktop" 2>&1) || fail "desktop-file-validate: $validate"
[[ -z "$validate" ]] || fail "desktop-file-validate: $validate"
man_errors=$(mktemp)
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/vexlo.1.gz" 2>"$man_errors") || fail "man -l failed"
[[ ! -s "$man_errors" ]] || fail "man -l warns: $(cat "$man_errors")"
rm -f "$man_errors"
for heading in NAME SYNOPSIS DESCRIPTION "LAUNCH MODES" FILES "DEBUG LOG" "EXIT STATUS" "REMOVING VEXLO"; do
    grep -qx "$heading" <<<"$page" || fail "the manual page has no $heading section"
done
grep -q "vexlo - keyboard tab switcher" <<<"$page" || fail "the manual page's NAME line"
grep -q "/usr/share/vexlo/extension" <<<"$page" || fail "the manual page names no extension folder"
# How to remove all Vexlo leaves behind, in the manual page and the README.
removal=$(sed -n '/^REMOVING VEXLO$/,/^[A-Z][A-Z ]*$/p' <<<"$page" | sed '1d;$d' | tr -s ' \n' ' ')
readme=$(sed -n '/^`sudo apt remove vexlo`/,/^## /p' "$source_dir/README.md" | tr -s ' \n' ' ')
for left in ~/.config/Vexlo com.vexlo.native.json chrome://extensions "gnome-extensions disable vexlo@vexlo.com" \
        ~/.local/share/gnome-shell/extensions/vexlo@vexlo.com /usr/share/gnome-shell/extensions/vexlo@vexlo.com \
        "System Settings" "~/vexlo_debug.log*" "~/.vexlo_eventtap.lock*" "~/.vexlo_updatechecker.lock*"; do
    left=${left/#$HOME/\~}
    [[ "$removal" == *"$left"* ]] || fail "the manual page's removal section does not name $left"
    [[ "$readme" == *"$left"* ]] || fail "the README's removal steps do not name $left"
done

# Lintian, warnings included: an error fails, and so does a warning unless it
# is listed here with the reason it stays (none today). Its notes (I:) are
# printed for the reader.
declare -A lintian_allowed=(
)
# A lintian that cannot run (missing, or failing in itself: exit status 2)
# fails the check rather than passing it with nothing said.
lintian_errors=$(mktemp)
lintian_status=0
tags=$(lintian --display-info --tag-display-limit 0 "$deb" 2>"$lintian_errors") || lintian_status=$?
if ! command -v lintian >/dev/null || ((lintian_status > 1)); then
    fail "lintian could not run (status $lintian_status): $(head -c 2000 "$lintian_errors")"
fi
rm -f "$lintian_errors"
echo "lintian:" >&2
echo "${tags:-(nothing)}" >&2
while read -r severity _ tag _; do
    case "$severity" in
        E:) fail "lintian error: $tag" ;;
        W:) [[ -n "${lintian_allowed[$tag]:-}" ]] || fail "lintian warning not allowed: $tag" ;;
    esac
done <<<"$tags"

if ((failures)); then
    exit 1
fi
echo "package $(basename "$deb") checked"
