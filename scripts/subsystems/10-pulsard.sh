# The topology daemon under the controller (subsystem pulsar), with the IP
# interface module; the machines list is described in scripts/node_config.sh.
# Its packets are signed (when the machines list says so) with the key file
# made from the domain key.
# Its UDP port (4891) and its clients' socket ($server_socket, which the
# node's own group daemon is given) are not a peer domain's topology daemon's
# (4890 unless the domain's TSPort names another, and
# /var/ha/soc/pulsar/server_socket): when the node comes online in a domain,
# this daemon's orderly exit (some 3 s of pauses for its interface modules)
# goes on beside the domain's daemon's start instead of before it. A tool
# that asks this daemon (hbwatch, pulsaropts, pulsarnodenum) must be given
# HB_SERVER_SOCKET=$server_socket; without it, it asks a domain's.
# Called by start.sh with one action: start, status or stop; $bin and $opctl are set.
# shellcheck source=../node_config.sh
source "$top/scripts/node_config.sh"
name=pulsar
run_dir=/var/kz/IW/run/pulsar
log_dir=/var/kz/IW/log/pulsar
soc_dir=$own_pulsar_soc_dir
server_socket=$own_pulsar_socket

case "$1" in
  start)
    mkdir -p "$run_dir" "$log_dir" "$soc_dir"
    write_machines_list
    write_prm_key
    write_pulsar_key
    held=0
    held_by_domain "$name" && held=1
    define_afresh "$name" -p "$bin/pulsard" -e "HB_SOCKET=$own_pulsar_port HB_MACHINES_LIST=$machines_list \
HB_LOGDIR=$log_dir HB_RUNDIR=$run_dir HB_SOCKETDIR=$soc_dir HB_SERVER_SOCKET=$server_socket \
HB_KZKF_PATH=$pulsar_key"
    if ((held)); then
      left_to_domain "$name" "topology daemon" kzpulsar
    else
      "$opctl" start "$name"
    fi
    ;;
  status)
    # Stopped by the domain manager while the node is online in a peer
    # domain: the domain's topology daemon serves in its place.
    if given_way_to_domain "$name" && domain_daemon_runs kzpulsar; then
      echo "$name: gave way to the peer domain's topology daemon (subsystem kzpulsar) while this node is online in the domain; it runs again once the node is offline"
      "$opctl" status kzpulsar -l || true
    elif given_way_to_domain "$name"; then
      given_way_before_domain "$name" "topology daemon" kzpulsar
    else
      "$opctl" status "$name" -l || true
    fi
    ;;
  stop)
    stop_subsystem "$name"
    ;;
esac
