#!/usr/bin/env bash
# What an administrator meets on a member of an online domain: three private
# nodes the start command brought up (tests/node/sandbox_cluster.sh, node1 to
# node3 at 10.0.0.1 to 10.0.0.3), set up with the README's examples, the
# domain made and started (online with quorum everywhere);
#   - the start command run again on node2 (./scripts/start.sh --no-build, as
#     after a new build) exits 0 and says that it leaves the node's own
#     topology and group daemons stopped; the domain's daemons are the only
#     ones of their kind there (one group daemon process), a new client of
#     the group daemon's socket finds the domain managers' group with all
#     three members, the start command's status says that both gave way, and
#     every node stays online with quorum;
#   - node3 cut off (its frames dropped on the bridge): the README's listing
#     of the nodes in the domain's scope, run on node1 from the cut on, shows
#     node3 offline within the README's 3 s of node1's own listing (its
#     domain manager) showing it so, and while the cut lasts each listing in
#     the domain's scope takes at most those 3 s.
# Then the README's stop and removal, and the start command's stop. Every wait
# is bounded.
# tests/node/peer_domain_online_member_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip nft
work=$(mktemp -d /tmp/peer_domain_online_member.XXXXXX)
nodes=(1 2 3)
listing_limit=3   # seconds: the README's bound on a domain listing while a node is cut off

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/IW/log/ffdc/errlog /var/kz/*/log/kzpeergrp/peergrpd.log; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f" | cut -c1-300; }
    done
    echo "--- tavd trace (peer lines)"; grep -E " (pci|gsi|routg): " /var/kz/IW/log/mc/trace | tail -n 40 | cut -c1-300
    echo "--- opctl status"; opctl status 2>&1' >&2
}
finish() {
  ((failures)) && show_all_logs
  nt_finish "an administrator's commands on an online domain"
}
trap 'sc_down; rm -rf "$work"' EXIT

nt_domain_examples "$work/ex"
# The README's listing of the nodes in the domain's scope (its list example's
# first two lines), and the same listing in node k's own scope.
domain_listing=$(sed -n '1,2p' "$work/ex/list.sh")
[[ $domain_listing == *KZ_MANAGEMENT_SCOPE=2* && $domain_listing == *"ZEQ.PeerNode::::Name::NodeList::OpState"* ]] ||
  fail "the README's list example does not begin with the nodes in the domain's scope: $domain_listing"
domain_states() { sc_on "$1" timeout 120 bash -c "$domain_listing" 2>&1 | awk -F'::' 'NF == 3 { print $1 "::" $3 }' | sort | tr '\n' ' '; }
own_states() { sc_on "$1" timeout 120 reslist-api -s 'ZEQ.PeerNode::::Name::OpState' 2>&1 | sort | tr '\n' ' '; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

sc_up "$src" "$work" 3 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes logs
note "three nodes up"

# ---- the README's set-up, the domain made and started
nt_example hosts
nt_example host-key
for k in "${nodes[@]}"; do
  for o in "${nodes[@]}"; do
    ((o == k)) || copy_file "$k" "/root/node$k.hostkey" "$o" "/root/node$k.hostkey" 0600
  done
done
for o in 2 3; do copy_file 1 /var/kz/cfg/kz_prm.key "$o" /var/kz/cfg/kz_prm.key 0600; done
nt_example trust
((failures)) && finish
nt_example create
((failures)) && finish
wait_for 240 all_states_are 1::0 "${nodes[@]}" || { fail "the domain is not online with quorum: $(states)"; finish; }
note "online with quorum everywhere"

# ---- the start command again on node2, a member of the online domain
sc_on 2 env HA_BUILD_DIR="$build" "$src/scripts/start.sh" --no-build >"$work/again" 2>&1
rc=$?
((rc == 0)) || fail "the start command again on node2 exited $rc: $(tail -n 20 "$work/again")"
for d in pulsar peergrp; do
  grep -q "^$d: left stopped: this node is online in a peer domain" "$work/again" ||
    fail "the start command again does not say that it leaves $d stopped: $(grep -v '^ ' "$work/again" | head -n 20)"
done
sleep 2
opctl_status=$(sc_on 2 opctl status)
for d in pulsar peergrp; do
  [[ $opctl_status =~ (^|$'\n')$d\ +-\ +inoperative ]] || fail "node2's own $d runs beside the domain's: $opctl_status"
done
for d in kzpulsar kzpeergrp kztav; do
  [[ $opctl_status =~ (^|$'\n')$d\ +-\ +[0-9]+\ +active ]] || fail "node2's $d is not active: $opctl_status"
done
group_daemons=$(sc_processes 2 | awk '$3 ~ /peergrpd$/ || $3 ~ /kzpeergrp$/' | wc -l)
((group_daemons == 1)) || fail "node2 runs $group_daemons group daemons: $(sc_processes 2 | grep -E 'peergrp')"
subscribe=$(sc_on 2 timeout 20 grpclient -c 1 subscribe ZEQ.DomainMgr 2>&1)
members=$(sed -n 's/.*current=\[\([^]]*\)\].*/\1/p' <<<"$subscribe" | head -n 1)
[[ $(tr ',' '\n' <<<"$members" | grep -c .) -eq 3 ]] ||
  fail "a new client of node2's group daemon does not find the domain managers' group of three: $subscribe"
status_out=$(sc_on 2 env HA_BUILD_DIR="$build" "$src/scripts/start.sh" status 2>&1)
for d in pulsar peergrp; do
  grep -q "^$d: gave way to the peer domain's" <<<"$status_out" ||
    fail "the start command's status does not say that $d gave way: $(grep -v '^ ' <<<"$status_out" | head -n 20)"
done
wait_for 60 all_states_are 1::0 "${nodes[@]}" || fail "the domain did not stay online with quorum: $(states)"
note "the start command run again on node2"

# ---- node3 cut off: the domain's listing on node1 while it lasts
[[ $(domain_states 1) == "node1::1 node2::1 node3::1 " ]] || fail "node1 does not list every node online: $(domain_states 1)"
sc_cut 3
cut_at=$(now)
# node1's own listing, every half second, until it shows node3 offline.
(
  for ((i = 0; i < 240; ++i)); do
    [[ " $(own_states 1)" == *" node3::2 "* ]] && { now >"$work/own_offline"; exit 0; }
    sleep 0.5
  done
) &
own_poller=$!
# The domain's listing from the cut on, one after the other.
first_ended=""
for ((i = 0; i < 60; ++i)); do
  asked=$(now)
  got=$(domain_states 1)
  ended=$(now)
  if [[ " $got" == *" node3::2 "* ]]; then
    [[ -n $first_ended ]] || first_ended=$ended
    took=$(seconds "$asked" "$ended")
    echo "  a domain listing $(seconds "$cut_at" "$asked") s after the cut took $took s: $got"
    if [[ -n ${listed_before:-} ]]; then
      above "$took" "$listing_limit" && fail "a domain listing while node3 is cut off took $took s, over $listing_limit s"
    fi
    listed_before=1
    [[ -e $work/own_offline ]] && ((i >= 3)) && break
  fi
done
wait "$own_poller" || fail "node1's own listing does not show node3 offline: $(own_states 1)"
if [[ -z $first_ended ]]; then
  fail "node1's domain listing does not show node3 offline: $(domain_states 1)"
elif [[ -e $work/own_offline ]]; then
  own=$(cat "$work/own_offline")
  late=$(seconds "$own" "$first_ended")
  note "node3 cut off: offline in node1's own listing after $(seconds "$cut_at" "$own") s, in its domain listing after $(seconds "$cut_at" "$first_ended") s"
  above "$late" "$listing_limit" &&
    fail "node1's domain listing showed node3 offline $late s after its own listing, over $listing_limit s"
fi
sc_heal 3
wait_for 300 all_states_are 1::0 "${nodes[@]}" || fail "node3 did not come back: $(states)"

# ---- the README's stop and removal, the start command's stop
nt_example stop
wait_for 120 offline_everywhere || fail "the domain is not offline everywhere: $(states)"
nt_example remove
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
done
finish
