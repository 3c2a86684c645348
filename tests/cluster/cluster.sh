#!/usr/bin/env bash
# A cluster of hosts on this machine for manual runs and benchmarks: the same
# layout as the C++ harness (cluster/harness.h), kept between invocations.
#
#   cluster.sh [-c NAME] up [-n NODES] [-2]      build NODES hosts (default 3), -2 adds network B
#   cluster.sh [-c NAME] exec NODE CMD [ARG...]  run CMD on node NODE, in the foreground
#   cluster.sh [-c NAME] spawn NODE LOG CMD...   start CMD in the background, output in LOG.log
#   cluster.sh [-c NAME] cut NODE [a|b]          drop the node's traffic (on one network only)
#   cluster.sh [-c NAME] partition 1,2 3,4       the two sides stop hearing each other
#   cluster.sh [-c NAME] heal                    lift every fault
#   cluster.sh [-c NAME] status                  nodes, addresses, faults, processes
#   cluster.sh [-c NAME] down                    stop everything and remove the cluster
#   cluster.sh sweep                             remove what dead test processes left
#
# NAME defaults to "dev". Node k is host "node<k>" with eth0 (network A) and
# eth1 (network B) at address .k; its processes have their own network, IPC,
# UTS and PID namespaces (a restart or halt asked for on a node ends that
# node's init and its processes, never this machine; the node's next command
# starts it again), an /etc/hosts naming every node, and the variables
# HX_NODE, HX_NODE_DIR, HX_RUN_DIR, HX_LOG_DIR, HX_CONFIG_DIR, HX_SOCKET_DIR
# (under ${HXC_ROOT:-/tmp/hxc-NAME}) and HX_BOOT (the start time of the node's
# init in clock ticks since the machine's boot, which tells one run of a node
# from the next: a namespace's inode number and a pid come back, it never
# does). Needs root, iproute2, nftables and util-linux.
set -euo pipefail

die() { echo "cluster.sh: $*" >&2; exit 1; }

name=dev
if [[ ${1:-} == -c ]]; then
  [[ $# -ge 2 ]] || die "-c needs a name"
  name=$2
  shift 2
fi
[[ $name =~ ^[A-Za-z0-9_]{1,16}$ ]] || die "cluster names are 1-16 letters, digits or _"
cmd=${1:-}
[[ -n $cmd ]] || { sed -n '2,20s/^# \{0,1\}//p' "$0"; exit 2; }
shift

state=/run/hxc/$name
root=${HXC_ROOT:-/tmp/hxc-$name}
prefix=hxc-$name
h=$(( $(printf '%s' "$name" | cksum | cut -d' ' -f1) % 256 ))
net_a=10.100.$h
net_b=10.101.$h

[[ $cmd == sweep || $(id -u) -eq 0 ]] || die "needs root"

nodes() { cat "$state/nodes" 2>/dev/null || die "no cluster '$name' (run: cluster.sh -c $name up)"; }
networks() { cat "$state/networks"; }
node_ns() { echo "$prefix-n$1"; }
check_node() {
  [[ $1 =~ ^[0-9]+$ ]] && (( $1 >= 1 && $1 <= $(nodes) )) || die "no node '$1' in cluster '$name'"
}

# The start time of process $1 (field 22 of its stat; its name is "bash").
start_time() {
  local st
  read -ra st 2>/dev/null < "/proc/$1/stat" || return 1
  [[ ${st[2]} != Z ]] || return 1
  echo "${st[21]}"
}

# The pid (here) of node k's init, when it runs: the process its start wrote
# down, with the start time written beside it (a pid is reused).
node_init() {
  local f=$state/n$1.init pid boot
  [[ -s $f ]] || return 1
  read -r pid boot < "$f"
  [[ -n $boot && $(start_time "$pid") == "$boot" ]] || return 1
  [[ $(readlink "/proc/$pid/ns/pid") != "$(readlink /proc/self/ns/pid)" ]] || return 1
  echo "$pid"
}
# The boot of node k that runs now (its init's start time).
node_boot() {
  local pid boot
  pid=$(node_init "$1") || return 1
  read -r _ boot < "$state/n$1.init"
  echo "$boot"
}

# Starts node k's init: process 1 of a PID namespace of its own, with the
# node's /proc and /etc/hosts in its mount namespace; it reaps what loses its
# parent there. Its pid here and its start time go to $state/n$k.init.
start_init() {
  local k=$1 ns i
  ns=$(node_ns "$k")
  rm -f "$state/n$k.init"
  setsid ip netns exec "$ns" nsenter --ipc="$state/n$k.ipc" --uts="$state/n$k.uts" -- \
    unshare --pid --fork --mount --propagation slave -- bash -c '
      read -ra st < /proc/self/stat
      mount -t proc proc /proc && mount --bind "$1" /etc/hosts || exit 1
      echo "${st[0]} ${st[21]}" > "$2.tmp" && mv "$2.tmp" "$2"
      exec 0</dev/null 1>/dev/null 2>&1
      while :; do sleep 3600 & wait; done' node-init "$state/hosts" "$state/n$k.init" </dev/null >/dev/null 2>&1 &
  for i in $(seq 50); do node_init "$k" >/dev/null && return 0; sleep 0.1; done
  die "node $k: its init did not start"
}

# Kills every process in a named network namespace, a few rounds, then removes the name.
remove_ns() {
  local ns=$1 i pids
  for i in 1 2 3 4 5; do
    pids=$(ip netns pids "$ns" 2>/dev/null || true)
    [[ -z $pids ]] && break
    kill -9 $pids 2>/dev/null || true
    sleep 0.1
  done
  ip netns del "$ns" 2>/dev/null || true
}

# Rebuilds one node's fault table from its state file (lines: "all", "net <dev>", "block <addr>").
apply_faults() {
  local k=$1 ns f dev hook rules blocked=()
  ns=$(node_ns "$k")
  f=$state/faults/n$k
  local devs=(eth0)
  [[ $(networks) == 2 ]] && devs+=(eth1)
  {
    echo "table netdev hx_fault"
    echo "delete table netdev hx_fault"
    if [[ -s $f ]]; then
      mapfile -t blocked < <(awk '$1 == "block" {print $2}' "$f" | sort -u)
      echo "table netdev hx_fault {"
      for dev in "${devs[@]}"; do
        for hook in ingress egress; do
          echo "  chain ${hook}_$dev { type filter hook $hook device \"$dev\" priority -500; policy accept;"
          if grep -qx all "$f" || grep -qx "net $dev" "$f"; then
            echo "    drop"
          elif (( ${#blocked[@]} )); then
            local dir=saddr; [[ $hook == egress ]] && dir=daddr
            echo "    ip $dir { $(IFS=,; echo "${blocked[*]}") } drop"
          fi
          echo "  }"
        done
      done
      echo "}"
    fi
  } > "$state/faults/n$k.nft"
  ip netns exec "$ns" nft -f "$state/faults/n$k.nft"
}

case $cmd in
up)
  n=3 nets=1
  while [[ $# -gt 0 ]]; do
    case $1 in
      -n) n=${2:?}; shift 2 ;;
      -2) nets=2; shift ;;
      *) die "up: unknown option $1" ;;
    esac
  done
  [[ $n =~ ^[0-9]+$ ]] && (( n >= 1 && n <= 200 )) || die "up: 1 to 200 nodes"
  [[ -e $state ]] && die "cluster '$name' is already up (cluster.sh -c $name down first)"
  mkdir -p "$state/faults"
  echo "$n" > "$state/nodes"
  echo "$nets" > "$state/networks"
  br=$prefix-br
  ip netns add "$br"
  ip -n "$br" link set lo up
  {
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n'
    for k in $(seq "$n"); do
      printf '%s.%s\tnode%s\n' "$net_a" "$k" "$k"
      [[ $nets == 2 ]] && printf '%s.%s\tnode%s-b\n' "$net_b" "$k" "$k"
    done
  } > "$state/hosts"
  for net in $(seq 0 $((nets - 1))); do
    l=$([[ $net == 0 ]] && echo a || echo b)
    ip -n "$br" link add "br$l" type bridge forward_delay 0 mcast_snooping 0
    ip -n "$br" link set "br$l" up
  done
  for k in $(seq "$n"); do
    ns=$(node_ns "$k")
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    for net in $(seq 0 $((nets - 1))); do
      l=$([[ $net == 0 ]] && echo a || echo b)
      dev=eth$net
      sub=$([[ $net == 0 ]] && echo "$net_a" || echo "$net_b")
      ip -n "$br" link add "$l$k" type veth peer name "$dev" netns "$ns"
      ip -n "$br" link set "$l$k" master "br$l" up
      ip -n "$ns" link set "$dev" up
      ip -n "$ns" addr add "$sub.$k/24" broadcast "$sub.255" dev "$dev"
    done
    touch "$state/n$k.ipc" "$state/n$k.uts"
    unshare --ipc="$state/n$k.ipc" --uts="$state/n$k.uts" hostname "node$k"
    mkdir -p "$root/node$k"/{run,log,config,socket}
    start_init "$k"
  done
  echo "cluster '$name': $n nodes, network A $net_a.0/24$([[ $nets == 2 ]] && echo ", network B $net_b.0/24"), directories under $root"
  ;;

exec|spawn)
  [[ $# -ge 2 ]] || die "$cmd: NODE and a command needed"
  k=$1; shift
  check_node "$k"
  log=
  if [[ $cmd == spawn ]]; then
    [[ $# -ge 2 && $1 =~ ^[A-Za-z0-9._-]+$ ]] || die "spawn: NODE LOG CMD..."
    log=$root/node$k/log/$1.log; shift
  fi
  d=$root/node$k
  envs=(HX_NODE="$k" HX_NODE_DIR="$d" HX_RUN_DIR="$d/run" HX_LOG_DIR="$d/log"
        HX_CONFIG_DIR="$d/config" HX_SOCKET_DIR="$d/socket")
  init=$(node_init "$k") || { start_init "$k"; init=$(node_init "$k"); }
  envs+=(HX_BOOT="$(node_boot "$k")")
  run=(nsenter --target "$init" --net --ipc --uts --pid --mount --
       env "${envs[@]}" sh -c 'cd "$HX_RUN_DIR" && exec "$@"' sh "$@")
  if [[ $cmd == exec ]]; then
    exec "${run[@]}"
  fi
  setsid "${run[@]}" >>"$log" 2>&1 < /dev/null &
  echo "node $k: started pid $! ($*), output in $log"
  ;;

cut)
  [[ $# -ge 1 ]] || die "cut: NODE [a|b]"
  check_node "$1"
  case ${2:-} in
    "") echo all >> "$state/faults/n$1" ;;
    a) echo "net eth0" >> "$state/faults/n$1" ;;
    b) [[ $(networks) == 2 ]] || die "cluster '$name' has no network B"
       echo "net eth1" >> "$state/faults/n$1" ;;
    *) die "cut: network is a or b" ;;
  esac
  apply_faults "$1"
  ;;

partition)
  [[ $# -eq 2 ]] || die "partition: two comma-separated sides, e.g. 1,2 3"
  IFS=, read -ra side_a <<< "$1"
  IFS=, read -ra side_b <<< "$2"
  for a in "${side_a[@]}"; do check_node "$a"; done
  for b in "${side_b[@]}"; do check_node "$b"; done
  for a in "${side_a[@]}"; do for b in "${side_b[@]}"; do
    [[ $a != "$b" ]] || die "node $a is on both sides"
  done; done
  addrs() { echo "$net_a.$1"; [[ $(networks) == 2 ]] && echo "$net_b.$1"; true; }
  for a in "${side_a[@]}"; do for b in "${side_b[@]}"; do
    for x in $(addrs "$b"); do echo "block $x" >> "$state/faults/n$a"; done
    for x in $(addrs "$a"); do echo "block $x" >> "$state/faults/n$b"; done
  done; done
  for k in $(printf '%s\n' "${side_a[@]}" "${side_b[@]}" | sort -u); do apply_faults "$k"; done
  ;;

heal)
  for k in $(seq "$(nodes)"); do
    : > "$state/faults/n$k"
    apply_faults "$k"
  done
  ;;

status)
  n=$(nodes)
  echo "cluster '$name': $n nodes, $(networks) network(s), directories under $root"
  for k in $(seq "$n"); do
    ns=$(node_ns "$k")
    addrs=$(ip -n "$ns" -4 -o addr show | awk '$2 != "lo" {printf " %s=%s", $2, $4}')
    faults=$(sort -u "$state/faults/n$k" 2>/dev/null | paste -sd, - || true)
    procs=$(ip netns pids "$ns" | wc -l)
    up=$(node_init "$k" >/dev/null && echo up || echo down)
    echo "  node$k:$addrs  $up processes=$procs${faults:+  faults=$faults}"
  done
  ;;

down)
  n=$(nodes)
  for k in $(seq "$n"); do
    remove_ns "$(node_ns "$k")"
    umount "$state/n$k.ipc" "$state/n$k.uts" 2>/dev/null || true
  done
  remove_ns "$prefix-br"
  rm -rf "$state" "$root"
  echo "cluster '$name' removed"
  ;;

sweep)
  [[ $(id -u) -eq 0 ]] || die "needs root"
  # Pids of other pid namespaces cannot be judged from here (a private
  # node's /proc would call every live test's directory stale).
  [[ $(stat -Lc %i /proc/self/ns/pid) == 4026531836 ]] || { echo "sweep: not in the first pid namespace, nothing swept"; exit 0; }
  for path in /run/netns/hx-*; do
    [[ -e $path ]] || continue
    ns=${path##*/}
    [[ $ns =~ ^hx-([0-9]+)- ]] || continue
    pid=${BASH_REMATCH[1]}
    if [[ -d /proc/$pid ]] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then continue; fi
    remove_ns "$ns"
    echo "removed $ns"
  done
  for dir in "${TMPDIR:-/tmp}"/hx-* /tmp/hx-*; do
    [[ -d $dir && ! -e $dir/.keep ]] || continue
    [[ ${dir##*/} =~ ^hx-([0-9]+)- ]] || continue
    pid=${BASH_REMATCH[1]}
    if [[ -d /proc/$pid ]] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then continue; fi
    rm -rf "$dir"
    echo "removed $dir"
  done
  ;;

*) die "unknown command '$cmd' (up, exec, spawn, cut, partition, heal, status, down, sweep)" ;;
esac
