#!/usr/bin/env bash
# Checks the manual page against the tool it documents:
#   bash tests/package/check_manual_page.sh TOOL PAGE
# - man renders PAGE without a warning (as lintian asks man to);
# - every option TOOL --help prints is in its OPTIONS, every option of its usage line in its SYNOPSIS;
# - every result code --help lists is in its EXIT STATUS, with the value a Linux shell sees (the low 8 bits);
# - it names TOOL's version, and has the sections a user looks for.
# Ends with 77 (skipped) when man-db is not installed, non-zero on a fault.
set -uo pipefail
tool=${1:?tool} page=${2:?manual page}
if ! command -v man >/dev/null; then
    echo "manual page check skipped: man is not installed (Debian package man-db)"
    exit 77
fi
faults=0
fault() { echo "manual page: $*"; faults=$((faults + 1)); }
export LC_ALL=C.UTF-8 MANWIDTH=80

warnings=$(man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fault "man warns about $page:"$'\n'"$warnings"
rendered=$(man -E UTF-8 -l "$page" 2>/dev/null | col -b)
[[ -n $rendered ]] || { fault "man rendered nothing from $page"; exit 1; }
help=$("$tool" --help) || { fault "$tool --help failed"; exit 1; }

# section NAME: the rendered lines of one section, up to the next heading.
section() { awk -v name="$1" '/^[A-Z][A-Z ]*$/ { inside = ($0 == name); next } inside' <<<"$rendered"; }
# options: the words of standard input that are options: --word, -x, /?.
options() { tr ' ,[]|()\t' '\n' | grep -xE -- '--[a-z][a-z-]*|-[a-zA-Z]|/\?' | sort -u; }

for heading in NAME SYNOPSIS DESCRIPTION OPTIONS "CONFIGURATION FILE" "LIBRARY LOCATION" "EXIT STATUS" ENVIRONMENT \
    FILES EXAMPLES; do
    grep -qx "$heading" <<<"$rendered" || fault "no section $heading"
done

documented=$(section OPTIONS | options)
printed=$(options <<<"$help")
grep -qx -- --help <<<"$printed" || fault "found no option in $tool --help"
for option in $printed; do
    grep -qxF -- "$option" <<<"$documented" || fault "OPTIONS does not name $option, which --help prints"
done
synopsis=$(section SYNOPSIS | options)
for option in $(grep -m1 '^usage:' <<<"$help" | options); do
    grep -qxF -- "$option" <<<"$synopsis" || fault "SYNOPSIS does not show $option, which the usage line shows"
done

# The codes --help lists after "Result codes", each with its Linux exit status: 255 (-1), 1.
codes=$(sed -n '/^Result codes/,/^[^ ]/p' <<<"$help" | grep -oE -- '(^| )-?[0-9]+' | sort -un)
[[ -n $codes ]] || fault "found no result code in $tool --help"
exit_status=$(section "EXIT STATUS")
for code in $codes; do
    linux=$(((code + 256) % 256))
    if ((code < 0)); then label="$linux ($code)"; else label=$code; fi
    grep -qE -- "^ +${label//[()]/[()]}( |\$)" <<<"$exit_status" || fault "EXIT STATUS does not give $code as $label"
done

version=$("$tool" --version)
grep -qF -- "$version" <<<"$rendered" || fault "the page does not name '$version'"

((faults == 0)) && echo "manual page: renders cleanly; documents $(wc -w <<<"$printed") options and $(wc -w <<<"$codes") result codes"
((faults == 0))
