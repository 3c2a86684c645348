# The group daemon under the controller (subsystem kzpeergrp).
# Called by start.sh with one action: start, status or stop; $bin and $opctl are set.
name=kzpeergrp
run_dir=/var/kz/IW/run/kzpeergrp
log_dir=/var/kz/IW/log/kzpeergrp

case "$1" in
  start)
    mkdir -p "$run_dir" "$log_dir"
    define_afresh "$name" -p "$bin/peergrpd" -a kzpeergrp -e "HA_DOMAIN_TYPE=CLUSTER \
KPD_ACTIVE_NORQ_VERSION=2.4.1.0 COHORTD_NODE_NUMBER=1 COHORTD_INCARNATION_NUMBER=1 \
COHORTD_TID_DIR=$run_dir COHORTD_RUN_DIR=$run_dir COHORTD_LOGFILE=$log_dir/kzpeergrp.log \
COHORTD_MARKFILE=$run_dir/kzpeergrp.mark"
    "$opctl" start "$name"
    ;;
  status)
    "$opctl" status "$name" -l || true
    ;;
  stop)
    "$opctl" stop "$name" || true
    ;;
esac
