#!/usr/bin/env bash
# Adds bookworm-backports next to the machine's own Debian entry, using the same archive address,
# when no source lists that suite yet.
set -euo pipefail
as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

if grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  exit 0
fi

uri=
# deb822 form first, then the one-line form.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  u=$(awk '/^URIs:/{uri=$2} /^Suites:/{ if ($0 ~ /(^| )bookworm( |$)/) { print uri; exit } }' "$f")
  if [ -n "$u" ]; then uri=$u; break; fi
done
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
  uri=$(awk '$1=="deb" && $3=="bookworm" {print $2; exit}' /etc/apt/sources.list)
fi
if [ -z "$uri" ]; then
  echo "No Debian bookworm source entry found; add bookworm-backports by hand." >&2
  exit 1
fi
echo "deb $uri bookworm-backports main" | as_root tee /etc/apt/sources.list.d/velmora-backports.list >/dev/null
