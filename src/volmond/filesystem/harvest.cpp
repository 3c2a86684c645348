// The harvest of FileSystemRccp: the partitions of the kernel's list that hold
// ext2, ext3 or reiserfs become resources, resources of vanished partitions
// are deleted, and the attributes of the others are brought up to date.
#include <algorithm>
#include <deque>
#include <cstring>
#include <map>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "rmcommon/attrs/row_values.h"
#include "volmond/filesystem/filesystem_defs.h"
#include "volmond/filesystem/filesystem_rccp.h"
#include "volmond/filesystem/filesystem_rcp.h"
#include "volmond/filesystem/fs_rows.h"
#include "volmond/fsinfo/mount_table.h"
#include "volmond/fsinfo/partitions.h"
#include "volmond/messages/volmon_messages.h"

namespace volmon {

namespace {

// Gives the schedule a plain function taking the object as void*. The argument 1 makes a scheduled
// pass queue its successor, so one start keeps the passes going.
void stubHarvest(void* rccp) { static_cast<FileSystemRccp*>(rccp)->harvest(1); }

// A null registry text counts as empty, so null against "" is no change.
bool same_text(const char* a, const std::string& b) { return std::strcmp(a ? a : "", b.c_str()) == 0; }

constexpr std::size_t kMaxRows = 150;

}  // namespace

// Turns the facts of one device into typed attribute values. The text values point into `keep`, so
// the caller must hold `keep` for as long as it uses `out`. The order of `out` matters too:
// harvest reads the stored row with the same id order and compares position by position.
void FileSystemRccp::harvestValues(bool adding, const DeviceFacts& d, const std::string& devUtf8,
                                   std::vector<rm_attribute_value>* out, std::deque<std::string>* keep) {
  auto text = [&](int id, const std::string& s) {
    // A deque leaves its elements in place when it grows at the end, so pointers handed out
    // earlier stay valid. In a vector of strings, growth could move short texts and leave those
    // pointers dangling.
    keep->push_back(s);
    rm_attribute_value v{id, KZ_CHAR_PTR, {}};
    v.rm_value.ptr_char = keep->back().data();
    out->push_back(v);
  };
  auto num = [&](int id, kz_data_type_t t, std::uint64_t n) {
    rm_attribute_value v{id, t, {}};
    if (t == KZ_UINT64) v.rm_value.val_uint64 = n;
    else v.rm_value.val_uint32 = static_cast<std::uint32_t>(n);
    out->push_back(v);
  };
  // A device neither listed nor mounted has no mount point: a new resource
  // gets empty Name and MountPoint values, a known one keeps what it had.
  // Leaving them out of a new one would have addResource refuse it (Name is
  // required), and the device, which must become a resource without a Name
  // or MountPoint value, would never be listed.
  if (!d.mountPoint.empty() || adding) {
    text(kAttrName, d.mountPoint);
    text(kAttrMountPoint, d.mountPoint);
  }
  text(kAttrDev, devUtf8);
  text(kAttrVfs, d.type);
  text(kAttrFsState, d.super.state);
  if (d.super.type == FsType::kExt2 || d.super.type == FsType::kExt3) {
    text(kAttrErrorsBehavior, d.super.errors);
    num(kAttrReservedBlock, KZ_UINT32, d.super.reservedBlocks);
    num(kAttrMountCount, KZ_UINT32, d.super.mountCount);
    // Built by hand because this attribute is signed, and num() fills only the unsigned members.
    rm_attribute_value v{kAttrMaxMntCount, KZ_INT32, {}};
    v.rm_value.val_int32 = d.super.maxMountCount;
    out->push_back(v);
  }
  num(kAttrDumpInterval, KZ_UINT32, static_cast<std::uint32_t>(d.dump));
  num(kAttrFsckPass, KZ_UINT32, static_cast<std::uint32_t>(d.pass));
  if (d.mounted) {
    text(kAttrMountDir, d.mountDir);
    text(kAttrPermissions, d.permissions);
    text(kAttrNoDev, d.noDev);
    text(kAttrNoSuid, d.noSuid);
    // When the mounted file system could not be measured, both figures are left out, so a known
    // resource keeps the ones in its row.
    if (d.measured) {
      num(kAttrSize, KZ_UINT64, d.usage.sizeKiB);
      num(kAttrBlockSize, KZ_UINT32, d.usage.blockSize);
    }
  } else {
    // Empty texts are passed, not left out, so that harvest sees a difference and clears what an
    // earlier mount left in the row.
    text(kAttrMountDir, "");
    text(kAttrPermissions, "");
    text(kAttrNoDev, "");
    text(kAttrNoSuid, "");
    // A file system not mounted keeps the size it had when last mounted.
    if (adding || first_) {
      // Besides new resources, known ones that are not mounted get zeros here while first_ is
      // still set; harvest clears it at the end of a complete pass.
      num(kAttrSize, KZ_UINT64, 0);
      num(kAttrBlockSize, KZ_UINT32, 0);
    }
  }
  num(kAttrResourceType, KZ_UINT32, 1);
  num(kAttrVariety, KZ_UINT32, kFsVariety);
}

// Checks the values, builds the columns of the new row, creates the resource object and its row,
// then announces the addition. A bad id, a repeated id, a wrong type or a missing required
// attribute ends the call before anything is created.
void FileSystemRccp::addResource(const rm_attribute_value* values, unsigned count) {
  const char* fn = "FileSystemRccp::addResource";
  std::uint32_t seen = 0, variety = kFsVariety;
  std::string mount_point, dev, vfs;
  for (unsigned i = 0; i < count; ++i) {
    int id = values[i].rm_attribute_id;
    ErrorRef e;
    // The range test must come first, since the later tests shift by id and index persResAttrs
    // with it. `seen` holds one bit per attribute: id 3 sets bit value 8, and a second value with
    // id 3 finds that bit and is refused.
    if (id < 0 || id >= kPersResAttrCount) e = pkg_error(kErrBadValue, kMsgBadAttrId, fn);
    else if (seen & (1u << id)) e = pkg_error(kErrBadValue, kMsgRepeated, fn, persResAttrs[id].pName);
    else if (values[i].rm_data_type != persResAttrs[id].dataType) e = pkg_error(kErrWrongType, kMsgWrongType, fn, persResAttrs[id].pName);
    if (e) return;
    seen |= 1u << id;
    if (id == kAttrVariety) variety = values[i].rm_value.val_uint32;
    if (id == kAttrMountPoint) mount_point = values[i].rm_value.ptr_char ? values[i].rm_value.ptr_char : "";
    if (id == kAttrDev) dev = values[i].rm_value.ptr_char ? values[i].rm_value.ptr_char : "";
    if (id == kAttrVfs) vfs = values[i].rm_value.ptr_char ? values[i].rm_value.ptr_char : "";
  }
  for (int id = 0; id < kPersResAttrCount; ++id)
    if (in_list(FileSystemReqdAttrList, id) && !(seen & (1u << id))) {
      ErrorRef e(pkg_error(kErrRequired, kMsgRequired, fn, persResAttrs[id].pName));
      return;
    }
  // Three parallel lists, one entry per column. Entry 0 is reserved for the handle, whose value is
  // filled in once the handle has been made.
  std::vector<const char*> names{"ResourceHandle"};
  std::vector<kz_value_t> vals(1);
  std::vector<kz_data_type_t> types{KZ_RSRC_HANDLE_PTR};
  for (unsigned i = 0; i < count; ++i) {
    names.push_back(persResAttrs[values[i].rm_attribute_id].pName);
    vals.push_back(values[i].rm_value);
    types.push_back(values[i].rm_data_type);
  }
  // Declared outside the block below because the NodeIDs value points into this buffer until
  // addRow has run.
  std::vector<unsigned char> nodes;
  // Without a NodeIDs value from the caller, the resource gets an array with one element, this
  // node's id.
  if (!(seen & (1u << kAttrNodeIDs))) {
    nodes.assign(KZ_ARRAY_SIZE(1), 0);
    auto* a = reinterpret_cast<kz_array_t*>(nodes.data());
    a->count = 1;
    a->elements[0].val_uint64 = getRmcp()->getNodeId();
    kz_value_t v{};
    v.ptr_array = a;
    names.push_back("NodeIDs");
    vals.push_back(v);
    types.push_back(KZ_UINT64_ARRAY);
  }
  kz_resource_handle_t handle{};
  FileSystemRcp* fs = nullptr;
  try {
    if (makeResourceHandles(getRmcp()->getNodeNumber(), 1, 1, &handle) != 0)
      throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "makeResourceHandles", -1);
    vals[0].ptr_rsrc_handle = &handle;
    fs = new FileSystemRcp(&handle, this, variety, 0);
    // The addresses are taken only now that `vals` has its final size; an earlier push_back could
    // have moved the elements.
    std::vector<const kz_value_t*> ptrs;
    for (auto& v : vals) ptrs.push_back(&v);
    resource_table_->addRow(names.data(), ptrs.data(), types.data(), static_cast<unsigned>(names.size()));
    fs->saveMountInfo(dev.c_str(), mount_point.c_str(), vfs.c_str());
  } catch (const std::exception& ex) {
    // `fs` is null if making the handle or the object failed. Otherwise the object exists without
    // a complete addition, for instance because addRow threw, and is withdrawn here.
    if (fs) fs->deleteRcp();
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    trace_err(fn, e.e);
    return;
  }
  trace_info(1, "resource of \"%s\" added", dev.c_str());
  rm_attribute_id_t id = kClassResourceDefined;
  reportDynAttributeValues(&id, 1, nullptr);
  // The second argument tells what happened to the resource: this code passes 1 after an addition,
  // 0 after a deletion and 2 after changed attributes.
  reevaluateMatchSets(&handle, 1);
}

// Removes row and object for each handle. Every handle has its own try block, so an unknown handle
// or a registry error costs that one resource and the loop goes on with the next.
void FileSystemRccp::deleteResources(const std::vector<kz_resource_handle_t>& handles) {
  std::vector<kz_resource_handle_t> undefined;
  bool deleted = false;
  for (const kz_resource_handle_t& h : handles) {
    norq_rmf2v::RMRcp* rcp = findRcpByHandle(&h);
    if (!rcp) {
      ErrorRef e(pkg_error(kErrNoSuchHandle, kMsgNoSuchHandle, "FileSystemRccp::deleteResources"));
      continue;
    }
    try {
      // The binding named "RH" supplies the value for $RH in the selection string below.
      sr_binding_t b{"RH", KZ_RSRC_HANDLE_PTR, {}};
      b.value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&h);
      deleted |= resource_table_->deleteRows("ResourceHandle == $RH", &b, 1);
      // Must be asked before deleteRcp(), after which the object may no longer be used. The
      // handles gathered here go out in one notification at the end.
      if (rcp->isBoundTo()) undefined.push_back(h);
      rcp->deleteRcp();
      reevaluateMatchSets(&h, 0);
    } catch (const std::exception& ex) {
      ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
      trace_err("FileSystemRccp::deleteResources", e.e);
    }
  }
  // One class report covers the whole batch, and it is sent only if deleteRows reported a deletion
  // at least once.
  if (deleted) {
    rm_attribute_id_t id = kClassResourceUndefined;
    reportDynAttributeValues(&id, 1, nullptr);
  }
  if (!undefined.empty()) notifyResourcesUndefined(undefined.data(), static_cast<unsigned>(undefined.size()));
}

void FileSystemRccp::getTableList(std::vector<TableRow>* rows) {
  // Read through a selection: a table opened with the node filter counts only
  // this node's rows, but its row positions are those of the whole table.
  static const char* const kNames[] = {persResAttrs[kAttrResourceHandle].pName, persResAttrs[kAttrName].pName,
                                       persResAttrs[kAttrDev].pName};
  norq_rmf::RMTable* view = resource_table_->select(kNames, 3, nullptr);
  try {
    unsigned n = std::min<unsigned>(view->getRowCount(), kMaxRows);
    for (unsigned r = 0; r < n; ++r) {
      rmcommon::RowValues row;
      row.readRow(view, r, rmcommon::RowValues::fields(persResAttrs, {kAttrResourceHandle, kAttrName, kAttrDev}));
      // The indexes 0, 1 and 2 follow the order of the ids in the call above. The handle is copied
      // by value, because the view it came from is closed before the caller uses the list.
      rows->push_back({*row.at(0).ptr_rsrc_handle, row.text(1), row.text(2)});
    }
  } catch (...) {
    // The view is closed on this path as well before the exception goes on to harvest, which turns
    // it into kHarvestNoRegistry.
    resource_table_->getTree()->closeTable(view);
    throw;
  }
  resource_table_->getTree()->closeTable(view);
}

// Runs one pass: list the partitions, read the rows, match them by device path, add, delete,
// update, then have the resources report their states. The mutex is held throughout, so two passes
// cannot overlap and act on the same differences twice. A nonzero `reschedule` queues a further
// pass; `error`, if given, receives the registry error.
int FileSystemRccp::harvest(int reschedule, cu_error_t** error) {
  std::lock_guard<std::mutex> lock(harvest_mu_);
  auto next_pass = [&] {
    if (reschedule && schedule_)
      schedule_->addOperation("Harvest", stubHarvest, this, norq_rmf2v::RMSchedule::after(kHarvestSeconds * 1000u));
  };
  // The kernel's partitions that hold a supported file system.
  std::string text;
  // Leaving here keeps an unreadable list from being taken for an empty one, which would mark
  // every stored resource as vanished and delete it.
  if (!read_small_file(files_.partitions, &text)) {
    trace_error("Cannot open file \"%s\"", files_.partitions.c_str());
    return kHarvestNoPartitions;
  }
  std::vector<Found> found;
  for (const Partition& p : parse_partitions(text)) {
    std::string local = files_.devDir + p.name;
    ProbeResult probe = probe_device(local, files_.blockDevicesOnly);
    trace_info(2, "%s", probe.trace.c_str());
    // A partition that fails the probe does not count as found, so a resource stored for it is
    // deleted further down.
    if (probe.code != kProbeOk) continue;
    // Both spellings are kept: the UTF-8 path is compared with the registry, the local one opens
    // the device and matches the system's tables.
    found.push_back({toUtf8(local), local});
  }
  trace_info(1, "Number of current file systems=%zu", found.size());

  // The registry's rows.
  std::vector<TableRow> rows;
  try {
    getTableList(&rows);
  } catch (const std::exception& ex) {
    // Nothing is changed without the rows, but the daily passes go on: a
    // registry that fails once must not stop the updates until a refresh.
    ErrorRef e(norq_rmf::RMMapExceptionToError(ex));
    trace_err("FileSystemRccp::harvest", e.e);
    next_pass();
    if (error) {
      *error = e.e;
      // Ownership of the error passes to the caller; clearing the member keeps the ErrorRef from
      // releasing it at the end of the block.
      e.e = nullptr;
    }
    return kHarvestNoRegistry;
  }
  trace_info(1, "Number of file systems in registry table=%zu", rows.size());

  // A file system is known by its device path alone.
  trace_info(1, "numOfNew=%zu, numOfLast=%zu", found.size(), rows.size());
  // With sda1 and sdb1 found, and rows for sda1 and sdc1, sdb1 is added, sdc1 deleted and sda1
  // updated.
  std::vector<Found> adds;
  for (const Found& f : found) {
    bool known = false;
    // The loop goes on after a hit, so that each row with this path is marked; an unmarked row
    // would be deleted below.
    for (TableRow& r : rows)
      if (r.dev == f.utf8) known = r.matched = true;
    if (!known) {
      trace_info(1, "New resource \"%s\" found.", f.utf8.c_str());
      adds.push_back(f);
    }
  }
  std::vector<kz_resource_handle_t> deletes;
  for (const TableRow& r : rows)
    if (!r.matched) {
      trace_info(1, "Resource \"%s\" to be deleted.", r.name.c_str());
      deletes.push_back(r.handle);
    }
  trace_info(1, "numOfAdd=%zu, numOfDelete=%zu", adds.size(), deletes.size());

  ToUtf8 conv = [this](const std::string& s) { return toUtf8(s); };
  std::vector<std::string> added;
  for (const Found& f : adds) {
    DeviceFacts d;
    std::vector<std::string> notes;
    int rc = find_device_facts(files_, f.utf8, f.local, conv, &d, &notes);
    for (const std::string& n : notes) trace_info(2, "%s", n.c_str());
    if (rc != 0) break;  // the rest wait for a later pass
    std::vector<rm_attribute_value> values;
    std::deque<std::string> keep;
    harvestValues(true, d, f.utf8, &values, &keep);
    addResource(values.data(), static_cast<unsigned>(values.size()));
    added.push_back(f.utf8);
  }
  if (!added.empty()) trace_info(1, "numOfAdd=%zu", added.size());
  if (!deletes.empty()) {
    deleteResources(deletes);
    trace_info(1, "numOfDelete=%zu", deletes.size());
  }

  // The other resources: their attributes brought up to date.
  struct Stored {
    kz_resource_handle_t handle;
    std::string dev, name;
  };
  std::vector<Stored> stored;
  for (const TableRow& r : rows)
    if (r.matched && std::find(added.begin(), added.end(), r.dev) == added.end())
      stored.push_back({r.handle, r.dev, r.name});
  for (const Stored& s : stored) {
    auto it = std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.utf8 == s.dev; });
    // Without an entry in `found` there is no local path to probe with, so the row is left alone.
    if (it == found.end()) continue;
    DeviceFacts d;
    std::vector<std::string> notes;
    int rc = find_device_facts(files_, it->utf8, it->local, conv, &d, &notes);
    for (const std::string& n : notes) trace_info(2, "%s", n.c_str());
    // Unlike the loop over new devices, a failure here skips just this one; its row stays as it
    // was and the next resource gets its turn.
    if (rc != 0) continue;
    std::vector<rm_attribute_value> values;
    std::deque<std::string> keep;
    harvestValues(false, d, it->utf8, &values, &keep);
    // The ids are taken in the order of `values`, which makes row.at(i) the stored counterpart of
    // values[i].
    std::vector<int> ids;
    for (auto& v : values) ids.push_back(v.rm_attribute_id);
    FsRow row;
    try {
      // A row that is gone by now, or cannot be read, is passed over until another pass.
      if (!row.read(resource_table_, &s.handle, ids)) continue;
    } catch (const std::exception&) {
      continue;
    }
    std::vector<rm_attribute_value> changes;
    trace_info(2, "numOfValue=%zu", values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const rm_attribute_value& v = values[i];
      const kz_value_t& old = row.at(i);
      bool changed;
      switch (v.rm_attribute_id) {
        case kAttrName:
        // An empty new text never replaces a stored Name or MountPoint, so a file system that is
        // neither listed nor mounted keeps its last known ones.
        case kAttrMountPoint: changed = *v.rm_value.ptr_char && !same_text(old.ptr_char, v.rm_value.ptr_char); break;
        case kAttrDev: changed = *v.rm_value.ptr_char && !found.empty() && !same_text(old.ptr_char, v.rm_value.ptr_char); break;
        // Here an empty text does count as a change: after an unmount, a stored MountDir "/data"
        // against "" is written back as empty. The signed MaxMntCount takes the 32-bit unsigned
        // comparison, which is enough for a test of equality.
        default:
          if (v.rm_data_type == KZ_CHAR_PTR) changed = !same_text(old.ptr_char, v.rm_value.ptr_char);
          else if (v.rm_data_type == KZ_UINT64) changed = old.val_uint64 != v.rm_value.val_uint64;
          else changed = old.val_uint32 != v.rm_value.val_uint32;
      }
      // The copy still points to texts in `keep`, so the changes must be applied within this turn
      // of the loop.
      if (changed) changes.push_back(v);
    }
    trace_info(2, "numOfNotify=%zu", changes.size());
    // Nothing is written and no match set is evaluated for a resource whose values all agree with
    // its row.
    if (changes.empty()) continue;
    auto* fs = static_cast<FileSystemRcp*>(findRcpByHandle(&s.handle));
    if (!fs) continue;
    trace_info(1, "Resource \"%s\", \"%s\" had %zu changes in pers attr", s.name.c_str(), s.dev.c_str(),
               changes.size());
    fs->setPraValues(changes.data(), static_cast<unsigned>(changes.size()));
    reevaluateMatchSets(&s.handle, 2);
  }

  // Every resource reports its states (what changed goes to the daemon).
  enumerateRcps(
      [](void*, norq_rmf2v::RMRcp* rcp, int) {
        // Asked of resources with unchanged rows too, since OpState is not among the values
        // compared above.
        rm_attribute_id_t ids[] = {kDynConfigChanged, kDynOpState};
        rcp->reportDynAttributeValues(ids, 2, nullptr);
        return 1;
      },
      nullptr);
  // The early returns leave first_ as it was, so a failed first pass does not use up the zeroing
  // of sizes in harvestValues.
  first_ = false;
  next_pass();
  return 0;
}

}  // namespace volmon
