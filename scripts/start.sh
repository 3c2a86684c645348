#!/usr/bin/env bash
# Builds and installs the system, starts the subsystem controller and this
# node's daemons under it, and shows their status.
#   ./scripts/start.sh          build, install, start, show status
#   ./scripts/start.sh status   show status
#   ./scripts/start.sh stop     stop the daemons and the controller
#   ./scripts/start.sh --no-build [start]
#                               install the existing build and start (what
#                               the acceptance test runs on a private node)
#   ./scripts/start.sh --management-server [--no-build] [start]
#                               also make this node a cluster-management
#                               server (scripts/management_server.sh); it
#                               stays one across later starts
# Each daemon's definition lives in scripts/subsystems/<order>-<name>.sh; they
# start in name order and stop in the reverse order.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${HA_BUILD_DIR:-$top/build}
bin=/usr/sbin/norq/bin
opctl=$bin/opctl
export top build bin opctl

need_root() {
  if [[ $(id -u) -ne 0 ]]; then
    echo "start: run as root (the controller and the daemons need it)" >&2
    exit 1
  fi
}

# define_afresh <subsystem> <opctl define arguments...>: a changed environment
# takes effect because an existing definition is stopped and removed first.
define_afresh() {
  local name=$1
  shift
  if "$opctl" show "$name" >/dev/null 2>&1; then
    "$opctl" stop "$name" >/dev/null 2>&1 || true
    for _ in $(seq 1 50); do   # up to 5 s for the old daemon to end
      "$opctl" status "$name" 2>/dev/null | grep -q inoperative && break
      sleep 0.1
    done
    "$opctl" remove "$name"
  fi
  "$opctl" define "$name" "$@"
}

# stop_subsystem <subsystem>: stops it unless it is inoperative already (the
# node's own topology and group daemons while the node is online in a peer
# domain: the domain's daemons serve in their place and end with the
# controller).
stop_subsystem() {
  if "$opctl" status "$1" 2>/dev/null | grep -q inoperative; then
    return 0
  fi
  "$opctl" stop "$1" || true
}

subsystems() {
  local f
  for f in "$top"/scripts/subsystems/*.sh; do
    [[ -f $f ]] && echo "$f"
  done
}

each() {   # each <action> [reverse]
  local files
  mapfile -t files < <(if [[ ${2:-} == reverse ]]; then subsystems | sort -r; else subsystems; fi)
  local f
  for f in "${files[@]}"; do
    # shellcheck source=/dev/null
    ( source "$f" "$1" )
  done
}

# The processes that run an installed program: "pid program" lines.
installed_processes() {
  local p exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    if [[ $exe == "$bin"/* ]]; then
      echo "${p#/proc/} ${exe##*/}"
    fi
  done
}

# Root finds the commands on its usual PATH: a link in /usr/sbin to each
# program under $bin. A file of that name that is not such a link stays (the
# program is then run by its full name), and links to programs no longer
# installed go.
link_commands() {
  local p name target skipped=""
  for p in /usr/sbin/*; do
    [[ -L $p ]] || continue
    target=$(readlink "$p")
    [[ $target == "$bin"/* && ! -e $target ]] && rm -f "$p"
  done
  for p in "$bin"/*; do
    [[ -f $p && -x $p ]] || continue
    name=${p##*/}
    if [[ -e /usr/sbin/$name || -L /usr/sbin/$name ]]; then
      [[ -L /usr/sbin/$name && $(readlink "/usr/sbin/$name") == "$bin"/* ]] || { skipped+=" $name"; continue; }
    fi
    ln -sfn "$p" "/usr/sbin/$name"
  done
  if [[ -n $skipped ]]; then
    echo "start: /usr/sbin has programs of its own named$skipped: run ours as $bin/<name>" >&2
  fi
  return 0
}

show_status() {
  "$opctl" status || true
  each status
}

build_first=1
management_server=0
while [[ ${1:-} == --* ]]; do
  case $1 in
    --no-build) build_first=0 ;;
    --management-server) management_server=1 ;;
    *) echo "usage: $0 [--no-build] [--management-server] [start|status|stop]" >&2; exit 2 ;;
  esac
  shift
done

case "${1:-start}" in
  start)
    need_root
    if ((build_first)); then
      # What the install takes, not the tests (scripts/test.sh builds those).
      "$top/scripts/build.sh" installed
    fi
    # The programs under $bin; the client library libpeer_grp under
    # /usr/sbin/norq/lib with its header in /usr/sbin/norq/include/peer_grp and
    # lib/pkgconfig/peer_grp.pc, so an application builds with
    # c++ app.cpp $(pkg-config --cflags --libs peer_grp).
    # Stripped, as a node runs them: the debug information stays in the
    # build, and a node's programs take a tenth of the space (a node under
    # the test sandboxes keeps them in memory).
    cmake --install "$build" --strip >/dev/null
    link_commands
    # The daemon's installed configuration is owned by bin, as the
    # host-authentication check expects of it.
    if id bin >/dev/null 2>&1 && [[ -f ${bin%/bin}/cfg/authsvcd.cfg ]]; then
      chown bin "${bin%/bin}/cfg/authsvcd.cfg"
    fi
    # shellcheck source=management_server.sh
    source "$top/scripts/management_server.sh"
    management_server_setup "$management_server"
    "$opctl" master status >/dev/null 2>&1 || "$opctl" master start
    each start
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
      each stop reverse
      "$opctl" master stop
    fi
    # Stopping is done when no installed program runs any more.
    for _ in $(seq 1 300); do   # up to 30 s
      [[ -z $(installed_processes) ]] && break
      sleep 0.1
    done
    left=$(installed_processes)
    if [[ -n $left ]]; then
      echo "stop: still running:" $left >&2
      exit 1
    fi
    echo "stopped"
    ;;
  *)
    echo "usage: $0 [--no-build] [--management-server] [start|status|stop]" >&2
    exit 2
    ;;
esac
