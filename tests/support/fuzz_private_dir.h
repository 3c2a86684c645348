// A directory of its own for a fuzz target that works on files: made once
// under the temporary directory and removed when the process ends normally
// (after a failure it stays, beside the input that caused it).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzin {

inline std::string private_dir(const char* prefix) {
  static std::string made;
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  made = tmpl;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(made, ec);
  });
  return made;
}

}  // namespace fuzzin
