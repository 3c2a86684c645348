// The SCSI tie-breaker module (table tb_scsi): the node that holds a SCSI-2
// reservation (RESERVE(10)) of a shared disk's logical unit holds the
// tie-breaker. The disk is named by its SCSI address (device-text words HOST or
// ADAPTER, CHAN... or BUS, ID, LUN; a node's NodeInfo words override the common
// ones) and reached through the Linux SCSI generic device (/dev/sg0 ../dev/sg127)
// that carries that address. Commands go only to that one device.
//
// Known risks, kept as designed: a break resets the whole bus of the device
// (every reservation on it is gone); a heartbeat renews by reserving again, so
// after any bus reset the first node to ask wins; a device whose file has
// disappeared counts as released and as broken.
//
// Every system call goes through a seam (tb_scsi_set_syscalls) so that tests
// and fuzz targets can stand a table of device answers in for real devices.
#pragma once

#include <scsi/sg.h>

#include "tiebreaker/tb_module.h"

// The handle of one active SCSI tie-breaker, owned by the module.
struct scsi_track_t {
  int sg_fd;          // open descriptor of the generic device, -1 while closed
  char sg_name[32];   // its path, "" while no device carries the address
  int be_reserved;    // 1 while this node holds the reservation as far as known
  int host_no;        // the address; -1 until set
  int channel;
  int scsi_id;
  int lun;
};

// The system calls of the module; each returns as the call it stands for
// (-1 with errno set on failure).
struct tb_scsi_syscalls {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  int (*get_scsi_id)(int fd, sg_scsi_id* id);  // ioctl SG_GET_SCSI_ID
  int (*sg_io)(int fd, sg_io_hdr* request);    // ioctl SG_IO
  int (*reset)(int fd, int how);               // ioctl SG_SCSI_RESET
  void (*pause_ms)(unsigned ms);               // the pauses between retries
};

// The real calls (tb_scsi_syscalls.cpp).
extern const tb_scsi_syscalls tb_scsi_real_syscalls;
// Replaces the calls for every SCSI handle; null restores the real ones. For
// tests: set before any handle is used, not while one is in use.
void tb_scsi_set_syscalls(const tb_scsi_syscalls* calls);

// The four address words of a joined device text (later words override
// earlier; a value that is not a decimal number of int range gives -1).
void scsi_read_address(const char* text, int* host, int* chan, int* id, int* lun);

// Opens `device` read-only and non-blocking and reads its SCSI address into
// *info: 0; 2 when it cannot be opened; else the errno of the request. *info is
// written only on success.
int find_scsi_id_info(const char* device, sg_scsi_id* info);

// The first of /dev/sg0 ../dev/sg127 whose address equals the four values: its
// number, its path in sg_name (room for sizeof scsi_track_t::sg_name); negative
// when none does.
int find_scsi_sg_name(char* sg_name, int host, int chan, int target, int lun);

// One RESERVE(10) (0x56) or RELEASE(10) (0x57) through SG_IO with the retries
// after "power on or reset occurred": 0 completed (request->masked_status holds
// the device's status for the caller to judge); -1 after a host or driver error
// (masked_status set to 0xff); else the errno of a failing request call.
int do_scsi_reserve_release(int sg_fd, sg_io_hdr* request, unsigned char cmd);
