// Reading the identity map files of one mechanism when they changed.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "hostauth/file/file_utils.h"
#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_mapfiles.h"
#include "platform/kz_idm/idm_trace.h"

namespace {

// One file being read; the clean-up handler closes and unlocks it however
// the read ends.
struct ReadBuffer {
  char name[4097];
  FILE* stream;
  int fd;
};

void idm__thread_cleanup_mapfile(void* arg) {
  auto* b = static_cast<ReadBuffer*>(arg);
  if (b->fd == -1) return;
  sec__unlock_file(b->fd, "idm__thread_cleanup_mapfile");
  if (b->stream)
    std::fclose(b->stream);
  else
    close(b->fd);
  std::memset(b, 0, sizeof *b);
  b->fd = -1;
}

int read_files(const char* mnemonic, idm_mapfiles_s* st, idm_entry_list_s* fresh) {
  for (int i = 0; i < IDM_MAPFILES; ++i) {
    if (!(st->states[i] & IDM_FILE_IN_USE)) continue;
    ReadBuffer b;
    std::memset(&b, 0, sizeof b);
    std::strncpy(b.name, st->names[i], sizeof b.name - 1);
    b.fd = -1;
    int rc = 0;
    pthread_cleanup_push(idm__thread_cleanup_mapfile, &b);
    rc = idm__ready_mapfile(b.name, &b.fd, &b.stream);
    if (rc == 0) {
      idm__trace_fmt(IDM_TRACE_DIAG, 1, "map file %s opened and locked", b.name);
      rc = idm__parse_mapfile(mnemonic, b.name, b.stream, &fresh->count, &fresh->list);
    }
    pthread_cleanup_pop(1);
    if (rc) return rc;
    st->rtimes[i] = static_cast<std::uint32_t>(std::time(nullptr));
    st->states[i] &= ~IDM_FILE_REREAD;
  }
  return 0;
}

}  // namespace

static int idm__ready_mapfile_body(const char* name, int* fd, FILE** stream) {
  if (!name || !*name) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__ready_mapfile", 1);
  if (!fd) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__ready_mapfile", 2);
  if (!stream) return idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__ready_mapfile", 3);
  *stream = nullptr;
  *fd = -1;
  int f = -1;
  int rc = sec__open_file(name, 0, &f);
  switch (rc) {
    case 0:
      break;
    case 6:
      return idm::fail(idm::kNoAccess, idm::kMsgNoMemory, "idm__ready_mapfile", 0);
    case 12:
      return idm::fail(idm::kNoAccess, idm::kMsgNoAccess, "idm__ready_mapfile", name);
    case 21:
      return idm::kFileGone;
    default:
      return idm::fail(idm::kInternal, idm::kMsgInternal, "idm__open_mapfile", rc, "idm__ready_mapfile");
  }
  rc = sec__readlock_file(f, "idm__ready_mapfile");
  if (rc) {
    close(f);
    if (rc == 30) return idm::fail(idm::kNoLock, idm::kMsgNoLock, "idm__readlock_mapfile", name);
    return idm::fail(idm::kInternal, idm::kMsgInternal, "idm__readlock_mapfile", rc, "idm__ready_mapfile");
  }
  FILE* s = fdopen(f, "r");
  if (!s) {
    int e = errno;
    sec__unlock_file(f, "idm__ready_mapfile");
    close(f);
    return idm::fail(idm::kInternal, idm::kMsgNoStream, name, f, e);
  }
  *fd = f;
  *stream = s;
  return 0;
}

int idm__ready_mapfile(const char* name, int* fd, FILE** stream) {
  IdmRoutineTrace trace("idm__ready_mapfile", "name=%s", name ? name : "<null>");
  return trace.end(idm__ready_mapfile_body(name, fd, stream));
}

int idm__native_read_mapfiles(const char* mnemonic, idm_mapfiles_s** st, int* count, idm_mapentry_s** list) {
  idm__trace_fmt(IDM_TRACE_API, 1, "idm__native_read_mapfiles: entry %s", mnemonic ? mnemonic : "<null>");
  int pos = !mnemonic || !*mnemonic ? 1 : !st ? 2 : !count ? 3 : !list ? 4 : 0;
  if (pos) {
    int rc = idm::fail(idm::kInternal, idm::kMsgBadInternalArg, "idm__native_read_mapfiles", pos);
    idm__trace_routine_end("idm__native_read_mapfiles", rc);
    return rc;
  }
  int rc = 0;
  if (!*st && (rc = idm__native_get_mapfile_names(st))) {
    idm__trace_routine_end("idm__native_read_mapfiles", rc);
    return rc;
  }
  rc = idm__native_test_mapfiles(*st);
  if (rc != 0) {
    idm__trace_routine_end("idm__native_read_mapfiles", rc);
    return rc;
  }
  idm_entry_list_s fresh{0, nullptr};
  pthread_cleanup_push(idm__thread_cleanup_entries, &fresh);
  rc = read_files(mnemonic, *st, &fresh);
  if (rc == 0) {
    idm__native_release_entry_list(*count, *list);
    *count = fresh.count;
    *list = fresh.list;
    fresh = {0, nullptr};
  } else {
    // Forget what was seen of the files in use, so that the next read
    // reads them again instead of taking the failed read as current.
    for (int i = 0; i < IDM_MAPFILES; ++i)
      if ((*st)->states[i] & IDM_FILE_IN_USE) {
        (*st)->mtimes[i] = 0;
        (*st)->states[i] |= IDM_FILE_REREAD;
      }
  }
  pthread_cleanup_pop(1);
  idm__trace_routine_end("idm__native_read_mapfiles", rc);
  return rc;
}
