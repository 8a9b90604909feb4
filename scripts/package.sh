#!/usr/bin/env bash
# Builds the release packages from this tree, from scratch, and leaves them in dist/:
#   brackenfelloquist-<version>-windows-x64.zip     the stripped .exe, README, LICENSE, CHANGELOG,
#                                                   an example configuration file and batch file
#   brackenfelloquist-<version>-linux-x86_64.tar.gz the stripped Linux tool, its manual page and the same documents
#   brackenfelloquist_<version>_amd64.deb           installs /usr/bin/brackenfelloquist and its manual page
#   SHA256SUMS                                      the packages' SHA-256 sums, for `sha256sum -c SHA256SUMS`
# Two runs on one commit, on the same Debian release, give the same bytes: every date in the packages is the
# commit's (SOURCE_DATE_EPOCH, which may be given instead), and neither the build's folder, time zone, locale
# nor umask reaches them. Installs what is missing (Debian 12 or Ubuntu).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
root=$(repo_root)
cd "$root"
ensure_packages cmake g++ ninja-build g++-mingw-w64-x86-64 dpkg-dev file zip git

SOURCE_DATE_EPOCH=$(source_date_epoch)
export SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C.UTF-8
umask 022

# --fresh: nothing left in a build folder from an earlier configuration reaches a package.
mkdir -p build
log=build/package.log
for preset in release windows-release; do
    echo "== $preset"
    cmake --workflow --preset "$preset" --fresh >"$log" 2>&1 || { cat "$log"; exit 1; }
done

rm -rf dist
mkdir -p dist
cp build/release/brackenfelloquist-*-linux-x86_64.tar.gz build/release/brackenfelloquist_*.deb \
    build/windows-release/brackenfelloquist-*-windows-x64.zip dist/
(cd dist && sha256sum -- *.deb *.tar.gz *.zip >SHA256SUMS)
ls -l dist
