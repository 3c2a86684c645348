#!/usr/bin/env bash
# Installs, with apt-get, whatever the build and the tests need and this machine lacks.
set -euo pipefail

pkgs=(cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev
      openssl libssl-dev iproute2 nftables procps psmisc util-linux
      corosync libcpg-dev  # corosync: only the group benchmark's yardstick
      munge libmunge-dev  # munge: only the authentication benchmark's yardstick
      libkrb5-dev libkadm5clnt-mit12  # the Kerberos set-up commands load these at run time
      krb5-kdc krb5-admin-server krb5-user  # their tests' throwaway realm
      dmidecode qemu-system-x86  # the BIOS tools' tests: dmidump's yardstick, a virtual machine's SMBIOS table
      clang libclang-rt-14-dev  # the fuzz targets
      e2fsprogs mount)  # the file system manager's tests: images made and read, loop devices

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
