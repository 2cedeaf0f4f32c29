#!/usr/bin/env bash
# Every ELF file under the folders given (programs and libraries; build folders' CMakeFiles left
# out): none may look for libraries in the folder it was started from. Fails on an RPATH or
# RUNPATH entry that is empty (the working folder) or relative; only absolute entries and ones
# from $ORIGIN are allowed. Exit 77 (skipped) when readelf is missing.
#   check_elf_paths.sh <folder>...
set -euo pipefail
export LC_ALL=C
command -v readelf >/dev/null || { echo "readelf missing (binutils)"; exit 77; }
[ $# -gt 0 ] || { echo "usage: check_elf_paths.sh <folder>..." >&2; exit 2; }

checked=0 bad=0
while IFS= read -r -d '' f; do
  magic=
  IFS= read -r -d '' -n 4 magic <"$f" 2>/dev/null || true
  [ "$magic" = $'\x7fELF' ] || continue
  checked=$((checked + 1))
  while IFS= read -r line; do
    [[ $line =~ \((RPATH|RUNPATH)\).*\[(.*)\] ]] || continue
    kind=${BASH_REMATCH[1]} value=${BASH_REMATCH[2]}
    # Every colon separates two entries: an empty one anywhere (also first or last) is one.
    rest=$value
    while :; do
      entry=${rest%%:*}
      case $entry in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        '') echo "FAIL: $f: $kind [$value] has an empty entry: the working folder" >&2; bad=$((bad + 1)) ;;
        *) echo "FAIL: $f: $kind [$value] has the relative entry '$entry'" >&2; bad=$((bad + 1)) ;;
      esac
      [[ $rest == *:* ]] || break
      rest=${rest#*:}
    done
  done < <(readelf -d "$f" 2>/dev/null || true)
done < <(find "$@" -type d -name CMakeFiles -prune -o -type f -size +0 -print0)

[ "$checked" -gt 0 ] || { echo "FAIL: no ELF file under $*" >&2; exit 1; }
[ "$bad" -eq 0 ] || { echo "FAIL: $bad entries of $checked ELF files look where they must not" >&2; exit 1; }
echo "$checked ELF files checked: no empty or relative RPATH or RUNPATH entry"
