# Several private nodes (scripts/sandbox.sh) on one bridge, for the tests
# that drive a cluster of nodes the start command brings up. Sourced by a
# test running as root:
#   source tests/node/sandbox_cluster.sh
#   sc_up <source tree> <work dir> <nodes>
#       node k is a sandbox named node<k> whose eth0 has 10.0.0.<k>/24, on a
#       bridge of a network namespace of its own (nothing leaves it); returns
#       once every node runs (1 when one does not)
#   sc_up_routed <source tree> <work dir> <nodes>
#       the same with each node alone on a subnet of its own behind one
#       router: node k's eth0 has 10.<k>.0.2/24 (sc_routed_address k)
#   sc_on <k> <command...>
#       runs the command on node k: in its namespaces, from /, with the
#       environment of a root login (PATH, HOME, LANG) and nothing of the
#       caller's; its exit status
#   sc_cut <k>, sc_heal <k>
#       node k's frames are dropped on the bridge (nftables), and no more
#   sc_processes <k>
#       "pid parent command-line" of every process on node k but its holder and sc_on's
#       (those still ending get ten seconds)
#   sc_down
#       ends every node (every process on it ends with it) and the bridge
# The nodes' addresses: sc_address <k>; names: node<k>. Every wait is bounded.

sc_tag=sc$$
sc_bridge_ns=$sc_tag-br
sc_nodes=0
sc_holders=()
sc_starters=()
# Root's usual PATH on a fresh machine: the start command's links in
# /usr/sbin are how the commands are found.
sc_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

sc_address() { echo "10.0.0.$1"; }

# sc_start_node <source tree> <work dir> <k>: node k's sandbox, running, its
# holder in sc_holders[k] (1 when it does not start).
sc_start_node() {
  local src=$1 work=$2 k=$3 pid i holder
  rm -f "$work/node$k.ready"
  # The holder: the node's first process, which reaps what is left to it.
  "$src/scripts/sandbox.sh" --name "node$k" bash -c \
    'trap "exit 0" TERM; : >"$1/node$2.ready"; while :; do sleep 1 & wait $!; done' _ "$work" "$k" \
    >"$work/node$k.holder.log" 2>&1 </dev/null &
  pid=$!
  sc_starters[k]=$pid
  for ((i = 0; i < 100; ++i)); do
    [[ -e $work/node$k.ready ]] && break
    sleep 0.1
  done
  [[ -e $work/node$k.ready ]] || { echo "sandbox_cluster: node$k did not start: $(cat "$work/node$k.holder.log")" >&2; return 1; }
  # The holder is the child of unshare (sandbox.sh became unshare).
  holder=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null | awk '{ print $1 }')
  [[ -n $holder ]] || holder=$(pgrep -P "$pid" | head -n 1)
  [[ -n $holder ]] || { echo "sandbox_cluster: node$k has no holder" >&2; return 1; }
  sc_holders[k]=$holder
}

sc_up() {
  local src=$1 work=$2 n=$3 k holder
  sc_nodes=$n
  mkdir -p "$work"
  ip netns add "$sc_bridge_ns" || return 1
  ip -n "$sc_bridge_ns" link set lo up
  ip -n "$sc_bridge_ns" link add br0 type bridge forward_delay 0 mcast_snooping 0 || return 1
  ip -n "$sc_bridge_ns" link set br0 up
  for ((k = 1; k <= n; ++k)); do
    sc_start_node "$src" "$work" "$k" || return 1
    holder=${sc_holders[k]}
    ip link add "$sc_tag-n$k" type veth peer name eth0 netns "/proc/$holder/ns/net" || return 1
    ip link set "$sc_tag-n$k" netns "$sc_bridge_ns"
    ip -n "$sc_bridge_ns" link set "$sc_tag-n$k" master br0
    ip -n "$sc_bridge_ns" link set "$sc_tag-n$k" up
    nsenter -t "$holder" -n ip addr add "$(sc_address "$k")/24" brd + dev eth0
    nsenter -t "$holder" -n ip link set eth0 up
  done
  return 0
}

# sc_up_routed <source tree> <work dir> <nodes>: as sc_up, but each node alone
# on a subnet of its own behind one router (the namespace that holds the
# bridge in sc_up): node k's eth0 has 10.<k>.0.2/24 (sc_routed_address k), the
# router 10.<k>.0.1 there, the node's default route. The subnets share no
# address; only the router joins them. sc_cut and sc_heal do not apply.
sc_routed_address() { echo "10.$1.0.2"; }

sc_up_routed() {
  local src=$1 work=$2 n=$3 k holder
  sc_nodes=$n
  mkdir -p "$work"
  ip netns add "$sc_bridge_ns" || return 1
  ip -n "$sc_bridge_ns" link set lo up
  ip netns exec "$sc_bridge_ns" sysctl -q -w net.ipv4.ip_forward=1 || return 1
  for ((k = 1; k <= n; ++k)); do
    sc_start_node "$src" "$work" "$k" || return 1
    holder=${sc_holders[k]}
    ip link add "$sc_tag-n$k" type veth peer name eth0 netns "/proc/$holder/ns/net" || return 1
    ip link set "$sc_tag-n$k" netns "$sc_bridge_ns"
    ip -n "$sc_bridge_ns" addr add "10.$k.0.1/24" dev "$sc_tag-n$k"
    ip -n "$sc_bridge_ns" link set "$sc_tag-n$k" up
    nsenter -t "$holder" -n ip addr add "$(sc_routed_address "$k")/24" brd + dev eth0
    nsenter -t "$holder" -n ip link set eth0 up
    nsenter -t "$holder" -n ip route add default via "10.$k.0.1" dev eth0 || return 1
  done
  return 0
}

sc_on() {
  local k=$1
  shift
  nsenter -t "${sc_holders[k]}" -m -u -i -n -p --wd=/ -- env -i PATH="$sc_path" HOME=/root LANG=C.UTF-8 \
    LOGNAME=root USER=root SHELL=/bin/bash "$@"
}

sc_processes() {
  local holder=${sc_holders[$1]} i left
  # What is still ending after a stop gets ten seconds; what stays is shown
  # with its parent and command line.
  for ((i = 0; i < 10; ++i)); do
    left=$(nsenter -t "$holder" -m -p -- ps -e -o pid=,ppid=,comm=,args= |
      awk '$1 != 1 && $3 != "ps" && $3 != "sleep" && $3 != "nsenter" { $3 = ""; print }')
    [[ -z $left ]] && return 0
    sleep 1
  done
  echo "$left"
}

sc_faults() {   # the bridge's fault table from the cut nodes
  local k drop=""
  for ((k = 1; k <= sc_nodes; ++k)); do
    [[ -e /run/$sc_tag-cut-$k ]] && drop+=" iifname \"$sc_tag-n$k\" drop; oifname \"$sc_tag-n$k\" drop;"
  done
  {
    echo "table bridge sc_fault"
    echo "delete table bridge sc_fault"
    echo "table bridge sc_fault {"
    echo "  chain forward {"
    echo "    type filter hook forward priority -200; policy accept;$drop"
    echo "  }"
    echo "}"
  } | ip netns exec "$sc_bridge_ns" nft -f -
}
sc_cut() { : >"/run/$sc_tag-cut-$1"; sc_faults; }
sc_heal() { rm -f "/run/$sc_tag-cut-$1"; sc_faults; }

sc_down() {
  local k pid
  for ((k = 1; k <= sc_nodes; ++k)); do
    pid=${sc_holders[k]:-}
    [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
    # A node whose holder was never found: its start (unshare) and what it started.
    pid=${sc_starters[k]:-}
    [[ -n $pid && -z ${sc_holders[k]:-} ]] && pkill -KILL -P "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    rm -f "/run/$sc_tag-cut-$k"
  done
  # The first process of a node gone, the kernel ends every other there.
  for ((k = 1; k <= sc_nodes; ++k)); do
    pid=${sc_holders[k]:-}
    [[ -n $pid ]] || continue
    local i
    for ((i = 0; i < 100; ++i)); do
      [[ -e /proc/$pid ]] || break
      sleep 0.1
    done
  done
  ip netns del "$sc_bridge_ns" 2>/dev/null
  sc_holders=()
  sc_starters=()
  sc_nodes=0
}
