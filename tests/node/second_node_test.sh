#!/usr/bin/env bash
# The README's "A second node" as an administrator meets it when the domain
# key is not copied first: two private nodes (node1 and node2 at 10.0.0.1 and
# 10.0.0.2, tests/node/sandbox_cluster.sh) with the same machines list, each
# started with ./scripts/start.sh --no-build, on root's usual PATH:
#   - node1's start makes the key and says to copy it to every other node;
#   - node2's start makes a key of its own and says to copy node 1's over it
#     and start again, and its status keeps saying so;
#   - node1's key copied over node2's and node2 started again: nothing more
#     is said, and both group daemons list both nodes up;
#   - start.sh stop leaves no process on either node.
# tests/node/second_node_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip
work=$(mktemp -d /tmp/second_node.XXXXXX)
trap 'sc_down; rm -rf "$work"' EXIT

if ! sc_up "$src" "$work" 2; then
  echo "SKIP: no private nodes on a bridge here (network namespaces, veth, bridges)"
  exit 77
fi
list='*InstanceNumber=1
*configId=1
*!TS_realm=CLUSTER
Network Name ip_net_0
Network Type ether
*!NIM_pathname=/usr/sbin/norq/bin/ipnetmon
1 eth0 10.0.0.1
2 eth0 10.0.0.2'
start() {   # start <k> <output name> [status|stop]
  sc_on "$1" env HA_BUILD_DIR="$build" HA_MACHINES_LIST=/root/machines.lst "$src/scripts/start.sh" --no-build \
    "${3:-start}" >"$work/$2" 2>&1
}
for k in 1 2; do
  sc_on "$k" bash -c 'cat >/root/machines.lst' <<<"$list"
done

start 1 start.1 || fail "node1's start failed: $(cat "$work/start.1")"
grep -q "^made the domain key /var/kz/cfg/kz_prm.key: copy it to every other node" "$work/start.1" ||
  fail "node1's start did not say to copy its new key to the other nodes: $(cat "$work/start.1")"
start 2 start.2 || fail "node2's start failed: $(cat "$work/start.2")"
told="this node is not node 1, the first node of /root/machines.lst: copy node 1's key (/var/kz/cfg/kz_prm.key on 10.0.0.1) over this one (install -m 0600 -o root), then start again"
grep -qF "made the domain key /var/kz/cfg/kz_prm.key: $told" "$work/start.2" ||
  fail "node2's start did not say to copy node1's key over its own: $(cat "$work/start.2")"
grep -q "copy it to every other node" "$work/start.2" && fail "node2's start says to copy its own key: $(cat "$work/start.2")"
start 2 status.2 status
grep -qF "$told" "$work/status.2" || fail "node2's status does not say its key is not node1's: $(tail -n 5 "$work/status.2")"

# node1's key over node2's, and node2 started again.
sc_on 1 cat /var/kz/cfg/kz_prm.key | sc_on 2 bash -c 'cat >/tmp/kz_prm.key && install -m 0600 -o root /tmp/kz_prm.key /var/kz/cfg/kz_prm.key'
start 2 restart.2 || fail "node2's second start failed: $(cat "$work/restart.2")"
grep -q "node 1's key" "$work/restart.2" && fail "node2 still asks for node1's key: $(cat "$work/restart.2")"
both_up() { [[ $(sc_on "$1" opctl request peergrp 777 2>&1) =~ List\ of\ UP\ nodes:\ +1\ 2 ]]; }
for k in 1 2; do
  up=0
  for ((i = 0; i < 90; ++i)); do
    both_up "$k" && { up=1; break; }
    sleep 2
  done
  ((up)) || fail "node$k's group daemon does not list both nodes up: $(sc_on "$k" opctl request peergrp 777 2>&1 | tail -n 4)"
done

for k in 1 2; do
  start "$k" stop.$k stop || fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
  left=$(sc_processes "$k")
  [[ -z $left ]] || fail "processes left on node$k after start.sh stop: $left"
done
if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "a second node told to take the first node's key joined it"
