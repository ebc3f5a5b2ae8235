#!/usr/bin/env bash
# run-as-user.sh SOURCE_DIR MADE_DIR: the README's run command as a person who
# is not root, with the packages present, a fresh home and the test session's X
# server, then scripts/package.sh on the build it made (MADE_DIR/vexlo.deb,
# the package the other package tests check). The setup window opens and the
# package is made without building again; nothing of theirs lands outside their home,
# the clone (with its build folder) and their runtime folder; nothing in those
# belongs to anyone else; sudo is never called. Then, with a package missing,
# the install step says so before it calls sudo, and calls it for apt-get only.
# The clone and its build folder stay in /var/tmp for the next run.
set -euo pipefail
source_dir=$1 made=$2
missing() {
    if [[ "${CI:-}" == true || "${VEXLO_NEEDS_ALL:-}" == 1 ]]; then
        echo "missing: $*" >&2
        exit 1
    fi
    echo "SKIP: needs $*"
    exit 77
}
((EUID == 0)) || missing "root, to make a user"
[[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1 || missing "an X server (scripts/with-session.sh)"
user=vexlo-run-test
area=/var/tmp/vexlo-run-test
home=$area/home clone=$area/clone runtime=$area/runtime fakes=$area/fakes
id "$user" >/dev/null 2>&1 || useradd --system --user-group --no-create-home --home-dir "$home" --shell /bin/bash "$user"
install -d -o root -g root -m 755 "$area"
rm -rf "$home" "$runtime" "$fakes"
install -d -o "$user" -g "$user" -m 700 "$home" "$runtime"
install -d -o "$user" -g "$user" -m 755 "$clone"
install -d -o root -g root -m 755 "$fakes"
# The checkout as they would have cloned it; their build folder from the last
# run stays (excluded paths are kept by --delete). Files are compared by
# content and a changed one gets a new time, so that the kept build sees it
# whatever the time the source had.
rsync -rlpgoD --checksum --delete --chown="$user:$user" --exclude=/.git --exclude='/build*' --exclude=/.cache \
    --exclude='/vexlo_*.deb' "$source_dir/" "$clone/"

# sudo that only notes it was asked.
cat >"$fakes/sudo" <<'SUDO'
#!/bin/sh
echo "$*" >> "$SUDO_CALLS"
echo "SUDO $*" >&2
exit "${SUDO_STATUS:-1}"
SUDO
chmod 755 "$fakes/sudo"
touch "$area/sudo-calls"
chmod 666 "$area/sudo-calls"
: >"$area/sudo-calls"

as_user() {
    setpriv --reuid="$user" --regid="$user" --init-groups --reset-env \
        env -i HOME="$home" USER="$user" LOGNAME="$user" LANG=C.UTF-8 DISPLAY="$DISPLAY" XDG_RUNTIME_DIR="$runtime" \
        PATH="$fakes:/usr/local/bin:/usr/bin:/bin" SUDO_CALLS="$area/sudo-calls" "$@"
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The run command, on a session bus of the user's own.
log=$area/run.log
as_user dbus-run-session -- bash "$clone/scripts/run.sh" >"$log" 2>&1 &
run=$!
window='' pid=''
while kill -0 "$run" 2>/dev/null; do
    for w in $(xdotool search --name '^Vexlo$' 2>/dev/null); do
        p=$(xdotool getwindowpid "$w" 2>/dev/null) || continue
        if [[ "$(stat -c %U "/proc/$p" 2>/dev/null)" == "$user" ]]; then
            window=$w pid=$p
        fi
    done
    [[ -n "$window" ]] && break
    sleep 1
done
if [[ -z "$window" ]]; then
    fail "no setup window; the run command said:"
    cat "$log" >&2
    exit 1
fi
kill -TERM "$pid"
status=0
wait "$run" || status=$?
((status == 0)) || { fail "the run command ended with $status:"; tail -n 30 "$log" >&2; }
grep -q "Direct launch - showing setup window" "$home/vexlo_debug.log" || fail "the setup instance's log is not in the user's home"
# A build made to be run, not tested, reads none of the tests' switches.
! grep -aq VEXLO_TEST_ "$clone/build/native-host/vexlo" || fail "the run command's vexlo reads test switches (VEXLO_TEST_*)"

# The package, as a packager makes it, from the build the run command made:
# the same settings, so nothing is built again.
rm -rf "$made"
mkdir -p "$made"
stamp=$(stat -c %Y "$clone/build/native-host/vexlo")
if said=$(as_user env PACKAGE_BUILD_DIR="$clone/build" bash "$clone/scripts/package.sh" 2>&1); then
    deb=$(tail -n 1 <<<"$said")
    [[ "$deb" == "$clone"/vexlo_*.deb && -f "$deb" ]] || fail "package.sh named no package: $said"
    if [[ -f "$deb" ]]; then
        cp "$deb" "$made/"
        ln -s "$(basename "$deb")" "$made/vexlo.deb"
    fi
    [[ "$(stat -c %Y "$clone/build/native-host/vexlo")" == "$stamp" ]] || fail "package.sh built vexlo again"
else
    fail "package.sh failed: $said"
fi

# Files of theirs outside their places, and files of others inside them.
strays=$(find / \( -path /proc -o -path /sys -o -path /dev -o -path "$home" -o -path "$clone" -o -path "$runtime" \) -prune \
    -o -user "$user" -print 2>/dev/null || true)
[[ -z "$strays" ]] || fail "written outside the home, the clone and the runtime folder: $strays"
foreign=$(find "$home" "$clone" "$runtime" ! -user "$user" -print)
[[ -z "$foreign" ]] || fail "not the user's: $foreign"
[[ ! -s "$area/sudo-calls" ]] || fail "sudo was called with the packages present: $(cat "$area/sudo-calls")"

# A package missing: the notice comes first, and sudo runs apt-get only.
cat >"$fakes/dpkg-query" <<'QUERY'
#!/bin/sh
for last; do :; done
[ "$last" = xdotool ] && exit 1
exec /usr/bin/dpkg-query "$@"
QUERY
chmod 755 "$fakes/dpkg-query"
: >"$area/sudo-calls"
said=$(as_user env SUDO_STATUS=0 bash "$clone/scripts/install-deps.sh" 2>&1) || fail "install-deps.sh failed: $said"
first_sudo=$(grep -n '^SUDO ' <<<"$said" | head -n1 | cut -d: -f1)
before=$(head -n $((${first_sudo:-1} - 1)) <<<"$said")
[[ "$before" == *xdotool* && "$before" == *sudo* ]] || fail "no notice naming the package and sudo before sudo runs: $said"
expected_calls="apt-get update -q
env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xdotool"
[[ "$(cat "$area/sudo-calls")" == "$expected_calls" ]] || fail "sudo was asked for: $(cat "$area/sudo-calls")"
rm -f "$fakes/dpkg-query"

if ((failures)); then
    exit 1
fi
echo "the run command ran as $user and kept to its places"
