// Fuzzes the trusted host list: the input is a list file (after a mode byte
// and a host-name record) that the library reads and changes in place as it
// does on disk. Modes: 0 read the whole list (by record, and as one image),
// 1 look a host up, 2 store a host (then it must be found with that token),
// 3 delete a host (then it must not be found), 4 compact the file (then the
// list reads back the same). A damaged file gives an error, never a crash, and
// a change to a file that read whole leaves one that reads whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostauth/thl/thl_store.h"
#include "hostauth/thlist/thl_list.h"
#include "hostauth/thlist/thl_list_file.h"
#include "hostauth/token/host_token.h"
#include "tests/support/fuzz_input.h"
#include "tests/support/fuzz_private_dir.h"

namespace {

std::string g_file;

// The list's names and tokens, in file order, as one text to compare.
std::string list_text(int opts, int* rc) {
  sec_thlist_s* list = nullptr;
  *rc = sec_get_thl_list_opts(&list, opts);
  std::string out;
  for (sec_thlist_s* e = list; e != nullptr; e = e->stl_next) {
    out += e->stl_hostname ? e->stl_hostname : "(null)";
    out += '=';
    if (e->stl_id && e->stl_id->value) out.append(static_cast<const char*>(e->stl_id->value), e->stl_id->length);
    out += '\n';
  }
  sec_release_thl_list(list);
  return out;
}

bool same_token_bytes(sec_buffer_t a, sec_buffer_t b) {
  return a && b && a->length == b->length && std::memcmp(a->value, b->value, a->length) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string dir = fuzzin::private_dir("thl-fuzz");
  g_file = std::string(dir) + "/kz_has.thl";
  ::setenv("DIZUR_TESTING_THL_FILE", g_file.c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzin::Input in(data, size);
  const int mode = in.u8() % 5;
  auto name_bytes = in.record();
  std::string name(name_bytes.begin(), name_bytes.end());
  name = name.substr(0, name.find('\0'));
  if (name.empty()) name = "fuzzhost";
  auto file = in.rest();
  ::unlink(g_file.c_str());
  int fd = ::open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (!file.empty() && ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size())) std::abort();
  ::close(fd);
  ::chmod(g_file.c_str(), 0444);

  int rc = 0;
  sec_buffer_t found = nullptr;
  switch (mode) {
    case 0: {
      int rc2 = 0;
      std::string by_record = list_text(0x1 | 0x4, &rc);
      std::string in_memory = list_text(0x1 | 0x8, &rc2);
      if (rc != rc2 || (rc == 0 && by_record != in_memory)) std::abort();  // two readers, one answer
      (void)list_text(0x2, &rc);
      break;
    }
    case 1:
      if (sec_get_host_token(name.c_str(), &found) == 0 && found == nullptr) std::abort();
      break;
    case 2: {
      // A change to a file that read whole leaves a file that reads whole.
      (void)list_text(0x1, &rc);
      const bool whole = rc == 0;
      const unsigned char key[] = {0x12, 0x00, 0x0c, 0x0c, 0xa1, 0x01, 0x11};
      sec_buffer_t token = nullptr;
      if (sec_create_host_token(name.c_str(), sizeof key, key, 8193, &token) != 0) break;
      if (sec_store_host_token(name.c_str(), token) == 0) {
        if (sec_get_host_token(name.c_str(), &found) != 0 || !same_token_bytes(found, token)) std::abort();
        (void)list_text(0x1, &rc);
        if (whole && rc != 0) std::abort();
      }
      sec_release_host_token(&token);
      break;
    }
    case 3: {
      (void)list_text(0x1, &rc);
      const bool whole = rc == 0;
      if (sec_delete_host_token(name.c_str()) == 0 && whole) {
        if (sec_get_host_token(name.c_str(), &found) != 16) std::abort();
        (void)list_text(0x1, &rc);
        if (rc != 0) std::abort();
      }
      break;
    }
    case 4: {
      std::string before = list_text(0x1, &rc);
      if (rc == 0 && sec_collapse_thl() == 0) {
        std::string after = list_text(0x1, &rc);
        if (rc != 0 || after != before) std::abort();  // compaction keeps every live host
      }
      break;
    }
  }
  if (found) sec_release_host_token(&found);
  return 0;
}
