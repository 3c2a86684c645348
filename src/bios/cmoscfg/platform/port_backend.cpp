#include "bios/cmoscfg/platform/port_backend.h"

#include <fcntl.h>
#include <sys/io.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cmoscfg {

namespace {

class HardwarePorts : public PortBackend {
 public:
  int permit(unsigned first, unsigned count, bool on) override {
    return ::ioperm(first, count, on ? 1 : 0) == 0 ? 0 : -errno;
  }
  int privilege(int level) override { return ::iopl(level) == 0 ? 0 : -errno; }
  std::uint8_t in8(unsigned port) override { return ::inb(static_cast<unsigned short>(port)); }
  std::uint16_t in16(unsigned port) override { return ::inw(static_cast<unsigned short>(port)); }
  std::uint32_t in32(unsigned port) override { return ::inl(static_cast<unsigned short>(port)); }
  void out8(unsigned port, std::uint8_t v) override { ::outb(v, static_cast<unsigned short>(port)); }
  void out16(unsigned port, std::uint16_t v) override { ::outw(v, static_cast<unsigned short>(port)); }
  void out32(unsigned port, std::uint32_t v) override { ::outl(v, static_cast<unsigned short>(port)); }
};

class CmosModelPorts : public PortBackend {
 public:
  explicit CmosModelPorts(std::string file) : file_(std::move(file)) {
    std::memset(cmos_, 0, sizeof cmos_);
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      ssize_t n = ::read(fd, cmos_, sizeof cmos_);
      (void)n;
      ::close(fd);
    }
  }
  int permit(unsigned, unsigned, bool) override { return 0; }
  int privilege(int) override { return 0; }
  std::uint8_t in8(unsigned port) override {
    switch (port) {
      case 0x71: return cmos_[bank_offset()];
      case 0x73: return cmos_[128 + index72_];
      default: return 0xFF;
    }
  }
  std::uint16_t in16(unsigned port) override { return static_cast<std::uint16_t>(in8(port) | in8(port + 1) << 8); }
  std::uint32_t in32(unsigned port) override {
    return static_cast<std::uint32_t>(in16(port)) | static_cast<std::uint32_t>(in16(port + 2)) << 16;
  }
  void out8(unsigned port, std::uint8_t v) override {
    switch (port) {
      case 0x70: index70_ = v & 0x7F; break;
      case 0x72: index72_ = v & 0x7F; break;
      case 0x71: store(bank_offset(), v); break;
      case 0x73: store(128 + index72_, v); break;
      default: break;
    }
  }
  void out16(unsigned port, std::uint16_t v) override {
    out8(port, static_cast<std::uint8_t>(v));
    out8(port + 1, static_cast<std::uint8_t>(v >> 8));
  }
  void out32(unsigned port, std::uint32_t v) override {
    out16(port, static_cast<std::uint16_t>(v));
    out16(port + 2, static_cast<std::uint16_t>(v >> 16));
  }

 private:
  unsigned bank_offset() const {
    bool bank1 = (cmos_[0x0A] & 0x70) == 0x30 && index70_ >= 0x0E;
    return bank1 ? 128 + index70_ : index70_;
  }
  void store(unsigned offset, std::uint8_t v) {
    cmos_[offset] = v;
    // A write the model file did not take is said, not dropped: the test
    // reading the file back would otherwise see an old image as written.
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ssize_t n = fd >= 0 ? ::pwrite(fd, cmos_, sizeof cmos_, 0) : -1;
    if (n != static_cast<ssize_t>(sizeof cmos_))
      std::fprintf(stderr, "cmoscfg: the CMOS model file %s was not written: %s\n", file_.c_str(),
                   n < 0 ? std::strerror(errno) : "short write");
    if (fd >= 0) ::close(fd);
    if (FILE* log = std::fopen((file_ + ".log").c_str(), "ae")) {
      std::fprintf(log, "W %02x %02x\n", offset, v);
      std::fclose(log);
    }
  }
  std::string file_;
  std::uint8_t cmos_[256];
  unsigned index70_ = 0, index72_ = 0;
};

}  // namespace

std::unique_ptr<PortBackend> hardware_ports() { return std::make_unique<HardwarePorts>(); }
std::unique_ptr<PortBackend> cmos_model_ports(const std::string& file) {
  return std::make_unique<CmosModelPorts>(file);
}

}  // namespace cmoscfg
