# The monitoring daemon under the controller (subsystem kztav), with its TCP
# listener for the other nodes (option -r): the domain managers of a peer
# domain's nodes, and a management server's nodes, reach it there, on the
# port of the service "tav" (657, defined here when the node has none).
# Called by start.sh with one action: start, status or stop; $bin and $opctl are set.
# shellcheck source=../node_config.sh
source "$top/scripts/node_config.sh"
name=kztav
iw=/var/kz/IW

case "$1" in
  start)
    # The daemon makes its own mc directories; their parents must exist.
    # The ACL writers' lock (aclstanzaput, the domain and node fleet
    # managers) is in /var/kz/lck.
    mkdir -p "$iw/lck" "$iw/soc" "$iw/log" "$iw/run" /var/kz/cfg /var/kz/lck
    # Messages between the daemons of a management domain carry the domain
    # key the group daemons' have (copied from the server to its nodes).
    env="KZ_PRM_KEY_FILE=$prm_key"
    # The daemons' ports are the system's "tav" services (TCP for sessions
    # from other hosts, UDP between the daemons); a host without them gets
    # them here.
    "$top/scripts/services.sh"
    # Started again when it ends unasked: it leaves on losing its group
    # daemon (a node giving way in a partition) and expects the controller.
    define_afresh "$name" -p "$bin/tavd" -a "-r" -e "$env" -R
    "$opctl" start "$name"
    ;;
  status)
    "$opctl" status "$name" -l || true
    ;;
  stop)
    stop_subsystem "$name"
    for _ in $(seq 1 100); do   # up to 10 s for the daemon to end
      "$opctl" status "$name" 2>/dev/null | grep -q inoperative && break
      sleep 0.1
    done
    # The resource managers it started outlive it (they wait for a daemon to
    # come back): each one's stop command, from its installed .mdef, ends it.
    for mdef in "${bin%/bin}"/cfg/rmdefs/*.mdef; do
      [[ -f $mdef ]] || continue
      stop_cmd=$(sed -n 's/^[[:space:]]*StopCommand="\(.*\)"$/\1/p' "$mdef")
      if [[ -n $stop_cmd ]]; then
        $stop_cmd >/dev/null 2>&1 || true
      fi
    done
    ;;
esac
