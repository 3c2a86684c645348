#!/usr/bin/env bash
# A domain manager killed (SIGKILL) at each step of the node's offline, and
# at the steps of its online that change the node's daemons, on two private
# nodes the start command made (node1 and node2 at 10.0.0.1 and 10.0.0.2,
# tests/node/sandbox_cluster.sh), set up as the README says. node2's manager
# is killed just as its trace names the step; then
#   - after an offline: every node ends offline with its own topology and
#     group daemons running and no domain daemon left defined, its monitoring
#     daemon and a manager running;
#   - after an online: node2 comes online with the others;
#   - each next start of the domain comes online with quorum on both nodes
#     as quickly as a start right after a clean stop does.
# Last, node1's manager is killed 0.13 s after it was asked to start the
# domain: that start is answered, and the start asked again brings both
# nodes online as quickly as that start.
# tests/node/manager_killed_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip
work=$(mktemp -d /tmp/manager_killed.XXXXXX)
nodes=(1 2)
trap 'sc_down; rm -rf "$work"' EXIT
trace=/var/kz/IW/log/mc/ZEQ.DomainMgr/trace
show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c "
    tail -n 80 $trace 2>/dev/null | cut -c1-300
    echo '--- controller'; tail -n 30 /var/kz/opctl/log/opctlmd.log 2>/dev/null
    echo '--- opctl status'; opctl status 2>&1" >&2
}
finish() { nt_finish "a domain manager killed at each step of an offline and an online"; }

state() { sc_on "$1" reslist-api -s 'ZEQ.PeerDomain::::Name::OpState::OpQuorumState' 2>/dev/null | sed -n 's/^pd1:://p'; }
status_of() { sc_on "$1" opctl status 2>/dev/null; }
# The node is out of the domain as a clean offline leaves it.
clean_offline() {
  local k=$1 st
  offline_on "$k" || return 1
  st=$(status_of "$k")
  [[ $st =~ pulsar\ +-\ +[0-9]+\ +active && $st =~ peergrp\ +-\ +[0-9]+\ +active && $st =~ kztav\ +-\ +[0-9]+\ +active ]] || return 1
  [[ $st != *kzpulsar* && $st != *kzpeergrp* ]] || return 1
  [[ -n $(manager_pid "$k") ]]
}
both_online() { state_is 1 1::0 && state_is 2 1::0; }
# The time a start of the domain takes until both nodes are online with quorum.
start_domain() {
  local began_at=$SECONDS
  sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >"$work/start.out" 2>&1 ||
    fail "the domain's start was refused: $(cat "$work/start.out")"
  wait_for "${1:-300}" both_online || { echo -1; return; }
  echo $((SECONDS - began_at))
}
# kill_at <node> <trace line>: the node's manager killed as its trace shows
# the line (in the background; $watcher its pid).
kill_at() {
  sc_on "$1" timeout 300 bash -c 'tail -n 0 -F "$3" 2>/dev/null | grep -m 1 -qF -- "$1" && kill -KILL $(eval "$2")' \
    _ "$2" "$manager_pid_cmd" "$trace" \
    >/dev/null 2>&1 &
  watcher=$!
  sleep 0.5
}

sc_up "$src" "$work" 2 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes logs
for k in "${nodes[@]}"; do
  sc_on "$k" bash -c "sed -i '/^127\.0\.1\.1[[:space:]]/d' /etc/hosts; printf '10.0.0.1 node1\n10.0.0.2 node2\n' >>/etc/hosts"
  sc_on "$k" bash -c 'hostkeymake -d | head -n 1' >"$work/key.$k"
done
copy_file 1 /var/kz/cfg/kz_prm.key 2 /var/kz/cfg/kz_prm.key 0600
for k in 1 2; do
  o=$((3 - k))
  for id in "node$o" "10.0.0.$o"; do sc_on "$k" trustlist -a -n "$id" -m rsa1024 -p "$(cat "$work/key.$o")" >/dev/null; done
done
out=$(sc_on 1 resmake-api 'ZEQ.PeerDomain::Name::pd1::::NodeNames::{node1,node2}' 2>&1) || {
  fail "the domain was not made: $out"
  finish
}
first=$(start_domain)
((first > 0)) || { fail "the domain did not come online: $(state 1) $(state 2)"; show_all_logs; finish; }
note "the first start took $first s"
stop_domain() { sc_on 1 resstop-api -s "ZEQ.PeerDomain::Name=='pd1'" >/dev/null 2>&1; }
# What each start after a kill is measured against: a start as soon as a
# clean stop has ended on both nodes.
stop_domain
wait_for 120 clean_offline 2 && wait_for 60 clean_offline 1 || { fail "the domain did not go offline: $(state 1) $(state 2)"; finish; }
clean=$(start_domain)
((clean > 0)) || { fail "the domain did not come online again: $(state 1) $(state 2)"; show_all_logs; finish; }
note "a start right after a clean stop took $clean s"
# "As quickly": within half as long again, and a little for the load.
limit=$((clean * 3 / 2 + 15))
for step in online "domain services" "join domain manager group" "start TAV daemon" "domain environment" \
            "stop TAV daemon" "connect to group daemon" "start topology and group daemons" \
            "configure topology and group daemons" "take over node daemons" "domain tree" "pending online"; do
  kill_at 2 "offline: undo $step"
  stop_domain || fail "the domain's stop was refused before \"$step\""
  wait "$watcher" || fail "node2's manager was not killed at \"$step\" of its offline"
  if ! wait_for 240 clean_offline 2 || ! wait_for 60 clean_offline 1; then
    fail "killed at \"$step\" of its offline, node2 did not end offline with its own daemons: $(state 2); $(status_of 2)"
    show_all_logs
    finish
  fi
  took=$(start_domain "$limit")
  if ((took < 0)); then
    fail "after a kill at \"$step\" of the offline, the next start took more than $limit s: $(state 1) $(state 2)"
    show_all_logs
    wait_for 300 both_online || finish
  fi
  note "killed at \"$step\" of the offline: the next start took $took s"
done

for step in "take over node daemons" "start topology and group daemons" "stop TAV daemon" "domain environment" \
            "start TAV daemon" "join domain manager group" "online"; do
  stop_domain
  wait_for 120 clean_offline 2 && wait_for 60 clean_offline 1 || { fail "the domain did not go offline: $(state 1) $(state 2)"; finish; }
  kill_at 2 "online: $step"
  began_at=$SECONDS
  sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >/dev/null 2>&1 || fail "the start was refused before \"$step\""
  wait "$watcher" || fail "node2's manager was not killed at \"$step\" of its online"
  if ! wait_for 300 both_online; then
    fail "killed at \"$step\" of its online, node2 did not come online: $(state 1) $(state 2); $(status_of 2)"
    show_all_logs
    finish
  fi
  note "killed at \"$step\" of the online: both online after $((SECONDS - began_at)) s"
done

# node1's manager killed just after the start was asked there: the start
# ends with it (its client is answered), and the start asked again brings
# both nodes online as quickly as a start right after a clean stop.
stop_domain
wait_for 120 clean_offline 2 && wait_for 60 clean_offline 1 || { fail "the domain did not go offline: $(state 1) $(state 2)"; finish; }
sc_on 1 timeout 120 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" >"$work/start.killed" 2>&1 &
starter=$!
sleep 0.13
sc_on 1 bash -c 'kill -KILL $(eval "$1")' _ "$manager_pid_cmd"
wait "$starter"
rc=$?
((rc == 124)) && fail "the start whose manager was killed was not answered within 120 s"
note "the start whose manager was killed 0.13 s into it exited $rc: $(head -c 300 "$work/start.killed")"
took=$(start_domain "$limit")
if ((took > 0)); then
  note "the start asked again after node1's manager was killed: both online after $took s"
else
  fail "the start asked again after node1's manager was killed: not both online within $limit s: $(state 1) $(state 2)"
  show_all_logs
fi

stop_domain
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >/dev/null 2>&1 || fail "start.sh stop on node$k"
done
finish
