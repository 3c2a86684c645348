# The monitoring daemon under the controller (subsystem kztav).
# Called by start.sh with one action: start, status or stop; $bin and $opctl are set.
name=kztav
iw=/var/kz/IW

case "$1" in
  start)
    # The daemon makes its own mc directories; their parents must exist.
    mkdir -p "$iw/lck" "$iw/soc" "$iw/log" "$iw/run" /var/kz/cfg
    # Started again when it ends unasked: it leaves on losing its group
    # daemon (a node giving way in a partition) and expects the controller.
    define_afresh "$name" -p "$bin/tavd" -R
    "$opctl" start "$name"
    ;;
  status)
    "$opctl" status "$name" -l || true
    ;;
  stop)
    "$opctl" stop "$name" || true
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
