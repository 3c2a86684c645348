# This node as a cluster-management server (sourced by start.sh and the
# monitoring daemon's subsystem file; $bin is set).
#
# ./scripts/start.sh --management-server makes the node one: the node fleet
# manager's classes, installed on every node but listed only in
# <norq>/cfg/kz_class_ids.mgmt, are listed for the monitoring daemon in
# /var/kz/cfg/kz_class_ids, and /var/kz/cfg/kztav.isdd marks the node as the
# server of its management domain; its daemon then also takes sessions over
# TCP (the managed nodes ask to be managed through them). The node stays one
# across later starts (the mark is there), which list the classes again from
# the install, so an update reaches them.
mgmt_class_ids_installed=${bin%/bin}/cfg/kz_class_ids.mgmt
mgmt_class_ids=/var/kz/cfg/kz_class_ids
mgmt_ids_mark="# made by start.sh: the node fleet manager's classes (a management server)"
mgmt_mark=/var/kz/cfg/kztav.isdd

is_management_server() { [[ -e $mgmt_mark ]]; }

# management_server_setup <1 when asked for>: makes this node a management
# server, or keeps one up to date.
management_server_setup() {
  (($1)) || is_management_server || return 0
  if [[ ! -f $mgmt_class_ids_installed ]]; then
    echo "start: $mgmt_class_ids_installed is missing: install the build again" >&2
    return 1
  fi
  mkdir -p "$(dirname "$mgmt_class_ids")"
  if [[ -e $mgmt_class_ids ]] && ! grep -qxF "$mgmt_ids_mark" "$mgmt_class_ids"; then
    echo "start: $mgmt_class_ids was not made by start.sh: add the lines of $mgmt_class_ids_installed to it" >&2
    return 1
  fi
  { echo "$mgmt_ids_mark"; grep -v '^#' "$mgmt_class_ids_installed"; } >"$mgmt_class_ids.new"
  mv "$mgmt_class_ids.new" "$mgmt_class_ids"
  if ! is_management_server; then
    : >"$mgmt_mark"
    echo "made this node a management server ($mgmt_mark)"
  fi
}
