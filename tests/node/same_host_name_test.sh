#!/usr/bin/env bash
# Two hosts with one host name, on two private nodes the start command made
# (tests/node/sandbox_cluster.sh: 10.0.0.1 and 10.0.0.2), both named "twin"
# as the administrator set them, in /etc/hosts too: a domain over the two is
# refused, given by their addresses, given by their name twice and given by
# the name once, with an answer that names the two addresses and the name;
# so before the nodes trust each other's keys (no key error stands first)
# and after (each trusting the other's key under the name and its address);
# no domain is left on either node.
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
finish() { nt_finish "two hosts of one name refused as a domain's nodes"; }

sc_up "$src" "$work" 2 || nt_skip "no private nodes on a bridge here (network namespaces, veth, bridges)"
for k in "${nodes[@]}"; do
  sc_on "$k" bash -c "hostname twin; sed -i '/^127\.0\.1\.1[[:space:]]/d' /etc/hosts; printf '10.0.0.1 twin\n10.0.0.2 twin\n' >>/etc/hosts"
done
nt_start_nodes logs
for k in "${nodes[@]}"; do sc_on "$k" bash -c 'hostkeymake -d | head -n 1' >"$work/key.$k"; done
copy_file 1 /var/kz/cfg/kz_prm.key 2 /var/kz/cfg/kz_prm.key 0600
no_domain() {
  local k
  for k in "${nodes[@]}"; do
    [[ -z $(sc_on "$k" reslist-api -s 'ZEQ.PeerDomain::::Name' 2>/dev/null) ]] || return 1
  done
}
# refused <when>: each list is refused naming both addresses and the name.
refused() {
  local list out
  for list in 10.0.0.1,10.0.0.2 twin,twin twin; do
    out=$(sc_on 1 resmake-api "ZEQ.PeerDomain::Name::pd1::::NodeNames::{$list}" 2>&1) &&
      fail "a domain over two hosts named twin ({$list}, $1) was made: $out"
    [[ $out == *"2632-125 The nodes at 10.0.0.1 and 10.0.0.2 would both have the name twin"* ||
       $out == *"2632-125 The nodes at 10.0.0.2 and 10.0.0.1 would both have the name twin"* ]] ||
      fail "the refusal of {$list} ($1) does not name the two addresses and the name: $out"
    no_domain || fail "{$list} ($1) left a domain: $(for k in "${nodes[@]}"; do sc_on "$k" reslist-api -s 'ZEQ.PeerDomain::::Name' 2>&1; done)"
  done
}
refused "no key trusted yet"
# The README's trust step as the administrator of two hosts named twin does
# it: the other's key under the name and under its address.
for k in "${nodes[@]}"; do
  o=$((3 - k))
  for id in twin "10.0.0.$o"; do
    sc_on "$k" trustlist -a -n "$id" -m rsa1024 -p "$(cat "$work/key.$o")" >/dev/null ||
      fail "node$k did not take node$o's key under $id"
  done
done
refused "both keys trusted"
((failures)) && show_all_logs
for k in "${nodes[@]}"; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >/dev/null 2>&1 || fail "start.sh stop on node$k"
done
finish
