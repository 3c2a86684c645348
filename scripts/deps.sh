#!/usr/bin/env bash
# Installs, with apt-get, what this machine lacks:
#   ./scripts/deps.sh          what the daemons and their build need (start.sh)
#   ./scripts/deps.sh --test   that, and what only the tests, the benchmarks and
#                              the fuzz targets use (test.sh)
#   ./scripts/deps.sh --list   names every package of both lists (build.sh
#                              configures again when their state changes)
set -euo pipefail

# The build (compilers, CMake, GoogleTest for the tree's test programs, the
# headers it compiles against) and what the daemons and start.sh call.
pkgs=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev
      openssl libssl-dev  # libcrypto; start.sh makes the domain key with openssl
      libkrb5-dev  # the Kerberos set-up commands compile against its headers
      libkadm5clnt-mit12  # and load it at run time
      iproute2 procps util-linux  # addresses of this host, process tools
      fping)  # the node fleet manager's reachability poll
# Only the tests, benchmarks and fuzz targets.
test_pkgs=(nftables psmisc  # the cluster tests' network faults
           corosync libcpg-dev  # corosync: only the group benchmark's yardstick
           munge libmunge-dev  # munge: only the authentication benchmark's yardstick
           krb5-kdc krb5-admin-server krb5-user  # their tests' throwaway realm
           dmidecode qemu-system-x86  # the BIOS tools' tests: dmidump's yardstick, a virtual machine's SMBIOS table
           clang libclang-rt-14-dev  # the fuzz targets
           e2fsprogs mount  # the file system manager's tests: images made and read, loop devices
           linux-perf)  # profiling the daemons under the benchmarks (perf record -g)

case "${1:-}" in
  --test) pkgs+=("${test_pkgs[@]}") ;;
  --list) printf '%s\n' "${pkgs[@]}" "${test_pkgs[@]}"; exit 0 ;;
  "") ;;
  *) echo "usage: $0 [--test|--list]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "deps: missing packages ${missing[*]}; run as root to install them" >&2
    exit 1
  fi
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq || true
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
