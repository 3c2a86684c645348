#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_mapfiles.h"
#include "platform/kz_idm/idm_trace.h"

namespace {

constexpr std::size_t kNameMax = 4096;

std::string dir(const char* env, const char* dflt) {
  const char* v = secure_getenv(env);
  std::string d = v && *v ? v : dflt;
  if (d.back() != '/') d += '/';
  return d;
}

void free_names(idm_mapfiles_s* st) {
  if (!st->names) return;
  for (std::uint32_t i = 0; i < st->count; ++i)
    if (st->names[i]) {
      explicit_bzero(st->names[i], std::strlen(st->names[i]));
      std::free(st->names[i]);
    }
  std::free(st->names);
}

}  // namespace

static int idm__native_get_mapfile_names_body(idm_mapfiles_s** st) {
  if (!st) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__native_get_mapfile_names", 1);
  *st = nullptr;
  std::string var = dir("DIZUR_TESTING_MAP_DIR", "/var/kz/cfg/");
  std::string usr = dir("DIZUR_TESTING_DEFAULT_MAP_DIR", "/usr/sbin/norq/cfg/");
  const std::string names[IDM_MAPFILES] = {var + "dizur_map.local", var + "dizur_map.global",
                                           usr + "dizur_map.global"};
  auto* s = static_cast<idm_mapfiles_s*>(std::calloc(1, sizeof(idm_mapfiles_s)));
  if (s) {
    s->tag = IDM_MAPFILES_TAG;
    s->count = IDM_MAPFILES;
    s->names = static_cast<char**>(std::calloc(IDM_MAPFILES, sizeof(char*)));
    s->states = static_cast<std::uint32_t*>(std::calloc(IDM_MAPFILES, sizeof(std::uint32_t)));
    s->mtimes = static_cast<std::uint32_t*>(std::calloc(IDM_MAPFILES, sizeof(std::uint32_t)));
    s->rtimes = static_cast<std::uint32_t*>(std::calloc(IDM_MAPFILES, sizeof(std::uint32_t)));
  }
  bool ok = s && s->names && s->states && s->mtimes && s->rtimes;
  for (int i = 0; ok && i < IDM_MAPFILES; ++i) {
    if (names[i].size() > kNameMax) ok = false;
    else ok = (s->names[i] = strdup(names[i].c_str())) != nullptr;
  }
  if (!ok) {
    if (s) {
      s->tag = IDM_MAPFILES_TAG;
      idm__native_release_cachef(s);
    }
    return idm::fail(idm::kNoMemory, idm::kMsgNoMemory, "idm__native_get_mapfile_names",
                     static_cast<int>(sizeof(idm_mapfiles_s)));
  }
  *st = s;
  return 0;
}

int idm__native_get_mapfile_names(idm_mapfiles_s** st) {
  IdmRoutineTrace trace("idm__native_get_mapfile_names", "st=%p", static_cast<void*>(st));
  return trace.end(idm__native_get_mapfile_names_body(st));
}

void idm__native_release_cachef(idm_mapfiles_s* st) {
  IdmRoutineTrace trace("idm__native_release_cachef", "st=%p", static_cast<void*>(st));
  if (!st || (st->tag & 0xFFFFFF00u) != (IDM_MAPFILES_TAG & 0xFFFFFF00u)) return;
  free_names(st);
  std::free(st->states);
  std::free(st->mtimes);
  std::free(st->rtimes);
  std::memset(st, 0, sizeof *st);
  std::free(st);
}

void idm__thread_cleanup_cachef(void* st) { idm__native_release_cachef(static_cast<idm_mapfiles_s*>(st)); }
