# The group daemon under the controller (subsystem peergrp), a client of the
# topology daemon; its node number is the one the machines list gives this
# host (scripts/node_config.sh), and every start is a new incarnation. A peer
# domain's group daemon is the subsystem kzpeergrp, which the domain manager
# defines; while the node is online in a domain, it runs in this one's place,
# and a start leaves this one stopped (held_by_domain, scripts/node_config.sh).
# Called by start.sh with one action: start, status or stop; $bin and $opctl are set.
# shellcheck source=../node_config.sh
source "$top/scripts/node_config.sh"
name=peergrp
run_dir=/var/kz/IW/run/kzpeergrp
log_dir=/var/kz/IW/log/kzpeergrp
# Where clients find the daemon: the client library's default path.
supp_dir=/var/ha/soc/peergrp

# The next incarnation number (1 to 65534), kept across starts.
next_incarnation() {
  local file=$run_dir/incarnation n
  n=$(cat "$file" 2>/dev/null || echo 0)
  [[ $n =~ ^[0-9]+$ ]] || n=0
  n=$(( n % 65534 + 1 ))
  echo "$n" >"$file"
  echo "$n"
}

case "$1" in
  start)
    mkdir -p "$run_dir" "$log_dir" "$supp_dir"
    # An earlier start command defined this daemon as kzpeergrp, the name of
    # a peer domain's group subsystem: that definition goes.
    if "$opctl" show kzpeergrp 2>/dev/null | grep -q "^  path: *$bin/peergrpd\$"; then
      "$opctl" stop kzpeergrp >/dev/null 2>&1 || true
      for _ in $(seq 1 50); do   # up to 5 s for the old daemon to end
        "$opctl" status kzpeergrp 2>/dev/null | grep -q inoperative && break
        sleep 0.1
      done
      "$opctl" remove kzpeergrp
    fi
    write_prm_nodes
    write_prm_key
    node=$(local_node)
    if [[ -z $node ]]; then
      echo "kzpeergrp: no adapter of $machines_list is an address of this host" >&2
      exit 1
    fi
    held=0
    held_by_domain "$name" && held=1
    define_afresh "$name" -p "$bin/peergrpd" -a "$name" -e "HA_DOMAIN_TYPE=CLUSTER \
KPD_ACTIVE_NORQ_VERSION=2.4.1.0 COHORTD_DONT_DELEGATE_DOMAIN_CONTROL=1 \
COHORTD_NODE_NUMBER=$node COHORTD_INCARNATION_NUMBER=$(next_incarnation) \
COHORTD_TID_DIR=$run_dir COHORTD_RUN_DIR=$run_dir COHORTD_LOGFILE=$log_dir/kzpeergrp.log \
COHORTD_MARKFILE=$run_dir/kzpeergrp.mark COHORTD_PRM_SOCK=port=$prm_port \
KZ_PRM_NODES=$prm_nodes KZ_PRM_KEY_FILE=$prm_key KZ_PRM_LOCAL_NODE=$node HB_SERVER_SOCKET=$own_pulsar_socket \
COHORTD_SUPP_SOCK=$supp_dir/client_socket"
    if ((held)); then
      left_to_domain "$name" "group daemon" kzpeergrp
    else
      "$opctl" start "$name"
    fi
    ;;
  status)
    if given_way_to_domain "$name" && domain_daemon_runs kzpeergrp; then
      echo "$name: gave way to the peer domain's group daemon (subsystem kzpeergrp) while this node is online in the domain; it runs again once the node is offline"
      "$opctl" status kzpeergrp -l || true
      "$opctl" request kzpeergrp 777 || true
    elif given_way_to_domain "$name"; then
      given_way_before_domain "$name" "group daemon" kzpeergrp
    else
      "$opctl" status "$name" -l || true
      "$opctl" request "$name" 777 || true
    fi
    own_key_warning
    ;;
  stop)
    stop_subsystem "$name"
    ;;
esac
