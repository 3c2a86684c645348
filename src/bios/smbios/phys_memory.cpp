/*
 * Gives byte access to physical addresses in two ways: positioned reads on one descriptor that
 * stays open, or copies out of 64 KiB mappings cached by base address. Both put zeros where bytes
 * cannot be had and then return false. A write uses neither the kept descriptor nor the cached
 * mappings: it opens the path again for that one store.
 */
#include "bios/smbios/phys_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace smbios {

std::unique_ptr<FileMemory> FileMemory::open(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<FileMemory>(new FileMemory(path, fd));
}

FileMemory::~FileMemory() { ::close(fd_); }

bool FileMemory::read(std::uint64_t addr, std::size_t len, std::uint8_t* out) {
  // Cleared first because a short read leaves the tail untouched: with 16 bytes asked for and 10
  // left in the file, the last 6 stay zero and the result is false.
  std::memset(out, 0, len);
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd_, out + done, len - done, static_cast<off_t>(addr + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FileMemory::write(std::uint64_t addr, std::size_t len, const std::uint8_t* in) {
  int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::pwrite(fd, in, len, static_cast<off_t>(addr)) == static_cast<ssize_t>(len);
  ::close(fd);
  return ok;
}

WindowedMemory::~WindowedMemory() {
  for (const Window& w : windows_)
    if (w.mapped) ::munmap(const_cast<std::uint8_t*>(w.mapped), kWindow);
}

const std::uint8_t* WindowedMemory::window(std::uint64_t base) {
  for (const Window& w : windows_)
    if (w.base == base) return w.mapped;
  // Counts attempts, failed ones included. A failed window is not cached, so the next read of it
  // opens the device and prints the message again.
  ++opens_;
  int fd = ::open(device_.c_str(), O_RDONLY | O_CLOEXEC);
  void* p = MAP_FAILED;
  int err = errno;
  if (fd >= 0) {
    p = ::mmap(nullptr, kWindow, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(base));
    // Saved before close, which may change errno.
    err = errno;
    ::close(fd);
  }
  if (p == MAP_FAILED) {
    std::cerr << "Could not mmap, error " << err;
    return nullptr;
  }
  windows_.push_back({base, static_cast<const std::uint8_t*>(p)});
  return windows_.back().mapped;
}

bool WindowedMemory::read(std::uint64_t addr, std::size_t len, std::uint8_t* out) {
  bool ok = true;
  std::size_t done = 0;
  while (done < len) {
    std::uint64_t cur = addr + done;
    // Splits a read at window borders: 32 bytes from 0xFFFF0 take 16 from base 0xF0000 at offset
    // 0xFFF0, then 16 from base 0x100000 at offset 0.
    std::uint64_t base = cur & ~(kWindow - 1);
    std::size_t off = static_cast<std::size_t>(cur - base);
    std::size_t n = std::min<std::size_t>(len - done, kWindow - off);
    const std::uint8_t* w = window(base);
    if (w) {
      std::memcpy(out + done, w + off, n);
    } else {
      std::memset(out + done, 0, n);
      ok = false;
    }
    done += n;
  }
  return ok;
}

bool WindowedMemory::write(std::uint64_t addr, std::size_t len, const std::uint8_t* in) {
  std::uint64_t base = addr & ~(kWindow - 1);
  std::size_t off = static_cast<std::size_t>(addr - base);
  // off is below kWindow, so the subtraction cannot wrap.
  if (len > kWindow - off) return false;
  int fd = ::open(device_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  void* p = ::mmap(nullptr, kWindow, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(base));
  ::close(fd);
  if (p == MAP_FAILED) return false;
  auto* w = static_cast<std::uint8_t*>(p);
  if (len == 2) {
    // One 16-bit store, so that a 16-bit register sees one access.
    std::uint16_t v = static_cast<std::uint16_t>(in[0] | in[1] << 8);
    *reinterpret_cast<volatile std::uint16_t*>(w + off) = v;
  } else {
    std::memcpy(w + off, in, len);
  }
  ::munmap(p, kWindow);
  return true;
}

}  // namespace smbios
