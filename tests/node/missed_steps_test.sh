#!/usr/bin/env bash
# What a domain's creation says when the README's trust step was done by
# halves, on two private nodes the start command made (node1 and node2 at
# 10.0.0.1 and 10.0.0.2, tests/node/sandbox_cluster.sh), names in /etc/hosts
# as the README sets them:
#   - node1 trusts node2's key by name only: resmake-api on node1 names the
#     address it contacted and that node1 lacks the trust under it (2610-653);
#   - node1 trusts node2 fully, node2 trusts node1's key by address only:
#     the answer says node2 does not trust node1 under node1's name (2610-652);
#   - a node name that resolves to the loopback address (Debian's 127.0.1.1
#     line) is named as that, with the line to remove (2610-651);
#   - node2 cut off: the answer names it as not reachable (2632-040), not its
#     host keys (2632-018);
#   - the domain made: a listing in the peer domain's scope on node1, defined
#     but offline, says the node is not online in a peer domain;
#   - the domain made, then started while node2's daemons are stopped: the
#     answer names node2 under 2632-048; node1 comes online; node2 started
#     and its part started as the README says (the command is taken) comes
#     online within the README's add-back time.
# tests/node/missed_steps_test.sh <source tree> <build tree>
set -uo pipefail
src=${1:?source tree}
build=${2:?build tree}
# shellcheck source=sandbox_cluster.sh
source "$src/tests/node/sandbox_cluster.sh"
# shellcheck source=node_test_lib.sh
source "$src/tests/node/node_test_lib.sh"
nt_need_root "private namespaces, the daemons"
nt_need_tools unshare nsenter ip nft
work=$(mktemp -d /tmp/missed_steps.XXXXXX)
trap 'sc_down; rm -rf "$work"' EXIT

if ! sc_up "$src" "$work" 2; then
  echo "SKIP: no private nodes on a bridge here (network namespaces, veth, bridges)"
  exit 77
fi
for k in 1 2; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" --no-build >"$work/start.$k" 2>&1 ||
    fail "node$k did not start: $(tail -n 20 "$work/start.$k")"
done
for k in 1 2; do
  for ((i = 0; i < 30; ++i)); do
    sc_on "$k" reslist-api -s 'ZEQ.Host::::Name' >/dev/null 2>&1 && break
    sleep 1
  done
  sc_on "$k" bash -c "sed -i '/^127\.0\.1\.1[[:space:]]/d' /etc/hosts; printf '10.0.0.1 node1\n10.0.0.2 node2\n' >>/etc/hosts"
  sc_on "$k" bash -c 'hostkeymake -d | head -n 1' >"$work/key.$k"
done
# The README's set-up: every node holds node1's domain key, else node2's
# packets are refused and it can never join.
copy_file 1 /var/kz/cfg/kz_prm.key 2 /var/kz/cfg/kz_prm.key 0600
trust() {   # trust <on node> <of node> <identity>
  sc_on "$1" trustlist -a -n "$3" -m rsa1024 -p "$(cat "$work/key.$2")" >/dev/null
}
make_domain() {
  sc_on 1 resmake-api 'ZEQ.PeerDomain::Name::pd1::::NodeNames::{node1,node2}' 2>&1
}

# node1 trusts node2 by name only; node2 trusts node1 fully.
trust 1 2 node2
trust 2 1 node1
trust 2 1 10.0.0.1
out=$(make_domain)
[[ $out == *"2610-653"*"this node does not trust the host key of 10.0.0.2"*"trustlist -a -n 10.0.0.2 -m rsa1024"* ]] ||
  fail "trust of node2 by name only on node1 is not named as such: $out"
[[ $out == *"2610-652"* ]] && fail "node1's own missing trust reads as node2's: $out"

# node1 trusts node2 fully; node2 trusts node1 by address only.
trust 1 2 10.0.0.2
sc_on 2 trustlist -d -n node1 >/dev/null
out=$(make_domain)
[[ $out == *"2610-652"*"that node does not trust this node's host key under the name node1"* ]] ||
  fail "node2's missing trust of node1's name is not named: $out"

# node2's name resolves to a loopback address on node1.
sc_on 2 trustlist -a -n node1 -m rsa1024 -p "$(cat "$work/key.1")" >/dev/null
sc_on 1 bash -c "sed -i '/ node2\$/d' /etc/hosts; printf '127.0.1.1 node2\n' >>/etc/hosts"
out=$(make_domain)
[[ $out == *"2610-651"*"127.0.1.1 is a loopback address"*"/etc/hosts"* ]] ||
  fail "a name resolving to a loopback address is not named as such: $out"
[[ $(grep -o '2610-651' <<<"$out" | wc -l) -le 1 ]] || fail "the same failure is shown more than once: $out"

# node2 cannot be reached (cut off): that is the answer, not its host keys.
sc_on 1 bash -c "sed -i '/ node2\$/d' /etc/hosts; printf '10.0.0.2 node2\n' >>/etc/hosts"
sc_cut 2
out=$(make_domain)
sc_heal 2
[[ $out == *"2632-040 Node node2 cannot be pinged"* ]] || fail "an unreachable node2 is not named as such: $out"
[[ $out == *"2632-018"* ]] && fail "an unreachable node2 is answered with its host keys: $out"

# The domain made; started while node2's daemons are stopped.
out=$(make_domain) || fail "the domain was not made: $out"
# Defined but offline: the peer domain's scope says why it is not there.
out=$(sc_on 1 env KZ_MANAGEMENT_SCOPE=2 reslist-api -s 'ZEQ.PeerNode::::Name' 2>&1)
[[ $out == *"is not online in a peer domain"*"KZ_MANAGEMENT_SCOPE=1"* ]] ||
  fail "a listing in the peer domain's scope on an offline node does not say the node is not online: $out"
sc_on 2 env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >/dev/null 2>&1
out=$(sc_on 1 resstart-api -s "ZEQ.PeerDomain::Name=='pd1'" 2>&1)
[[ $out == *"2632-048 The following errors were detected while attempting to send the start node operation to each node defined to the domain."* && $out == *node2* ]] ||
  fail "a start with node2's daemons stopped does not name node2 under 2632-048: $out"
op_state() {   # op_state <on node> <of node>
  sc_on "$1" env KZ_MANAGEMENT_SCOPE=2 reslist-api -s "ZEQ.PeerNode::Name=='node$2'::Name::OpState" 2>/dev/null |
    sed -n "s/^node$2:://p"
}
online() { [[ $(op_state "$1" "$2") == 1 ]]; }
wait_online() {   # wait_online <on node> <of node> [seconds]
  local end=$((SECONDS + ${3:-180}))
  while ((SECONDS < end)); do
    online "$1" "$2" && return 0
    sleep 2
  done
  online "$1" "$2"
}
wait_online 1 1 || fail "node1 did not come online without node2: $(op_state 1 1)"
sc_on 2 env HA_BUILD_DIR="$build" "$src/scripts/start.sh" --no-build >"$work/restart.2" 2>&1 ||
  fail "node2 did not start again: $(tail -n 20 "$work/restart.2")"
for ((i = 0; i < 30; ++i)); do
  sc_on 2 reslist-api -s 'ZEQ.Host::::Name' >/dev/null 2>&1 && break
  sleep 1
done
out=$(sc_on 1 env KZ_MANAGEMENT_SCOPE=2 resstart-api -s "ZEQ.PeerNode::Name=='node2'" 2>&1) ||
  fail "node2's part was not started as the answer said: $out"
wait_online 1 2 210 ||
  fail "node2's part started as the answer said did not come online within 210 s: $(op_state 1 2) (on node2: $(op_state 2 2))"
sc_on 1 resstop-api -s "ZEQ.PeerDomain::Name=='pd1'::Force::1" >/dev/null 2>&1

for k in 1 2; do
  sc_on "$k" env HA_BUILD_DIR="$build" "$src/scripts/start.sh" stop >/dev/null 2>&1 || fail "start.sh stop on node$k"
done
if ((failures)); then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "each missed step was named with what to do, and doing it worked"
