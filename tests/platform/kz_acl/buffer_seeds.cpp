// Writes the seeds of kz_acl_buffer_fuzz and kz_acl_cache_fuzz: compiled
// buffers of small ACLs, as the library compiles them.
#include <string>
#include <vector>

#include "fuzz_seed_writer.h"
#include "tests/platform/kz_acl/acl_support.h"

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  const char* texts[][2] = {
      {"four-lines", "u unix opsb rw\nu unix opsa r\nn\nu dce opsb c\n"},
      {"every-type", "n r\no rw\nu unix root rwc\ne unix op* q\ne unix *b l\ng staff d\ng wheel v\n"},
      {"empty", "# none\n"},
  };
  for (auto& t : texts) {
    sec_buffer_s acl{};
    if (acltest::compile(t[1], &acl) != 0) return 1;
    fuzzseed::write_seed(dir, t[0], acltest::bytes_of(acl));
    sec_release_acl(&acl);
  }
  return 0;
}
