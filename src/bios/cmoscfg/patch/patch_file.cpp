#include "bios/cmoscfg/patch/patch_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cmoscfg {

namespace {

// read(offset, n, out): false when the n bytes cannot all be read.
template <class Read>
void walk(std::uint64_t size, Read read, PatchSet& set) {
  set.size = size;
  set.programPart = size;
  if (size < kPatchFooterSize) return;
  if (!read(size - kPatchFooterSize, kPatchFooterSize, set.footer.data()) || !is_patch_footer(set.footer.data()))
    return;
  std::uint64_t offset = patch_footer_offset(set.footer);
  if (offset > size - kPatchFooterSize) return;  // not a footer of this file
  set.hasFooter = true;
  set.programPart = offset;
  std::uint64_t end = size - kPatchFooterSize;
  std::uint64_t pos = offset;
  while (pos + kPatchHeaderSize <= end) {
    Patch p;
    if (!read(pos, kPatchHeaderSize, p.header.data()) || !is_patch_header(p.header.data())) break;
    std::uint64_t length = patch_payload_length(p.header);
    if (length > end - pos - kPatchHeaderSize) {
      set.cutShort = true;
      break;
    }
    p.payload.resize(length);
    if (length && !read(pos + kPatchHeaderSize, length, p.payload.data())) {
      set.cutShort = true;
      break;
    }
    if (set.patches.empty()) set.firstIsPatch = true;
    set.patches.push_back(std::move(p));
    pos += kPatchHeaderSize + length;
  }
}

}  // namespace

bool readPatchSet(int fd, PatchSet& set) {
  set = PatchSet{};
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  walk(static_cast<std::uint64_t>(st.st_size),
       [fd](std::uint64_t off, std::size_t n, std::uint8_t* out) {
         std::size_t done = 0;
         while (done < n) {
           ssize_t r = ::pread(fd, out + done, n - done, static_cast<off_t>(off + done));
           if (r < 0 && errno == EINTR) continue;
           if (r <= 0) return false;
           done += static_cast<std::size_t>(r);
         }
         return true;
       },
       set);
  return true;
}

PatchSet patchSetFromBytes(const std::vector<std::uint8_t>& bytes) {
  PatchSet set;
  walk(bytes.size(),
       [&bytes](std::uint64_t off, std::size_t n, std::uint8_t* out) {
         if (off > bytes.size() || n > bytes.size() - off) return false;
         std::memcpy(out, bytes.data() + off, n);
         return true;
       },
       set);
  return set;
}

bool writeAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool copyProgramPart(int in, int out, std::uint64_t n) {
  std::vector<std::uint8_t> buf(kCopyChunk);
  std::uint64_t done = 0;
  while (done < n) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kCopyChunk, n - done));
    ssize_t r = ::pread(in, buf.data(), want, static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (!writeAll(out, buf.data(), static_cast<std::size_t>(r))) return false;
    done += static_cast<std::uint64_t>(r);
  }
  return true;
}

}  // namespace cmoscfg
