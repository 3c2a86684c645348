# The monitoring daemon under the controller (subsystem kztav).
# Called by start.sh with one action: start, status or stop; $bin and $opctl are set.
name=kztav
iw=/var/kz/IW

case "$1" in
  start)
    # The daemon makes its own mc directories; their parents must exist.
    mkdir -p "$iw/lck" "$iw/soc" "$iw/log" "$iw/run" /var/kz/cfg
    define_afresh "$name" -p "$bin/tavd"
    "$opctl" start "$name"
    ;;
  status)
    "$opctl" status "$name" -l || true
    ;;
  stop)
    "$opctl" stop "$name" || true
    ;;
esac
