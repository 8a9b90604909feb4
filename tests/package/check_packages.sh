#!/usr/bin/env bash
# Unpacks each release package in dist/ and runs the tool from it, as a user would:
# the Linux tarball and the .deb natively, the Windows zip's .exe and batch file under Wine.
# Checks that the binaries are stripped and the documents are there. Exits non-zero on a fault.
#   bash tests/package/check_packages.sh DIST_FOLDER
set -uo pipefail
dist=$(cd "${1:?dist folder}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
version=$(sed -nE 's/^project\(Brackenfelloquist VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")
wine=${BFQ_WINE_DIR:-/usr/lib/wine}/wine64
scratch=$(mktemp -d "${TMPDIR:-/tmp}/bfq-packages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
faults=0

fault() { echo "package check: $*"; faults=$((faults + 1)); }
expect_file() { [[ -f $1 ]] || fault "missing $1"; }

# run_example TOOL [RUNNER]: adds the example's scenery to a copy of the example library.
run_example() {
    local work="$scratch/example-$RANDOM" status=0
    cp -r "$root/examples/." "$work/" 2>/dev/null || { mkdir -p "$work" && cp -r "$root/examples/." "$work/"; }
    (cd "$work" && WINEPREFIX="$work/prefix" "$@" >"$work/out" 2>"$work/err") || status=$?
    [[ $status -eq 1 ]] || fault "$* on the example ended with $status, not 1"
    grep -q "was activated" "$work/out" || fault "$* printed no report"
    grep -q "^Added \[Area.023\], Layer 23, to " "$work/err" || fault "$* named no file on standard error"
}

check_linux_tool() {
    local tool=$1
    [[ -x $tool ]] || { fault "no tool at $tool"; return; }
    readelf -S "$tool" | grep -qE '\.debug_|\.symtab' && fault "$tool is not stripped"
    [[ $("$tool" --version) == "Brackenfelloquist $version" ]] || fault "$tool --version"
    run_example "$tool"
}

echo "== $(cd "$dist" && ls -s --block-size=K)"

# The tarball.
tarball="$dist/brackenfelloquist-$version-linux-x86_64.tar.gz"
expect_file "$tarball"
mkdir "$scratch/tgz" && tar -xzf "$tarball" -C "$scratch/tgz"
top="$scratch/tgz/brackenfelloquist-$version-linux-x86_64"
check_linux_tool "$top/bin/brackenfelloquist"
for doc in README.md LICENSE CHANGELOG.md examples/BrackenfelloquistConfig.ini; do
    expect_file "$top/share/doc/brackenfelloquist/$doc"
done

# The .deb: what it installs, and the tool from it.
deb=$(ls "$dist"/brackenfelloquist_"$version"_*.deb 2>/dev/null | head -1)
expect_file "$deb"
contents=$(dpkg-deb -c "$deb")
grep -qE ' \./usr/bin/brackenfelloquist$' <<<"$contents" || fault ".deb does not install /usr/bin/brackenfelloquist"
[[ $(dpkg-deb -f "$deb" Package Version | tr '\n' ' ') == "Package: brackenfelloquist Version: $version " ]] ||
    fault ".deb names another package or version"
dpkg-deb -x "$deb" "$scratch/deb"
check_linux_tool "$scratch/deb/usr/bin/brackenfelloquist"

# The zip: the .exe and the batch example under Wine.
zip="$dist/brackenfelloquist-$version-windows-x64.zip"
expect_file "$zip"
mkdir "$scratch/zip" && (cd "$scratch/zip" && cmake -E tar xf "$zip")
top="$scratch/zip/brackenfelloquist-$version-windows-x64"
for file in brackenfelloquist.exe README.md LICENSE CHANGELOG.md BrackenfelloquistConfig.ini activate.bat; do
    expect_file "$top/$file"
done
x86_64-w64-mingw32-objdump -h "$top/brackenfelloquist.exe" | grep -q '\.debug_' && fault "the .exe is not stripped"
if [[ -x $wine ]]; then
    export WINEDEBUG=-all LC_ALL=C
    prefix="$scratch/wine"
    cp -r "$root/examples/prefix" "$prefix"
    WINEPREFIX="$prefix" "$wine" wineboot --init >/dev/null 2>&1
    printed=$(WINEPREFIX="$prefix" "$wine" "$top/brackenfelloquist.exe" --version | tr -d '\r')
    [[ $printed == "Brackenfelloquist $version" ]] || fault "the .exe's --version printed '$printed'"
    # The batch example, as an installer author would start it: beside the .exe and the configuration file.
    printed=$(cd "$top" && WINEPREFIX="$prefix" "$wine" cmd /c activate.bat 2>/dev/null | tr -d '\r')
    grep -q "The scenery was added." <<<"$printed" || fault "activate.bat under Wine printed: $printed"
    grep -q "Title=Brackenfell Valley Airfield" "$prefix/drive_c/ProgramData/Microsoft/FSX/Scenery.cfg" ||
        fault "the .exe added nothing to the library"
    WINEPREFIX="$prefix" "${wine%/*}/wineserver" -k 2>/dev/null
else
    fault "no Wine at $wine to run the .exe"
fi

((faults == 0)) && echo "package check: every package unpacked and ran"
((faults == 0))
