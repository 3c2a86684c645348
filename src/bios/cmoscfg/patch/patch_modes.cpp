#include "bios/cmoscfg/patch/patch_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "bios/cmoscfg/patch/patch_file.h"
#include "bios/cmoscfg/platform/program_state.h"

namespace cmoscfg {

namespace {

std::string label(const Patch& p) { return patch_label(p.payload.data(), p.payload.size()); }

std::string directory_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A temporary file beside target, removed unless committed.
class Replacement {
 public:
  explicit Replacement(const std::string& target) : target_(target) {
    std::string tmpl = directory_of(target) + "/.cmoscfg-XXXXXX";
    fd_ = ::mkstemp(tmpl.data());
    if (fd_ >= 0) name_ = tmpl;
  }
  ~Replacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // Gives the file its mode and puts it in place of the target.
  bool commit(mode_t mode) {
    bool ok = ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok && ::rename(name_.c_str(), target_.c_str()) == 0) {
      name_.clear();
      return true;
    }
    return false;
  }

 private:
  std::string target_;
  std::string name_;
  int fd_ = -1;
};

int open_executable() {
  int fd = ::open(kOwnExecutable, O_RDONLY | O_CLOEXEC);
  if (fd < 0) std::cerr << "Could not open executable " << programName << std::endl;
  return fd;
}

mode_t default_mode() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0664 & ~mask;
}

// A definition file written by `fill`, created or emptied with mode 0664
// less the creation mask, as the program files (std::ofstream would make it
// writable by everyone the mask lets through). false after its message.
bool write_text_file(const std::string& file, const std::function<void(std::ostream&)>& fill) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664);
  if (fd < 0) {
    std::cerr << "Could not open " << file << std::endl;
    return false;
  }
  std::ostringstream text;
  fill(text);
  const std::string t = text.str();
  bool ok = writeAll(fd, t.data(), t.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) std::cerr << "Could not write to " << file << std::endl;
  return ok;
}

bool write_patch(int fd, const Patch& p) {
  return writeAll(fd, p.header.data(), p.header.size()) && writeAll(fd, p.payload.data(), p.payload.size());
}

// The message of a failed write of out.
int write_failed(const std::string& out) {
  std::cerr << "Could not write to " << out << std::endl;
  return kPatchOutput;
}

}  // namespace

int patchList() {
  int fd = open_executable();
  if (fd < 0) return kPatchExecutable;
  PatchSet set;
  readPatchSet(fd, set);
  ::close(fd);
  if (!set.hasFooter || !set.firstIsPatch) {
    std::cout << "This executable contains no patches." << std::endl;
    return 0;
  }
  for (std::size_t i = 0; i < set.patches.size(); ++i)
    std::cout << "Patch " << i + 1 << ": " << label(set.patches[i]) << std::endl;
  return 0;
}

int patchAdd(const std::string& def, const std::optional<std::string>& output) {
  std::ifstream in(def);
  if (!in) {
    std::cerr << "Could not open " << def << std::endl;
    return kPatchDefUnreadable;
  }
  CMOSMap added(os);
  added.textRead(in);
  Patch fresh;
  fresh.payload.resize(added.binSize());
  long n = added.binBuffer(fresh.payload.data(), static_cast<long>(fresh.payload.size()));
  if (n != static_cast<long>(fresh.payload.size())) {
    std::cerr << "Error converting .def file to bin" << std::endl;
    return kPatchConvert;
  }
  fresh.header = patch_header(static_cast<std::uint32_t>(fresh.payload.size()));
  const std::string newLabel = label(fresh);

  const bool inPlace = !output;
  const std::string target = inPlace ? ownExecutablePath() : *output;
  std::optional<Replacement> tmp;
  if (inPlace) {
    tmp.emplace(target);
    if (!tmp->ok()) {
      std::cerr << "Could not create temp file" << std::endl;
      return kPatchTemp;
    }
  }
  int exe = open_executable();
  if (exe < 0) return kPatchExecutable;
  PatchSet set;
  readPatchSet(exe, set);
  if (!inPlace) {
    tmp.emplace(target);
    if (!tmp->ok()) {
      ::close(exe);
      return write_failed(target);
    }
  }
  const std::string shownOut = inPlace ? programName : target;
  int out = tmp->fd();
  bool ok = copyProgramPart(exe, out, set.programPart);
  ::close(exe);
  if (!ok) return write_failed(target);
  if (!inPlace) std::cout << "Copied " << set.programPart << " bytes from " << programName << " to " << target << std::endl;

  bool intersect = false;
  for (const Patch& p : set.patches) {
    if (!intersect) {
      CMOSMap existing(os);
      existing.binInBuffer(p.payload.data(), static_cast<long>(p.payload.size()));
      if (existing == added) {
        intersect = true;
        std::cout << "Not copying intersecting patch " << newLabel << " to " << programName << std::endl
                  << label(p) << " already patched." << std::endl;
      }
    }
    if (!write_patch(out, p)) return write_failed(target);
    if (!inPlace) std::cout << "Copied patch " << label(p) << " to " << target << std::endl;
  }
  if (!intersect) {
    if (!write_patch(out, fresh)) return write_failed(target);
    std::cout << "Wrote new patch " << newLabel << " to " << shownOut << std::endl;
  }
  PatchFooter footer = set.hasFooter ? set.footer : patch_footer(static_cast<std::uint32_t>(set.programPart));
  if (!writeAll(out, footer.data(), footer.size())) return write_failed(target);
  std::cout << "Wrote patch footer to " << shownOut << std::endl;
  if (!tmp->commit(0755)) return write_failed(target);
  if (!inPlace) std::cout << "Made " << target << " executable" << std::endl;
  return 0;
}

int patchRemove(int number, const std::optional<std::string>& output) {
  const bool inPlace = !output;
  const std::string target = inPlace ? ownExecutablePath() : *output;
  std::optional<Replacement> tmp;
  if (inPlace) {
    tmp.emplace(target);
    if (!tmp->ok()) {
      std::cerr << "Could not create temp file" << std::endl;
      return kPatchTemp;
    }
  }
  int exe = open_executable();
  if (exe < 0) return kPatchExecutable;
  PatchSet set;
  readPatchSet(exe, set);
  if (!set.hasFooter) {
    std::cout << "This executable contains no patches." << std::endl;
    if (inPlace) {
      ::close(exe);
      return 0;
    }
    tmp.emplace(target);
    bool ok = tmp->ok() && copyProgramPart(exe, tmp->fd(), set.size);
    ::close(exe);
    if (!ok || !tmp->commit(default_mode())) return write_failed(target);
    std::cout << "Copied " << set.size << " bytes from " << programName << " to " << target << std::endl;
    return 0;
  }
  if (!inPlace) {
    tmp.emplace(target);
    if (!tmp->ok()) {
      ::close(exe);
      return write_failed(target);
    }
  }
  int out = tmp->fd();
  bool ok = copyProgramPart(exe, out, set.programPart);
  ::close(exe);
  if (!ok) return write_failed(target);
  if (!inPlace) std::cout << "Copied " << set.programPart << " bytes from " << programName << " to " << target << std::endl;
  for (std::size_t i = 0; i < set.patches.size(); ++i) {
    const Patch& p = set.patches[i];
    if (static_cast<int>(i + 1) == number) {
      if (inPlace) std::cout << "Removing patch " << label(p) << " from " << programName << std::endl;
      else std::cout << "Not copying patch " << label(p) << " to " << target << std::endl;
      continue;
    }
    if (!write_patch(out, p)) return write_failed(target);
    if (inPlace) std::cout << "Copied patch " << label(p) << " to " << tmp->name() << std::endl;
  }
  if (!writeAll(out, set.footer.data(), set.footer.size())) return write_failed(target);
  if (!inPlace) std::cout << "Wrote patch footer to " << target << std::endl;
  if (!tmp->commit(0755)) return write_failed(target);
  if (!inPlace) std::cout << "Made " << target << " executable" << std::endl;
  return 0;
}

int patchExtract(int number, const std::string& file) {
  int exe = open_executable();
  if (exe < 0) return kPatchExecutable;
  PatchSet set;
  readPatchSet(exe, set);
  ::close(exe);
  if (!set.hasFooter) {
    std::cout << "This executable contains no patches." << std::endl;
    return 0;
  }
  if (number < 1 || static_cast<std::size_t>(number) > set.patches.size()) return 0;
  const Patch& p = set.patches[static_cast<std::size_t>(number - 1)];
  CMOSMap map(os);
  map.binInBuffer(p.payload.data(), static_cast<long>(p.payload.size()));
  if (!write_text_file(file, [&](std::ostream& out) { map.textWrite(out, 0); })) return kPatchNewFile;
  std::cout << "Extracted patch " << number << ": " << label(p) << " to " << file << std::endl;
  return 0;
}

int patchExtrude(const CMOSMap& map, const std::string& file) {
  if (!write_text_file(file, [&](std::ostream& out) { map.textWrite(out, 1); })) return kPatchNewFile;
  std::cout << "Extruded patch to " << file << std::endl;
  return 0;
}

int deleteValidExec(const std::string& file, int replace) {
  int other = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (other < 0) return -2;
  int self = ::open(kOwnExecutable, O_RDONLY | O_CLOEXEC);
  if (self < 0) {
    ::close(other);
    return -3;
  }
  PatchSet a, b;
  readPatchSet(other, a);
  readPatchSet(self, b);
  bool same = a.programPart == b.programPart;
  if (same) {
    std::vector<std::uint8_t> x(kCopyChunk), y(kCopyChunk);
    for (std::uint64_t done = 0; same && done < a.programPart;) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, a.programPart - done));
      same = ::pread(other, x.data(), n, static_cast<off_t>(done)) == static_cast<ssize_t>(n) &&
             ::pread(self, y.data(), n, static_cast<off_t>(done)) == static_cast<ssize_t>(n) &&
             std::memcmp(x.data(), y.data(), n) == 0;
      done += n;
    }
    if (!same) {
      ::close(other);
      ::close(self);
      return 0;  // not a copy of this program
    }
  }
  ::close(other);
  if (a.programPart != b.programPart) {
    ::close(self);
    return -3;
  }
  if (!replace) {
    ::close(self);
    ::unlink(file.c_str());
    return 0;
  }
  Replacement copy(file);
  bool ok = copy.ok() && copyProgramPart(self, copy.fd(), b.size) && copy.commit(0755);
  ::close(self);
  if (!ok) return 0;
  std::string path = file.find('/') == std::string::npos ? "./" + file : file;
  // The copy is told this program by its resolved path, which the copy can
  // open from any directory (argv[0] may be a bare name found through PATH).
  std::string me = ownExecutablePath();
  char* const argv[] = {path.data(), const_cast<char*>("3nryq"), me.data(), nullptr};
  ::execv(path.c_str(), argv);
  return 0;
}

}  // namespace cmoscfg
