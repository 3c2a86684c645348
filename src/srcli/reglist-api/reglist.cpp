// reglist-api: prints the names of the registry tables whose path begins with a
// given prefix.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kz_sr/sr.h"
#include "srcli/lib/srcli_frame.h"
#include "srcli/lib/srcli_messages.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_texts.h"

namespace {

constexpr int kSet = srcli::kSetList;
constexpr int kUsage = 5;

void sr_lssr_check_rc(const char* function, int rc, const char* prefix) {
  if (rc == SR_BAD_PATH) {
    std::string name = prefix[0] == '/' ? prefix : std::string("/") + prefix;
    srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, kSet, 8, srcli_get_progname(), name.c_str());
  } else {
    srcli_phase2_errmsg(SRCLI_EXIT_REGISTRY, function, rc, srcli_library_error_text().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  srcli_begin(argc, argv);
  bool help = false, verbose = false;
  int c;
  bool stop = false;
  while (!stop && (c = getopt(argc, argv, "hTV")) != -1) stop = srcli_common_option(c, &help, &verbose);
  if (help) {
    srcli_usage(kSet, kUsage);
    return srcli_finish();
  }
  if (optind >= argc) {
    srcli_usage(kSet, kUsage);
    srcli_set_exitcode(SRCLI_EXIT_INVALID);
    return srcli_finish();
  }
  if (argc - optind > 1) {
    srcli_operand_error(argv[optind + 1]);
    return srcli_finish();
  }
  const char* prefix = argv[optind];
  if (verbose) {
    srcli_output_message(kSet, 3, prefix);
    srcli_disp_env_var();
  }

  srcli_enter_phase2();
  sr_opaque_handle_t tree = 0;
  std::string path;
  if (!srcli_open_registry(prefix, prefix, &tree, &path)) return srcli_finish();
  char** names = nullptr;
  std::uint32_t count = 0;
  int rc = srcli_traced("sr_list_tables", [&] { return sr_list_tables_1(tree, path.c_str(), &names, &count); });
  if (rc) {
    sr_lssr_check_rc("sr_list_tables", rc, prefix);
  } else if (count == 0) {
    srcli_output_message(kSet, 4);
  } else {
    if (verbose) srcli_output_message(kSet, 2, prefix);
    std::size_t mp = std::strlen(kSrcliMountPoint);
    for (std::uint32_t i = 0; i < count; ++i) {
      const char* n = names[i];
      std::puts(std::strlen(n) >= mp ? n + mp : "");
    }
    std::fflush(stdout);
    rc = srcli_traced("sr_free_table_list", [&] { return sr_free_table_list_1(names, count); });
    if (rc) sr_check_rc("sr_free_table_list", rc);
  }
  srcli_close_registry(tree);
  return srcli_finish();
}
