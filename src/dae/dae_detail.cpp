#include <cstdio>
#include <cstring>

#include "dae/dae_internal.h"

namespace {
dae_error_detail* g_detail = nullptr;

void copy_cut(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}
}  // namespace

void dae_detail_init__INTERNAL__(dae_error_detail* detail, const char* routine) {
  g_detail = detail;
  if (!g_detail) return;
  std::memset(g_detail, 0, sizeof *g_detail);
  copy_cut(g_detail->dae_routine, sizeof g_detail->dae_routine, routine);
}

void dae_detail_error__INTERNAL__(const char* code, const char* file, const char* version, int line) {
  if (!g_detail) return;
  copy_cut(g_detail->dae_error_string, sizeof g_detail->dae_error_string, code);
  copy_cut(g_detail->dae_filename, sizeof g_detail->dae_filename, base_name(file));
  copy_cut(g_detail->dae_fileversion, sizeof g_detail->dae_fileversion, version);
  g_detail->dae_fileline = line;
}

void dae_detail_errno__INTERNAL__(const char* call, int err, const char* file, const char* version, int line) {
  if (!g_detail) return;
  char text[256];
  std::snprintf(text, sizeof text, "%s failed: %s", call, std::strerror(err));
  dae_detail_error__INTERNAL__(text, file, version, line);
}

bool dae_detail_is_set__INTERNAL__() { return g_detail && g_detail->dae_fileline != 0; }
