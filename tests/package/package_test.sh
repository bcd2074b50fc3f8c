# Installation, the manual page and the Debian package.
# shellcheck source=../lib.sh
source "$(dirname "$0")/../lib.sh"
: "${BUILD_DIR:?the build folder}"
: "${PROJECT_VERSION:?the project version}"
SOURCE_DIR=$(cd "$(dirname "$0")/../.." && pwd)
page="$BUILD_DIR/listget.1"

new_case "manual page passes the linters"
expect "mandoc -Tlint" "" "$(mandoc -Tlint "$page" 2>&1)"
expect "groff -ww" "" "$(groff -man -ww -z "$page" 2>&1)"
grep -q "^\.TH LISTGET 1 .* \"listget $PROJECT_VERSION\"" "$page" ||
  fail "manual page without the version $PROJECT_VERSION"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS REPORT FILES "EXIT STATUS" EXAMPLES; do
  grep -q "^\.SH \"\?$section\"\?$" "$page" || fail "no section $section"
done

new_case "every example line renders as it is to be typed"
# The example lines as the source writes them, with roff's escapes for a
# backslash, a quote and a minus turned into what they print. Anything
# else (\t, say) stays, and then can't match what the page shows.
mapfile -t examples < <(awk '/^\.EX$/ { inside = 1; next } /^\.EE$/ { inside = 0 } inside' "$page" |
  sed -e 's/\\e/\\/g' -e "s/\\\\(aq/'/g" -e 's/\\-/-/g')
((${#examples[@]} >= 6)) || fail "only ${#examples[@]} example lines found"
mandoc -Tascii "$page" | col -bx >"$W/mandoc.txt"
MANWIDTH=120 LC_ALL=C man -l "$page" 2>/dev/null | col -bx >"$W/man.txt"
for line in "${examples[@]}"; do
  for renderer in mandoc man; do
    grep -q -F -x -e "$line" <(sed 's/^[[:space:]]*//' "$W/$renderer.txt") ||
      fail "$renderer does not show: $line"
  done
done
grep -q -F "printf 'S1\\thttps://example.org/data/a.gz\\n' >> links.txt" "$W/mandoc.txt" ||
  fail "the list example lost its TAB"

new_case "cmake --install honours the prefix and DESTDIR"
DESTDIR="$W/root" cmake --install "$BUILD_DIR" --prefix /opt/lg --strip >"$W/install.log"
expect "installed files" "$W/root/opt/lg/bin/listget
$W/root/opt/lg/share/doc/listget/changelog.gz
$W/root/opt/lg/share/doc/listget/copyright
$W/root/opt/lg/share/man/man1/listget.1.gz" "$(find "$W/root" -type f | sort)"
[[ -x $W/root/opt/lg/bin/listget ]] || fail "listget not executable"
readelf -d "$W/root/opt/lg/bin/listget" | grep -q 'BIND_NOW' || fail "installed binary without BIND_NOW"
readelf -h "$W/root/opt/lg/bin/listget" | grep -q 'DYN' || fail "installed binary not position-independent"

new_case "Debian package"
cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$W/package" >"$W/cpack.log" 2>&1
deb="$W/package/listget_${PROJECT_VERSION}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no package named $(basename "$deb")"
expect "package files" "./usr/bin/listget
./usr/share/doc/listget/changelog.gz
./usr/share/doc/listget/copyright
./usr/share/man/man1/listget.1.gz" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
expect "package name and version" "listget $PROJECT_VERSION" "$(dpkg-deb -f "$deb" Package Version | cut -d' ' -f2 | paste -sd' ')"
depends=$(dpkg-deb -f "$deb" Depends)
[[ ,$depends, == *", wget,"* || ,$depends, == *",wget,"* ]] || fail "Depends lacks wget: $depends"
[[ $depends == *"libstdc++6"* ]] || fail "Depends lacks the C++ runtime: $depends"

new_case "lintian accepts the package"
# The contact address is a placeholder (LISTGET_CONTACT), which lintian
# rightly calls bogus; nothing else may be an error or a warning, and no
# hardening tag may show at any level.
lintian --pedantic --display-info "$deb" >"$W/lintian.txt" 2>&1 || true
findings=$(grep -E '^(E|W): ' "$W/lintian.txt" | grep -v -E ': bogus-mail-host(-in-debian-changelog)? ' || true)
expect "lintian errors and warnings" "" "$findings"
expect "lintian hardening tags" "" "$(grep -E ' hardening-' "$W/lintian.txt" || true)"

new_case "the unpacked package runs"
dpkg -x "$deb" "$W/root"
expect "changelog's newest entry" "listget ($PROJECT_VERSION) unstable; urgency=medium" \
  "$(zcat "$W/root/usr/share/doc/listget/changelog.gz" | head -n 1)"
grep -q '^License: Expat$' "$W/root/usr/share/doc/listget/copyright" || fail "copyright names no Expat license"
cmp -s <(sed -n '/^Permission/,$p' "$SOURCE_DIR/LICENSE" | tr -s ' \n' ' ') \
  <(sed -n '/^ Permission/,$p' "$W/root/usr/share/doc/listget/copyright" | sed -e 's/^ \.$//' -e 's/^ //' | tr -s ' \n' ' ') ||
  fail "the copyright file's license text differs from LICENSE"
run_command "$W/root/usr/bin/listget" --version
expect_out "listget $PROJECT_VERSION"
printf 'S1\thttp://h/a\n' >links.txt
run_command "$W/root/usr/bin/listget" links.txt
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"

new_case "RPM package"
cpack -G RPM --config "$BUILD_DIR/CPackConfig.cmake" -B "$W/rpm" >"$W/cpack-rpm.log" 2>&1 ||
  fail "cpack -G RPM failed: $(tail -n 5 "$W/cpack-rpm.log")"
rpm="$W/rpm/listget-$PROJECT_VERSION-1.$(uname -m).rpm"
[[ -f $rpm ]] || fail "no package named $(basename "$rpm")"
expect "RPM files" "/usr/bin/listget
/usr/share/doc/listget/changelog.gz
/usr/share/doc/listget/copyright
/usr/share/man/man1/listget.1.gz" "$(rpm -qp --qf '[%{FILENAMES} %{FILEMODES:perms}\n]' "$rpm" 2>/dev/null |
  awk '$2 !~ /^d/ && $1 !~ /build-id/ { print $1 }' | sort)"
requires=$(rpm -qp --requires "$rpm" 2>/dev/null)
grep -q -x 'wget' <<<"$requires" || fail "the RPM does not require wget: $requires"
grep -q '^libc\.so\.6' <<<"$requires" || fail "rpm's own scan found no libc: $requires"
grep -q '^libstdc++\.so\.6' <<<"$requires" || fail "rpm's own scan found no C++ runtime: $requires"
expect "RPM changelog's newest entry" "- $PROJECT_VERSION-1" \
  "$(rpm -qp --changelog "$rpm" 2>/dev/null | head -n 1 | grep -o -- '- [^ ]*$')"
expect "RPM license" "MIT" "$(rpm -qp --qf '%{LICENSE}' "$rpm" 2>/dev/null)"

new_case "rpmlint finds no error in the signed RPM"
if ! command -v rpmlint >/dev/null; then
  # Debian 11 has no rpmlint package.
  echo "SKIP [$CASE] rpmlint is not installed"
else
  # A package is signed by whoever ships it; here by a key made for the
  # test, in a keyring and an rpm database of the test's own.
  export GNUPGHOME="$W/gnupg" HOME="$W/home"
  mkdir -p "$GNUPGHOME" "$HOME" "$W/rpmdb"
  chmod 700 "$GNUPGHOME"
  printf '%%_dbpath %s\n%%__gpg %s\n%%_gpg_name listget test\n' "$W/rpmdb" "$(command -v gpg)" >"$HOME/.rpmmacros"
  gpg --batch --quiet --passphrase '' --quick-gen-key 'listget test <test@localhost>' rsa2048 sign never 2>/dev/null
  gpg --batch --armor --export 'listget test' >"$W/key.asc"
  rpm --import "$W/key.asc"
  mkdir "$W/signed"
  signed="$W/signed/$(basename "$rpm")"
  cp "$rpm" "$signed"
  rpmsign --addsign "$signed" >"$W/rpmsign.log" 2>&1 </dev/null ||
    fail "rpmsign failed: $(cat "$W/rpmsign.log")"
  # A spell checker, where rpmlint has one, does not know the name wget.
  printf '%s\n' 'Filters = ["spelling-error .*wget"]' >"$W/rpmlint.toml"
  rpmlint -c "$W/rpmlint.toml" "$signed" >"$W/rpmlint.txt" 2>&1 || true
  grep -q ' 0 errors' "$W/rpmlint.txt" || fail "rpmlint: $(cat "$W/rpmlint.txt")"
  # The warnings that may stay, each explained in doc/packaging.md (rpmlint 2.7
  # no longer gives the false no-manual-page-for-binary of 2.4).
  unexplained=$(grep -o ': W: [a-z-]*' "$W/rpmlint.txt" | cut -d' ' -f3 | sort -u |
    grep -v -x -e invalid-license -e manpage-not-compressed \
      -e no-manual-page-for-binary -e no-url-tag || true)
  expect "rpmlint warnings not explained" "" "$unexplained"
  gpgconf --kill gpg-agent 2>/dev/null || true
fi

new_case "the RPM's payload installs into a scratch root and runs"
rpm --root "$W/rpmroot" --initdb
# The payload alone: the scratch root has no shell for rpm's scriptlets.
rpm --root "$W/rpmroot" --nodeps --noscripts -i "$rpm" 2>"$W/rpm-install.log" ||
  fail "rpm -i failed: $(cat "$W/rpm-install.log")"
[[ -f $W/rpmroot/usr/share/man/man1/listget.1.gz ]] || fail "no manual page installed"
run_command "$W/rpmroot/usr/bin/listget" --version
expect_out "listget $PROJECT_VERSION"

finish
