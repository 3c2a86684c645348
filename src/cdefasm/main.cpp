// cdefasm: assembles readable class definitions into ".cdef" files (and the ".mdef"
// files of the managers they name), or prints a ".cdef" file in readable form.
//
//   cdefasm [-o dir] [-m mdef dir] [-i class-id file] source...
//   cdefasm -d file.cdef
//
// -o: where "<class>.cdef" goes (default "."); -m: where "<manager>.mdef" goes
// (default the -o directory); -i: a class-id file in which the class's line
// "<name> <id>" is added or replaced. Files are written whole, then renamed into
// place. Exit 0 when every source assembled, 1 otherwise.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "cdefasm/class_source.h"
#include "proto/cdef/cdef_codec.h"

namespace {

bool read_file(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

// Writes `path` through a temporary file in the same directory and a rename.
bool write_file(const std::string& path, const void* data, std::size_t size) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  FILE* f = std::fopen(tmp.c_str(), "wbx");
  if (!f) {
    std::fprintf(stderr, "cdefasm: cannot create %s: %s\n", tmp.c_str(), std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(data, 1, size, f) == size;
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "cdefasm: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool update_class_ids(const std::string& path, const std::string& name, unsigned id) {
  std::string old, out;
  read_file(path, &old);
  std::istringstream in(old);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first;
    words >> first;
    if (first == name && !line.empty() && line[0] != '#' && line[0] != ' ' && line[0] != '\t') continue;
    out += line + "\n";
  }
  out += name + " " + std::to_string(id) + "\n";
  return write_file(path, out.data(), out.size());
}

int dump(const char* path) {
  std::string bytes;
  if (!read_file(path, &bytes)) {
    std::fprintf(stderr, "cdefasm: cannot read %s\n", path);
    return 1;
  }
  kz::cdef::CdefFile f;
  kz::cdef::DecodeError err;
  if (!kz::cdef::decode_cdef(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &f, &err)) {
    std::fprintf(stderr, "cdefasm: %s is refused (test %d, value %llu): %s\n", path, err.test,
                 static_cast<unsigned long long>(err.value), err.what.c_str());
    return 1;
  }
  std::fputs(kz::cdefasm::print_class_source(f).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_dir = ".", mdef_dir, ids_file;
  int opt;
  while ((opt = getopt(argc, argv, "o:m:i:d:h")) != -1) {
    switch (opt) {
      case 'o': out_dir = optarg; break;
      case 'm': mdef_dir = optarg; break;
      case 'i': ids_file = optarg; break;
      case 'd': return dump(optarg);
      default:
        std::fprintf(stderr, "usage: cdefasm [-o dir] [-m mdef dir] [-i class-id file] source...\n"
                             "       cdefasm -d file.cdef\n");
        return opt == 'h' ? 0 : 1;
    }
  }
  if (mdef_dir.empty()) mdef_dir = out_dir;
  if (optind >= argc) {
    std::fprintf(stderr, "cdefasm: no source given\n");
    return 1;
  }
  int failed = 0;
  for (int i = optind; i < argc; ++i) {
    std::string text, error;
    if (!read_file(argv[i], &text)) {
      std::fprintf(stderr, "cdefasm: cannot read %s\n", argv[i]);
      ++failed;
      continue;
    }
    kz::cdefasm::Assembly a;
    if (!kz::cdefasm::parse_class_source(text, argv[i], &a, &error)) {
      std::fprintf(stderr, "cdefasm: %s\n", error.c_str());
      ++failed;
      continue;
    }
    // The assembly time; SOURCE_DATE_EPOCH makes builds reproducible.
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
      a.file.ts_sec = static_cast<std::uint32_t>(std::strtoul(epoch, nullptr, 10));
    } else {
      timeval tv;
      gettimeofday(&tv, nullptr);
      a.file.ts_sec = static_cast<std::uint32_t>(tv.tv_sec);
      a.file.ts_usec = static_cast<std::uint32_t>(tv.tv_usec);
    }
    std::vector<std::uint8_t> bytes = kz::cdef::encode_cdef(a.file);
    bool ok = write_file(out_dir + "/" + a.file.cls.name + ".cdef", bytes.data(), bytes.size());
    for (const auto& m : a.mdefs) {
      std::string t = kz::cdefasm::mdef_text(m);
      ok = write_file(mdef_dir + "/" + m.name + ".mdef", t.data(), t.size()) && ok;
    }
    if (!ids_file.empty()) ok = update_class_ids(ids_file, a.file.cls.name, a.file.cls.class_id) && ok;
    if (!ok) ++failed;
  }
  return failed ? 1 : 0;
}
