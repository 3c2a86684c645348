#!/usr/bin/env bash
# A peer domain made from nodes the start command brought up, as an
# administrator makes it with the README alone: three private nodes
# (scripts/sandbox.sh, node1 to node3 at 10.0.0.1 to 10.0.0.3 on one bridge,
# tests/node/sandbox_cluster.sh), each started with ./scripts/start.sh
# --no-build from this build; then only the README's domain examples (the
# indented blocks after "<!-- domain example: NAME, on WHERE -->"), each run
# as written on the nodes it names, and the copies of files the README tells
# the administrator to make:
#   - every command found on root's usual PATH (no /usr/sbin/norq/bin in it);
#   - set-up: names, host keys exported, copied and trusted, the domain key
#     copied from node1 (trustlist refuses an empty key, and hostauthcheck
#     finds the installed configuration as it expects);
#   - the domain made over the three nodes and started: online with quorum on
#     every node, every node and interface listed online, the start command's
#     status showing the node's daemons gave way to the domain's;
#   - root on node1 lists node2's nodes and domains over TCP (KZ_CONTACT),
#     as the domain's root there, and in the domain's scope through node2
#     every node's; node2's trace ends those sessions as their
#     client ended them; a silent connection from node3 is closed at 60 s;
#   - a tuning value changed: every node's topology daemon takes it, also
#     when the change is made in a node's own scope;
#   - node3 cut off with nftables on the bridge (it loses quorum, the others
#     see it offline) and healed (back online with quorum);
#   - node3 stopped (its own daemons run again) and removed once node1 lists
#     it offline; the tie-breaker
#     picked; node2 stopped, the tie that leaves node1 in resolved; node2
#     started again; node3's address trusted no more on node1 and node2
#     (its name still), trusted again by the trust step, and node3 added back
#     and online within the README's time,
#     then removed and added back again with its domain manager killed
#     during it, with no internal error logged;
#   - the domain stopped on every node and removed from every node;
#   - start.sh stop leaves no process on any node.
# Every example of the README's domain manager section runs; every wait is
# bounded. tests/node/peer_domain_acceptance_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip nft
work=$(mktemp -d /tmp/peer_domain_acceptance.XXXXXX)
nodes=(1 2 3)

# What an administrator would look at on node k when something went wrong.
show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/IW/log/mc/default /var/kz/opctl/log/opctlmd.log \
             /var/kz/IW/log/ffdc/errlog; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f" | cut -c1-400; }
    done
    echo "--- opctl status"; opctl status 2>&1' >&2
}

finish() {
  nt_finish "the peer domain of three nodes made from the README"
}
trap 'sc_down; rm -rf "$work"' EXIT

# ---- the README's domain examples
mkdir -p "$work/ex" "$work/out"
awk -v dir="$work/ex" '
  /^<!-- domain example: [a-z0-9-]+, on (every node|node[0-9]+) -->$/ {
    name = $4; sub(/,$/, "", name); where = $6 == "every" ? "every" : $6
    file = dir "/" name ".sh"; printf "" > file; print where > (dir "/" name ".where"); close(dir "/" name ".where")
    inblock = 1; started = 0; next }
  inblock && /^    / { sub(/^    /, ""); print >> file; started = 1; next }
  inblock && /^$/ { if (started) print "" >> file; next }
  inblock { inblock = 0; close(file) }
' "$src/README.md"
declare -A ran=()
# example NAME: runs it on the nodes it names, in order; its output on node k
# is $work/out/NAME.k, its exit status $rc (the last node's).
example() {
  local name=$1 where k
  [[ -f $work/ex/$name.sh ]] || { fail "the README has no domain example $name"; rc=1; return; }
  ran[$name]=1
  where=$(cat "$work/ex/$name.where")
  local targets=("${nodes[@]}")
  [[ $where == every ]] || targets=("${where#node}")
  for k in "${targets[@]}"; do
    sc_on "$k" timeout 300 bash -euo pipefail "$work/ex/$name.sh" >"$work/out/$name.$k" 2>&1
    rc=$?
    if ((rc != 0)); then
      fail "the README's example $name exited $rc on node$k: $(cat "$work/out/$name.$k")"
      return
    fi
  done
}
# Re-runs an example that only reads on node k: its output (errors too).
look() { sc_on "$2" timeout 60 bash -euo pipefail "$work/ex/$1.sh" 2>&1; }
# node_states <k>: each PeerNode's "name::OpState" as node k lists them.
node_states() { sc_on "$1" env KZ_MANAGEMENT_SCOPE=2 timeout 60 reslist-api -s 'ZEQ.PeerNode::::Name::OpState' 2>&1 | tr '\n' ' '; }
node_offline_on() { [[ " $(node_states "$1")" == *" $2::2 "* ]]; }
# The domain's "OpState::OpQuorumState" on node k as the state example lists it.
state() { look state "$1" | sed -n 's/^pd1:://p'; }
# The node list's "name::number::OpState" lines, sorted, as node k lists them.
node_list() { look list "$1" | awk -F'::' 'NF == 3 && $1 ~ /^node[0-9]$/' | sort; }
nodes_online() {
  local want=$2 got
  got=$(node_list "$1" | awk -F'::' '$3 == 1 { print $1 }' | sort | tr '\n' ' ')
  [[ $got == "$want" ]]
}
# The domain settled on the nodes named: online with quorum on each, each
# listing all of them online, and each topology daemon with all their
# adapters in one stable group.
settled() {
  local k want="" n=$#
  for k in "$@"; do want+="node$k "; done
  for k in "$@"; do
    state_is "$k" 1::0 && nodes_online "$k" "$want" || return 1
    [[ $(look topology "$k") =~ CG1\ +\[\ 0\]\ +$n\ +$n\ +S ]] || return 1
  done
}

# ---- three nodes, each brought up by the start command
sc_up "$src" "$work" 3 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes logs
note "three nodes up"
# The key version the topology daemon of subsystem $2 on node $1 signs with.
key_version() { sc_on "$1" opctl status "$2" -l | sed -n 's/.*Daemon employs security\. Key version \([0-9]*\).*/\1/p'; }
for k in "${nodes[@]}"; do
  [[ -n $(key_version "$k" pulsar) ]] || fail "node$k's topology daemon does not sign its packets: $(sc_on "$k" opctl status pulsar -l)"
done

# ---- set-up
example hosts
example host-key
for k in "${nodes[@]}"; do
  for o in "${nodes[@]}"; do
    ((o == k)) || copy_file "$k" "/root/node$k.hostkey" "$o" "/root/node$k.hostkey" 0600
  done
done
for o in 2 3; do copy_file 1 /var/kz/cfg/kz_prm.key "$o" /var/kz/cfg/kz_prm.key 0600; done
example trust
((failures)) && finish
# A key file a missing command left empty is refused, and nothing added.
empty_key=$(sc_on 1 trustlist -a -n node9 -m rsa1024 -p "" 2>&1)
[[ $empty_key == *"2650-991"* ]] || fail "trustlist took an empty key: $empty_key"
[[ $(sc_on 1 trustlist -l) != *node9* ]] || fail "trustlist added node9 without a key"
# The installed configuration is as the check expects: brief mode names no file.
sc_on 1 hostauthcheck -b >"$work/hostauthcheck.1" 2>&1
grep -q "Configuration file:" "$work/hostauthcheck.1" &&
  fail "hostauthcheck finds the installed configuration not as expected: $(cat "$work/hostauthcheck.1")"

# ---- made and online with quorum everywhere
example create
((failures)) && { show_all_logs; finish; }
if ! wait_for 300 all_states_are 1::0 "${nodes[@]}"; then
  fail "the domain is not online with quorum on every node: $(for k in "${nodes[@]}"; do echo "node$k $(state "$k")"; done)"
  show_all_logs
  finish
fi
note "online with quorum"
versions=$(for k in "${nodes[@]}"; do key_version "$k" kzpulsar; done | sort -u)
[[ -n $versions && $(wc -l <<<"$versions") -eq 1 ]] ||
  fail "the domain's topology daemons do not sign with one key: $(for k in "${nodes[@]}"; do sc_on "$k" opctl status kzpulsar -l; done)"
sc_on 2 env HA_BUILD_DIR="$build" "$src/scripts/start.sh" status >"$work/status.online" 2>&1
grep -q "^pulsar: gave way to the peer domain's topology daemon (subsystem kzpulsar)" "$work/status.online" ||
  fail "the start command's status on an online node does not say pulsar gave way: $(cat "$work/status.online")"
grep -q "the subsystem is not active" "$work/status.online" &&
  fail "the start command's status on an online node reads as a failure: $(cat "$work/status.online")"
example list
grep -qxF 'CG1::4::1' "$work/out/list.2" || fail "the communication group is not listed: $(cat "$work/out/list.2")"
# Node k's interface heartbeating, as node 2 lists it.
interface_listed() { look list 2 | grep -Fx "eth0::{node$1}::10.0.0.$1::1" >/dev/null; }
for k in "${nodes[@]}"; do
  grep -qx "node$k::$k::1" "$work/out/list.2" || fail "node$k is not listed online: $(cat "$work/out/list.2")"
  wait_for 60 interface_listed "$k" || fail "node$k's interface is not listed heartbeating: $(look list 2)"
done
grep -qx 'Operator::0' "$work/out/list.2" || fail "the node class's tie-breaker and quorum type: $(cat "$work/out/list.2")"

# ---- another node's monitoring daemon over TCP
# Root on node1 naming node2 in KZ_CONTACT is the domain's root there (the
# installed ACLs' none:root), with or without KZ_IP_AUTHENT; node2's trace
# ends those sessions as their client ended them; a connection from node3
# that never starts its session is closed at the set-up time-out (60 s).
for what in 'ZEQ.PeerNode::::Name::OpState=node2' 'ZEQ.PeerDomain::::Name::OpState=pd1'; do
  listed=${what#*=} what=${what%=*}
  for ip in no yes; do
    settings=(KZ_CONTACT=node2)
    [[ $ip == yes ]] && settings+=(KZ_IP_AUTHENT=1)
    out=$(sc_on 1 env "${settings[@]}" reslist-api -s "$what" 2>&1)
    rc=$?
    if ((rc != 0)) || [[ $out == *2610-418* ]] || [[ $out != *"$listed::"* ]]; then
      fail "root on node1 (${settings[*]}) cannot list $what on node2 ($rc): $out"
    fi
  done
done
# In the domain's scope through that contact every node answers root on node1
# as the domain's root: node2 forwards the request to node1 and node3.
out=$(sc_on 1 env KZ_CONTACT=node2 KZ_MANAGEMENT_SCOPE=2 reslist-api -s 'ZEQ.PeerNode::::Name::OpState' 2>&1)
rc=$?
for k in "${nodes[@]}"; do
  if ((rc != 0)) || [[ $out == *2610-418* ]] || ! grep -q "^node$k::" <<<"$out"; then
    fail "root on node1 (KZ_CONTACT=node2, the domain's scope) does not list node$k from every node ($rc): $out"
    break
  fi
done
sc_on 2 grep -q "bad or broken signature blocks" /var/kz/IW/log/mc/trace &&
  fail "node2's trace ends sessions that went well as bad signatures: $(sc_on 2 grep -m 3 'bad or broken' /var/kz/IW/log/mc/trace)"
sc_on 2 grep -q "connection ended by the client" /var/kz/IW/log/mc/trace ||
  fail "node2's trace does not say its TCP sessions were ended by their client: $(sc_on 2 tail -n 20 /var/kz/IW/log/mc/trace)"
held=$(sc_on 3 timeout 100 bash -c 'exec 3<>/dev/tcp/10.0.0.2/657 || exit 1; s=$(date +%s%N); cat <&3 >/dev/null; e=$(date +%s%N); echo $(((e - s) / 1000000))')
if [[ ! $held =~ ^[0-9]+$ ]] || ((held < 59000 || held > 61500)); then
  fail "a silent connection from node3 to node2's daemon was held ${held:-?} ms, where the set-up time-out is 60 s"
fi
note "another node's monitoring daemon over TCP"

# ---- a tuning value that every topology daemon takes
example tuning
sensitivity_everywhere() {
  local k
  for k in "${nodes[@]}"; do
    [[ $(look topology "$k") == *"Sensitivity = $1 missed beats"* ]] || return 1
  done
}
wait_for 120 sensitivity_everywhere 6 ||
  fail "not every topology daemon took the new sensitivity: $(for k in "${nodes[@]}"; do look topology "$k"; done)"
note "tuning value taken"
# In node3's own scope (the default) a change is taken too and reaches every node.
local_change=$(sc_on 3 reschange-api -s "ZEQ.CommunicationGroup::Name=='CG1'::Sensitivity::7" 2>&1) ||
  fail "a change in node3's own scope was refused: $local_change"
wait_for 120 sensitivity_everywhere 7 ||
  fail "a change in node3's own scope did not reach every topology daemon: $(for k in "${nodes[@]}"; do look topology "$k"; done)"
note "a change in a node's own scope taken"

# ---- node3 cut off and healed
wait_for 120 settled 1 2 3 || fail "the domain did not settle: $(look topology 1)"
sc_cut 3
wait_for 120 state_is 3 1::2 || fail "node3 cut off still has quorum: $(state 3)"
wait_for 120 nodes_online 1 "node1 node2 " || fail "node1 still sees node3 online: $(node_list 1)"
note "node3 cut off"
sc_heal 3
if ! wait_for 300 all_states_are 1::0 "${nodes[@]}" || ! wait_for 120 nodes_online 1 "node1 node2 node3 "; then
  fail "node3 did not come back: $(for k in "${nodes[@]}"; do echo "node$k $(state "$k")"; done) $(node_list 1)"
  show_all_logs
fi
wait_for 120 settled 1 2 3 || fail "the domain did not settle after node3 came back: $(look topology 1)"
note "node3 back"

# ---- node3 removed, a tie resolved, node3 added back
example stop-node
# Removed once node1 lists it offline (OpState 2), as the README says.
wait_for 120 node_offline_on 1 node3 || fail "node1 still lists node3: $(node_states 1)"
example remove-node
own_daemons_back() { [[ $(sc_on 3 opctl status) =~ pulsar\ +-\ +[0-9]+\ +active ]] && [[ $(sc_on 3 opctl status) =~ peergrp\ +-\ +[0-9]+\ +active ]]; }
wait_for 60 own_daemons_back || fail "node3's own daemons are not back: $(sc_on 3 opctl status)"
no_domain() { [[ $(look state "$1") == *"2612-023"* ]]; }
wait_for 60 no_domain 3 || fail "node3 kept the domain: $(look state 3)"
wait_for 60 nodes_online 1 "node1 node2 " || fail "node3 is still listed: $(node_list 1)"
[[ $(node_list 1 | wc -l) -eq 2 ]] || fail "node3 is still listed: $(node_list 1)"
# Both topology daemons run on the list without node3 before the next cut.
wait_for 120 settled 1 2 || fail "the topology daemons still list node3: $(look topology 1) $(look topology 2)"
# Neither node trusts node3's address any more; its name stays trusted.
trusts() { sc_on "$1" trustlist -l | grep -Eqx "Host Identity: +$2"; }
untrusted() { ! trusts "$1" "$2"; }
for k in 1 2; do
  wait_for 30 untrusted "$k" 10.0.0.3 || fail "node$k still trusts node3's address: $(sc_on "$k" trustlist -l)"
  trusts "$k" node3 || fail "node$k no longer trusts node3's name: $(sc_on "$k" trustlist -l)"
done
note "node3 removed"
example tie-breaker
[[ $(tail -n 1 "$work/out/tie-breaker.1") == Operator ]] || fail "the tie-breaker is not Operator: $(cat "$work/out/tie-breaker.1")"
example stop-node2
if wait_for 120 state_is 1 1::1; then
  example resolve-tie
  wait_for 60 state_is 1 1::0 || fail "node1 holds no quorum after its tie was granted: $(state 1)"
else
  fail "node1 without node2 is no tie: $(state 1) $(state 2)"
fi
note "tie resolved"
example start-node2
wait_for 300 all_states_are 1::0 1 2 || fail "node2 did not come back: $(state 1) $(state 2)"
wait_for 120 settled 1 2 || fail "node1 and node2 did not settle: $(look topology 1) $(look topology 2)"
# Internal errors in node k's error log (the monitoring daemon's among them).
internal_errors() { sc_on "$1" cat /var/kz/IW/log/ffdc/errlog 2>/dev/null | grep -c '_2610_101_ER'; }
# add_back [kill]: the README's add-node example; with "kill", node3's domain
# manager is killed 2 s after its start was asked. Within the time the
# README gives the domain is whole again, and no node logged an internal
# error meanwhile.
add_back() {
  local k began_at=$SECONDS pid before=() how=""
  [[ ${1:-} == kill ]] && how=" (node3's manager killed)"
  for k in "${nodes[@]}"; do before[k]=$(internal_errors "$k"); done
  # The README: the trust step again on every node, then the add.
  example trust
  example add-node
  if [[ ${1:-} == kill ]]; then
    sleep 2
    pid=$(manager_pid 3)
    [[ $pid =~ ^[0-9]+$ ]] && sc_on 3 kill -KILL "$pid" || fail "node3 runs no single domain manager to kill: '$pid'"
  fi
  if ! wait_for 300 all_states_are 1::0 "${nodes[@]}" || ! wait_for 120 nodes_online 1 "node1 node2 node3 " ||
     ! wait_for 120 settled 1 2 3; then
    fail "node3 is not back in the domain$how: $(for k in "${nodes[@]}"; do echo "node$k $(state "$k")"; done) $(node_list 1) $(look topology 1)"
    show_all_logs
  fi
  local took=$((SECONDS - began_at))
  ((took <= add_back_limit)) || fail "node3's add-back$how took $took s, the README says at most $add_back_limit s"
  for k in "${nodes[@]}"; do
    (($(internal_errors "$k") == before[k])) ||
      fail "node$k logged an internal error during the add-back$how: $(sc_on "$k" grep '_2610_101_ER' /var/kz/IW/log/ffdc/errlog | tail -n 3 | cut -c1-400)"
  done
  note "node3 added back$how in $took s"
}
# The README's "at most two and a half" minutes for an add-back.
add_back_limit=150
add_back
# Once more, node3's domain manager killed during it.
example stop-node
wait_for 120 offline_on 3 || fail "node3 did not go offline: $(look state 3)"
wait_for 60 own_daemons_back || fail "node3's own daemons are not back: $(sc_on 3 opctl status)"
wait_for 120 node_offline_on 1 node3 || fail "node1 still lists node3: $(node_states 1)"
example remove-node
wait_for 60 no_domain 3 || fail "node3 kept the domain: $(look state 3)"
wait_for 120 settled 1 2 || fail "the topology daemons still list node3: $(look topology 1) $(look topology 2)"
add_back kill

# ---- stopped and removed everywhere
example stop
wait_for 120 offline_everywhere || fail "the domain is not offline everywhere: $(for k in "${nodes[@]}"; do state "$k"; done)"
example remove
for k in "${nodes[@]}"; do
  no_domain "$k" || fail "node$k still knows the domain: $(look state "$k")"
done
note "stopped and removed"

# Every example of the section ran.
for f in "$work"/ex/*.sh; do
  name=$(basename "$f" .sh)
  [[ -n ${ran[$name]:-} ]] || [[ $name == state || $name == topology || $name == list ]] ||
    fail "the README's domain example $name was not run"
done
for name in state topology list; do [[ -f $work/ex/$name.sh ]] || fail "the README has no domain example $name"; done

# ---- stopped: nothing left
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >"$work/stop.$k" 2>&1 ||
    fail "start.sh stop on node$k: $(cat "$work/stop.$k")"
  left=$(sc_processes "$k")
  [[ -z $left ]] || fail "processes left on node$k after start.sh stop: $left"
done
((failures)) && show_all_logs
finish
