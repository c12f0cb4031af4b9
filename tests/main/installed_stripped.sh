#!/bin/sh
# The program that `cmake --install` puts under a prefix carries no symbol table and no
# debugging sections, while the build's own copy keeps its line tables for backtraces.
# Argument: the build folder.
set -eu
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
if readelf -S -W "$prefix/bin/kavitel" | grep -Eq '\.symtab|\.debug_'; then
  echo "the installed program is not stripped"
  exit 1
fi
echo "installed program stripped"
