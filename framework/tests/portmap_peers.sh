#!/usr/bin/env bash
# Two processes find each other through the port map and exchange framed
# messages with TTLV items; a third checks the segment's exact layout.
set -euo pipefail
peer=$1
fifo=$(mktemp -u)
mkfifo "$fifo"
"$peer" server >"$fifo" &
server=$!
read -r port <"$fifo"
rm -f "$fifo"
"$peer" reader "$port"
"$peer" client
wait "$server"
echo "port map peers: ok (port $port)"
