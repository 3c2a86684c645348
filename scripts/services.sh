#!/usr/bin/env bash
# Defines the service "tav" (657, TCP and UDP) in /etc/services where the
# system names none (Debian does not): the monitoring daemons' ports, for
# their sessions with other hosts and their clients (TCP) and between the
# daemons (UDP). Called by the monitoring daemon's start (start.sh) and by
# test.sh, whose daemons look the service up as an installed node's do.
set -euo pipefail
port=657
for proto in tcp udp; do
  if ! getent services "tav/$proto" >/dev/null; then
    printf 'tav\t\t%s/%s\t\t\t# the monitoring daemon (made by start.sh)\n' "$port" "$proto" >>/etc/services
  fi
done
