/*
 * Joins several sources into the facts about one device. The probe decides whether the device is
 * supported at all; the file system table then says where it belongs, the mount tables where it is
 * now, and a measurement of that directory gives its space figures. Later sources build on earlier
 * ones, so the order of the steps matters. An unreadable table only adds a trace line.
 */
#include "volmond/fsinfo/device_facts.h"

#include <cerrno>
#include <cstring>

#include "volmond/fsinfo/mount_table.h"

namespace volmon {

bool supported_type(const std::string& t) { return t == "ext2" || t == "ext3" || t == "reiserfs"; }

int find_device_facts(const SystemFiles& files, const std::string& devUtf8, const std::string& devLocal,
                      const ToUtf8& toUtf8, DeviceFacts* out, std::vector<std::string>* trace) {
  auto note = [&](std::string s) {
    if (trace) trace->push_back(std::move(s));
  };
  note("Dev=\"" + devUtf8 + "\"");
  *out = DeviceFacts{};
  ProbeResult p = probe_device(devLocal, files.blockDevicesOnly);
  for (std::string& t : p.factsTrace) note(std::move(t));
  // On this return *out holds just default values, so nothing from an earlier device remains in
  // it.
  if (p.code != kProbeOk) return p.code;
  out->super = p.facts;
  out->type = fs_type_name(p.facts.type);

  std::string provisional;
  std::vector<MountLine> table;
  if (read_mount_table(files.fstab, 255, &table)) {
    for (const MountLine& m : table) {
      // A line of another type, such as "auto", is passed over even when it names the device,
      // which then counts as not listed.
      if (!supported_type(m.type) || m.device != devLocal) continue;
      out->listed = true;
      out->mountPoint = toUtf8(m.dir);
      out->type = m.type;
      out->dump = m.dump;
      out->pass = m.pass;
      if (has_text(m.options, "defaults")) provisional = "defaults";
      break;
    }
  } else {
    note("Cannot open file \"" + files.fstab + "\"");
  }

  const MountLine* line = nullptr;
  // Both vectors are declared out here because `line` points into one of them until the end of the
  // function.
  std::vector<MountLine> mtab, mounts;
  if (read_mount_table(files.mtab, 255, &mtab)) {
    for (const MountLine& m : mtab)
      if (m.dir == "/" && supported_type(m.type) && m.device == devLocal) {
        line = &m;
        break;
      }
  } else {
    note("Cannot open file \"" + files.mtab + "\"");
  }
  if (!line) {
    if (read_mount_table(files.mounts, 255, &mounts)) {
      for (const MountLine& m : mounts)
        if (supported_type(m.type) && toUtf8(m.device) == devUtf8) {
          line = &m;
          break;
        }
    } else {
      note("Cannot open file \"" + files.mounts + "\"");
    }
  }
  if (line) {
    out->mounted = true;
    out->mountDirLocal = line->dir;
    out->mountDir = toUtf8(line->dir);
    // For a listed device the table line keeps its say; the current mount fills these fields only
    // when there was none.
    if (!out->listed) {
      out->mountPoint = out->mountDir;
      out->type = line->type;
      out->dump = line->dump;
      out->pass = line->pass;
    }
    SpaceFigures f;
    note("MountDir=\"" + out->mountDir + "\"");
    if (measure(out->mountDirLocal, &f)) {
      out->measured = true;
      out->usage = usage_of(f);
      if (f.files == 0)
        note("myStat.f_files=" + std::to_string(f.files) + ", myStat.f_ffree=" + std::to_string(f.ffree));
    } else {
      note("statfs \"" + out->mountDirLocal + "\" failed: " + std::strerror(errno));
    }
    const std::string& o = line->options;
    // has_text finds substrings, so "rw" goes first: "rw,errors=remount-ro" contains "ro" as well,
    // yet must give "rw".
    out->permissions = has_text(o, "rw") ? "rw" : provisional == "defaults" ? "rw" : has_text(o, "ro") ? "ro" : "";
    // "nodev" must be tested before "dev", which it contains; the same holds for "nosuid" and
    // "suid" below.
    out->noDev = has_text(o, "nodev") ? "nodev" : (has_text(o, "dev") || provisional == "defaults") ? "dev" : "";
    out->noSuid = has_text(o, "nosuid") ? "nosuid" : (has_text(o, "suid") || provisional == "defaults") ? "suid" : "";
  }
  return 0;
}

int find_mount_dir(const SystemFiles& files, const std::string& dev, std::string* dir) {
  std::vector<MountLine> t;
  if (read_mount_table(files.mtab, 127, &t))
    for (const MountLine& m : t)
      if (m.dir == "/" && supported_type(m.type) && m.device == dev) {
        *dir = m.dir;
        return 0;
      }
  // A successful read replaces the lines of the first table in `t`; a failed one returns at once,
  // so old lines are never searched.
  if (!read_mount_table(files.mounts, 127, &t)) return 294;
  for (const MountLine& m : t)
    if (supported_type(m.type) && m.device == dev) {
      *dir = m.dir;
      return 0;
    }
  dir->clear();
  return 1;
}

}  // namespace volmon
