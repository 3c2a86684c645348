#!/usr/bin/env bash
# Runs a command as if on a node of its own: private network (loopback only),
# host name, System V IPC, process ids and empty /var/kz, /var/ha and
# /usr/sbin/norq, so ./scripts/start.sh can be tried without touching this
# machine's installation.  Everything it started ends with the command.
#   ./scripts/sandbox.sh ./scripts/start.sh
#   ./scripts/sandbox.sh bash -c './scripts/start.sh && ./scripts/start.sh status'
set -euo pipefail
if [[ $(id -u) -ne 0 ]]; then
  echo "sandbox: run as root" >&2
  exit 1
fi
if [[ ${HA_SANDBOX_INSIDE:-} != 1 ]]; then
  exec unshare --mount --uts --ipc --net --pid --fork --mount-proc \
    env HA_SANDBOX_INSIDE=1 "$0" "$@"
fi
mount --make-rprivate /
for d in /var/kz /var/ha /usr/sbin/norq; do
  mkdir -p "$d"
  mount -t tmpfs -o mode=0755 tmpfs "$d"
done
hostname "sandbox-$$"
ip link set lo up
exec "$@"
