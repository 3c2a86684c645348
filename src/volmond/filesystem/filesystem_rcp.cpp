/*
 * Handles one file system: it reads and writes its registry row, reports its state and usage, and
 * mounts or unmounts it on request. Persistent attributes come from the row; dynamic ones are
 * measured at each report from the mount table and the mounted directory. online and unmount
 * answer the client first and then publish their progress through transition_ and pending_, which
 * reportDynAttributeValues prefers to the measured state. facts_mu_ guards the device, path and
 * type strings and report_mu_ serialises reports; neither is recursive, so a method that takes one
 * must not be called with it held.
 */
#include "volmond/filesystem/filesystem_rcp.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_monitor.h"
#include "volmond/filesystem/filesystem_defs.h"
#include "volmond/filesystem/filesystem_rccp.h"
#include "volmond/filesystem/fs_rows.h"
#include "volmond/fsinfo/mount_options.h"
#include "volmond/fsinfo/mtab_file.h"
#include "volmond/fsinfo/space.h"
#include "volmond/messages/volmon_messages.h"

namespace volmon {

using norq_rmf2v::RMAttributeIdResponse;
using norq_rmf2v::RMAttributeValueResponse;

namespace {

// Returns 0 or the error code for an id. The range is tested first because the id then indexes
// persResAttrs.
int check_pers(std::uint32_t variety, int id) {
  if (id < 0 || id >= kPersResAttrCount) return kErrNoAttribute;
  if (!rm_variety_has(persResAttrs[id].varieties, variety)) return kErrWrongVariety;
  return 0;
}

// The error of a failed mount or unmount, or null for an errno without one.
cu_error_t* mount_error(int e, bool online, const char* op) {
  // ENOTDIR and EROFS have an error for a mount but not for an unmount. The callers use null to
  // choose the trace text that says the file system may already be in the wanted state.
  switch (e) {
    case ENOENT: return pkg_error(kErrNoEnt, kMsgNoEnt, op, e);
    case EBUSY: return pkg_error(kErrBusy, kMsgBusy, op, e);
    case EINVAL: return pkg_error(kErrInvalid, kMsgInvalid, op, e);
    case ENOTDIR: return online ? pkg_error(kErrNotDir, kMsgNotDir, op, e) : nullptr;
    case EROFS: return online ? pkg_error(kErrReadOnlyFs, kMsgReadOnlyFs, op, e) : nullptr;
    default: return nullptr;
  }
}

}  // namespace

// The mount facts start out empty. Whoever creates the object fills them with saveMountInfo, as
// the class constructor does; otherwise online and unmount read them from the row.
FileSystemRcp::FileSystemRcp(const kz_resource_handle_t* handle, FileSystemRccp* rccp, unsigned variety,
                             unsigned manualMode)
    : norq_rmf2v::RMRcp(handle, rccp, variety), manual_mode_(manualMode) {}

FileSystemRcp::~FileSystemRcp() {
  // The monitor can be null: the class makes it after the objects for the stored rows, so a
  // failure in between leaves objects without one.
  if (auto* m = getRccp() ? getRccp()->getMonitor() : nullptr) m->unregisterAll(this);
}

// The cast holds because the constructor accepts no other kind of control point than a
// FileSystemRccp.
FileSystemRccp* FileSystemRcp::fsRccp() const { return static_cast<FileSystemRccp*>(getRccp()); }

// ---- persistent attributes

void FileSystemRcp::getAttributeValues(RMAttributeValueResponse* rsp, rm_attribute_id_t* ids, unsigned count) {
  // Bad ids are answered at once and the rest are collected without repeats, to be read from the
  // row in one go. Ids 1, 7, 1, 40 give an error for 40, as there are 32 attributes, and read =
  // {1, 7}.
  std::vector<int> read;
  for (unsigned i = 0; i < count; ++i) {
    if (int e = check_pers(getResourceVariety(), ids[i])) {
      ErrorRef err(pkg_common_error(e, "FileSystemRcp::getAttributeValues"));
      rsp->AttributeValueErrorResponse(ids[i], err.e);
    } else if (std::find(read.begin(), read.end(), ids[i]) == read.end()) {
      read.push_back(ids[i]);
    }
  }
  try {
    FsRow row;
    if (!read.empty()) {
      // A missing row gives the same error to each collected id, so that no id the client asked
      // for is left without an answer.
      if (!row.read(getRccp()->getResourceTable(), getResourceHandle(), read)) {
        ErrorRef err(pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "FileSystemRcp::getAttributeValues"));
        for (int id : read) rsp->AttributeValueErrorResponse(id, err.e);
      } else {
        std::vector<rm_attribute_value> out = row.attributeValues(read, kAttrResourceHandle, getResourceHandle());
        rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
      }
    }
  } catch (const std::exception& ex) {
    ErrorRef err(norq_rmf::RMMapExceptionToError(ex));
    for (int id : read) rsp->AttributeValueErrorResponse(id, err.e);
  }
  // Sent on every path, after the values or errors, also when the read threw.
  rsp->ResponseComplete();
}

void FileSystemRcp::setAttributeValues(RMAttributeIdResponse* rsp, rm_attribute_value* values, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    int e = check_pers(getResourceVariety(), values[i].rm_attribute_id);
    // Clients can set none of these attributes. An unknown id or a wrong variety is reported as
    // such, and a valid id as not settable, so err is set for each value.
    ErrorRef err(pkg_common_error(e ? e : kErrNotSettable, "FileSystemRcp::setAttributeValues"));
    rsp->AttributeIdResponse(values[i].rm_attribute_id, err.e);
  }
  rsp->ResponseComplete();
}

void FileSystemRcp::reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  norq_rmf2v::RMAttrNotify notify(this);
  // Cuts the ids down to those with notification on. With none left, or with the row gone, the
  // method returns without delivering anything.
  std::vector<int> read = notify.notifiedOf(ids, count);
  if (read.empty()) return;
  FsRow row;
  if (!row.read(getRccp()->getResourceTable(), getResourceHandle(), read)) return;
  notify.deliverPers(rsp, row.attributeValues(read, kAttrResourceHandle, getResourceHandle()));
}

// Writes new values to the row and tells subscribers. Each value is checked on its own: one that
// fails is left out, its error is released, and the others are still written.
void FileSystemRcp::setPraValues(const rm_attribute_value* values, unsigned count) {
  std::vector<rm_attribute_value> accepted;
  // One bit for each persistent attribute. The 32 ids, 0 to 31, fill the word exactly, so another
  // attribute would need a wider type here.
  std::uint32_t taken = 0;
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    ErrorRef err;
    // The range test must come first, as the id is used below as a shift count and an index. The
    // first accepted value for an id wins; one refused for its type does not set the bit, so a
    // later value of the right type is still taken.
    if (id < 0 || id >= kPersResAttrCount) err = pkg_common_error(kErrNoAttribute, "FileSystemRcp::setPraValues");
    else if (taken & (1u << id)) err = pkg_error(kErrRepeated, kMsgRepeated, "FileSystemRcp::setPraValues", persResAttrs[id].pName);
    else if (!rm_variety_has(persResAttrs[id].varieties, getResourceVariety()))
      err = pkg_common_error(kErrWrongVariety, "FileSystemRcp::setPraValues");
    else if (values[i].rm_data_type != persResAttrs[id].dataType)
      err = pkg_common_error(kErrCommonWrongType, "FileSystemRcp::setPraValues");
    if (err) continue;
    taken |= 1u << id;
    accepted.push_back(values[i]);
  }
  if (accepted.empty()) return;
  std::vector<const char*> names;
  std::vector<const kz_value_t*> vals;
  for (auto& a : accepted) {
    names.push_back(persResAttrs[a.rm_attribute_id].pName);
    // Points into accepted, which must not grow or shrink until setFieldsByKey has returned.
    vals.push_back(&a.rm_value);
  }
  kz_value_t key{};
  key.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(getResourceHandle());
  try {
    // Names and values are parallel arrays. If the call returns false or throws, nobody is
    // notified, so subscribers do not hear of values that were not stored.
    if (!getRccp()->getResourceTable()->setFieldsByKey(key, KZ_RSRC_HANDLE_PTR, names.data(), vals.data(),
                                                        static_cast<unsigned>(names.size())))
      return;
  } catch (const std::exception& ex) {
    ErrorRef err(norq_rmf::RMMapExceptionToError(ex));
    trace_err("FileSystemRcp::setPraValues", err.e);
    return;
  }
  std::vector<rm_attribute_value> notify;
  for (auto& a : accepted)
    if (testNotificationFlag(a.rm_attribute_id)) notify.push_back(a);
  if (!notify.empty()) notifyPersistentResourceAttrsModified(notify.data(), static_cast<unsigned>(notify.size()));
  if (monitored(kDynConfigChanged)) {
    // ConfigChanged is a pulse: the report sends 1 and puts the flag back to 0, so a later sample
    // reads 0. The last line clears it as well, in case monitoring stopped in between and the
    // report skipped the attribute.
    config_changed_ = 1;
    rm_attribute_id_t id = kDynConfigChanged;
    reportDynAttributeValues(&id, 1, nullptr);
    config_changed_ = 0;
  }
}

// ---- mount facts

void FileSystemRcp::saveMountInfo(const char* dev, const char* mountPoint, const char* vfs) {
  trace_info(2, "Dev=\"%s\", MountPt=\"%s\", Vfs=\"%s\"", dev ? dev : "", mountPoint ? mountPoint : "", vfs ? vfs : "");
  // Null texts become empty strings. The conversion is done before the lock, which then covers
  // just the assignments and the trace that reads the fields back.
  std::string d = dev ? dev : "", m = mountPoint ? mountPoint : "", v = vfs ? vfs : "";
  std::string ds = fsRccp()->toSys(d), ms = fsRccp()->toSys(m);
  std::lock_guard<std::mutex> lock(facts_mu_);
  device_ = d;
  device_sys_ = ds;
  path_sys_ = ms;
  type_ = v;
  trace_info(2, "itsDevice=\"%s\", itsDeviceSys=\"%s\", itsPathSys=\"%s\", itsType=\"%s\"", device_.c_str(),
             device_sys_.c_str(), path_sys_.c_str(), type_.c_str());
}

void FileSystemRcp::getMountInfo() {
  FsRow row;
  // When the row is gone, the facts saved earlier stay in place.
  if (!row.read(getRccp()->getResourceTable(), getResourceHandle(), {kAttrDev, kAttrMountPoint, kAttrVfs})) return;
  saveMountInfo(row.text(0), row.text(1), row.text(2));
}

// ---- dynamic attributes

std::uint32_t FileSystemRcp::currentState(unsigned count, std::int32_t* used, std::int32_t* inodes) {
  *used = *inodes = 0;
  // Runs with report_mu_ held by reportDynAttributeValues, which also covers the name_ written
  // here. Both percentages start at 0 and stay there when the file system is not mounted or cannot
  // be measured.
  std::string dev;
  {
    FsRow row;
    if (row.read(getRccp()->getResourceTable(), getResourceHandle(), {kAttrDev, kAttrName, kAttrVfs})) {
      dev = row.text(0);
      name_ = row.text(1);
      trace_info(2, "number=%d , Name=\"%s\", Dev=\"%s\", Vfs=\"%s\"", static_cast<int>(count), row.text(1), row.text(0),
                 row.text(2));
    }
  }
  std::string dir;
  // The row holds the device in UTF-8 while the mount table uses the system code set, hence toSys.
  // Any result but 0 counts as offline.
  if (fsRccp()->findMtDir(fsRccp()->toSys(dev), &dir) != 0) return TAV_OPSTATE_OFFLINE;
  SpaceFigures f;
  // A failed measurement changes the percentages only, not the state: the device was found
  // mounted, so it is online.
  if (measure(dir, &f)) {
    Usage u = usage_of(f);
    *used = u.percentUsed;
    *inodes = u.percentInodesUsed;
  }
  return TAV_OPSTATE_ONLINE;
}

// Measures once and fills in each requested attribute that is monitored. With rsp the values
// answer a request; without it they go out as a notification.
void FileSystemRcp::reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count, RMAttributeValueResponse* rsp) {
  if (count == 0) return;
  std::lock_guard<std::mutex> lock(report_mu_);
  std::int32_t used = 0, inodes = 0;
  std::uint32_t state = currentState(count, &used, &inodes);
  std::vector<rm_attribute_value> out;
  std::uint8_t taken = 0;
  for (unsigned i = 0; i < count; ++i) {
    int id = ids[i];
    // Skips ids that are out of range, repeated or not monitored. The range test protects the
    // shift, and the 4 dynamic attributes fit the 8 bits of taken.
    if (id < 0 || id >= kDynResAttrCount || (taken & (1u << id)) || !monitored(id)) continue;
    taken = static_cast<std::uint8_t>(taken | (1u << id));
    rm_attribute_value v{id, dynResAttrs[id].dataType, {}};
    switch (id) {
      case kDynConfigChanged:
        // Reading and clearing are one atomic step, so a 1 set by setPraValues is handed out once.
        v.rm_value.val_uint32 = config_changed_.exchange(0);
        break;
      case kDynOpState: {
        std::uint32_t last = last_state_;
        std::uint32_t next;
        // During a mount or unmount, a pending_ that differs from the last reported state wins
        // over the measured one. Otherwise the measured state is used, but without rsp only if it
        // changed: last ONLINE and now ONLINE leaves the attribute out, since this continue
        // belongs to the for loop.
        if (transition_ && pending_ != last) next = pending_;
        else if (rsp || state != last) next = state;
        else continue;
        trace_info(2, "reportDynAttributeValues: \"%s\" states: last=%u, current=%u", name_.c_str(), last, next);
        // Moves on only when the state is really put into the output, so it stays the state last
        // reported and later comparisons hold.
        last_state_ = next;
        v.rm_value.val_uint32 = next;
        break;
      }
      case kDynPercentTotUsed: v.rm_value.val_int32 = used; break;
      case kDynPercentINodeUsed: v.rm_value.val_int32 = inodes; break;
    }
    out.push_back(v);
  }
  if (out.empty()) return;
  if (rsp) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  else notifyDynamicResourceAttrsModified(out.data(), static_cast<unsigned>(out.size()));
}

void FileSystemRcp::reportOpState() {
  rm_attribute_id_t id = kDynOpState;
  reportDynAttributeValues(&id, 1, nullptr);
}

// Quantities are sampled at the daemon's interval, states every
// kStatePollSeconds; a failed registration answers the id with its error.
void FileSystemRcp::startMonitoring(rm_attribute_id_t id, int interval) {
  // The id indexes dynResAttrs unchecked and must be 0 to 3. An interval of 300 gives 300 seconds
  // for a quantity and 60 for any other type; an interval of 0 or less gives 60 for both.
  unsigned seconds = dynResAttrs[id].varType == TAV_QUANTITY && interval > 0 ? static_cast<unsigned>(interval)
                                                                              : kStatePollSeconds;
  if (auto* m = getRccp()->getMonitor()) m->registerAttr(this, seconds, id, 1);
}

void FileSystemRcp::stopMonitoring(rm_attribute_id_t id) {
  if (auto* m = getRccp()->getMonitor()) m->unregisterAttr(this, id);
}

// ---- online, offline, reset

void FileSystemRcp::online(norq_rmf2v::RMSimpleResponse* rsp, std::uint64_t*, unsigned, kz_structured_data_t* options) {
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; options && i < options->count; ++i)
    if (options->elements[i].type == KZ_CHAR_PTR && options->elements[i].value.ptr_char)
      texts.push_back(options->elements[i].value.ptr_char);
  // Root's online mounts as the file system is registered, with no flag but
  // the mount call's magic and no option data; its options are not looked at.
  // A client other than root (one the ACL lets in) would otherwise mount a
  // partition with set-user-id programs or device files it put there: its
  // mounts are always nosuid and nodev, and it may add only the options of
  // the list, any other being refused (2637-023).
  MountFlags flags;
  if (!rsp || !rsp->ClientIsRoot()) flags = mount_flags(texts);
  // A refused option ends the request before any state is published or anything is mounted.
  if (!flags.ok) {
    ErrorRef err(pkg_error(kErrBadOption, kMsgMountOption, "online", flags.refused.c_str()));
    rsp->SimpleResponse(err.e);
    return;
  }
  // Read anew for each mount, so that a mount point changed in the registry since the object was
  // made is used.
  getMountInfo();
  std::string dev, path, type;
  {
    // The facts are copied so that the lock is not held during the mount, which can take long.
    std::lock_guard<std::mutex> lock(facts_mu_);
    dev = device_sys_, path = path_sys_, type = type_;
  }
  trace_info(1, "Device \"%s\" is requested to be mounted at \"%s\".", dev.c_str(), path.c_str());
  // The client is told that the request was accepted, not how it ended; the outcome shows in
  // OpState and the trace.
  rsp->SimpleResponse(nullptr);
  transition_ = true;
  // The state is published by hand because the mount table does not show the device until the
  // mount is done. From OFFLINE a monitored OpState goes to PENDING_ONLINE and then to ONLINE.
  pending_ = TAV_OPSTATE_PENDING_ONLINE;
  reportOpState();
  // Without a mount point the call is skipped and treated as if it had failed with ENOENT, so both
  // cases take the failure path below.
  int rc = path.empty() ? (errno = ENOENT, -1)
                        : ::mount(dev.c_str(), path.c_str(), type.c_str(), MS_MGC_VAL | flags.flags, nullptr);
  if (rc == 0) {
    // The mount call does not touch the mtab; the mount command normally writes it, so the line is
    // added here, copied from what the kernel lists for the device. Trouble with the mtab is
    // traced and does not undo the mount.
    MtabFile mtab(fsRccp()->files());
    bool readable = true;
    std::string line = mtab.kernelLine(dev, &readable);
    if (!readable) trace_error("Cannot open file \"%s\"", fsRccp()->files().mounts.c_str());
    MtabOutcome o = mtab.append(line);
    if (o.result != MtabResult::kNotKept && !o.error.empty()) trace_error("%s", o.error.c_str());
    else if (!o.error.empty()) trace_info(1, "%s", o.error.c_str());
    pending_ = TAV_OPSTATE_ONLINE;
    reportOpState();
    transition_ = false;
    trace_info(1, "Device \"%s\" is now mounted over \"%s\". ", dev.c_str(), path.c_str());
    if (!flags.text.empty()) trace_info(1, "mount options: %s", flags.text.c_str());
    return;
  }
  // Saved at once, as the calls that follow may change errno.
  int e = errno;
  ErrorRef err(mount_error(e, true, "online"));
  // With the transition over, the report falls back to the measured state: OFFLINE after a plain
  // failure, or ONLINE when the device was mounted already.
  transition_ = false;
  reportOpState();
  trace_info(1, "mount: %s", std::strerror(e));
  if (err) trace_error("Device \"%s\" online failed. The probable cause is shown above.", dev.c_str());
  else trace_error("Device \"%s\" online failed. It may be online already.", dev.c_str());
}

// Shared by offline and reset, which differ only in the trace text after a failure.
void FileSystemRcp::unmount(norq_rmf2v::RMSimpleResponse* rsp, bool reset) {
  std::string dev, path;
  {
    std::lock_guard<std::mutex> lock(facts_mu_);
    dev = device_sys_, path = path_sys_;
  }
  // Unlike online, this uses the saved facts and reads the row just when one of them is empty. The
  // first lock is released by then because getMountInfo takes facts_mu_ itself through
  // saveMountInfo.
  if (dev.empty() || path.empty()) {
    getMountInfo();
    std::lock_guard<std::mutex> lock(facts_mu_);
    dev = device_sys_, path = path_sys_;
  }
  trace_info(1, "Device \"%s\" is requested to be unmounted.", dev.c_str());
  rsp->SimpleResponse(nullptr);
  transition_ = true;
  pending_ = TAV_OPSTATE_PENDING_OFFLINE;
  reportOpState();
  if (::umount(path.c_str()) == 0) {
    // As with mounting, the system call leaves the mtab alone, so the device's entry is removed
    // here. A failure or a refused lock is traced as an error, any other message as information.
    MtabOutcome o = MtabFile(fsRccp()->files()).removeDevice(dev);
    if (o.result == MtabResult::kFailed || o.result == MtabResult::kLockRefused) trace_error("%s", o.error.c_str());
    else if (!o.error.empty()) trace_info(1, "%s", o.error.c_str());
    pending_ = TAV_OPSTATE_OFFLINE;
    reportOpState();
    transition_ = false;
    trace_info(1, "Device \"%s\" is now unmounted.", dev.c_str());
    return;
  }
  int e = errno;
  ErrorRef err(mount_error(e, false, "offline"));
  // A file system in use is reported as stuck first. The report after the transition then gives
  // the measured state, so a monitored OpState runs PENDING_OFFLINE, STUCK_ONLINE, ONLINE while
  // the device remains mounted.
  if (e == EBUSY) {
    pending_ = TAV_OPSTATE_STUCK_ONLINE;
    reportOpState();
  }
  transition_ = false;
  reportOpState();
  trace_info(1, "umount: %s", std::strerror(e));
  // The client has been answered already, so the error serves only to choose the text; a reset
  // gets the second one whatever the cause.
  if (err && !reset) trace_error("Device \"%s\" offline failed. The probable cause is shown above.", dev.c_str());
  else trace_error("Device \"%s\" offline failed. It may be offline already.", dev.c_str());
}

void FileSystemRcp::offline(norq_rmf2v::RMSimpleResponse* rsp, rm_offline_opts, kz_structured_data_t*) {
  unmount(rsp, false);
}

void FileSystemRcp::reset(norq_rmf2v::RMSimpleResponse* rsp, kz_structured_data_t*) { unmount(rsp, true); }

}  // namespace volmon
