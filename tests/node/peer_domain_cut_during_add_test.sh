#!/usr/bin/env bash
# A member cut off while a node is added comes back with the new
# configuration: four private nodes the start command brought up
# (tests/node/sandbox_cluster.sh, node1 to node4 at 10.0.0.1 to 10.0.0.4),
# set up as the README says, the domain made over node1 to node3 and started;
#   - node3 cut off (its frames dropped on the bridge): it goes online alone
#     without quorum, the others keep quorum;
#   - node4 added and started with the README's add-node example on node1:
#     node4 comes online with quorum while node3 is still cut off;
#   - the cut healed 60 s after it began: node3, whose configuration is
#     older than the domain's (it lists three nodes, its topology daemon runs
#     the old machines list), fetches the domain's and rejoins: every node
#     online with quorum within a minute of the heal, node3 listing all four;
#   - node3 cut off again and the domain stopped there: the stop succeeds,
#     only node3 goes offline, and the three others stay online with quorum.
# Every wait is bounded.
# tests/node/peer_domain_cut_during_add_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip nft
work=$(mktemp -d /tmp/peer_domain_cut_during_add.XXXXXX)
nodes=(1 2 3 4)

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/IW/log/ffdc/errlog \
             /var/kz/*/log/kzpeergrp/peergrpd.log /var/kz/*/log/kzpulsar/*; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 60 "$f" | cut -c1-400; }
    done
    echo "--- opctl status"; opctl status 2>&1' >&2
}
finish() {
  ((failures)) && show_all_logs
  nt_finish "a member cut off while a node is added"
}
trap 'sc_down; rm -rf "$work"' EXIT

# The node names node k lists in the domain, sorted, one line.
node_names() {
  sc_on "$1" env KZ_MANAGEMENT_SCOPE=2 timeout 60 reslist-api -s 'ZEQ.PeerNode::::Name' 2>/dev/null |
    grep -E '^node[0-9]$' | sort | tr '\n' ' '
}
lists_all() { [[ $(node_names "$1") == "node1 node2 node3 node4 " ]]; }
whole() {
  local k
  all_states_are 1::0 "${nodes[@]}" || return 1
  for k in "${nodes[@]}"; do lists_all "$k" || return 1; done
}

sc_up "$src" "$work" 4 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes quiet
note "four nodes up"

# ---- set-up as the README says, for all four nodes (node4 is added later)
hosts='sed -i "/^127\.0\.1\.1[[:space:]]/d" /etc/hosts;'
for k in "${nodes[@]}"; do hosts+=" echo '$(sc_address "$k") node$k' >>/etc/hosts;"; done
for k in "${nodes[@]}"; do
  sc_on "$k" bash -c "$hosts"
  sc_on "$k" bash -c 'hostkeymake -d | head -n 1 >/root/$(hostname).hostkey' || fail "hostkeymake on node$k"
done
for k in "${nodes[@]}"; do
  for o in "${nodes[@]}"; do
    ((o == k)) || copy_file "$k" "/root/node$k.hostkey" "$o" "/root/node$k.hostkey" 0600
  done
done
for k in 2 3 4; do copy_file 1 /var/kz/cfg/kz_prm.key "$k" /var/kz/cfg/kz_prm.key 0600; done
for k in "${nodes[@]}"; do
  sc_on "$k" bash -c '
    set -e
    for n in node1 node2 node3 node4; do
      [ "$n" = "$(hostname)" ] && continue
      key=$(cat /root/$n.hostkey)
      trustlist -a -n "$n" -m rsa1024 -p "$key"
      trustlist -a -n "$(getent hosts "$n" | awk "{ print \$1 }")" -m rsa1024 -p "$key"
    done' >"$work/trust.$k" 2>&1 || fail "trust on node$k: $(cat "$work/trust.$k")"
done
((failures)) && finish

# ---- the domain of three, online with quorum
sc_on 1 resmake-api 'ZEQ.PeerDomain::Name::pd1::::NodeNames::{node1,node2,node3}' >"$work/make" 2>&1 ||
  { fail "resmake-api: $(cat "$work/make")"; finish; }
sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >"$work/start" 2>&1 || fail "resstart-api: $(cat "$work/start")"
wait_for 180 all_states_are 1::0 1 2 3 || { fail "the domain of three is not online with quorum: $(states)"; finish; }
note "online on node1 to node3"

# ---- node3 cut off, node4 added and started meanwhile
sc_cut 3
cut_at=$SECONDS
wait_for 120 state_is 3 1::2 || fail "node3 cut off still has quorum: $(state 3)"
wait_for 120 state_is 1 1::0 || fail "node1 lost quorum without node3: $(state 1)"
note "node3 cut off: $(states)"
sc_on 1 env KZ_MANAGEMENT_SCOPE=2 resmake-api 'ZEQ.PeerNode::Name::node4' >"$work/add" 2>&1 ||
  fail "resmake-api of node4: $(cat "$work/add")"
sc_on 1 env KZ_MANAGEMENT_SCOPE=2 resstart-api -s "ZEQ.PeerNode::Name=='node4'" >"$work/start4" 2>&1 ||
  fail "resstart-api of node4: $(cat "$work/start4")"
wait_for 240 state_is 4 1::0 || fail "node4 is not online with quorum while node3 is cut off: $(states)"
note "node4 added: $(states)"
[[ $(node_names 3) == "node1 node2 node3 " ]] || note "node3 lists (cut off): $(node_names 3)"

# ---- healed 60 s after the cut: node3 takes the domain's configuration and rejoins
while ((SECONDS - cut_at < 60)); do sleep 1; done
sc_heal 3
healed=$SECONDS
if wait_for 60 whole; then
  note "every node online with quorum and listing all four $((SECONDS - healed)) s after the heal"
else
  fail "not every node is online with quorum listing all four a minute after the heal: $(states) node3 lists: $(node_names 3)"
  wait_for 180 whole && note "(whole $((SECONDS - healed)) s after the heal)"
fi

# ---- the stop run on node3 while it is apart, without quorum
sc_cut 3
wait_for 120 state_is 3 1::2 || fail "node3 cut off again still has quorum: $(state 3)"
sc_on 3 resstop-api -s "ZEQ.PeerDomain::Name=='pd1'::Force::1" >"$work/stop.apart" 2>&1 ||
  fail "the stop on node3 apart answers with an error: $(cat "$work/stop.apart")"
wait_for 60 offline_on 3 || fail "node3 did not go offline: $(state 3)"
all_states_are 1::0 1 2 4 || fail "the stop on node3 apart reached the others: $(states)"
sc_heal 3

for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
done
finish
