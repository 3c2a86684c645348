// regrawview: prints every record of one registry table file with its header fields
// and a hex dump ("srtools/format/raw_dump.h").
//
//   regrawview table-file
//
// Exit codes: 0 the whole file walked; 255 no argument, a file that cannot be read,
// or a record of unknown type or impossible length (the walk stops there).
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/kz_sr/table_file.h"
#include "srtools/format/raw_dump.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("Usage:   %s table_file_name\n", argv[0]);
    std::printf("Example: %s /var/kz/IW/registry/local_tree/ZEQ,Association,Resources\n", argv[0]);
    return 255;
  }
  int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror("open");
    return 255;
  }
  off_t size = ::lseek(fd, 0, SEEK_END);
  if (size < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    std::perror("lseek");
    return 255;
  }
  std::string data;
  try {
    data.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    std::perror("malloc");
    return 255;
  }
  std::size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0) {
      std::perror("read");
      return 255;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  data.resize(got);
  kz::srtools::DumpEnd end = kz::srtools::raw_dump(data, stdout);
  std::fflush(stdout);
  return end == kz::srtools::DumpEnd::kComplete ? 0 : 255;
}
