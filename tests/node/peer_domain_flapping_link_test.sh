#!/usr/bin/env bash
# A member whose link flaps stays a member: three private nodes the start
# command brought up (tests/node/sandbox_cluster.sh, node1 to node3 at
# 10.0.0.1 to 10.0.0.3), set up and made into a domain with the README's
# examples, online with quorum everywhere; then six times in a row, well
# within ten minutes:
#   - node3 cut off (its frames dropped on the bridge): node3 online alone
#     without quorum, node1 and node2 keep quorum;
#   - healed: node3 gives way to the others' sub-domain and every node is
#     online with quorum again within the README's time; meanwhile the
#     start command's status on node3 says its own daemons gave way to the
#     domain's only while those run.
# Each give-way restarts node3's monitoring daemon; the controller must not
# take those restarts, which the domain manager asked for, as a daemon that
# keeps failing: after the sixth heal node3's monitoring daemon runs, no
# subsystem was left stopped for good, and the controller's log says so.
# Every wait is bounded.
# tests/node/peer_domain_flapping_link_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip nft
work=$(mktemp -d /tmp/peer_domain_flapping.XXXXXX)
nodes=(1 2 3)
cycles=6
rejoin_limit=90   # seconds from a heal to every node online with quorum

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/IW/log/ffdc/errlog /var/kz/opctl/log/opctlmd.log; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 60 "$f" | cut -c1-400; }
    done
    echo "--- opctl status"; opctl status 2>&1' >&2
}
finish() {
  ((failures)) && show_all_logs
  nt_finish "a member whose link flaps six times"
}
trap 'sc_down; rm -rf "$work"' EXIT

nt_domain_examples "$work/ex"

sc_up "$src" "$work" 3 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes logs
note "three nodes up"

# ---- the README's set-up and the domain made and started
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
wait_for 180 all_states_are 1::0 1 2 3 || { fail "the domain is not online with quorum: $(states)"; finish; }
note "online with quorum everywhere"

# ---- six cuts and heals of node3
began_cycles=$SECONDS
between=0
for ((c = 1; c <= cycles; ++c)); do
  sc_cut 3
  cut_at=$SECONDS
  wait_for 120 state_is 3 1::2 || fail "cut $c: node3 cut off still has quorum: $(state 3)"
  wait_for 60 all_states_are 1::0 1 2 || fail "cut $c: node1 and node2 lost quorum without node3: $(states)"
  sc_heal 3
  healed=$SECONDS
  # Meanwhile the start command's status on node3 says its own daemons gave
  # way to the domain's only while the domain's run.
  while ((SECONDS - healed < rejoin_limit)) && ! all_states_are 1::0 "${nodes[@]}"; do
    out=$(sc_on 3 "$src/scripts/start.sh" status 2>&1)
    # The claim is followed by kzpeergrp's own status: inoperative, or "not
    # active" for its long status, it was not running (stopping would be a
    # stop that began just after the claim looked).
    if awk '/gave way to the peer domain.s group daemon/ { claim = 1; next }
            claim && /kzpeergrp: the subsystem is not active/ { down = 1; exit }
            claim && /^kzpeergrp / { down = / inoperative/; exit } END { exit !down }' <<<"$out"; then
      fail "cut $c: node3's status says its group daemon gave way to kzpeergrp, which does not run: $out"
    fi
    [[ $out == *"which does not run"* ]] && between=$((between + 1))
    sleep 1
  done
  if all_states_are 1::0 "${nodes[@]}"; then
    note "cut $c: apart $((healed - cut_at)) s, every node online with quorum $((SECONDS - healed)) s after the heal"
  else
    fail "cut $c: not every node online with quorum $rejoin_limit s after the heal: $(states)"
    break
  fi
done
note "$cycles cuts and heals in $((SECONDS - began_cycles)) s; node3's status named the own daemons stopped while the domain's did not run $between times"

# ---- node3's daemons are all there, none given up by the controller
status=$(sc_on 3 opctl status kztav 2>&1)
grep -q active <<<"$status" || fail "node3's monitoring daemon does not run after the heals: $status"
given_up=$(sc_on 3 grep -h 'not started again' /var/kz/opctl/log/opctlmd.log 2>/dev/null)
[[ -z $given_up ]] || fail "node3's controller gave a subsystem up: $given_up"
restarts=$(sc_on 3 grep -c 'kztav ended unasked' /var/kz/opctl/log/opctlmd.log 2>/dev/null)
((${restarts:-0} == 0)) || fail "node3's controller counted $restarts ends of kztav the domain manager asked for as failures"

nt_example stop
wait_for 120 offline_everywhere || fail "the domain is not offline everywhere after the stop: $(states)"
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
done
finish
