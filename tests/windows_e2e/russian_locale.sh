#!/usr/bin/env bash
# Runs a command as on a Russian Windows: wine takes the ANSI code page 1251 from the language
# ru_RU.UTF-8, compiled here into a folder of the run's own.
#   russian_locale.sh <command> [arguments]
set -euo pipefail
locales=$(mktemp -d)
trap 'rm -rf "$locales"' EXIT
localedef -i ru_RU -f UTF-8 "$locales/ru_RU.UTF-8"
status=0
LOCPATH=$locales LANG=ru_RU.UTF-8 LC_ALL= "$@" || status=$?
exit $status
