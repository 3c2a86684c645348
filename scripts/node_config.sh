# This node's cluster configuration, shared by the subsystem files of the
# topology daemon and the group daemon (sourced; $top is set).
#
# The machines list is $HA_MACHINES_LIST when the administrator names one,
# else /var/kz/IW/cfg/machines.lst. When that file is missing, or was made
# here before, it is made afresh: one node (1) with one IP network whose
# adapter is this host's first global IPv4 address (loopback when there is
# none). The reliable-messaging node table of the group daemons
# (/var/kz/IW/cfg/kz_prm.nodes, unless $KZ_PRM_NODES names one) follows the
# machines list the same way: every node's first adapter address. The domain
# key of the daemons' messaging (/var/kz/cfg/kz_prm.key, where a peer
# domain's daemons read it too; $KZ_PRM_KEY_FILE names another for the
# node's own group daemon) is made when missing; every node of a domain
# needs a copy of the same file. The machines list made here has the
# topology daemons sign their packets, with the key file kz_pulsar.kf that
# kzpulsar makes from the domain key beside it (the same on every node that
# holds the same domain key).
cfg_dir=/var/kz/IW/cfg
machines_list=${HA_MACHINES_LIST:-$cfg_dir/machines.lst}
prm_nodes=${KZ_PRM_NODES:-$cfg_dir/kz_prm.nodes}
prm_port=12347
domain_key=/var/kz/cfg/kz_prm.key
prm_key=${KZ_PRM_KEY_FILE:-$domain_key}
pulsar_key=$(dirname "$prm_key")/kz_pulsar.kf
# The node's own topology daemon's UDP port and its clients' socket
# (scripts/subsystems/10-pulsard.sh says why they are not the defaults).
own_pulsar_port=4891
own_pulsar_soc_dir=/var/kz/IW/soc/pulsar
own_pulsar_socket=$own_pulsar_soc_dir/server_socket
made_mark="* made by start.sh"      # a comment of the machines list
prm_made_mark="# made by start.sh"  # and of the node table

# "<interface> <address>" of this host's first global IPv4 address.
host_adapter() {
  local found
  found=$(ip -4 -o addr show scope global 2>/dev/null | awk '{ split($4, a, "/"); print $2, a[1]; exit }')
  echo "${found:-lo 127.0.0.1}"
}

# Every IPv4 address of this host, one a line.
host_addresses() {
  ip -4 -o addr show 2>/dev/null | awk '{ split($4, a, "/"); print a[1] }'
}

# A file we may write (ours <file> <mark>): missing, or made by us before.
ours() {
  [[ ! -e $1 ]] || grep -qxF "$2" "$1"
}

write_machines_list() {
  ours "$machines_list" "$made_mark" || return 0
  local ifname address
  read -r ifname address < <(host_adapter)
  mkdir -p "$(dirname "$machines_list")"
  cat >"$machines_list" <<LIST
*InstanceNumber=1
*configId=1
$made_mark
*!TS_realm=CLUSTER
*!PuLsArSeCStatus=on
Network Name ip_net_0
Network Type ether
*!NIM_pathname=$bin/ipnetmon
1 $ifname $address
LIST
}

# "<node> <address>" of every adapter line of the machines list.
adapter_lines() {
  awk '$1 ~ /^[0-9]+$/ && NF >= 3 { print $1, $3 }' "$machines_list"
}

write_prm_nodes() {
  ours "$prm_nodes" "$prm_made_mark" || return 0
  mkdir -p "$(dirname "$prm_nodes")"
  {
    echo "$prm_made_mark"
    adapter_lines | awk -v port="$prm_port" '!seen[$1]++ { print $1, $2, port }'
  } >"$prm_nodes"
}

# The domain key of the daemons' messaging: 32 random bytes in hex, mode
# 0600, made only when there is none (a copy from the first node stays). A key
# an earlier start made in /var/kz/IW/cfg moves to its place. Its first line
# names the node that made it, so that a node other than the domain's first
# one that made its own is told, at every start and status, to take the first
# node's key instead.
write_prm_key() {
  if [[ $prm_key == "$domain_key" && ! -e $prm_key && -f $cfg_dir/kz_prm.key ]] &&
    grep -q '^# made by start.sh' "$cfg_dir/kz_prm.key"; then
    mkdir -p "$(dirname "$prm_key")"
    mv "$cfg_dir/kz_prm.key" "$prm_key"
  fi
  if [[ -e $prm_key ]]; then
    own_key_warning
    return 0
  fi
  mkdir -p "$(dirname "$prm_key")"
  local key node first
  node=$(local_node)
  first=$(first_node)
  key=$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')
  (
    umask 077
    printf '# made by start.sh on node %s: the daemons'"'"' domain key; every node of the\n# domain needs a copy of the same file (mode 0600)\n%s\n' "${node:-?}" "$key" >"$prm_key"
  )
  if [[ -n $node && -n $first && $node != "$first" ]]; then
    echo "made the domain key $prm_key: $(copy_first_key_advice "$first")"
  else
    echo "made the domain key $prm_key: copy it to every other node before starting them"
  fi
}

# The lowest node number of the machines list: the domain's first node.
first_node() {
  adapter_lines | sort -n | awk 'NR == 1 { print $1 }'
}

# What a node that is not the first one does with a key of its own.
copy_first_key_advice() {
  local first=$1 address
  address=$(adapter_lines | awk -v n="$first" '$1 == n { print $2; exit }')
  echo "this node is not node $first, the first node of $machines_list: copy node $first's key" \
    "($domain_key on $address) over this one (install -m 0600 -o root), then start again" \
    "(./scripts/start.sh); with a key of its own this node's daemons cannot join the others"
}

# Said at every start and status while a node other than the first keeps the
# key it made itself.
own_key_warning() {
  [[ -f $prm_key ]] || return 0
  local made node first
  made=$(sed -n '1s/^# made by start.sh on node \([0-9][0-9]*\):.*/\1/p' "$prm_key" 2>/dev/null)
  [[ -n $made ]] || return 0
  node=$(local_node)
  first=$(first_node)
  [[ $made == "$node" && -n $first && $node != "$first" ]] || return 0
  echo "the domain key $prm_key was made on this node: $(copy_first_key_advice "$first")" >&2
}

# Whether the node's own daemon <subsystem> gave way to a peer domain's (the
# domain manager notes those it stopped while the node is online in one),
# and is not running.
given_way_to_domain() {
  grep -qxF "$1" /var/kz/IW/run/DomainMgr.node_daemons 2>/dev/null &&
    "$opctl" status "$1" 2>/dev/null | grep -q inoperative
}

# Whether the peer domain's daemon <subsystem> runs (is active).
domain_daemon_runs() {
  "$opctl" status "$1" 2>/dev/null | grep -q ' active'
}

# Whether the domain manager holds the node's own daemon <subsystem> stopped
# now: it gave way (given_way_to_domain) and the domain manager works with
# the domain's daemons, which run (online), or with the monitoring daemon,
# which runs throughout the online and offline sequences while the domain's
# daemons are started or stopped. Started beside the domain's, the node's own
# group daemon would take over the socket where the group daemon's clients
# look. A note left by a manager of an earlier controller (the node's daemons
# all stopped, then started again) holds nothing: none of those run yet.
held_by_domain() {
  given_way_to_domain "$1" &&
    { domain_daemon_runs kzpulsar || domain_daemon_runs kzpeergrp || domain_daemon_runs kztav; }
}

# left_to_domain <subsystem> <what> <domain subsystem>: what the start says of
# a node's own daemon it leaves stopped for the domain manager.
left_to_domain() {
  if domain_daemon_runs "$3"; then
    echo "$1: left stopped: this node is online in a peer domain, whose $2 (subsystem $3) serves in its place; the domain manager starts $1 again once the node is offline"
  else
    echo "$1: left stopped: the domain manager stopped it to give way to a peer domain's $2 (subsystem $3) and the node is coming online in the domain or going offline; the domain manager starts $1 again once the node is offline"
  fi
}

# given_way_before_domain <subsystem> <what> <domain subsystem>: the status of
# a node's own daemon the domain manager stopped while the domain's does not
# run: the node is on its way into the domain or out of it.
given_way_before_domain() {
  echo "$1: stopped by the domain manager to give way to a peer domain's $2 (subsystem $3), which does not run: the node is coming online in the domain or going offline (reslist-api -s 'ZEQ.PeerDomain::::Name::OpState' shows which); $1 runs again once the node is offline"
}

# The topology daemon's packet key file, made from the domain key (kept as it
# is while the domain key is the same).
write_pulsar_key() {
  "$bin/kzpulsar" -K "$prm_key" -k "$pulsar_key"
}

# The node number the machines list gives one of this host's addresses.
local_node() {
  local mine
  mine=$(host_addresses)
  adapter_lines | while read -r node address; do
    if grep -qxF "$address" <<<"$mine"; then
      echo "$node"
      break
    fi
  done
}
