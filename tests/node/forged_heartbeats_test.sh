#!/usr/bin/env bash
# A member cut off while another host keeps sending its heartbeats, on three
# nodes the start command made (tests/node/sandbox_cluster.sh, node1 to node3
# at 10.0.0.1 to 10.0.0.3 on one bridge), set up as the README's "A second
# node" says: one machines list naming all three with signing on, node1's
# domain key copied to the others before their first start, each started with
# ./scripts/start.sh --no-build. node1 watches node2's heartbeats (its
# upstream neighbour). Then:
#   - one of node2's signed heartbeats to node1 is captured on the bridge;
#   - node2 is cut with nftables inside its own namespace, and node3 sends
#     node1 that heartbeat unsigned (key version and signature length 0) and
#     with a wrong signature, from its own address and from node2's (a raw
#     socket), twice every heartbeat interval;
#   - node1 reports node2's adapter dead within the usual detection time for
#     the installed tunables, 2TF + 2T + 1.5 s (T the heartbeat interval, F the
#     sensitivity, as node1's status gives them: the list names neither, so the
#     daemon's defaults, T = 1 s and F = 8, give 19.5 s), and then has node2 out
#     of its adapter group and down, while the forged heartbeats go on;
#   - every forged heartbeat is counted in "Number of invalid messages that are
#     ignored" of node1's long status, and the first is reported (2523-233 in
#     the service log, TS_SECURITY_ST in the error log), naming node3's address
#     it came from and node2's it claimed.
# Every wait is bounded.
# tests/node/forged_heartbeats_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons, raw sockets"
nt_need_tools unshare nsenter ip nft
forger=$build/bin/node_heartbeat_forger
[[ -x $forger ]] || { echo "FAILED: $forger is not built" >&2; exit 1; }
work=$(mktemp -d /tmp/forged_heartbeats.XXXXXX)
nodes=(1 2 3)
# HB_SOCKET of the start command's topology daemon (scripts/node_config.sh)
port=$(sed -n 's/^own_pulsar_port=//p' "$src/scripts/node_config.sh")
# and its clients' socket, which a tool on the node is given as HB_SERVER_SOCKET
own_socket=/var/kz/IW/soc/pulsar/server_socket
log_glob='/var/kz/IW/log/pulsar/pulsar.*[0-9]'
forger_pid=

show_logs() {
  local k=$1
  echo "==== node$k" >&2
  # shellcheck disable=SC2016   # expanded on the node
  sc_on "$k" bash -c '
    for f in /var/kz/IW/log/pulsar/pulsar.*[0-9] /var/kz/IW/log/pulsar/nim.pulsar.eth0 /var/kz/IW/log/ffdc/errlog; do
      [ -f "$f" ] && { echo "--- $f"; tail -n 40 "$f" | cut -c1-300; }
    done
    echo "--- opctl status pulsar -l"; opctl status pulsar -l 2>&1' >&2
}
stop_forger() {
  [[ -n $forger_pid ]] || return 0
  kill -TERM "$forger_pid" 2>/dev/null
  wait "$forger_pid" 2>/dev/null
  forger_pid=
}
finish() {
  stop_forger
  ((failures)) && show_all_logs
  nt_finish "a cut member reported dead while another host sent its heartbeats"
}
trap 'stop_forger; sc_down; rm -rf "$work"' EXIT

status1() { sc_on 1 opctl status pulsar -l 2>&1; }
log1() { sc_on 1 bash -c "cat $log_glob 2>/dev/null"; }
# node1's adapter group on ip_net_0 (offset 0) as a local client is told it:
# the group event a subscription to the whole network gets at once, after the
# configuration; its members' addresses, lowest priority first, leader last.
members1() {
  sc_on 1 env HB_SERVER_SOCKET="$own_socket" hbwatch -N 0 -c 2 -t 10 2>&1 | sed -n 's/^event Hb_New_Group group hbwatch_net_0 .* adapters://p' |
    grep -oE '\([0-9.]+ ' | tr -d '( ' | tr '\n' ' '
}
# "Number of invalid messages that are ignored: N" (the line is absent at 0).
invalid1() { status1 | sed -n 's/^ *Number of invalid messages that are ignored: *\([0-9]*\).*/\1/p' | grep . || echo 0; }
security_entries1() {
  local n
  n=$(sc_on 1 grep -c TS_SECURITY_ST /var/kz/IW/log/ffdc/errlog 2>/dev/null)
  echo "${n:-0}"
}
now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", b - a }'; }
later() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }   # later <t> <u>: t after u

# ---- three nodes with one machines list and node1's domain key
sc_up "$src" "$work" 3 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
list='*InstanceNumber=1
*configId=1
*!TS_realm=CLUSTER
*!PuLsArSeCStatus=on
Network Name ip_net_0
Network Type ether
*!NIM_pathname=/usr/sbin/norq/bin/ipnetmon'
for k in "${nodes[@]}"; do list+=$'\n'"$k eth0 $(sc_address "$k")"; done
for k in "${nodes[@]}"; do sc_on "$k" bash -c 'cat >/root/machines.lst' <<<"$list"; done
start() {   # start <k>
  sc_on "$1" env HA_BUILD_DIR="$build" HA_MACHINES_LIST=/root/machines.lst "$src/scripts/start.sh" --no-build \
    >"$work/start.$1" 2>&1
}
start 1 || { fail "node1's start failed: $(tail -n 20 "$work/start.1")"; finish; }
for k in 2 3; do
  sc_on 1 cat /var/kz/cfg/kz_prm.key |
    sc_on "$k" bash -c 'cat >/tmp/kz_prm.key && install -D -m 0600 -o root /tmp/kz_prm.key /var/kz/cfg/kz_prm.key' ||
    fail "node1's key was not copied to node$k"
done
pids=()
for k in 2 3; do start "$k" & pids[k]=$!; done
for k in 2 3; do wait "${pids[k]}" || fail "node$k's start failed: $(tail -n 20 "$work/start.$k")"; done
((failures)) && finish
all_three() { [[ $(members1) == "$(sc_address 1) $(sc_address 2) $(sc_address 3) " ]]; }
wait_for 60 all_three ||
  { fail "node1's adapter group is not the three nodes: $(members1)"; finish; }
note "the three nodes in one adapter group"

# node1 must be the one watching node2, or the forged heartbeats test nothing.
upstream=$(log1 | sed -n 's/^[[:space:]]*My upstream neighbor is *\([0-9.]*\).*/\1/p' | tail -n 1)
[[ $upstream == "$(sc_address 2)" ]] || { fail "node1 watches $upstream, not node2"; finish; }
read -r T F < <(status1 | sed -n 's/^HB Interval = \([0-9.]*\) secs\. Sensitivity = \([0-9]*\) missed beats.*/\1 \2/p' | head -n 1)
[[ -n ${T:-} && -n ${F:-} ]] || { fail "node1's status gives no heartbeat interval and sensitivity"; finish; }
bound=$(awk -v t="$T" -v f="$F" 'BEGIN { printf "%.1f", 2 * t * f + 2 * t + 1.5 }')
every_ms=$(awk -v t="$T" 'BEGIN { printf "%d", t * 500 }')

# ---- one of node2's heartbeats, as it goes out to node1
ip netns exec "$sc_bridge_ns" "$forger" capture "$sc_tag-n1" "$(sc_address 2)" "$(sc_address 1)" "$port" 20 \
  "$work/heartbeat" || { fail "no signed heartbeat of node2 to node1 on the bridge"; finish; }

# ---- node2 cut, node3 sending its heartbeats
invalid_before=$(invalid1)
security_before=$(security_entries1)
mark=$(log1 | wc -l)
nsenter -t "${sc_holders[3]}" -n "$forger" send "$work/heartbeat" "$(sc_address 1)" "$port" "$every_ms" 120 \
  "$(sc_address 3)" "$(sc_address 2)" >"$work/forger.out" 2>&1 &
forger_pid=$!
sc_on 2 nft -f - <<'EOF' || fail "node2 was not cut"
table inet hb_cut {
  chain input { type filter hook input priority -300; policy accept; iifname "eth0" drop; }
  chain output { type filter hook output priority -300; policy accept; oifname "eth0" drop; }
}
EOF
cut_at=$(now)   # in force once nft has returned
note "node2 cut, node3 sending node2's heartbeats every $every_ms ms; bound ${bound} s (T $T s, F $F)"

dead='Received notification from NIM that neighbor adapter is dead\.'
until_at=$(awk -v c="$cut_at" -v b="$bound" 'BEGIN { printf "%.3f", c + b + 2 }')
stamp=
while later "$until_at" "$(now)"; do
  stamp=$(log1 | tail -n +"$((mark + 1))" | grep -m 1 -E "$dead" | cut -c1-18)
  [[ -n $stamp ]] && break
  kill -0 "$forger_pid" 2>/dev/null || { fail "the forger ended: $(cat "$work/forger.out")"; break; }
  sleep 0.25
done
if [[ -z $stamp ]]; then
  fail "node1 did not report node2's adapter dead within $(seconds "$cut_at" "$(now)") s of the cut while node3 sent its heartbeats"
else
  # The log's "MM/DD hh:mm:ss.mmm" on node1's clock (the host's); a year back
  # when that lies ahead (the cut just before the new year).
  # shellcheck disable=SC2016   # expanded on the node
  reported=$(sc_on 1 bash -c 'md=${1%% *} y=$(date +%Y); at() { date -d "$1-${md%/*}-${md#*/} ${2#* }" +%s.%N; }
    t=$(at "$y" "$1") || exit 1; (( ${t%.*} > $(date +%s) + 86400 )) && t=$(at $((y - 1)) "$1"); echo "$t"' _ "$stamp") ||
    fail "node1's log time '$stamp' is not a time"
  took=$(seconds "$cut_at" "$reported")
  note "node1 reported node2's adapter dead $took s after the cut"
  later "$took" "$bound" && fail "node1 reported node2's adapter dead $took s after the cut, beyond $bound s"
  node2_out() { [[ $(members1) == "$(sc_address 1) $(sc_address 3) " ]] && status1 | grep -Eq '^ *Nodes down : 2 *$'; }
  wait_for 20 node2_out ||
    fail "node1 keeps node2 in its adapter group or up: members $(members1); $(status1 | grep -E 'Nodes (up|down)' | tr '\n' ' ')"
fi
kill -0 "$forger_pid" 2>/dev/null || fail "the forger ended before the checks: $(cat "$work/forger.out")"
stop_forger
sent=$(sed -n 's/^sent \([0-9]*\)$/\1/p' "$work/forger.out")
[[ -n $sent ]] || { fail "the forger said nothing of what it sent: $(cat "$work/forger.out")"; finish; }
note "$sent forged heartbeats sent"

# ---- each forged heartbeat counted, the first reported
counted() { (($(invalid1) >= $1)); }
wait_for 6 counted $((invalid_before + sent)) ||
  fail "node1 counted $(($(invalid1) - invalid_before)) invalid messages for $sent forged heartbeats"
if ((invalid_before == 0)); then
  # Only the first refusal of a minute is written; the rest are summed up
  # (2523-238) a minute later.
  # The first forged heartbeat came from node3's address in node2's name: the
  # report names where it came from, with the claim beside it.
  log1 | tail -n +"$((mark + 1))" |
    grep -q "2523-233 Received a HEART_BEAT message from $(sc_address 3) (claiming to be $(sc_address 2)) " ||
    fail "node1's log does not report the forged heartbeats (2523-233) from node3's address, naming node2's: $(log1 | grep 2523-233 | tail -n 2)"
  (($(security_entries1) > security_before)) || fail "node1's error log has no TS_SECURITY_ST entry for the forged heartbeats"
else
  note "node1 had refused $invalid_before packets before the cut: the forged ones fall in that minute's summary"
fi
finish
