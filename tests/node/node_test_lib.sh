# shellcheck shell=bash disable=SC2154   # nodes, work and state are the test's
# Helpers the start-command node tests share. Sourced after
# tests/node/sandbox_cluster.sh (copy_file uses sc_on):
#   source tests/node/node_test_lib.sh
# A test may define its own wait_for or show_logs after it; show_all_logs
# calls show_logs <k> for each of ${nodes[@]}, and state_is, offline_on,
# all_states_are and offline_everywhere use state <k>, which a test may also
# define again (the one here reads domain pd1).

failures=0
began=$SECONDS

# nt_need_root <why>: skips (77) unless root.
nt_need_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "SKIP: the nodes need root ($1)"
    exit 77
  fi
}
# nt_need_tools <tool...>: skips (77) when one is missing.
nt_need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
  done
}

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
note() { echo "[$((SECONDS - began)) s] $*"; }

show_all_logs() {
  local k
  for k in "${nodes[@]}"; do show_logs "$k"; done
}
# nt_finish <what passed>: ends the nodes and the work dir, then exits 1 on a
# failed check, else 0 with "<what passed> passed in N s".
nt_finish() {
  sc_down
  rm -rf "$work"
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "$1 passed in $((SECONDS - began)) s"
  exit 0
}

# wait_for <seconds> <command...>: every two seconds until it succeeds.
wait_for() {
  local limit=$1 i
  shift
  for ((i = 0; i < limit; i += 2)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 2
  done
  "$@" >/dev/null 2>&1
}
# The command that names a node's domain manager: a domainmgrd whose parent
# is none (its children carry the name until they run their own program, the
# monitoring daemon's guard among them, and may have the lower pid).
manager_pid_cmd='for p in $(pidof domainmgrd); do pp=$(sed -n "s/^PPid:[[:space:]]*//p" /proc/$p/status 2>/dev/null); [ "$(cat /proc/$pp/comm 2>/dev/null)" = domainmgrd ] || echo "$p"; done'
manager_pid() { sc_on "$1" bash -c "$manager_pid_cmd"; }
# state <k>: domain pd1's OpState and OpQuorumState as node k lists them.
state() { sc_on "$1" timeout 60 reslist-api -s 'ZEQ.PeerDomain::::Name::OpState::OpQuorumState' 2>&1 | sed -n 's/^pd1:://p'; }
# states: each node's state, on one line.
states() {
  local k
  for k in "${nodes[@]}"; do echo -n "node$k $(state "$k"); "; done
}
state_is() { [[ $(state "$1") == "$2" ]]; }
offline_on() { [[ $(state "$1") == 2::* ]]; }
all_states_are() {   # all_states_are <state> <k...>
  local k
  for k in "${@:2}"; do state_is "$k" "$1" || return 1; done
}
offline_everywhere() {
  local k
  for k in "${nodes[@]}"; do offline_on "$k" || return 1; done
}
copy_file() {   # copy_file <from node> <path> <to node> <path> <mode>
  sc_on "$1" cat "$2" | sc_on "$3" bash -c 'umask 077; cat >"$1.new" && chmod "$2" "$1.new" && mv "$1.new" "$1"' _ "$4" "$5"
}
# nt_skip <message>: the nodes did not come up here; skips (77).
nt_skip() {
  echo "SKIP: $1"
  trap - EXIT
  sc_down
  rm -rf "$work"
  exit 77
}
# nt_start_nodes logs|quiet: the start command on every node at once, then
# each node answering within 60 s, or the test ends (showing that node's logs
# with logs).
nt_start_nodes() {
  local k
  for k in "${nodes[@]}"; do
    sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" --no-build >"$work/start.$k" 2>&1 &
  done
  for k in "${nodes[@]}"; do wait -n || true; done
  for k in "${nodes[@]}"; do
    if ! wait_for 60 sc_on "$k" reslist-api -s 'ZEQ.Host::::Name'; then
      fail "node$k did not come up: $(tail -n 30 "$work/start.$k")"
      [[ $1 == logs ]] && show_logs "$k"
      finish
    fi
  done
}
# nt_domain_examples <dir>: the README's domain examples (the indented blocks
# after "<!-- domain example: NAME, on WHERE -->") as <dir>/NAME.sh, with the
# nodes they run on in <dir>/NAME.where ("every" or "node<k>"); nt_example
# runs them from there.
nt_domain_examples() {
  ex_dir=$1
  mkdir -p "$ex_dir"
  awk -v dir="$ex_dir" '
    /^<!-- domain example: [a-z0-9-]+, on (every node|node[0-9]+) -->$/ {
      name = $4; sub(/,$/, "", name); where = $6 == "every" ? "every" : $6
      file = dir "/" name ".sh"; printf "" > file; print where > (dir "/" name ".where"); close(dir "/" name ".where")
      inblock = 1; started = 0; next }
    inblock && /^    / { sub(/^    /, ""); print >> file; started = 1; next }
    inblock && /^$/ { if (started) print "" >> file; next }
    inblock { inblock = 0; close(file) }
  ' "$src/README.md"
}
# nt_example NAME: runs the README's example on the nodes it names, in order
# (on every node: each of ${nodes[@]}); its output on node k in
# $ex_dir/NAME.out.k, its exit status in $rc; a failure is counted.
nt_example() {
  local name=$1 where k
  [[ -f $ex_dir/$name.sh ]] || { fail "the README has no domain example $name"; rc=1; return; }
  where=$(cat "$ex_dir/$name.where")
  local targets=("${nodes[@]}")
  [[ $where == every ]] || targets=("${where#node}")
  for k in "${targets[@]}"; do
    sc_on "$k" timeout 300 bash -euo pipefail "$ex_dir/$name.sh" >"$ex_dir/$name.out.$k" 2>&1
    rc=$?
    if ((rc != 0)); then
      fail "the README's example $name exited $rc on node$k: $(cat "$ex_dir/$name.out.$k")"
      return
    fi
  done
}
