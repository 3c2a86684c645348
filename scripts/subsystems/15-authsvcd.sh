# The authentication daemon under the controller (subsystem authsvc, signal
# channel: the controller stops it with SIGTERM).
# Called by start.sh with one action: start, status or stop; $bin and $opctl are set.
name=authsvc

case "$1" in
  start)
    # Its keys and list go to /var/kz/cfg; it makes its own directories
    # below /var/kz/IW/soc and /var/kz/IW/run, which must exist.
    mkdir -p /var/kz/cfg /var/kz/IW/soc /var/kz/IW/run /var/kz/IW/log
    define_afresh "$name" -p "$bin/authsvcd" -c signals
    "$opctl" start "$name"
    ;;
  status)
    "$opctl" status "$name" || true
    ;;
  stop)
    stop_subsystem "$name"
    ;;
esac
