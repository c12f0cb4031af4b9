# Sourced by the window tests: prints the id of the main window while it is shown (not the
# application's 16x16 group leader, which is never mapped).
viewable() { xwininfo -root -tree | grep '"Кавител' | grep -v '"kavitel.desktop"' | awk '{print $1}' |
  while read -r id; do xwininfo -id "$id" | grep -q 'Map State: IsViewable' && echo "$id"; done; }
