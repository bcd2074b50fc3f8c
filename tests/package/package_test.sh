# Installation, the manual page and the Debian package.
source "$(dirname "$0")/../lib.sh"
: "${BUILD_DIR:?the build folder}"
: "${PROJECT_VERSION:?the project version}"

new_case "manual page passes the linters"
expect "mandoc -Tlint" "" "$(mandoc -Tlint "$BUILD_DIR/listget.1" 2>&1)"
expect "groff -ww" "" "$(groff -man -ww -z "$BUILD_DIR/listget.1" 2>&1)"
grep -q "^\.TH LISTGET 1 .* \"listget $PROJECT_VERSION\"" "$BUILD_DIR/listget.1" ||
  fail "manual page without the version $PROJECT_VERSION"

new_case "cmake --install honours the prefix and DESTDIR"
DESTDIR="$W/root" cmake --install "$BUILD_DIR" --prefix /opt/lg >"$W/install.log"
expect "installed files" "$W/root/opt/lg/bin/listget
$W/root/opt/lg/share/man/man1/listget.1" "$(find "$W/root" -type f | sort)"
[[ -x $W/root/opt/lg/bin/listget ]] || fail "listget not executable"

new_case "Debian package"
cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$W/package" >"$W/cpack.log"
deb="$W/package/listget_${PROJECT_VERSION}_$(dpkg --print-architecture).deb"
[[ -f $deb ]] || fail "no package named $(basename "$deb")"
expect "package files" "./usr/bin/listget
./usr/share/man/man1/listget.1" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
expect "package name and version" "listget $PROJECT_VERSION" "$(dpkg-deb -f "$deb" Package Version | cut -d' ' -f2 | paste -sd' ')"
depends=$(dpkg-deb -f "$deb" Depends)
[[ ,$depends, == *", wget,"* || ,$depends, == *",wget,"* ]] || fail "Depends lacks wget: $depends"
[[ $depends == *"libstdc++6"* ]] || fail "Depends lacks the C++ runtime: $depends"

dpkg -x "$deb" "$W/root"
printf 'S1\thttp://h/a\n' >links.txt
run_command "$W/root/usr/bin/listget" links.txt
expect_status 0
expect_out "Download tool start:
S1 start ...
fake wget: http://h/a

S1 finished"

finish
