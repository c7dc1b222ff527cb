#!/usr/bin/env bash
# Applies the tree's one code style (.clang-format) to every C and C++
# source, or with --check lists the files that differ from it and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null 2>&1; then
    echo "format.sh: $formatter is not installed (Debian package clang-format)" >&2
    exit 1
fi

mapfile -t sources < <(git ls-files -- '*.c' '*.cpp' '*.h')

case "${1:-}" in
--check)
    differing=()
    for file in "${sources[@]}"; do
        if ! "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1; then
            differing+=("$file")
        fi
    done
    if [ "${#differing[@]}" -gt 0 ]; then
        echo "Not in the tree's style (run scripts/format.sh):" >&2
        printf '  %s\n' "${differing[@]}" >&2
        exit 1
    fi
    echo "format: ${#sources[@]} files in style"
    ;;
"")
    "$formatter" -i "${sources[@]}"
    ;;
*)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
