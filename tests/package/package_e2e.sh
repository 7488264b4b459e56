#!/usr/bin/env bash
# The Debian package end to end, as a new sysop meets it: builds the package
# from this build tree, unpacks it into a temporary root and runs the
# installed program there (bwrap: the root's /etc, /var and /usr/bin, the
# host's libraries and archivers) as an ordinary user, with an empty
# environment, current directory "/" and the shipped sample board in
# /srv/bbs, for two nights. Checks the package's metadata and that the
# manual's cron lines work as written.
# Usage: package_e2e.sh BUILD-DIR SOURCE-DIR        (exit 77: skipped)
set -euo pipefail
build=$(cd "$1" && pwd) src=$(cd "$2" && pwd)
for tool in cpack dpkg-deb bwrap unzip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
t=$(mktemp -d /tmp/pellox-package.XXXXXX)
trap 'rm -rf "$t"' EXIT
fail=0
quiet() { [ ! -s "$1" ] || { echo "--- $1:"; cat "$1"; return 1; }; }
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}

# ---- the package ------------------------------------------------------------
(cd "$build" && cpack -G DEB -B "$t/pkg" >"$t/cpack.log" 2>&1) || { cat "$t/cpack.log"; exit 1; }
deb=$(ls "$t"/pkg/pellox_*.deb)
version=$(dpkg-deb -f "$deb" Version)
program_version=$("$build/pellox" --version | sed -n 's/^The FilePellox\/286 V\([^ ]*\) .*/\1/p')
check "one version: package $version, program $program_version" [ "$version" = "$program_version" ]
check "the package depends on the libraries it links" [ -n "$(dpkg-deb -f "$deb" Depends)" ]
R=$t/root
dpkg-deb -x "$deb" "$R"
dpkg-deb -e "$deb" "$t/control"
check "the configuration and templates are conffiles" grep -qx /etc/pellox/msghead.txt "$t/control/conffiles"
for f in usr/share/doc/pellox/copyright usr/share/doc/pellox/changelog.Debian.gz \
         usr/share/man/man5/pellox.cfg.5.gz usr/share/man/man1/pellox-install.1.gz \
         lib/systemd/system/pellox.timer etc/logrotate.d/pellox; do
  check "ships $f" [ -f "$R/$f" ]
done
check "changelog names the version" sh -c "zcat '$R/usr/share/doc/pellox/changelog.Debian.gz' | head -1 | grep -qF '($version)'"
for page in man1/pellox.1 man1/pellox-install.1 man5/pellox.cfg.5; do
  check "$page names the version" sh -c "zcat '$R/usr/share/man/$page.gz' | head -1 | grep -qF 'pellox $version'"
done

# ---- the board and the sandbox ----------------------------------------------
board=$t/bbs
cp -r "$R/usr/share/doc/pellox/examples/board" "$board"
mkdir -p "$board/MAIL/NETMAIL" "$board/MAIL/MSGBASE" "$t/tmp"
user=()
if [ "$(id -u)" -eq 0 ]; then
  # CI runs as root: the nightly run is an ordinary user who owns the board,
  # the work and the log directory, and nothing else.
  chown -R 65534:65534 "$board" "$R/var/lib/pellox" "$R/var/log/pellox"
  chmod 1777 "$t/tmp"
  user=(/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups)
  unshare=()
else
  unshare=(--unshare-user)
fi
box() {  # box COMMAND...: runs it in the installed root, empty environment, in "/"
  local binds=() tool
  for tool in unzip sh setpriv; do binds+=(--ro-bind "$(command -v $tool)" "/usr/bin/$tool"); done
  env -i bwrap "${unshare[@]}" --bind "$R" / --ro-bind /usr/lib /usr/lib --ro-bind /usr/lib /lib \
    $( [ -d /usr/lib64 ] && echo --ro-bind /usr/lib64 /usr/lib64 ) \
    "${binds[@]}" --bind "$board" /srv/bbs --bind "$t/tmp" /tmp \
    --dev /dev --proc /proc --chdir / "${user[@]}" "$@"
}
run() {  # run EXPECTED-CODE NAME ARGS...: the installed program; stdout and stderr kept
  local expected=$1 name=$2 code=0; shift 2
  box /usr/bin/pellox "$@" >"$t/$name.out" 2>"$t/$name.err" </dev/null || code=$?
  check "$name: errorlevel $code (expected $expected)" [ "$code" -eq "$expected" ]
  [ "$code" -eq "$expected" ] || { cat "$t/$name.out" "$t/$name.err"; tail -30 "$R/var/log/pellox/pellox.log" || true; }
}
mkdir -m 0755 -p "$R/srv/bbs" "$R/tmp" "$R/usr/lib" "$R/usr/lib64" "$R/proc" "$R/dev"
ln -s usr/bin "$R/bin"
[ ! -d /usr/lib64 ] || ln -s usr/lib64 "$R/lib64"
box /usr/bin/sh -c :  # the mount points the sandbox needs exist from here on
outside() {  # everything in the root outside the work and log directories
  (cd "$R" && find . -path ./var/lib/pellox -prune -o -path ./var/log/pellox -prune -o -print | sort
   find "$t/tmp" -mindepth 1)
}
outside >"$t/before"

# Night 1: no announced files list yet, so nothing to announce.
run 1 night1 /s
check "night 1 prints nothing on standard output with /s" quiet "$t/night1.out"
check "night 1 prints nothing on standard error" quiet "$t/night1.err"
check "night 1 creates the announced files list" [ -f "$R/var/lib/pellox/pellox.old" ]

# Night 2: two uploads, one inside a zip whose FILE_ID.DIZ gives its description.
cp "$R/usr/share/doc/pellox/examples/incoming/NEWTOOL.ZIP" "$board/FILES/UTIL/"
printf 'Release notes of the week\r\n' >"$board/FILES/DOCS/NOTES.TXT"
printf 'NOTES.TXT Release notes of the week\r\n' >>"$board/FILES/DOCS/FILES.BBS"
[ "$(id -u)" -ne 0 ] || chown -R 65534:65534 "$board"
run 0 night2 /s
check "night 2 prints nothing on standard output with /s" quiet "$t/night2.out"
check "night 2 prints nothing on standard error" quiet "$t/night2.err"
check "the description is imported from FILE_ID.DIZ" grep -q "NEWTOOL.ZIP.*NewTool 1.0 - checks your file areas" "$board/FILES/UTIL/FILES.BBS"
check "the text message announces both uploads" sh -c "grep -q NEWTOOL.ZIP '$R/var/lib/pellox/message.txt' && grep -q NOTES.TXT '$R/var/lib/pellox/message.txt'"
check "the netmail is posted" [ -n "$(ls "$board/MAIL/NETMAIL")" ]
check "the echomail is posted" sh -c "ls '$board/MAIL/MSGBASE' | grep -qi '^msghdr.bbs$'"
check "the log holds both nights" [ "$(grep -c 'Exiting with errorlevel' "$R/var/log/pellox/pellox.log")" -eq 2 ]
outside >"$t/after"
check "nothing written outside the work, log and board directories" diff "$t/before" "$t/after"

# The manual's cron lines, run by the shell as cron runs them.
for line in "$(grep -v '^#' "$R/usr/share/doc/pellox/examples/pellox.cron" | grep .)" \
            "$(zcat "$R/usr/share/man/man1/pellox.1.gz" | grep '^30 3 \* \* \* /usr/bin/pellox')"; do
  command=$(echo "$line" | awk '{ for (i = 6; i <= NF; ++i) if ($i ~ /^\//) { for (j = i; j <= NF; ++j) printf "%s%s", $j, (j < NF ? " " : ""); exit } }')
  code=0
  box /usr/bin/sh -c "$command" >"$t/cron.out" 2>&1 </dev/null || code=$?
  check "cron line '$command' ends with errorlevel $code" [ "$code" -le 1 ]
  check "cron line '$command' prints nothing" quiet "$t/cron.out"
done

# Trouble reaches standard error even with /s: cron mails it.
run 2 broken /s --config=/srv/bbs/missing.cfg
check "an error goes to standard error" grep -q 'missing.cfg' "$t/broken.err"
check "and nothing to standard output with /s" quiet "$t/broken.out"

# A reader that goes away (SIGPIPE) leaves no temporary log behind.
box /usr/bin/sh -c '/usr/bin/pellox "/?" | true' || true
check "no temporary log after SIGPIPE" sh -c "! ls '$R/var/lib/pellox' | grep -q '^tmp'"

exit $fail
