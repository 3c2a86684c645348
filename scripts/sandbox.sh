#!/usr/bin/env bash
# Runs a command as if on a node of its own: private network (loopback only),
# host name, machine id, System V and POSIX IPC, process ids, /tmp and empty
# /var/kz, /var/ha and /usr/sbin/norq, so ./scripts/start.sh can be tried without touching this
# machine's installation.  What the install writes elsewhere (/etc/opt/dvx,
# the message catalogs under /usr/share/locale) and root's home stay in the
# sandbox too.
# Everything it started ends with the command. The node's host name is
# "sandbox-<pid>" (the pid of this script), or the name --name gives.
#   ./scripts/sandbox.sh ./scripts/start.sh
#   ./scripts/sandbox.sh bash -c './scripts/start.sh && ./scripts/start.sh status'
#   ./scripts/sandbox.sh --name node1 bash
set -euo pipefail
if [[ $(id -u) -ne 0 ]]; then
  echo "sandbox: run as root" >&2
  exit 1
fi
# The second half runs inside the new namespaces; the mark is an argument, not
# the environment, so that a sandbox started from inside another (a test run
# on a sandboxed node) makes a node of its own too.
if [[ ${1:-} != --inside-new-namespaces ]]; then
  name=sandbox-$$
  if [[ ${1:-} == --name ]]; then
    name=${2:?"sandbox: --name needs a host name"}
    shift 2
  fi
  if [[ ! $name =~ ^[A-Za-z0-9]([A-Za-z0-9-]{0,62})$ ]]; then
    echo "sandbox: $name is no host name" >&2
    exit 2
  fi
  exec unshare --mount --uts --ipc --net --pid --fork --mount-proc "$0" --inside-new-namespaces "$name" "$@"
fi
name=$2
shift 2
mount --make-rprivate /
# A fresh /run, as a node has, holds the upper halves of private layers over
# the trees the install and the daemons write to; what they write there is
# gone with the sandbox and the host's trees stay as they were.
mount -t tmpfs -o mode=0755 tmpfs /run
# Named POSIX semaphores and shared memory are files in /dev/shm: a node's own.
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
# So is /tmp: what runs here names its files by process ids of this node,
# which the host's processes would take for those of processes that ended
# (and the other way round).
# A tree under the host's /tmp that the command runs in or names (a checkout
# made there, as CI may) stays reachable at its path.
keep=()
for p in "$PWD" "$@"; do
  [[ $p == /tmp/?* && -e $p ]] || continue
  rest=${p#/tmp/}
  keep+=("${rest%%/*}")
done
mkdir -p /run/ha-sandbox/host-tmp
mount --bind /tmp /run/ha-sandbox/host-tmp
mount -t tmpfs -o mode=1777 tmpfs /tmp
for k in "${keep[@]}"; do
  [[ -e /tmp/$k ]] && continue
  if [[ -d /run/ha-sandbox/host-tmp/$k ]]; then mkdir -p "/tmp/$k"; else touch "/tmp/$k"; fi
  mount --bind "/run/ha-sandbox/host-tmp/$k" "/tmp/$k"
done
for d in /etc /usr/share/locale /usr/sbin /var /root; do
  [[ -d $d ]] || continue
  layer=/run/ha-sandbox/${d//\//_}
  mkdir -p "$layer/up" "$layer/work"
  mount -t overlay overlay -o "lowerdir=$d,upperdir=$layer/up,workdir=$layer/work" "$d"
done
for d in /var/kz /var/ha /usr/sbin/norq; do
  mkdir -p "$d"
  mount -t tmpfs -o mode=0755 tmpfs "$d"
done
hostname "$name"
# A node knows its own name (in the private layer over /etc), and has an id
# of its own (a node's id is its machine id unless it is configured).
printf '127.0.1.1\t%s\n' "$name" >>/etc/hosts
printf '%s\n' "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')" >/etc/machine-id
ip link set lo up
exec "$@"
