#!/usr/bin/env bash
# One host given twice in a domain's node list, on two private nodes the
# start command made (tests/node/sandbox_cluster.sh: 10.0.0.1 and 10.0.0.2),
# both named "twin" as the administrator set them, in /etc/hosts too (so
# "twin" resolves to 10.0.0.1, the first line): the name twice, or the name
# and its address, is one node; the later entry is left out with 2632-067
# naming the address, and without the continue option no domain is made on
# either node.
# tests/node/same_host_name_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip
work=$(mktemp -d /tmp/same_host_name.XXXXXX)
nodes=(1 2)
trap 'sc_down; rm -rf "$work"' EXIT
show_logs() {
  sc_on "$1" bash -c 'tail -n 60 /var/kz/IW/log/mc/ZEQ.DomainMgr/trace 2>/dev/null | cut -c1-300' >&2
}
finish() { nt_finish "a host given twice is one node"; }

sc_up "$src" "$work" 2 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
for k in "${nodes[@]}"; do
  sc_on "$k" bash -c "hostname twin; sed -i '/^127\.0\.1\.1[[:space:]]/d' /etc/hosts; printf '10.0.0.1 twin\n10.0.0.2 twin\n' >>/etc/hosts"
done
nt_start_nodes logs
copy_file 1 /var/kz/cfg/kz_prm.key 2 /var/kz/cfg/kz_prm.key 0600
no_domain() {
  local k
  for k in "${nodes[@]}"; do
    [[ -z $(sc_on "$k" reslist-api -s 'ZEQ.PeerDomain::::Name' 2>/dev/null) ]] || return 1
  done
}
# refused <list>: the later entry of the list is left out as a duplicate.
refused() {
  local out
  out=$(sc_on 1 resmake-api "ZEQ.PeerDomain::Name::pd1::::NodeNames::{$1}" 2>&1) &&
    fail "a domain over {$1} was made: $out"
  [[ $out == *"2632-067"*"10.0.0.1"* ]] ||
    fail "the refusal of {$1} does not leave the duplicate out naming 10.0.0.1: $out"
  no_domain || fail "{$1} left a domain: $(for k in "${nodes[@]}"; do sc_on "$k" reslist-api -s 'ZEQ.PeerDomain::::Name' 2>&1; done)"
}
refused twin,twin
refused twin,10.0.0.1
((failures)) && show_all_logs
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >/dev/null 2>&1 || fail "start.sh stop on node$k"
done
finish
