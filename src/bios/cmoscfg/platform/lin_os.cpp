#include "bios/cmoscfg/platform/lin_os.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "bios/cmoscfg/platform/sp_library.h"
#include "bios/smbios/kernel_tables.h"

namespace cmoscfg {

namespace {
std::string setting(const char* name) {
  const char* v = ::secure_getenv(name);
  return v ? v : "";
}

// The CMOSCFG_ settings are for the tests only (docs/tests.md). One that
// names what cannot be used ends the start with a message: read as empty
// memory or as the machine's own ports, a test would pass or fail for another
// reason than the one it checks. (A library that cannot be loaded is the
// command's own missing-library case and stays so.)
[[noreturn]] void bad_setting(const char* name, const std::string& value, const char* why) {
  std::cerr << "cmoscfg: " << name << "=" << value << ": " << why << std::endl;
  std::exit(1);
}
}  // namespace

PlatformSettings PlatformSettings::from_environment() {
  PlatformSettings s;
  s.memory_image = setting("CMOSCFG_PHYSMEM");
  s.cmos_model = setting("CMOSCFG_PORTS");
  s.sp_library = setting("CMOSCFG_SP_LIBRARY");
  s.kernel_tables_dir = setting("CMOSCFG_DMI_TABLES");
  if (s.kernel_tables_dir.empty()) s.kernel_tables_dir = smbios::kKernelTablesDir;
  return s;
}

LinOS::LinOS(std::unique_ptr<PortBackend> ports, std::unique_ptr<smbios::PhysMemory> memory,
             std::string kernel_tables_dir)
    : ports_(std::move(ports)), memory_(std::move(memory)), kernel_tables_dir_(std::move(kernel_tables_dir)) {}

LinOS::~LinOS() {
  for (const PortRange& r : ranges_) ports_->permit(r.first, r.count, false);
  if (privileged_) ports_->privilege(0);
  privileged_ = false;
}

int LinOS::privateIoportCheckPerm(unsigned port) {
  // Above the ports that ioperm covers on every kernel: the privilege level,
  // raised once, opens them all.
  if (port > 1023) {
    if (privileged_) return 0;
    int rc = ports_->privilege(3);
    if (rc != 0) return rc;
    privileged_ = true;
    return 0;
  }
  for (const PortRange& r : ranges_)
    if (r.first <= port && port < r.first + r.count) return 0;
  for (PortRange& r : ranges_) {
    if (r.first == port + 1 || r.first + r.count == port) {
      int rc = ports_->permit(port, 1, true);
      if (rc != 0) return rc;
      if (r.first == port + 1) r.first = port;
      ++r.count;
      return 0;
    }
  }
  int rc = ports_->permit(port, 1, true);
  if (rc != 0) return rc;
  ranges_.insert(ranges_.begin(), PortRange{port, 1});
  return 0;
}

bool LinOS::permitted(unsigned port, unsigned count) {
  for (unsigned i = 0; i < count; ++i)
    if (privateIoportCheckPerm(port + i) != 0) return false;
  return true;
}

std::uint8_t LinOS::inportByte(unsigned port) { return permitted(port, 1) ? ports_->in8(port) : 0xFF; }
std::uint16_t LinOS::inportWord(unsigned port) { return permitted(port, 2) ? ports_->in16(port) : 0xFFFF; }
std::uint32_t LinOS::inportDword(unsigned port) { return permitted(port, 4) ? ports_->in32(port) : 0xFFFFFFFFu; }
void LinOS::outportByte(unsigned port, std::uint8_t value) {
  if (permitted(port, 1)) ports_->out8(port, value);
}
void LinOS::outportWord(unsigned port, std::uint16_t value) {
  if (permitted(port, 2)) ports_->out16(port, value);
}
void LinOS::outportDword(unsigned port, std::uint32_t value) {
  if (permitted(port, 4)) ports_->out32(port, value);
}

void LinOS::memRead(std::uint32_t addr, std::uint32_t len, std::uint8_t* dst) { memory_->read(addr, len, dst); }
void LinOS::memWrite(std::uint32_t addr, std::uint32_t len, const std::uint8_t* src) {
  memory_->write(addr, len, src);
}

int LinOS::spOpenSPDriver(int* handle, unsigned long a, unsigned long b) {
  OpenSPDriverFn f = SpLibrary::open_fn();
  return f ? f(handle, a, b) : -1;
}
int LinOS::spSystemDataIO(int handle, std::uint8_t* block, unsigned long a) {
  SystemDataIOFn f = SpLibrary::data_io_fn();
  return f ? f(handle, block, a) : -1;
}
int LinOS::spCloseSPDriver(int handle, unsigned long a) {
  CloseSPDriverFn f = SpLibrary::close_fn();
  return f ? f(handle, a) : -1;
}

void LinOS::sleep(unsigned ms) { ::usleep(static_cast<useconds_t>(ms) * 1000); }

void LinOS::reboot() {
  pid_t pid = ::fork();
  if (pid == 0) {
    char* const argv[] = {const_cast<char*>("reboot"), nullptr};
    ::execv("/sbin/reboot", argv);
    ::_exit(127);
  }
  if (pid > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

bool LinOS::kernelSmbiosTables(std::vector<std::uint8_t>& entry, std::vector<std::uint8_t>& table) {
  if (kernel_tables_dir_.empty()) return false;
  auto t = smbios::read_kernel_tables(kernel_tables_dir_);
  if (!t) return false;
  entry = std::move(t->entry);
  table = std::move(t->table);
  return true;
}

OS* osInit() {
  PlatformSettings s = PlatformSettings::from_environment();
  if (!s.cmos_model.empty() && ::access(s.cmos_model.c_str(), R_OK | W_OK) != 0)
    bad_setting("CMOSCFG_PORTS", s.cmos_model, "the CMOS model file cannot be read and written");
  struct stat st{};
  const std::string given_tables = setting("CMOSCFG_DMI_TABLES");
  if (!given_tables.empty() && (::stat(given_tables.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
    bad_setting("CMOSCFG_DMI_TABLES", given_tables, "not a directory");
  SpLibrary::configure(s.sp_library);
  std::unique_ptr<PortBackend> ports = s.cmos_model.empty() ? hardware_ports() : cmos_model_ports(s.cmos_model);
  std::unique_ptr<smbios::PhysMemory> memory;
  std::string tables = s.kernel_tables_dir;
  if (!s.memory_image.empty()) {
    std::string error;
    memory = smbios::FileMemory::open(s.memory_image, &error);
    tables.clear();
    if (!memory) bad_setting("CMOSCFG_PHYSMEM", s.memory_image, error.c_str());
  }
  if (!memory) memory = std::make_unique<smbios::WindowedMemory>("/dev/mem");
  return new LinOS(std::move(ports), std::move(memory), tables);
}

void osDestroy(OS* os) { delete os; }

}  // namespace cmoscfg
