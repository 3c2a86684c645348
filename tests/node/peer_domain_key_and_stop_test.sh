#!/usr/bin/env bash
# Two mistakes an administrator makes with a peer domain of three (or four)
# nodes the start command brought up (tests/node/sandbox_cluster.sh, node1
# to nodeN at 10.0.0.1 to 10.0.0.N), set up as the README says except where
# named:
#   - node3 keeps the domain key its own start made: the others come online
#     with quorum within the README's time, node3 stays out, the start's
#     answer or the error log names node3 and the key file, node1's
#     group-daemon log says that node3's datagrams fail the key's check (or,
#     since topology packets are signed with a key made from the domain key
#     and node3 is refused there first, node1's topology-daemon log says that
#     node 3 may not share the domain key);
#     once the key is copied and node3's part started, every node is online;
#   - the domain stopped with force on node1 while the last node is cut off:
#     the stop succeeds, the others go offline, and once healed the last
#     node follows them offline;
#   - a forced stop after node2's part was stopped succeeds;
#   - a forced stop on node1 takes every node offline.
# Every wait is bounded.
# tests/node/peer_domain_key_and_stop_test.sh <source tree> <build tree> [3|4]
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
count=${3:-3}
[[ $count == 3 || $count == 4 ]] || { echo "usage: $0 <source tree> <build tree> [3|4]" >&2; exit 2; }
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip nft
work=$(mktemp -d /tmp/peer_domain_key_and_stop.XXXXXX)
nodes=($(seq 1 "$count"))
sharing=(1 2 $( ((count == 4)) && echo 4))   # the nodes that share node1's key
last=$count                                  # the node cut off during the stop
names=$(printf 'node%s,' "${nodes[@]}")
names=${names%,}
key=/var/kz/cfg/kz_prm.key

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/*/log/mc/ZEQ.DomainMgr/trace /var/kz/IW/log/ffdc/errlog \
             /var/kz/*/log/kzpeergrp/peergrpd.log /var/kz/*/log/kzpulsar/*; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f" | cut -c1-400; }
    done
    echo "--- opctl status"; opctl status 2>&1' >&2
}
finish() {
  ((failures)) && show_all_logs
  nt_finish "the domain with a node without the key and a stop that misses a node"
}
trap 'sc_down; rm -rf "$work"' EXIT

errlog() { sc_on "$1" cat /var/kz/IW/log/ffdc/errlog 2>/dev/null; }
group_log() { sc_on "$1" bash -c 'cat /var/kz/*/log/kzpeergrp/peergrpd.log* 2>/dev/null'; }
# node_states <k>: each PeerNode's "name::OpState" as node k lists them.
node_states() { sc_on "$1" env KZ_MANAGEMENT_SCOPE=2 timeout 60 reslist-api -s 'ZEQ.PeerNode::::Name::OpState' 2>&1 | tr '\n' ' '; }
node_offline_on() { [[ " $(node_states "$1")" == *" $2::2 "* ]]; }
topology_log() { sc_on "$1" bash -c 'grep -rhas "" /var/kz/*/log/kzpulsar/ 2>/dev/null'; }

# ---- three nodes, each brought up by the start command
sc_up "$src" "$work" "$count" || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes quiet
note "$count nodes up"

# ---- set-up as the README says, but node3 keeps its own domain key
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
for k in "${sharing[@]}"; do ((k == 1)) || copy_file 1 "$key" "$k" "$key" 0600; done
[[ $(sc_on 1 cat "$key") != "$(sc_on 3 cat "$key")" ]] || fail "node3's own start made the same key as node1's"
for k in "${nodes[@]}"; do
  sc_on "$k" bash -c '
    for n in '"${names//,/ }"'; do
      [ "$n" = "$(hostname)" ] && continue
      key=$(cat /root/$n.hostkey)
      trustlist -a -n "$n" -m rsa1024 -p "$key"
      trustlist -a -n "$(getent hosts "$n" | awk "{ print \$1 }")" -m rsa1024 -p "$key"
    done' >"$work/trust.$k" 2>&1 || fail "trust on node$k: $(cat "$work/trust.$k")"
done
((failures)) && finish

# ---- made and started: the nodes sharing the key online with quorum, node3 out and named
sc_on 1 resmake-api "ZEQ.PeerDomain::Name::pd1::::NodeNames::{$names}" >"$work/make" 2>&1 ||
  { fail "resmake-api: $(cat "$work/make")"; finish; }
started=$SECONDS
sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >"$work/start" 2>&1
note "resstart-api exited $?: $(cat "$work/start")"
# The README: online "within about a minute".
if wait_for 90 all_states_are 1::0 "${sharing[@]}"; then
  note "nodes ${sharing[*]} online with quorum after $((SECONDS - started)) s"
else
  fail "nodes ${sharing[*]} are not online with quorum 90 s after the start: $(states)"
fi
[[ $(state 3) != 1::0 ]] || fail "node3 without the key is online with quorum: $(states)"
# Told where the administrator looks: the start's answer or node1's error
# log names node3 and the key file, and so does node1's group daemon.
told() {
  { cat "$work/start"; errlog 1; } | grep -F "$key" | grep -Eq 'node ?3\b'
}
wait_for 60 told || fail "neither the start's answer nor node1's error log names node3 and $key: $(cat "$work/start"; errlog 1 | tail -n 20)"
group_told() {
  group_log 1 | grep -F "$key" | grep -q 'Datagrams from node 3 fail the domain key' ||
    topology_log 1 | grep -F "$key" | grep -q 'node 3 may not share this node.s domain key'
}
wait_for 60 group_told ||
  fail "neither node1's group-daemon log nor its topology-daemon log says that node 3 fails the domain key's check: $(group_log 1 | tail -n 10; topology_log 1 | grep -i 'key' | tail -n 10)"
note "node3 named: $(states)"

# ---- the key copied and node3's part started: every node online
copy_file 1 "$key" 3 "$key" 0600
sc_on 1 env KZ_MANAGEMENT_SCOPE=2 resstart-api -s "ZEQ.PeerNode::Name=='node3'" >"$work/start3" 2>&1 ||
  note "resstart-api of node3 exited $?: $(cat "$work/start3")"
# The README: within about three minutes, as a node added back (210 s there).
if wait_for 300 all_states_are 1::0 "${nodes[@]}"; then
  note "every node online with quorum"
else
  fail "node3 did not come online once it had the key: $(states)"
  finish
fi

# ---- a forced stop while the last node is cut off
sc_cut "$last"
wait_for 120 state_is "$last" 1::2 || fail "node$last cut off still has quorum: $(state "$last")"
wait_for 120 state_is 1 1::0 || fail "node1 lost quorum without node$last: $(state 1)"
# node1 keeps quorum either way: wait until it lists node$last offline, as an
# administrator checks before stopping without it.
wait_for 120 node_offline_on 1 "node$last" || fail "node1 still lists node$last online: $(node_states 1)"
note "node$last cut off: $(states)"
sc_on 1 resstop-api -s "ZEQ.PeerDomain::Name=='pd1'::Force::1" >"$work/stop" 2>&1 ||
  fail "the forced stop while node$last is cut off answers with an error: $(cat "$work/stop")"
for k in "${nodes[@]}"; do
  ((k == last)) || wait_for 60 offline_on "$k" || fail "node$k did not go offline: $(state "$k")"
done
sc_heal "$last"
healed=$SECONDS
if wait_for 180 offline_on "$last"; then
  note "node$last offline $((SECONDS - healed)) s after the heal"
  # The entry's detail is the packed error: its message number (bytes 26-27,
  # little-endian) is 124, the lone node following the others offline.
  errlog "$last" | grep -F 'DOMAINMGR_ERROR_ER' | grep -Eq $'\tdetail=[0-9a-f]{52}7c00' ||
    fail "node$last's error log does not say why it went offline: $(errlog "$last" | grep -F DomainMgr | tail -n 5)"
else
  fail "node$last stays online after the heal, while the others are offline: $(states)"
fi

# ---- started again; a forced stop takes every node offline
sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >"$work/start.again" 2>&1 ||
  fail "the second start: $(cat "$work/start.again")"
wait_for 180 all_states_are 1::0 "${nodes[@]}" || fail "not every node came online again: $(states)"

# ---- node2's part stopped first: the domain's stop names no node (node2 is
# offline already, not out of reach)
sc_on 1 env KZ_MANAGEMENT_SCOPE=2 resstop-api -s "ZEQ.PeerNode::Name=='node2'" >"$work/stop.node2" 2>&1 ||
  fail "the stop of node2's part: $(cat "$work/stop.node2")"
wait_for 60 offline_on 2 || fail "node2's part did not go offline: $(states)"
sc_on 1 resstop-api -s "ZEQ.PeerDomain::Name=='pd1'::Force::1" >"$work/stop.after2" 2>&1 ||
  fail "the forced stop after node2's part was stopped answers with an error: $(cat "$work/stop.after2")"
wait_for 60 offline_everywhere || fail "the forced stop after node2's did not take every node offline: $(states)"
sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >"$work/start.third" 2>&1 ||
  fail "the third start: $(cat "$work/start.third")"
wait_for 180 all_states_are 1::0 "${nodes[@]}" || fail "not every node came online the third time: $(states)"
note "a stop after node2's takes every node offline"
sc_on 1 resstop-api -s "ZEQ.PeerDomain::Name=='pd1'::Force::1" >"$work/stop.again" 2>&1 ||
  fail "the forced stop with every node reached: $(cat "$work/stop.again")"
wait_for 60 offline_everywhere || fail "the forced stop did not take every node offline: $(states)"
note "stopped everywhere"

for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
done
finish
