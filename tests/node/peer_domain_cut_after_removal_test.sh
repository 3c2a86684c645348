#!/usr/bin/env bash
# A member cut off just after another node's removal is listed offline as soon
# as the refresh of the removal lets it: four private nodes the start command brought up
# (tests/node/sandbox_cluster.sh, node1 to node4 at 10.0.0.1 to 10.0.0.4), set
# up as the README says, the domain made over all four and started;
#   - node4 stopped and removed with the README's stop-node and remove-node
#     examples on node1: every topology daemon takes the machines list without
#     it (a refresh that restarts the interface modules);
#   - node3 cut off (its frames dropped on the bridge) 3 s after the removal
#     returned, while those refreshes run: node1 lists node3 offline no later
#     than the refresh's own steps let it, from the moment node1's and node2's
#     topology daemons read the new list (as their service logs date it): the
#     next state check, the interface modules' shutdown (3 s of pauses before
#     the grace begins), the 10 s grace period of the domain manager's
#     no-quiesce mode (the modules watch nobody), then the node grace that
#     follows it (20·P) and the reachability interval, or the detection bound
#     of the domain's tunables from the grace's end when that is longer,
#     2·P·C + P + 1 s (P the period, C the sensitivity of the communication
#     group); node1 and node2 keep quorum.
# Every wait is bounded.
# tests/node/peer_domain_cut_after_removal_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip nft
work=$(mktemp -d /tmp/peer_domain_cut_after_removal.XXXXXX)
nodes=(1 2 3 4)

pulsar_log() {   # pulsar_log <k>: the service log of node k's domain topology daemon, as it stands
  sc_on "$1" bash -c 'f=$(ls -t /var/kz/pd1/log/kzpulsar/kzpulsar.* 2>/dev/null | grep -v "\.C\." | head -n 1); [ -n "$f" ] && cat "$f"'
}
show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/*/log/kzpeergrp/peergrpd.log /var/kz/*/log/kzpulsar/*; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 80 "$f" | cut -c1-300; }
    done' >&2
}
finish() {
  ((failures)) && show_all_logs
  nt_finish "a member cut off just after a removal"
}
trap 'sc_down; rm -rf "$work"' EXIT

# node_states <k>: each PeerNode's "name::OpState" as node k lists them.
node_states() { sc_on "$1" env KZ_MANAGEMENT_SCOPE=2 timeout 60 reslist-api -s 'ZEQ.PeerNode::::Name::OpState' 2>&1 | tr '\n' ' '; }
node_offline_on() { [[ " $(node_states "$1")" == *" $2::2 "* ]]; }
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
later() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

# cut_and_time <k>: cuts node k (cut_at: when) and sets took to the seconds
# until node1 lists it offline; 1 when it does not within 180 s.
cut_and_time() {
  local k=$1 limit
  sc_cut "$k"
  cut_at=$(now)
  limit=$(($(date +%s) + 180))
  took=
  while (($(date +%s) < limit)); do
    if node_offline_on 1 "node$k"; then
      took=$(seconds "$cut_at" "$(now)")
      return 0
    fi
    sleep 0.5
  done
  return 1
}

sc_up "$src" "$work" 4 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes quiet
note "four nodes up"

# ---- set-up as the README says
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

# ---- the domain of four, online with quorum
sc_on 1 resmake-api 'ZEQ.PeerDomain::Name::pd1::::NodeNames::{node1,node2,node3,node4}' >"$work/make" 2>&1 ||
  { fail "resmake-api: $(cat "$work/make")"; finish; }
sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >"$work/start" 2>&1 || fail "resstart-api: $(cat "$work/start")"
wait_for 240 all_states_are 1::0 "${nodes[@]}" || { fail "the domain of four is not online with quorum: $(states)"; finish; }
note "online on node1 to node4"

# The domain's tunables and the daemon's quiesce interval, as node1 has them.
read -r C P < <(sc_on 1 env KZ_MANAGEMENT_SCOPE=2 reslist-api -s 'ZEQ.CommunicationGroup::::Sensitivity::Period' 2>/dev/null |
  awk -F'::' 'NF >= 2 && $1 ~ /^[0-9]+$/ { print $1, $2; exit }')
[[ -n ${C:-} && -n ${P:-} ]] || { fail "no sensitivity and period for the communication group"; finish; }
bound=$(awk -v p="$P" -v c="$C" 'BEGIN { print 2 * p * c + p + 1 }')
note "period $P s, sensitivity $C: detection bound $bound s"

# ---- node4 stopped, then removed; node3 cut 3 s after the removal returned
sc_on 1 env KZ_MANAGEMENT_SCOPE=2 resstop-api -s "ZEQ.PeerNode::Name=='node4'" >"$work/stop4" 2>&1 ||
  fail "resstop-api of node4: $(cat "$work/stop4")"
wait_for 120 offline_on 4 || fail "node4 did not go offline: $(state 4)"
wait_for 60 node_offline_on 1 node4 || fail "node1 does not list node4 offline: $(node_states 1)"
for k in 1 2; do pulsar_log "$k" | wc -l >"$work/mark.$k"; done
sc_on 1 env KZ_MANAGEMENT_SCOPE=2 resremove-api -s "ZEQ.PeerNode::Name=='node4'" >"$work/remove4" 2>&1 ||
  fail "resremove-api of node4: $(cat "$work/remove4")"
removed=$(now)
note "node4 removed"
while later 3 "$(seconds "$removed" "$(now)")"; do sleep 0.1; done
if cut_and_time 3; then
  # The moment node1's domain manager took node3 offline, from its trace: the
  # listing above is polled, each answer taking its time.
  # shellcheck disable=SC2016   # expanded on the node
  at=$(sc_on 1 bash -c 'l=$(grep -a "node node3 (3): OpState 2" /var/kz/IW/log/mc/ZEQ.DomainMgr/trace | tail -n 1)
    [ -n "$l" ] && date -d "$(cut -d" " -f1-2 <<<"$l")" +%s.%N')
  [[ -n $at ]] && took=$(seconds "$cut_at" "$at")
  note "node1 lists node3 offline $took s after the cut, 3 s after node4's removal"
else
  fail "node1 does not list node3 offline 180 s after the cut: $(node_states 1)"
fi

# Where the refresh began: the new list read by node1's and node2's topology
# daemons (node2 watches node3), the later of the two. The log's "MM/DD
# hh:mm:ss.mmm" is on the host's clock; a year back when that lies ahead.
# shellcheck disable=SC2016   # expanded on the node
log_time() {   # log_time <k> <MM/DD hh:mm:ss.mmm>: the seconds of a time in node k's log
  sc_on "$1" bash -c 'md=${1%% *} y=$(date +%Y); at() { date -d "$1-${md%/*}-${md#*/} ${2#* }" +%s.%N; }
    t=$(at "$y" "$1") || exit 1; (( ${t%.*} > $(date +%s) + 86400 )) && t=$(at $((y - 1)) "$1"); echo "$t"' _ "$2"
}
read_at=
for k in 1 2; do
  new_log=$(pulsar_log "$k" | tail -n +"$(($(cat "$work/mark.$k") + 1))")
  stamp=$(grep -m 1 'System Configuration File' <<<"$new_log" | cut -c1-18)
  [[ -n $stamp ]] || { fail "node$k's topology daemon did not read a new machines list after the removal"; continue; }
  t=$(log_time "$k" "$stamp")
  applied=$(grep -m 1 'Starting daemon refresh' <<<"$new_log" | cut -c1-18)
  [[ -n $applied ]] && applied="and applied it $(seconds "$cut_at" "$(log_time "$k" "$applied")") s after it"
  note "node$k read the list without node4 $(seconds "$cut_at" "$t") s after the cut ${applied:-and did not apply it}"
  [[ -z $read_at ]] || later "$t" "$read_at" && read_at=$t
done
if [[ -n $took && -n $read_at ]]; then
  # What the refresh takes from its read, in the domain manager's no-quiesce
  # mode: the next state check (1 s), the modules' shutdown (3 s), the grace
  # period (10 s), then the node grace (the quiesce interval, 20 P) and the
  # reachability interval (1 s), or the detection bound when that is longer;
  # 2 s for the group daemon and the domain manager to pass the node's death on
  # and for a loaded machine. A list read before the cut counts from its read.
  late=$(awk -v r="$read_at" -v c="$cut_at" 'BEGIN { printf "%.1f", r - c }')
  allowed=$(awk -v l="$late" -v p="$P" -v b="$bound" 'BEGIN {
    g = 20 * p + 1; if (b > g) g = b; a = l + 1 + 3 + 10 + g; if (b > a) a = b; printf "%.1f", a + 2 }')
  note "allowed: $allowed s after the cut (the new list read $late s after it)"
  later "$took" "$allowed" &&
    fail "node1 listed node3 offline $took s after the cut, beyond the $allowed s the refresh's steps and the detection bound allow"
fi
all_states_are 1::0 1 2 || fail "node1 and node2 lost quorum: $(states)"

sc_heal 3
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
done
finish
