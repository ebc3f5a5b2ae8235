#!/usr/bin/env bash
# installed.sh: inside a throwaway copy of a test root (install-in-root.sh),
# installs /var/cache/vexlo.deb with apt as a user would, from what the
# distribution has (nothing is downloaded), and checks what the user gets:
# every library the program links is found, the manual page renders, the
# GNOME Shell extension lies where the Shell finds extensions installed for
# every user and declares this Shell's version, and the installed vexlo opens
# its setup window under sway (installed.e2e.mjs).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. /etc/os-release
echo "in ${PRETTY_NAME}"
failures=0
fail() { echo "FAIL (${VERSION_CODENAME:-$ID}): $*" >&2; failures=$((failures + 1)); }

if ! said=$(DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o APT::Sandbox::User=root \
        /var/cache/vexlo.deb 2>&1); then
    echo "$said" >&2
    fail "apt-get install of the package"
    exit 1
fi
echo "installed: $(dpkg-query -W -f='${Package} ${Version}, ${Installed-Size} kB' vexlo)"

missing=$(ldd /usr/bin/vexlo 2>&1 | grep 'not found')
[[ -z "$missing" ]] || fail "libraries vexlo links that this system lacks: $missing"

man_errors=$(mktemp)
page=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings vexlo 2>"$man_errors") || fail "man vexlo failed: $(cat "$man_errors")"
[[ ! -s "$man_errors" ]] || fail "man vexlo warns: $(cat "$man_errors")"
for heading in NAME "REMOVING VEXLO"; do
    grep -qx "$heading" <<<"$page" || fail "man vexlo shows no $heading section"
done

shell_extension=/usr/share/gnome-shell/extensions/vexlo@vexlo.com
shell_major=$(gnome-shell --version | sed -n 's/^GNOME Shell \([0-9]*\).*/\1/p')
if [[ -f "$shell_extension/metadata.json" ]]; then
    node -e '
        const [file, folder, shell] = process.argv.slice(1);
        const metadata = JSON.parse(require("fs").readFileSync(file, "utf8"));
        if (metadata.uuid !== folder) throw new Error(`uuid ${metadata.uuid} in a folder named ${folder}`);
        if (!metadata["shell-version"].includes(shell)) throw new Error(`shell-version ${metadata["shell-version"]} leaves out GNOME Shell ${shell}`);
    ' "$shell_extension/metadata.json" "$(basename "$shell_extension")" "$shell_major" || fail "the GNOME Shell extension's metadata"
else
    fail "no GNOME Shell extension in $shell_extension"
fi

node --test "$here/installed.e2e.mjs" || fail "the installed vexlo under sway"

((failures == 0)) || exit 1
echo "the package installs and runs in ${PRETTY_NAME}"
