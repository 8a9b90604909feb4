#!/usr/bin/env bash
# Checks the release packages in dist/ as their users and reviewers would:
# - unpacks each and runs the tool from it: the Linux tarball and the .deb natively, the Windows zip's .exe
#   and batch file under Wine; the binaries are stripped and the documents are there;
# - SHA256SUMS holds the sum of every package;
# - the .deb passes `lintian --pedantic` without a tag, its copyright file is Debian's machine-readable form
#   of LICENSE, its changelog.gz parses as a Debian changelog;
# - the manual page in the .deb and the tarball renders cleanly and documents every option and result code
#   (tests/package/check_manual_page.sh);
# - the Linux tool carries Debian's hardening (read-only relocations bound at start, PIE, stack protector,
#   fortified calls, control-flow protection), the .exe asks for ASLR with high entropy and for DEP;
# - the archives list their members sorted, and building the packages again, from a copy of this tree in
#   another folder, gives the same bytes.
# Exits non-zero on a fault.
#   bash tests/package/check_packages.sh DIST_FOLDER
set -uo pipefail
dist=$(cd "${1:?dist folder}" && pwd)
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/common.sh"
ensure_packages lintian man-db binutils binutils-mingw-w64-x86-64 dpkg-dev unzip || exit 1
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

# check_hardening TOOL: what Debian's hardening flags leave in a binary, as readelf and objdump see it.
check_hardening() {
    local tool=$1 dynamic segments symbols fortified entry main summary seen=()
    dynamic=$(readelf -dW "$tool")
    segments=$(readelf -lW "$tool")
    symbols=$(readelf --dyn-syms -W "$tool")
    grep -qE '\(FLAGS\) +.*BIND_NOW' <<<"$dynamic" && seen+=(BIND_NOW) || fault "$tool: symbols not bound at start (-z now)"
    grep -qE '^ +GNU_RELRO ' <<<"$segments" && seen+=(GNU_RELRO) || fault "$tool: no read-only relocations (-z relro)"
    grep -qE '\(FLAGS_1\) +Flags:.* PIE' <<<"$dynamic" && seen+=(PIE) || fault "$tool: not position independent"
    grep -qE '^ +GNU_STACK +.* RW +0x' <<<"$segments" && seen+=("stack not executable") ||
        fault "$tool: executable stack"
    grep -qE ' __stack_chk_fail@' <<<"$symbols" && seen+=(__stack_chk_fail) || fault "$tool: no stack protector"
    fortified=$(grep -oE ' __[a-z0-9_]+_chk@' <<<"$symbols" | grep -v __stack_chk_fail | tr -d ' @' | sort -u | xargs)
    [[ -n $fortified ]] && seen+=("fortified: $fortified") || fault "$tool: no fortified call (-D_FORTIFY_SOURCE)"
    # -fcf-protection starts every function with endbr64; main is what _start hands to the C library.
    entry=$(readelf -hW "$tool" | awk '/Entry point address/ { print $4 }')
    main=$(objdump -d --start-address=$((entry)) --stop-address=$((entry + 64)) "$tool" |
        sed -nE 's/.*lea +-?0x[0-9a-f]+\(%rip\),%rdi +# ([0-9a-f]+).*/\1/p' | head -1)
    if [[ -n $main ]] &&
        objdump -d --start-address=$((16#$main)) --stop-address=$((16#$main + 4)) "$tool" | grep -q endbr64; then
        seen+=("main starts with endbr64")
    else
        fault "$tool: main does not start with endbr64 (-fcf-protection)"
    fi
    summary=$(printf '%s; ' "${seen[@]}")
    echo "hardening of ${tool#"$scratch/"}: ${summary%; }"
}

check_linux_tool() {
    local tool=$1
    [[ -x $tool ]] || { fault "no tool at $tool"; return; }
    readelf -S "$tool" | grep -qE '\.debug_|\.symtab' && fault "$tool is not stripped"
    [[ $("$tool" --version) == "Brackenfelloquist $version" ]] || fault "$tool --version"
    run_example "$tool"
    check_hardening "$tool"
}

check_manual_page() {
    bash "$root/tests/package/check_manual_page.sh" "$@" || fault "the manual page $2"
}

# sorted_by_folder NAME < member list: every folder's entries in byte order, as two builds anywhere agree on.
sorted_by_folder() {
    LC_ALL=C awk -v archive="$1" '
        { path = $0; sub("/$", "", path); folder = path; name = path
          if (sub("/[^/]*$", "", folder)) sub("^.*/", "", name); else folder = ""
          if ((folder in last) && !(last[folder] < name)) { print archive ": " path " is out of order"; bad = 1 }
          last[folder] = name }
        END { exit bad }' || fault "$1 lists its members unsorted"
}

echo "== $(cd "$dist" && ls -s --block-size=K)"

# The sums.
expect_file "$dist/SHA256SUMS"
(cd "$dist" && sha256sum --check --quiet SHA256SUMS) || fault "SHA256SUMS does not match the packages"
[[ $(cd "$dist" && ls | grep -vx SHA256SUMS) == $(awk '{ print $2 }' "$dist/SHA256SUMS" | sort) ]] ||
    fault "SHA256SUMS does not list every package"

# The tarball.
tarball="$dist/brackenfelloquist-$version-linux-x86_64.tar.gz"
expect_file "$tarball"
mkdir "$scratch/tgz" && tar -xzf "$tarball" -C "$scratch/tgz"
tar -tzf "$tarball" | sorted_by_folder "${tarball##*/}"
top="$scratch/tgz/brackenfelloquist-$version-linux-x86_64"
check_linux_tool "$top/bin/brackenfelloquist"
for doc in README.md LICENSE CHANGELOG.md examples/BrackenfelloquistConfig.ini; do
    expect_file "$top/share/doc/brackenfelloquist/$doc"
done
check_manual_page "$top/bin/brackenfelloquist" "$top/share/man/man1/brackenfelloquist.1.gz"

# The .deb: what it installs, the tool from it, and what Debian's checker says of it.
deb=$(ls "$dist"/brackenfelloquist_"$version"_*.deb 2>/dev/null | head -1)
expect_file "$deb"
contents=$(dpkg-deb -c "$deb")
grep -qE ' \./usr/bin/brackenfelloquist$' <<<"$contents" || fault ".deb does not install /usr/bin/brackenfelloquist"
[[ $(dpkg-deb -f "$deb" Package Version | tr '\n' ' ') == "Package: brackenfelloquist Version: $version " ]] ||
    fault ".deb names another package or version"
dpkg-deb --fsys-tarfile "$deb" | tar -t | sorted_by_folder "${deb##*/}"
dpkg-deb -x "$deb" "$scratch/deb"
check_linux_tool "$scratch/deb/usr/bin/brackenfelloquist"
check_manual_page "$scratch/deb/usr/bin/brackenfelloquist" "$scratch/deb/usr/share/man/man1/brackenfelloquist.1.gz"

# lintian warns that it runs as root, which CI does; every other line is a tag.
findings=$(lintian --pedantic "$deb" 2>&1 | grep -vx 'running with root privileges is not recommended!')
if [[ -n $findings ]]; then
    fault "lintian --pedantic ${deb##*/}:"$'\n'"$findings"
else
    echo "lintian --pedantic ${deb##*/}: no tag"
fi

# copyright: Debian's machine-readable format, holding LICENSE's holder and text.
docs="$scratch/deb/usr/share/doc/brackenfelloquist"
copyright="$docs/copyright"
expect_file "$copyright"
[[ $(head -1 "$copyright") == "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ]] ||
    fault "copyright is not in Debian's machine-readable format"
grep -qx "Copyright: $(sed -nE 's/^Copyright \([cC]\) //p' "$root/LICENSE")" "$copyright" ||
    fault "copyright does not name LICENSE's holder"
licence_text=$(sed -n '/^License: Expat$/,$ { /^ /p }' "$copyright" | sed -E 's/^ //; s/^\.$//')
[[ $licence_text == "$(sed '1,/^Copyright /d' "$root/LICENSE" | sed '/./,$!d')" ]] ||
    fault "copyright's License: Expat text is not LICENSE's"

# changelog.gz: a Debian changelog of this version, from its maintainer.
expect_file "$docs/changelog.gz"
zcat "$docs/changelog.gz" >"$scratch/changelog"
parsed=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>"$scratch/parse-errors")
[[ $parsed == "$version" && ! -s $scratch/parse-errors ]] ||
    fault "changelog.gz gives version '$parsed': $(cat "$scratch/parse-errors")"
[[ $(dpkg-parsechangelog -l "$scratch/changelog" -S Maintainer 2>/dev/null) == "$(dpkg-deb -f "$deb" Maintainer)" ]] ||
    fault "changelog.gz names another maintainer than the .deb"

# The zip: the .exe and the batch example under Wine.
zip="$dist/brackenfelloquist-$version-windows-x64.zip"
expect_file "$zip"
unzip -Z1 "$zip" | sorted_by_folder "${zip##*/}"
mkdir "$scratch/zip" && (cd "$scratch/zip" && cmake -E tar xf "$zip")
top="$scratch/zip/brackenfelloquist-$version-windows-x64"
for file in brackenfelloquist.exe README.md LICENSE CHANGELOG.md BrackenfelloquistConfig.ini activate.bat; do
    expect_file "$top/$file"
done
x86_64-w64-mingw32-objdump -h "$top/brackenfelloquist.exe" | grep -q '\.debug_' && fault "the .exe is not stripped"
# What the .exe asks of Windows: ASLR (with relocations to move it), 64-bit entropy, data not executable.
pe=$(x86_64-w64-mingw32-objdump -p "$top/brackenfelloquist.exe")
flags=$(sed -n '/^DllCharacteristics/,/^[A-Za-z]/ { /^\t/p }' <<<"$pe" | xargs)
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qw "$flag" <<<"$flags" || fault "the .exe does not ask for $flag"
done
grep -q 'relocations stripped' <<<"$pe" && fault "the .exe has no relocations, so Windows cannot move it"
echo "the .exe's DllCharacteristics: $flags"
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
    unset WINEDEBUG LC_ALL
else
    fault "no Wine at $wine to run the .exe"
fi

# Reproducible: the same files once more from a copy of the tree in another folder, built at another time,
# in another time zone and with another umask and locale; every byte must agree.
echo "== building the packages again, from a copy of the tree in $scratch/tree"
mkdir "$scratch/tree"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
        tar -xf - -C "$scratch/tree"
else
    (cd "$root" && tar --exclude=./build --exclude=./dist -cf - .) | tar -xf - -C "$scratch/tree"
fi
if epoch=$(source_date_epoch) &&
    (cd "$scratch/tree" && umask 007 && SOURCE_DATE_EPOCH=$epoch TZ=Pacific/Chatham LC_ALL=C \
        bash scripts/package.sh >"$scratch/rebuild.log" 2>&1); then
    if [[ $(ls "$dist") != $(ls "$scratch/tree/dist") ]]; then
        fault "the second build made other files: $(ls "$scratch/tree/dist" | xargs)"
    fi
    for file in $(ls "$dist"); do
        if cmp -s "$dist/$file" "$scratch/tree/dist/$file"; then
            echo "reproducible: $file"
        else
            fault "$file differs between two builds of one commit (diffoscope shows where)"
        fi
    done
else
    cat "$scratch/rebuild.log"
    fault "the second build of the packages failed"
fi

((faults == 0)) && echo "package check: every package unpacked, ran, passed its checks and built the same twice"
((faults == 0))
