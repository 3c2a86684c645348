#!/usr/bin/env bash
# A member that gets a new host key, as the README's "A reinstalled node"
# says: three private nodes the start command brought up
# (tests/node/sandbox_cluster.sh, node1 to node3 at 10.0.0.1 to 10.0.0.3), set
# up and made into a domain with the README's examples, online with quorum;
#   - node3's part stopped, its key pair made anew (hostkeymake -n -f);
#   - its start on node1 answers 2610-652 (node1 holds the old key);
#   - node1 trusts the new key under node3's name and address, the start
#     again: node3 online with quorum;
#   - the domain gives the new key to node2's trusted host list itself,
#     within 45 s of node3 being online with quorum (its first check of its
#     key, 15 s in, and the change committed);
#   - then node3's part stopped and started from node2 is taken: node2
#     trusts the new key.
# Every wait is bounded.
# tests/node/peer_domain_new_host_key_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip
work=$(mktemp -d /tmp/peer_domain_new_host_key.XXXXXX)
nodes=(1 2 3)
key_limit=45   # seconds from node3 online with quorum to node2 trusting its new key

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/IW/log/ffdc/errlog; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 60 "$f" | cut -c1-400; }
    done
    echo "--- opctl status"; opctl status 2>&1' >&2
}
finish() {
  ((failures)) && show_all_logs
  nt_finish "a member's new host key given to the others by the domain"
}
trap 'sc_down; rm -rf "$work"' EXIT

nt_domain_examples "$work/ex"
sc_up "$src" "$work" 3 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes logs
nt_example hosts
nt_example host-key
for k in "${nodes[@]}"; do
  for o in "${nodes[@]}"; do
    ((o == k)) || copy_file "$k" "/root/node$k.hostkey" "$o" "/root/node$k.hostkey" 0600
  done
done
for o in 2 3; do copy_file 1 /var/kz/cfg/kz_prm.key "$o" /var/kz/cfg/kz_prm.key 0600; done
nt_example trust
nt_example create
((failures)) && finish
wait_for 180 all_states_are 1::0 1 2 3 || { fail "the domain is not online with quorum: $(states)"; finish; }
note "online with quorum everywhere"

node_state() {   # node_state <on node> <of node>: its OpState there
  sc_on "$1" env KZ_MANAGEMENT_SCOPE=2 reslist-api -s "ZEQ.PeerNode::Name=='node$2'::Name::OpState" 2>/dev/null |
    sed -n "s/^node$2:://p"
}
node_offline() { [[ $(node_state "$1" "$2") == 2 ]]; }
part() {   # part <on node> start|stop: node3's part
  sc_on "$1" env KZ_MANAGEMENT_SCOPE=2 "res$2-api" -s "ZEQ.PeerNode::Name=='node3'" 2>&1
}

# ---- node3's part stopped, a new key pair made there
part 1 stop >/dev/null
wait_for 120 offline_on 3 || fail "node3's part did not go offline: $(state 3)"
wait_for 60 node_offline 1 3 || fail "node1 does not list node3 offline: $(node_state 1 3)"
sc_on 3 hostkeymake -n -f >/dev/null || fail "hostkeymake -n -f on node3"
key=$(sc_on 3 bash -c 'hostkeymake -d | head -n 1')
[[ -n $key ]] || { fail "node3 printed no new key"; finish; }

out=$(part 1 start)
[[ $out == *"2610-652"* ]] || fail "the start on node1, which holds node3's old key, does not answer 2610-652: $out"
sc_on 1 trustlist -a -n node3 -m rsa1024 -p "$key" >/dev/null || fail "trustlist on node1 by name"
sc_on 1 trustlist -a -n 10.0.0.3 -m rsa1024 -p "$key" >/dev/null || fail "trustlist on node1 by address"
out=$(part 1 start) || fail "node3's start with its new key trusted on node1 was refused: $out"
wait_for 240 all_states_are 1::0 "${nodes[@]}" || { fail "node3 did not come back online with quorum: $(states)"; finish; }
back=$SECONDS
note "node3 online with quorum again"

# ---- node2's list takes the new key from the domain
trusts() { sc_on 2 trustlist -l 2>/dev/null | grep -qF "${key:0:64}"; }
if wait_for "$key_limit" trusts; then
  note "node2 trusts node3's new key $((SECONDS - back)) s after node3 was online with quorum"
else
  fail "node2's trusted host list lacks node3's new key $key_limit s after node3 was online with quorum"
fi

# ---- node3's part stopped and started from node2
part 2 stop >/dev/null
wait_for 120 offline_on 3 || fail "node3's part stopped from node2 did not go offline: $(state 3)"
wait_for 60 node_offline 2 3 || fail "node2 does not list node3 offline: $(node_state 2 3)"
out=$(part 2 start) || fail "node3's start from node2 was refused: $out"
wait_for 240 all_states_are 1::0 "${nodes[@]}" || fail "node3 started from node2 did not come online with quorum: $(states)"

nt_example stop
wait_for 120 offline_everywhere || fail "the domain is not offline everywhere after the stop: $(states)"
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
done
finish
