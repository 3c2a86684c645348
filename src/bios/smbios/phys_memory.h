// Physical memory as the BIOS tools read it: the machine's memory device, or a
// file whose byte offsets are physical addresses (a memory image, sparse where
// nothing stands). Nothing here writes unless write() is called, and the
// device is mapped read-only for reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace smbios {

class PhysMemory {
 public:
  virtual ~PhysMemory() = default;
  // Copies len bytes from physical address addr into out. False when a part
  // could not be read; those bytes of out are zero.
  virtual bool read(std::uint64_t addr, std::size_t len, std::uint8_t* out) = 0;
  // Stores len bytes at addr; false when the memory cannot be written.
  virtual bool write(std::uint64_t addr, std::size_t len, const std::uint8_t* in) = 0;
};

// A file read with pread at offsets that are physical addresses: a memory
// image, or the memory device below 1 MiB. Bytes past the end of the file
// read as zero and count as unread.
class FileMemory : public PhysMemory {
 public:
  // Opens path read-only; null with *error set when it cannot be opened.
  static std::unique_ptr<FileMemory> open(const std::string& path, std::string* error);
  ~FileMemory() override;
  bool read(std::uint64_t addr, std::size_t len, std::uint8_t* out) override;
  // Opens the file for writing for this one store only.
  bool write(std::uint64_t addr, std::size_t len, const std::uint8_t* in) override;
  const std::string& path() const { return path_; }

 private:
  FileMemory(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_;
};

// The memory device mapped read-only in 64 KiB windows (base a multiple of
// 64 KiB), each mapped on first use and kept until the object goes. A window
// that cannot be mapped prints "Could not mmap, error N" on standard error
// and its bytes read as zero.
class WindowedMemory : public PhysMemory {
 public:
  static constexpr std::uint64_t kWindow = 65536;
  explicit WindowedMemory(std::string device) : device_(std::move(device)) {}
  ~WindowedMemory() override;
  WindowedMemory(const WindowedMemory&) = delete;
  WindowedMemory& operator=(const WindowedMemory&) = delete;
  bool read(std::uint64_t addr, std::size_t len, std::uint8_t* out) override;
  // Maps A's window read-write for this one store and unmaps it again; a
  // 2-byte store is one 16-bit access; the store stays within A's window.
  bool write(std::uint64_t addr, std::size_t len, const std::uint8_t* in) override;
  // Windows mapped so far, and how often the device was opened.
  std::size_t windows() const { return windows_.size(); }
  std::size_t opens() const { return opens_; }

 private:
  struct Window {
    std::uint64_t base;
    const std::uint8_t* mapped;
  };
  const std::uint8_t* window(std::uint64_t base);
  std::string device_;
  std::vector<Window> windows_;  // newest last
  std::size_t opens_ = 0;
};

}  // namespace smbios
