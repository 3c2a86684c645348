// Writes the trusted-host-list fuzz target's seeds: list files the library
// itself wrote (hosts added, one replaced, one struck out), each behind every
// mode byte and a host name the file holds or lacks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "fuzz_seed_writer.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

void store(const char* host, unsigned char fill, int length) {
  std::vector<unsigned char> key(static_cast<std::size_t>(length), fill);
  sec_buffer_t token = nullptr;
  if (sec_create_host_token(host, length, key.data(), 8193, &token) != 0 || sec_store_host_token(host, token) != 0)
    std::exit(1);
  sec_release_host_token(&token);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = fuzzseed::seed_dir(argc, argv);
  kz::test::TempDir tmp;
  std::string file = tmp.file("kz_has.thl");
  ::setenv("DIZUR_TESTING_THL_FILE", file.c_str(), 1);
  ::close(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0444));
  store("alpha.example", 1, 69);
  store("beta", 2, 133);
  store("gamma.example", 3, 69);
  store("beta", 4, 69);  // replaced in place
  if (sec_delete_host_token("gamma.example") != 0) return 1;
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string image = ss.str();
  for (int mode = 0; mode < 5; ++mode) {
    for (const char* host : {"beta", "newhost"}) {
      std::vector<std::uint8_t> seed;
      fuzzseed::put_u8(seed, static_cast<std::uint8_t>(mode));
      fuzzseed::put_record(seed, std::vector<std::uint8_t>(host, host + std::strlen(host)));
      seed.insert(seed.end(), image.begin(), image.end());
      fuzzseed::write_seed(dir, "mode" + std::to_string(mode) + "_" + host, seed);
    }
  }
  return 0;
}
