#!/usr/bin/env bash
# A management server and two managed nodes as an administrator sets them up
# with the README alone. Three private nodes (scripts/sandbox.sh) on one bridge
# (tests/node/sandbox_cluster.sh), each brought up by the start command from an
# install of this build, node1 with --management-server; the server's domain
# key copied to the other two before their start, as the README says. Then the
# README's nodefleetd examples, each on the node it names, with the names,
# addresses and keys an administrator would paste:
#   - a node that asks before the server allows it is told what to do there;
#   - both nodes ask to be managed, and are: Mode Managed, Status 1;
#   - a node group over the managed nodes expands to both;
#   - a management-scope listing on the server reaches each node's record of it;
#   - a node that ends its management is pre-managed on the server again;
#   - asking again, it is told to change its record there, and then is managed;
#   - start.sh stop leaves no process on any node.
# tests/node/management_server_acceptance_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private nodes on a bridge, the daemons"
nt_need_tools unshare nsenter ip
work=$(mktemp -d /tmp/mgmt_server.XXXXXX)
server=node1
nodes=(node2 node3)

finish() {
  sc_down
  rm -rf "$work"
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "the management server manages its two nodes"
  exit 0
}
trap 'sc_down; rm -rf "$work"' INT TERM

number() { echo "${1#node}"; }
# on <node> <command...>: on that node, output in $work/out and $work/err, status in $rc.
on() {
  local k
  k=$(number "$1")
  shift
  sc_on "$k" "$@" >"$work/out" 2>"$work/err"
  rc=$?
}
# What an administrator looks at on a node when something went wrong.
show_logs() {
  local k=$1
  sc_on "$k" bash -c 'for f in /var/kz/IW/log/mc/default /var/kz/IW/log/mc/*/trace; do
                        [[ -f $f ]] && { echo "--- node'"$k"' $f"; tail -n 30 "$f"; }; done' >&2
}
# wait_for <seconds> <command...>: polls it every half second (not the shared one's two).
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit * 2; ++i)); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}

# ---- three nodes, each brought up by the start command
if ! sc_up "$src" "$work" 3; then
  fail "the nodes did not come up"
  finish
fi
start_node() {   # start_node <node> [start.sh options...]
  local n=$1
  shift
  sc_on "$(number "$n")" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" --no-build "$@" >"$work/$n.start" 2>&1
}
if ! start_node "$server" --management-server; then
  fail "start.sh --management-server failed on $server: $(tail -n 30 "$work/$server.start")"
  finish
fi
grep -q 'made this node a management server' "$work/$server.start" ||
  fail "the start command did not say it made $server a management server: $(tail -n 5 "$work/$server.start")"
# The server's domain key, where its start said it made it, on every node of
# its management domain before its start.
key_file=$(sed -n 's/^made the domain key \([^:]*\):.*/\1/p' "$work/$server.start")
if [[ -z $key_file ]] || ! sc_on 1 cat "$key_file" >"$work/kz_prm.key"; then
  fail "the start command did not say where it made the domain key: $(cat "$work/$server.start")"
  finish
fi
pids=()
for n in "${nodes[@]}"; do
  (sc_on "$(number "$n")" bash -c 'mkdir -p "$(dirname "$2")" && install -m 0600 -o root "$1" "$2"' \
     _ "$work/kz_prm.key" "$key_file" && start_node "$n") &
  pids+=($!)
done
for i in "${!nodes[@]}"; do
  wait "${pids[i]}" || fail "start.sh failed on ${nodes[i]}: $(tail -n 30 "$work/${nodes[i]}.start")"
done
((failures)) && finish

# ---- the README's examples, each where it says, as written
# A block is the indented lines after "<!-- cluster example: NAME on WHERE -->";
# WHERE is "the server", "the server for each node" or "each node".
awk -v dir="$work" '
  /^<!-- cluster example: [^ ]+ on .* -->$/ {
    n++; name = $4; where = $0; sub(/^.* on /, "", where); sub(/ -->$/, "", where)
    file = sprintf("%s/block.%02d.%s", dir, n, name); print where > (file ".where"); close(file ".where")
    printf "" > file; inblock = 1; started = 0; next }
  inblock && /^    / { sub(/^    /, ""); print >> file; started = 1; next }
  inblock && /^$/ { if (started) print "" >> file; next }
  inblock { inblock = 0; close(file) }
' "$src/README.md"
declare -A key address
address[$server]=$(sc_address 1)
for n in "${nodes[@]}"; do address[$n]=$(sc_address "$(number "$n")"); done
# run_block <file> <where to run> <the node it is about>
run_block() {
  local file=$1 host=$2 about=$3 name
  name=$(basename "$file")
  name=${name#block.[0-9][0-9].}
  on "$host" env server="$server" server_address="${address[$server]}" server_key="${key[$server]:-}" \
    node="$about" node_address="${address[$about]:-}" node_key="${key[$about]:-}" \
    bash -euo pipefail "$file"
  if ((rc != 0)) || grep -q '^ERROR::' "$work/err"; then
    fail "the README's example $name on $host (for $about) exited $rc: $(cat "$work/err" "$work/out")"
    show_logs "$(number "$host")"
    return 1
  fi
  # What an administrator copies from a key example: the key itself.
  [[ $name == *-key ]] && key[$about]=$(head -n 1 "$work/out")
  cp "$work/out" "$work/$name.$host.$about.out"
  return 0
}
# Asked before the server allows it, a node is refused with what to do there.
ask_too_early() {
  local ask
  ask=$(ls "$work"/block.[0-9][0-9].*-ask 2>/dev/null | head -n 1)
  [[ -n $ask ]] || return 0
  on "${nodes[1]}" env server="$server" bash -euo pipefail "$ask"
  if ((rc == 0)) || ! grep -q "2664-014 The management server $server does not take requests from this node (${nodes[1]})" \
    "$work/err" || ! grep -qF "ZEQ.ManagedNode::Hostname::${nodes[1]}::AllowManageRequest::1" "$work/err"; then
    fail "a node that asks before the server allows it is not told what to do there: $(cat "$work/err" "$work/out")"
  fi
}
blocks=0
for f in "$work"/block.[0-9][0-9].*; do
  [[ $f == *.where ]] && continue
  blocks=$((blocks + 1))
  [[ $f == *-allow ]] && ask_too_early
  where=$(cat "$f.where")
  case $where in
    "the server") run_block "$f" "$server" "$server" ;;
    "the server for each node") for n in "${nodes[@]}"; do run_block "$f" "$server" "$n"; done ;;
    "each node") for n in "${nodes[@]}"; do run_block "$f" "$n" "$n"; done ;;
    *) fail "the README's example $(basename "$f") runs on \"$where\", which is no place" ;;
  esac
done
((blocks > 0)) || fail "the README has no cluster example for nodefleetd"
for n in "$server" "${nodes[@]}"; do
  [[ -n ${key[$n]:-} ]] || fail "no example printed the key of $n"
done

# ---- what the examples did, as the server lists it
status_is_1() {
  on "$server" reslist-api -d -s "ZEQ.ManagedNode::Hostname==\"$1\"::Status"
  [[ $rc -eq 0 && $(cat "$work/out") == *::1 ]]
}
for n in "${nodes[@]}"; do
  wait_for 60 status_is_1 "$n" || fail "$n does not reach Status 1 on the server: $(cat "$work/out" "$work/err")"
  on "$server" reslist-api -s "ZEQ.ManagedNode::Hostname==\"$n\"::Hostname::Mode"
  [[ $rc -eq 0 && $(cat "$work/out") == "$n::Managed" ]] || fail "$n is not Managed: $(cat "$work/out" "$work/err")"
done
group_has_both() {
  on "$server" reslist-api -s 'ZEQ.NodeGroup::Name=="managed"::ExpMemberList'
  local out
  out=$(cat "$work/out")
  [[ $out == "{${nodes[0]},${nodes[1]}}" || $out == "{${nodes[1]},${nodes[0]}}" ]]
}
wait_for 30 group_has_both || fail "the node group does not expand to both nodes: $(cat "$work/out" "$work/err")"
# The management scope reaches each node, which answers for its record of the server.
on "$server" env KZ_MANAGEMENT_SCOPE=3 reslist-api -s 'ZEQ.ManagementServer::::Name::Hostname::NodeNameList'
for n in "${nodes[@]}"; do
  grep -qx "$server::$server::{$n}" "$work/out" ||
    fail "the management scope does not list $n's record of the server: $(cat "$work/out" "$work/err")"
done
# A node that ends its management, as the README says, is pre-managed on the
# server again: the server heard of it before the node let it go.
on "${nodes[1]}" resremove-api -s "ZEQ.ManagementServer::Hostname==\"$server\""
((rc == 0)) || fail "${nodes[1]} could not end its management: $(cat "$work/out" "$work/err")"
pre_managed() {
  on "$server" reslist-api -s "ZEQ.ManagedNode::Hostname==\"$1\"::Hostname::Mode"
  [[ $rc -eq 0 && $(cat "$work/out") == "$1::PreManaged" ]]
}
wait_for 30 pre_managed "${nodes[1]}" || fail "the server still manages ${nodes[1]}: $(cat "$work/out" "$work/err")"
# Asked again, the server that keeps the node's record says to change it (a
# define of it would fail), and the node is managed once that is done.
ask_again() { on "${nodes[1]}" resmake-api "ZEQ.ManagementServer::Name::$server::Hostname::$server"; }
ask_again
allow="reschange-api -s 'ZEQ.ManagedNode::Hostname==\"${nodes[1]}\"::AllowManageRequest::1'"
if ((rc == 0)) || ! grep -q "2664-014 The management server $server does not take requests from this node" "$work/err" ||
  ! grep -qF "$allow when it keeps a record of this node" "$work/err"; then
  fail "a node the server keeps a record of is not told to change it: $(cat "$work/out" "$work/err")"
fi
on "$server" reschange-api -s "ZEQ.ManagedNode::Hostname==\"${nodes[1]}\"::AllowManageRequest::1"
((rc == 0)) || fail "the change 2664-014 names fails on the server: $(cat "$work/out" "$work/err")"
ask_again
((rc == 0)) || fail "${nodes[1]}, allowed again, is not managed: $(cat "$work/out" "$work/err")"
managed_again() {
  on "$server" reslist-api -s "ZEQ.ManagedNode::Hostname==\"$1\"::Hostname::Mode"
  [[ $rc -eq 0 && $(cat "$work/out") == "$1::Managed" ]]
}
wait_for 30 managed_again "${nodes[1]}" || fail "${nodes[1]} is not Managed again: $(cat "$work/out" "$work/err")"
((failures)) && for k in 1 2 3; do show_logs "$k"; done

# ---- stopped: nothing left on any node
for n in "$server" "${nodes[@]}"; do
  on "$n" "$src/scripts/start.sh" stop
  ((rc == 0)) || fail "start.sh stop exited $rc on $n: $(cat "$work/out" "$work/err")"
  left=$(sc_processes "$(number "$n")")
  [[ -z $left ]] || fail "processes left on $n after start.sh stop: $left"
done
finish
