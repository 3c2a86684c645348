#!/usr/bin/env bash
# Builds and installs the system, starts the subsystem controller and the group
# daemon under it on this node, and shows their status.
#   ./scripts/start.sh          build, install, start, show status
#   ./scripts/start.sh status   show status
#   ./scripts/start.sh stop     stop the group daemon and the controller
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HA_BUILD_DIR:-$top/build}
bin=/usr/sbin/norq/bin
opctl=$bin/opctl

run_dir=/var/kz/IW/run/kzpeergrp
log_dir=/var/kz/IW/log/kzpeergrp

need_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "start: run as root (the controller and the daemons need it)" >&2
    exit 1
  fi
}

show_status() {
  "$opctl" status || true
  echo
  "$opctl" status kzpeergrp -l || true
}

case "${1:-start}" in
  start)
    need_root
    "$top/scripts/build.sh"
    cmake --install "$build" >/dev/null
    mkdir -p "$run_dir" "$log_dir"
    "$opctl" master status >/dev/null 2>&1 || "$opctl" master start
    # Define afresh so a changed environment takes effect.
    if "$opctl" show kzpeergrp >/dev/null 2>&1; then
      "$opctl" stop kzpeergrp >/dev/null 2>&1 || true
      for _ in $(seq 1 50); do   # up to 5 s for the old daemon to end
        "$opctl" status kzpeergrp 2>/dev/null | grep -q inoperative && break
        sleep 0.1
      done
      "$opctl" remove kzpeergrp
    fi
    "$opctl" define kzpeergrp -p "$bin/peergrpd" -a kzpeergrp -e "HA_DOMAIN_TYPE=CLUSTER \
KPD_ACTIVE_NORQ_VERSION=2.4.1.0 COHORTD_NODE_NUMBER=1 COHORTD_INCARNATION_NUMBER=1 \
COHORTD_TID_DIR=$run_dir COHORTD_RUN_DIR=$run_dir COHORTD_LOGFILE=$log_dir/kzpeergrp.log \
COHORTD_MARKFILE=$run_dir/kzpeergrp.mark"
    "$opctl" start kzpeergrp
    sleep 1
    show_status
    ;;
  status)
    need_root
    show_status
    ;;
  stop)
    need_root
    if "$opctl" master status >/dev/null 2>&1; then
      "$opctl" stop kzpeergrp || true
      "$opctl" master stop
    fi
    echo "stopped"
    ;;
  *)
    echo "usage: $0 [start|status|stop]" >&2
    exit 2
    ;;
esac
