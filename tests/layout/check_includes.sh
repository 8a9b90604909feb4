#!/usr/bin/env bash
# The layers' arrows point one way: app -> activation -> platform. Inside platform, what both
# builds share knows no system, and each system's folder uses the shared files, never the other's.
# Usage: check_includes.sh SOURCE_DIR
set -u
cd "$1" || exit 2
status=0

# refuse FILES... -- PATTERN WHY: each include line of FILES that matches PATTERN is a fault.
refuse() {
    local pattern=$1 why=$2
    shift 2
    local hits
    hits=$(grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*$pattern" "$@" 2>/dev/null)
    if [[ -n $hits ]]; then
        printf '%s:\n%s\n' "$why" "$hits"
        status=1
    fi
}

app_headers=$(cd app && ls -- *.h | paste -sd'|')
activation_headers=$(cd activation && ls -- *.h | paste -sd'|')
shared=(platform/*.h platform/*.cpp)
posix=(platform/posix/*)
windows=(platform/windows/*)

refuse "\"($app_headers)\"" "activation/ includes app/" activation/*
refuse "\"($app_headers|$activation_headers)\"" "platform/ includes a layer above it" "${shared[@]}" "${posix[@]}" "${windows[@]}"
refuse '"(posix|windows)/' "a file both builds share includes one system's files" "${shared[@]}"
refuse '<(windows\.h|unistd\.h|fcntl\.h|dirent\.h|signal\.h|sys/[a-z_]+\.h|shlobj\.h|sddl\.h|iconv\.h|langinfo\.h)>' \
    "a file both builds share includes a system header" "${shared[@]}"
refuse '"windows/' "platform/posix/ includes platform/windows/" "${posix[@]}"
refuse '"posix/' "platform/windows/ includes platform/posix/" "${windows[@]}"
refuse '"(posix|windows)/' "a layer above platform/ includes one system's files" app/* activation/*

if ((status == 0)); then echo "includes: every arrow points one way"; fi
exit $status
