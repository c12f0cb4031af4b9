#!/bin/bash
# Reads back the labels that the Windows build's tests drew (label_probe.h), on the build machine:
#   read_back_labels.sh <folder>
# Every <folder>/<test>/<n>.pgm must give, through zbarimg, exactly the codes of <n>.txt beside it.
set -u
folder=$1
count=0
failed=0
for image in "$folder"/*/*.pgm; do
  [[ -e $image ]] || break
  count=$((count + 1))
  expected=$(<"${image%.pgm}.txt")
  # zbarimg ends with status 4 when it finds no code; the comparison says so.
  found=$(zbarimg --quiet --nodbus -Sdisable -Scode128.enable -Sqrcode.enable "$image")
  if [[ $found != "$expected" ]]; then
    echo "$image: read '$found', expected '$expected'"
    failed=$((failed + 1))
  fi
done
if ((count == 0)); then
  echo "no label images in $folder"
  exit 1
fi
echo "$count labels, $failed of them not read as expected"
((failed == 0))
