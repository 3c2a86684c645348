#!/usr/bin/env bash
# A node cut off gives up quorum as soon as the others count it out, whatever
# its place in the adapter group: three (or four) private nodes the start
# command brought up (tests/node/sandbox_cluster.sh, node1 to nodeN at
# 10.0.0.1 to 10.0.0.N), set up as the README says and made into one domain,
# online with quorum everywhere (with four, the communication group's
# sensitivity set to 6 first, as the README's tuning example does); then each
# node in turn:
#   - cut off from the others (its frames between it and them dropped on the
#     bridge) while another host on the bridge, outside the domain, goes on
#     sending it a datagram every half second, so that its adapter still has
#     traffic and looks up to its
#     interface module (as a node's adapter does that still hears its switch
#     or gateway): the others list it offline
#     (their own PeerNode listing) and it leaves "has quorum" in its own
#     listing of the domain (OpQuorumState); the latter comes no later than
#     the detection bound of the domain's tunables, 2·P·C + P + 1 s (P the
#     period, C the sensitivity), or than the others' listing when that is
#     later, by more than a period (the interface modules of the two sides
#     check at phases of their own) and the second the listings take;
#   - healed: every node online with quorum, listing every node online, again.
# The group's leader is the node of the highest address, its successor the
# next: node N, node N-1, and the rest are ordinary members.
# Every wait is bounded.
# tests/node/peer_domain_cut_quorum_test.sh <source tree> <build tree> [3|4]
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
work=$(mktemp -d /tmp/peer_domain_cut_quorum.XXXXXX)
mapfile -t nodes < <(seq 1 "$count")
pollers=()

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/*/log/kzpeergrp/peergrpd.log /var/kz/pd1/log/kzpulsar/*; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 60 "$f" | cut -c1-300; }
    done' >&2
}
finish() {
  ((failures)) && show_all_logs
  nt_finish "a cut node giving up quorum ($count nodes)"
}
pinger=
trap 'kill "${pollers[@]}" $pinger 2>/dev/null; sc_down; rm -rf "$work"' EXIT

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
later() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }
# node_states <k>: each PeerNode's "name::OpState" as node k lists them in its own scope.
node_states() { sc_on "$1" timeout 20 reslist-api -s 'ZEQ.PeerNode::::Name::OpState' 2>&1 | tr '\n' ' '; }
lists_offline() { [[ " $(node_states "$1")" == *" node$2::2 "* ]]; }
lists_all_online() {
  local out o
  out=" $(node_states "$1")"
  for o in "${nodes[@]}"; do [[ $out == *" node$o::1 "* ]] || return 1; done
}
# Quorum as node k itself lists it: "1::0" online with quorum; a listing that
# fails (its monitoring daemon restarting) says nothing.
quorum_left() { local s; s=$(state "$1"); [[ -n $s && $s != 1::0 ]]; }
everything_back() {
  local k
  for k in "${nodes[@]}"; do state_is "$k" 1::0 && lists_all_online "$k" || return 1; done
}
# poll_until <file> <limit s> <command...>: in the background, the moment the
# command first succeeds, in <file>; nothing when it does not within the limit.
# Its pid joins ${pollers[@]}.
poll_until() {
  local file=$1 limit=$2
  shift 2
  (
    end=$(($(date +%s) + limit))
    while (($(date +%s) < end)); do
      if "$@" >/dev/null 2>&1; then now >"$file"; exit 0; fi
      sleep 0.2
    done
  ) &
  pollers+=($!)
}

sc_up "$src" "$work" "$count" || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
# The other host: the bridge's own address, which the cut does not drop (only
# frames between the nodes' ports are).
ip -n "$sc_bridge_ns" addr add 10.0.0.254/24 dev br0 || { fail "no address for the bridge"; finish; }
nt_start_nodes logs
note "$count nodes up"

# ---- set-up as the README says, for these nodes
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
for k in "${nodes[@]:1}"; do copy_file 1 /var/kz/cfg/kz_prm.key "$k" /var/kz/cfg/kz_prm.key 0600; done
names=$(printf 'node%s ' "${nodes[@]}")
for k in "${nodes[@]}"; do
  sc_on "$k" bash -c '
    set -e
    for n in '"$names"'; do
      [ "$n" = "$(hostname)" ] && continue
      key=$(cat /root/$n.hostkey)
      trustlist -a -n "$n" -m rsa1024 -p "$key"
      trustlist -a -n "$(getent hosts "$n" | awk "{ print \$1 }")" -m rsa1024 -p "$key"
    done' >"$work/trust.$k" 2>&1 || fail "trust on node$k: $(cat "$work/trust.$k")"
done
((failures)) && finish

list=$(printf 'node%s,' "${nodes[@]}")
sc_on 1 resmake-api "ZEQ.PeerDomain::Name::pd1::::NodeNames::{${list%,}}" >"$work/make" 2>&1 ||
  { fail "resmake-api: $(cat "$work/make")"; finish; }
sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >"$work/start" 2>&1 || fail "resstart-api: $(cat "$work/start")"
wait_for 240 everything_back || { fail "the domain is not online with quorum everywhere: $(states)"; finish; }
note "online with quorum on node1 to node$count"
if ((count == 4)); then
  sc_on 2 env KZ_MANAGEMENT_SCOPE=2 reschange-api -s "ZEQ.CommunicationGroup::Name=='CG1'::Sensitivity::6" \
    >"$work/tuning" 2>&1 || { fail "the sensitivity did not change: $(cat "$work/tuning")"; finish; }
  # Every topology daemon takes the new list and, after its grace, watches
  # with the new sensitivity again.
  sleep 45
  wait_for 60 everything_back || { fail "not online with quorum everywhere after the tuning: $(states)"; finish; }
fi
read -r C P < <(sc_on 1 env KZ_MANAGEMENT_SCOPE=2 reslist-api -s 'ZEQ.CommunicationGroup::::Sensitivity::Period' 2>/dev/null |
  awk -F'::' 'NF >= 2 && $1 ~ /^[0-9]+$/ { print $1, $2; exit }')
[[ -n ${C:-} && -n ${P:-} ]] || { fail "no sensitivity and period for the communication group"; finish; }
bound=$(awk -v p="$P" -v c="$C" 'BEGIN { print 2 * p * c + p + 1 }')
# A period for the phases, a second for the listings: the pollers look every
# 0.2 s, each listing answers in well under a second, and the domain manager
# takes the group daemon's notice at once.
slack=$(awk -v p="$P" 'BEGIN { print p + 1 }')
note "period $P s, sensitivity $C: detection bound $bound s"

# ---- each node cut off in turn
for k in "${nodes[@]}"; do
  case $k in
    "$count") role="the group's leader" ;;
    $((count - 1))) role="the leader's successor" ;;
    *) role="an ordinary member" ;;
  esac
  rm -f "$work"/at.*
  pollers=()
  # shellcheck disable=SC2016   # expanded by the inner shell
  ip netns exec "$sc_bridge_ns" bash -c 'while :; do echo . >"/dev/udp/$1/9"; sleep 0.5; done' _ "$(sc_address "$k")" \
    >/dev/null 2>&1 &
  pinger=$!
  sc_cut "$k"
  cut_at=$(now)
  poll_until "$work/at.quorum" 120 quorum_left "$k"
  for o in "${nodes[@]}"; do
    ((o == k)) || poll_until "$work/at.$o" 120 lists_offline "$o" "$k"
  done
  wait "${pollers[@]}"
  others=
  for o in "${nodes[@]}"; do
    ((o == k)) && continue
    if [[ -s $work/at.$o ]]; then
      t=$(seconds "$cut_at" "$(cat "$work/at.$o")")
      [[ -z $others ]] || later "$t" "$others" && others=$t
    else
      fail "node$o does not list node$k offline 120 s after the cut: $(node_states "$o")"
    fi
  done
  if [[ -s $work/at.quorum ]]; then
    lost=$(seconds "$cut_at" "$(cat "$work/at.quorum")")
    allowed=$(awk -v b="$bound" -v o="${others:-0}" -v s="$slack" 'BEGIN { printf "%.1f", (o > b ? o : b) + s }')
    note "node$k ($role) cut: the others list it offline after ${others:-?} s, it leaves quorum after $lost s ($(state "$k"))"
    later "$lost" "$allowed" &&
      fail "node$k ($role), cut off, kept quorum $lost s, beyond the $allowed s in which the others count it out"
  else
    fail "node$k ($role) cut off still has quorum 120 s after the cut: $(state "$k")"
  fi
  for o in "${nodes[@]}"; do
    ((o == k)) || state_is "$o" 1::0 || fail "node$o lost quorum while node$k was cut off: $(state "$o")"
  done
  kill "$pinger" 2>/dev/null
  wait "$pinger" 2>/dev/null
  sc_heal "$k"
  healed=$SECONDS
  wait_for 180 everything_back || { fail "not every node online with quorum 180 s after node$k's heal: $(states)"; break; }
  note "node$k healed: every node online with quorum after $((SECONDS - healed)) s"
done

for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
done
finish
