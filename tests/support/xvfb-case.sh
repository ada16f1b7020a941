#!/usr/bin/env bash
# Runs one command on an X server of its own. Xvfb picks a free display itself (-displayfd), so
# any number of these run side by side, and the server ends with the command.
#   xvfb-case.sh COMMAND [ARG...]
set -u
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp </dev/null >/dev/null 3>"$dir/display" 2>"$dir/log" &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM INT
# The server writes its display number once it accepts connections.
for _ in $(seq 1 200); do
  [ -s "$dir/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.05
done
if [ ! -s "$dir/display" ]; then
  echo "Xvfb gave no display within 10 s" >&2
  exit 1
fi
DISPLAY=":$(tr -d '\n' <"$dir/display")"
export DISPLAY
unset XAUTHORITY
"$@"
