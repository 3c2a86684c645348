#!/usr/bin/env bash
# A peer domain stopped and started again on nodes the start command brought
# up, as an administrator does it with the README alone: three private nodes
# (tests/node/sandbox_cluster.sh, node1 to node3 at 10.0.0.1 to 10.0.0.3 on
# one bridge), each started with ./scripts/start.sh --no-build from this
# build; the README's set-up examples (hosts, host keys copied and trusted,
# node1's domain key copied), then its create example (the domain made and
# started: online with quorum everywhere), its stop example (offline
# everywhere), and its start command (resstart-api, the create example's
# second line) once more:
#   - every node is online with quorum within 15 s of that resstart-api, as
#     after the first start (the README's three nodes: about 6 to 8 s), and
#     the node's own daemons gave way within a second (the domain's start
#     does not wait for the own topology daemon's orderly exit);
#   - no topology daemon of the second start holds its node out of the
#     membership for the group daemon its start replaced (the daemons of the
#     stopped domain were stopped and started with it);
#   - the domain manager's online steps are shown, with the seconds from
#     resstart-api to the start of each, on every node (also when it passed);
#   - no topology daemon of the domain logs its port as not valid (2523-013).
# Then the README's stop and removal, and the start command's stop. Every
# wait is bounded. tests/node/peer_domain_restart_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip nft
work=$(mktemp -d /tmp/peer_domain_restart.XXXXXX)
nodes=(1 2 3)
limit=15   # seconds from resstart-api to every node online with quorum

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/mc/ZEQ.DomainMgr/trace /var/kz/IW/log/ffdc/errlog \
             /var/kz/*/log/kzpeergrp/peergrpd.log /var/kz/*/log/kzpulsar/*; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f" | cut -c1-400; }
    done
    for f in /var/kz/*/log/kzpeergrp/peergrpd.log; do
      [ -f "$f" ] && { echo "--- $f, its start"; grep -E "heartbeat|simulat|PULSAR|membership|Domain|started" "$f" |
        head -n 40 | cut -c1-300; }
    done
    echo "--- opctl status"; opctl status 2>&1' >&2
}
shown=0
finish() {
  ((failures && !shown)) && show_all_logs
  nt_finish "the peer domain stopped and started again"
}
trap 'sc_down; rm -rf "$work"' EXIT

# ---- the README's domain examples (as in peer_domain_acceptance_test.sh)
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
# example NAME: runs it on the nodes it names, in order; $rc its exit status.
example() {
  local name=$1 where k
  [[ -f $work/ex/$name.sh ]] || { fail "the README has no domain example $name"; rc=1; return; }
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
state() { sc_on "$1" timeout 60 bash -euo pipefail "$work/ex/state.sh" 2>&1 | sed -n 's/^pd1:://p'; }
# The start command of the create example: its resstart-api line.
start_line=$(grep -m 1 '^resstart-api ' "$work/ex/create.sh")
[[ -n $start_line ]] || fail "the README's create example does not start the domain with resstart-api"

# now: seconds since the epoch with hundredths.
now() { date +%s.%N | cut -c1-13; }
# online_everywhere <since> <limit>: every node online with quorum, each
# node polled on its own every half second; prints the seconds from <since>
# to the last node's 1::0 (each node is polled until it shows it, or until
# the limit); returns 1 when a node did not get there. Meanwhile the domain's
# topology daemon's status lines that say it holds the node out of the
# membership (simulating its death) go to $work/held.<k>.
online_everywhere() {
  local since=$1 max=$2 k
  for k in "${nodes[@]}"; do
    (
      local i
      for ((i = 0; i < max * 2; ++i)); do
        [[ $(state "$k") == 1::0 ]] && { now >"$work/online.$k"; exit 0; }
        sc_on "$k" opctl status kzpulsar -l 2>/dev/null | grep 'is simulating down' >>"$work/held.$k"
        sleep 0.5
      done
      exit 1
    ) &
  done
  local ok=0
  for k in "${nodes[@]}"; do wait -n || ok=1; done
  ((ok == 0)) || return 1
  local last
  last=$(cat "$work"/online.* | sort -n | tail -n 1)
  rm -f "$work"/online.*
  awk -v a="$since" -v b="$last" 'BEGIN { printf "%.1f\n", b - a }'
}
# steps <k> <since>: node k's domain manager online steps since <since> (by
# their time: the manager that served the offline may have ended since, and
# its successor's trace starts anew), each with the seconds from <since> to
# its start.
steps() {
  local k=$1 since=$2
  sc_on "$k" cat /var/kz/IW/log/mc/ZEQ.DomainMgr/trace 2>/dev/null |
    awk -v since="$since" '
      / online: [^:]+$/ && $0 !~ / taken as done$/ {
        cmd = "date -d \"" $1 " " $2 "\" +%s.%N"; cmd | getline at; close(cmd)
        if (at + 0 < since + 0) next
        sub(/.* online: /, ""); printf "    %6.1f s  %s\n", at - since, $0 }'
}

# ---- three nodes, each brought up by the start command
sc_up "$src" "$work" 3 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
nt_start_nodes logs
note "three nodes up"

# ---- the README's set-up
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

# ---- made and started: online with quorum everywhere
example create
((failures)) && finish
t0=$(now)
if ! took=$(online_everywhere "$t0" 300); then
  fail "the first start: not every node online with quorum: $(for k in "${nodes[@]}"; do echo -n "node$k $(state "$k"); "; done)"
  finish
fi
note "first start: every node online with quorum $took s after the create example's resstart-api"

# ---- stopped everywhere, then started again
example stop
((failures)) && finish
wait_for 120 offline_everywhere || { fail "the domain is not offline everywhere: $(for k in "${nodes[@]}"; do echo -n "node$k $(state "$k"); "; done)"; finish; }
for k in "${nodes[@]}"; do rm -f "$work/held.$k"; done
note "offline everywhere; $start_line"
t0=$(now)
out=$(sc_on 1 bash -c "$start_line" 2>&1) || fail "the second start was refused: $out"
if ! took=$(online_everywhere "$t0" 120); then
  fail "the second start: not every node online with quorum within 120 s: $(for k in "${nodes[@]}"; do echo -n "node$k $(state "$k"); "; done)"
else
  note "second start: every node online with quorum $took s after resstart-api"
  awk -v t="$took" -v l="$limit" 'BEGIN { exit !(t <= l) }' ||
    fail "the second start took $took s to every node online with quorum, over $limit s"
fi
for k in "${nodes[@]}"; do
  echo "  node$k, the domain manager's online steps from resstart-api:"
  steps "$k" "$t0" | tee "$work/steps.$k"
  # The node's own daemons give way in a blink: the group daemon's stop is
  # waited for, the topology daemon's orderly exit goes on beside the
  # domain's start.
  took_over=$(awk '/take over node daemons$/ { a = $1 } /check node id$/ && a != "" { printf "%.1f", $1 - a; exit }' \
    "$work/steps.$k")
  awk -v t="${took_over:-99}" 'BEGIN { exit !(t <= 1.0) }' ||
    fail "node$k: taking over the node's own daemons took ${took_over:-?} s (the domain's start waited for them)"
  [[ -s $work/held.$k ]] &&
    fail "node$k's topology daemon held the node out for the group daemon its start replaced: $(tail -n 1 "$work/held.$k")"
done
# The domain's topology port (the default 12347) is outside the topology
# daemon's ports: the daemon starts on its own default without an error line.
for k in "${nodes[@]}"; do
  refused=$(sc_on "$k" bash -c 'grep -h "2523-013" /var/kz/*/log/kzpulsar/* 2>/dev/null | head -n 1')
  [[ -z $refused ]] && continue
  fail "node$k's topology daemon logged the domain's port as not valid: $refused"
done
# The logs as they are after the second start, not after the stop below.
((failures)) && { show_all_logs; shown=1; }

# ---- the README's stop and removal
example stop
wait_for 120 offline_everywhere || fail "the domain is not offline everywhere after the stop"
example remove
finish
