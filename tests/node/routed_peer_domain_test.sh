#!/usr/bin/env bash
# A peer domain over three nodes the start command made, each alone on a
# subnet of its own behind one router (tests/node/sandbox_cluster.sh's routed
# layout: node k is 10.<k>.0.2/24, the router 10.<k>.0.1; the subnets share
# no address), set up as the README says for nodes on one network:
#   - names, host keys exported, copied and trusted, the domain key copied;
#   - a domain named after a folder of the node's tree ("cfg") is refused at
#     the define, and the folder stays as it was;
#   - the domain made on node1 over all three (every node reaches every
#     other only through the router) and started: online with quorum on
#     every node, and every node lists all three nodes online;
#   - every node stopped with start.sh stop while online (which says nothing
#     of the node's own daemons that gave way) and started again: the domain
#     comes back online with quorum by itself, within the README's time;
#   - stopped and removed everywhere; start.sh stop leaves no process.
# Every wait is bounded. tests/node/routed_peer_domain_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip
work=$(mktemp -d /tmp/routed_peer_domain.XXXXXX)
nodes=(1 2 3)

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/rdom/log/mc/ZEQ.DomainMgr/trace \
             /var/kz/IW/log/mc/default /var/kz/opctl/log/opctlmd.log /var/kz/IW/log/ffdc/errlog; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f" | cut -c1-400; }
    done
    echo "--- opctl status"; opctl status 2>&1
    echo "--- kzpulsar"; opctl status kzpulsar -l 2>&1 | tail -n 30' >&2
}

finish() {
  nt_finish "the peer domain over three routed subnets"
}
trap 'sc_down; rm -rf "$work"' EXIT

# The domain's "OpState::OpQuorumState" on node k.
state() { sc_on "$1" reslist-api -s "ZEQ.PeerDomain::Name=='rdom'::OpState::OpQuorumState" 2>&1 | tr '\n' ' ' | sed 's/ $//'; }
# The names of the nodes node k lists online in the domain.
nodes_online() {
  sc_on "$1" env KZ_MANAGEMENT_SCOPE=2 reslist-api -s 'ZEQ.PeerNode::::Name::OpState' 2>/dev/null |
    awk -F'::' '$2 == 1 { print $1 }' | sort | tr '\n' ' '
}
all_see_every_node() {
  local k
  for k in "${nodes[@]}"; do [[ $(nodes_online "$k") == "node1 node2 node3 " ]] || return 1; done
}

# ---- three nodes on three subnets, each brought up by the start command
sc_up_routed "$src" "$work" 3 || nt_skip "no private nodes behind a router here (network namespaces, veth)"
# Node k reaches address a: a connection to a port where nothing listens is
# refused at once (a lost packet would time out instead).
reaches() { [[ $(sc_on "$1" timeout 5 bash -c 'exec 3<>"/dev/tcp/$1/9"' _ "$2" 2>&1) == *refused* ]]; }
for k in "${nodes[@]}"; do
  for o in "${nodes[@]}"; do
    ((o == k)) || reaches "$k" "$(sc_routed_address "$o")" || fail "node$k does not reach node$o through the router"
  done
done
((failures)) && finish
nt_start_nodes logs
note "three nodes up, each on its own subnet"

# ---- set-up: names, keys, trust (as the README's, with these addresses)
hosts=""
for k in "${nodes[@]}"; do hosts+="$(sc_routed_address "$k") node$k\n"; done
for k in "${nodes[@]}"; do
  sc_on "$k" bash -c 'sed -i "/^127\.0\.1\.1[[:space:]]/d" /etc/hosts && printf "$1" >>/etc/hosts' _ "$hosts" ||
    fail "the names on node$k"
  sc_on "$k" bash -c 'hostkeymake -d | head -n 1 >/root/$(hostname).hostkey' || fail "node$k's host key"
done
for k in "${nodes[@]}"; do
  for o in "${nodes[@]}"; do
    ((o == k)) || copy_file "$k" "/root/node$k.hostkey" "$o" "/root/node$k.hostkey" 0600
  done
done
for o in 2 3; do copy_file 1 /var/kz/cfg/kz_prm.key "$o" /var/kz/cfg/kz_prm.key 0600; done
for k in "${nodes[@]}"; do
  sc_on "$k" bash -euo pipefail -c '
    for n in node1 node2 node3; do
      [ "$n" = "$(hostname)" ] && continue
      key=$(cat /root/$n.hostkey)
      trustlist -a -n "$n" -m rsa1024 -p "$key"
      trustlist -a -n "$(getent hosts "$n" | awk "{ print \$1 }")" -m rsa1024 -p "$key"
    done' >"$work/trust.$k" 2>&1 || fail "trust on node$k: $(cat "$work/trust.$k")"
done
((failures)) && finish

# ---- a folder of the node's tree is no domain name
out=$(sc_on 1 resmake-api 'ZEQ.PeerDomain::Name::cfg::::NodeNames::{node1}' 2>&1)
rc=$?
((rc != 0)) || fail "the domain cfg was made: $out"
[[ $out == *2632-007* ]] || fail "the domain cfg was not refused with the name check: $out"
sc_on 1 bash -c '[ -d /var/kz/cfg ] && [ ! -L /var/kz/cfg ] && [ -f /var/kz/cfg/kz_prm.key ]' ||
  fail "/var/kz/cfg changed: $(sc_on 1 ls -la /var/kz)"
[[ -z $(sc_on 1 reslist-api -s 'ZEQ.PeerDomain::::Name' 2>/dev/null) ]] ||
  fail "node1 lists a domain: $(sc_on 1 reslist-api -s 'ZEQ.PeerDomain::::Name' 2>&1)"

# ---- made over the three subnets and online with quorum everywhere
out=$(sc_on 1 timeout 600 resmake-api 'ZEQ.PeerDomain::Name::rdom::::NodeNames::{node1,node2,node3}' 2>&1)
rc=$?
if ((rc != 0)); then
  fail "the domain over three routed subnets was not made ($rc): $out"
  show_all_logs
  finish
fi
note "made"
out=$(sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='rdom'" 2>&1) || fail "resstart-api: $out"
if ! wait_for 300 all_states_are 1::0 "${nodes[@]}"; then
  fail "the domain is not online with quorum on every node: $(for k in "${nodes[@]}"; do echo "node$k $(state "$k")"; done)"
  show_all_logs
  finish
fi
note "online with quorum"
wait_for 180 all_see_every_node ||
  fail "not every node lists all three online: $(for k in "${nodes[@]}"; do echo "node$k: $(nodes_online "$k")"; done)"

# ---- every node stopped with the start command while online, and started
# again: each node's domain manager takes it back online by itself
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.online.$k" 2>&1 ||
    fail "start.sh stop on node$k, online in the domain: $(cat "$work/stop.online.$k")"
  grep -qE -- "not active|-9004" "$work/stop.online.$k" &&
    fail "start.sh stop on node$k, online in the domain, reads as a failure: $(cat "$work/stop.online.$k")"
done
nt_start_nodes logs
restarted=$SECONDS
if ! wait_for 240 all_states_are 1::0 "${nodes[@]}"; then
  fail "the domain did not come back online with quorum after every node was started again: $(for k in "${nodes[@]}"; do echo "node$k $(state "$k")"; done)"
  show_all_logs
  finish
fi
wait_for 180 all_see_every_node ||
  fail "after the restart not every node lists all three online: $(for k in "${nodes[@]}"; do echo "node$k: $(nodes_online "$k")"; done)"
note "back online with quorum by itself $((SECONDS - restarted)) s after every node was started again"

# ---- stopped and removed everywhere
out=$(sc_on 1 resstop-api -s "ZEQ.PeerDomain::Name=='rdom'::Force::1" 2>&1) || fail "resstop-api: $out"
wait_for 180 offline_everywhere || fail "the domain is not offline everywhere: $(for k in "${nodes[@]}"; do state "$k"; done)"
for k in "${nodes[@]}"; do
  out=$(sc_on "$k" resremove-api -s "ZEQ.PeerDomain::Name=='rdom'::Force::1" 2>&1) || fail "removal on node$k: $out"
done
note "stopped and removed"
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
  left=$(sc_processes "$k")
  [[ -z $left ]] || fail "processes left on node$k after start.sh stop: $left"
done
((failures)) && show_all_logs
finish
