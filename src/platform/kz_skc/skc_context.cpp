/*
 * Keeps a queue of ready-made session keys for each context and refills it from a background
 * thread. A context is created, given its attributes, started, used and ended; attributes are
 * refused after the start, and drawing or writing keys before it. Starting first tries to fill the
 * queue from the cache file, then runs the generator, which tops the queue up to the wanted count
 * and sleeps until a key is taken. Calls find the context by number and work under its mutex, with
 * one condition variable announcing changes.
 */
#include <fcntl.h>
#include <libgen.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_mss/mss.h"
#include "platform/kz_sec/handle_table.h"
#include "platform/kz_skc/skc.h"
#include "platform/kz_skc/skc_error.h"
#include "platform/kz_skc/skc_file_codec.h"
#include "platform/kz_skc/skc_file_format.h"
#include "platform/kz_cu/cu_file.h"

namespace {

using skc::SecretBytes;

// 65536 keys of 32 bytes, the greatest count and the longest key, make 2,097,152 bytes between the
// header and the check value.
constexpr std::size_t kMaxFile = skc::kHeaderSize + 65536 * 32 + skc::kCheckSize;

// The result 0 stands for an unknown type, and sec_skc_set_ctx_attribute relies on it to refuse
// one.
std::size_t key_length(std::uint32_t type) {
  switch (type) {
    case SEC_C_KEYTYPE_DES_MD5: return 8;
    case SEC_C_KEYTYPE_3DES_MD5: return 24;
    case SEC_C_KEYTYPE_AES256_MD5: return 32;
    default: return 0;
  }
}

enum class State { kNew, kRunning, kEnded };

// The path, key type, count and pre-encryption key change only in kNew, so the running generator
// meets fixed settings.
struct Context {
  std::mutex mutex;
  // The generator and the callers waiting for keys share this variable, so it is signalled with
  // notify_all; notify_one could wake the wrong thread and leave the right one asleep.
  std::condition_variable changed;
  std::string path;
  std::uint32_t key_type = SEC_C_KEYTYPE_DES_MD5;
  std::int32_t count = kSkcDefaultKeys;
  bool have_prekey = false;
  std::uint32_t prekey_type = 0;
  SecretBytes prekey;
  State state = State::kNew;
  std::deque<SecretBytes> keys;
  std::uint32_t read_count = 0;
  bool stop = false;
  int failure = 0;  // the generator's code when it could not make a key
  std::thread generator;

  // The generator holds a plain pointer to this object, so it must be joined before the members
  // go. The lock is released first because the thread needs it to see stop.
  ~Context() {
    {
      std::lock_guard<std::mutex> l(mutex);
      stop = true;
    }
    changed.notify_all();
    if (generator.joinable()) generator.join();
  }
};

kzsec::HandleTable<Context> &table() {
  static kzsec::HandleTable<Context> t;
  return t;
}

// Makes keys until the cache is full, then waits for keys to be taken.
void generate(Context *c) {
  std::unique_lock<std::mutex> l(c->mutex);
  while (!c->stop) {
    if (static_cast<std::int32_t>(c->keys.size()) >= c->count) {
      // A wakeup may be spurious or meant for another thread, so the loop tests stop and the size
      // again. With a count of 128, one key taken leaves 127 and one new key is made.
      c->changed.wait(l);
      continue;
    }
    std::uint32_t type = c->key_type;
    // The key is made without the lock, so that other calls can take keys, sync or end the context
    // meanwhile.
    l.unlock();
    sec_key_desc key{};
    int rc = sec_generate_typed_key(type, &key, nullptr);
    SecretBytes bytes;
    if (rc == 0)
      bytes.assign(static_cast<unsigned char *>(key.value), static_cast<unsigned char *>(key.value) + key.length);
    sec_release_typed_key(&key);
    l.lock();
    if (rc != 0 || bytes.size() != key_length(type)) {
      // A key of the wrong length comes with rc 0, but waiters recognise a failure by a nonzero
      // value, so 23 is used. The generator then ends for good; keys already queued can still be
      // taken.
      c->failure = rc != 0 ? rc : 23;
      c->changed.notify_all();
      return;
    }
    c->keys.push_back(std::move(bytes));
    c->changed.notify_all();
  }
}

// The shared pointer keeps the context alive for the caller even if another thread ends it
// meanwhile. On a null result the error is already recorded, so callers just return 4.
std::shared_ptr<Context> find(sec_skc_ctx_t ctx, const char *func) {
  std::shared_ptr<Context> c = table().find(ctx);
  if (!c) skc::err_argument(func, 1);
  return c;
}

// Reads the whole file (bounded) into *image; 0, 36, 37, 21.
int read_file(const std::string &path, std::vector<unsigned char> *image) {
  struct stat st {};
  int fd = cu_open_regular_1(path.c_str(), O_RDONLY | O_CLOEXEC, &st);
  if (fd < 0 && errno == EINVAL) return skc::err_damaged(path.c_str(), "not a regular file");
  if (fd < 0)
    return skc::err_file(errno == EACCES || errno == EPERM ? 36 : 37, path.c_str(), "read", errno);
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFile) {
    close(fd);
    return skc::err_damaged(path.c_str(), "larger than any key cache file");
  }
  image->assign(static_cast<std::size_t>(st.st_size), 0);
  std::size_t got = 0;
  while (got < image->size()) {
    ssize_t n = read(fd, image->data() + got, image->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  // A file that became shorter after it was opened leaves a shorter image, for the decoder to
  // judge by its size.
  image->resize(got);
  return 0;
}

// explicit_bzero is not optimised away as a plain memset could be, and it must run before clear
// sets the size to 0.
void wipe(std::vector<unsigned char> &v) {
  if (!v.empty()) explicit_bzero(v.data(), v.size());
  v.clear();
}

// Writes image atomically in place of path (see skc.h).
int write_file(const std::string &path, const std::vector<unsigned char> &image) {
  // The temporary file lies in the same directory, because rename works only within one file
  // system. mkostemp writes the name it chose over the six X.
  std::string tmp = path + ".XXXXXX";
  int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0)
    return skc::err_file(errno == EACCES || errno == EPERM ? 36 : 37, path.c_str(), "created", errno);
  std::size_t put = 0;
  int e = 0;
  while (put < image.size()) {
    ssize_t n = write(fd, image.data() + put, image.size() - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so a code is supplied that still marks the failure.
      e = n < 0 ? errno : ENOSPC;
      break;
    }
    put += static_cast<std::size_t>(n);
  }
  // The data goes to disk before the rename; otherwise a crash could leave the path naming an
  // incomplete file.
  if (e == 0 && fsync(fd) != 0) e = errno;
  close(fd);
  if (e == 0 && rename(tmp.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) {
    unlink(tmp.c_str());
    return skc::err_file(e == EACCES || e == EPERM ? 36 : 37, path.c_str(), "written", e);
  }
  // dirname may change its argument, so it gets a copy. Syncing the directory makes the rename
  // itself lasting; a failure is not reported, as the new file is already in place.
  std::string dir = path;
  int d = open(dirname(dir.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    fsync(d);
    close(d);
  }
  return 0;
}

skc::CacheHeader header_of(const Context &c, std::size_t count) {
  skc::CacheHeader h;
  h.format = skc::kFormat;
  h.read_count = c.read_count;
  h.key_type = c.key_type;
  h.key_count = static_cast<std::uint32_t>(count);
  h.key_length = static_cast<std::uint32_t>(key_length(c.key_type));
  h.prekey_type = c.have_prekey ? c.prekey_type : 0;
  return h;
}

// The image of keys under the context's settings.
int encode(const Context &c, const SecretBytes &keys, std::size_t count, std::vector<unsigned char> *image) {
  unsigned char iv[16] = {};
  // Each encrypted image gets a new random IV; without a pre-encryption key it stays zero and
  // encode_cache does not use it.
  if (c.have_prekey && getrandom(iv, sizeof iv, 0) != static_cast<ssize_t>(sizeof iv))
    return skc::err_internal("sec_skc_sync_context", "getrandom", errno);
  *image = skc::encode_cache(header_of(c, count), keys, c.have_prekey ? &c.prekey : nullptr, iv);
  return 0;
}

// Loads the context's file when it is usable; true when every key came
// from it (and the file was written back with its read count advanced).
bool load(Context &c) {
  std::vector<unsigned char> image;
  // read_file records an error for a missing file too, but here that only means the keys have to
  // be generated.
  if (read_file(c.path, &image) != 0) {
    cu_set_no_error_1();
    return false;
  }
  skc::CacheHeader h;
  SecretBytes keys;
  std::string why;
  bool ok = skc::decode_cache(image, c.have_prekey ? &c.prekey : nullptr, c.prekey_type, &h, &keys, &why) &&
            h.key_type == c.key_type && static_cast<std::int32_t>(h.key_count) >= c.count;
  wipe(image);
  if (!ok)
    return false;
  const std::size_t len = h.key_length;
  // Only the wanted number of keys is queued. From a file of 200 keys a context that wants 128
  // queues the first 128, while all 200 are written back below.
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.count); ++i)
    c.keys.emplace_back(keys.begin() + static_cast<long>(i * len), keys.begin() + static_cast<long>((i + 1) * len));
  // This must be set before encode, which takes the header's read count from the context.
  c.read_count = h.read_count + 1;
  std::vector<unsigned char> back;
  if (encode(c, keys, h.key_count, &back) == 0 && write_file(c.path, back) != 0)
    cu_set_no_error_1();  // the keys are loaded; only the count could not be kept
  wipe(back);
  return true;
}

}  // namespace

int sec_skc_alloc_context(sec_skc_ctx_t *ctx) {
  if (ctx == nullptr)
    return skc::err_argument("sec_skc_alloc_context", 1);
  std::shared_ptr<Context> c;
  try {
    c = std::make_shared<Context>();
  } catch (const std::bad_alloc &) {
    return skc::err_memory("sec_skc_alloc_context", static_cast<long>(sizeof(Context)));
  }
  std::uint32_t h = table().add(c);
  if (h == 0)
    return skc::err_memory("sec_skc_alloc_context", static_cast<long>(sizeof(Context)));
  *ctx = h;
  return 0;
}

int sec_skc_set_ctx_attribute(sec_skc_ctx_t ctx, int attribute, const void *value) {
  static const char *kFunc = "sec_skc_set_ctx_attribute";
  std::shared_ptr<Context> c = find(ctx, kFunc);
  if (!c)
    return 4;
  if (value == nullptr)
    return skc::err_argument(kFunc, 3);
  std::lock_guard<std::mutex> l(c->mutex);
  if (c->state != State::kNew)
    return skc::err_state(kFunc, "started");
  switch (attribute) {
    case SEC_C_SKC_ATTR_FILENAME: {
      const char *path = static_cast<const char *>(value);
      // The scan stops after 4096 bytes, so a text without an end is read no further; the longest
      // path accepted has 4095 bytes.
      std::size_t n = strnlen(path, 4096);
      if (n == 0 || n >= 4096)
        return skc::err_argument(kFunc, 3);
      c->path.assign(path, n);
      return 0;
    }
    case SEC_C_SKC_ATTR_KEYTYPE: {
      std::uint32_t type = *static_cast<const std::uint32_t *>(value);
      if (key_length(type) == 0)
        return skc::err_argument(kFunc, 3);
      c->key_type = type;
      return 0;
    }
    case SEC_C_SKC_ATTR_PREKEY: {
      const auto *key = static_cast<const sec_key_desc *>(value);
      if (key->value == nullptr || key->length <= 0 || key->length > mss::kMaxKeyLength ||
          mss::key_type_info(key->type) == nullptr)
        return skc::err_argument(kFunc, 3);
      const auto *b = static_cast<const unsigned char *>(key->value);
      c->prekey.assign(b, b + key->length);
      c->prekey_type = key->type;
      c->have_prekey = true;
      return 0;
    }
    case SEC_C_SKC_ATTR_KEYCOUNT: {
      std::int32_t n = *static_cast<const std::int32_t *>(value);
      if (n < 1 || n > kSkcMaxKeys)
        return skc::err_argument(kFunc, 3);
      c->count = n;
      return 0;
    }
    default:
      return skc::err_argument(kFunc, 2);
  }
}

int sec_skc_start_context(sec_skc_ctx_t ctx) {
  static const char *kFunc = "sec_skc_start_context";
  std::shared_ptr<Context> c = find(ctx, kFunc);
  if (!c)
    return 4;
  std::lock_guard<std::mutex> l(c->mutex);
  if (c->state != State::kNew)
    return skc::err_state(kFunc, "started");
  if (c->path.empty())
    return skc::err_argument(kFunc, 1);
  // The lock is held through the load, so other calls wait and meet a finished queue. The new
  // thread waits for it as well.
  c->state = State::kRunning;
  bool loaded = load(*c);
  try {
    c->generator = std::thread(generate, c.get());
  } catch (const std::system_error &e) {
    // Without a generator the context cannot run, so later calls are refused, but
    // sec_skc_end_context can still forget it.
    c->state = State::kEnded;
    return skc::err_internal(kFunc, "thread", e.code().value());
  }
  return loaded ? SKC_STARTED_FROM_FILE : 0;
}

int sec__skc_fullcache_wait(sec_skc_ctx_t ctx) {
  static const char *kFunc = "sec__skc_fullcache_wait";
  std::shared_ptr<Context> c = find(ctx, kFunc);
  if (!c)
    return 4;
  std::unique_lock<std::mutex> l(c->mutex);
  if (c->state != State::kRunning)
    return skc::err_state(kFunc, "not started");
  // A failure ends this wait too, because the generator has stopped and no further key would fill
  // the cache.
  c->changed.wait(l, [&] { return c->failure != 0 || static_cast<std::int32_t>(c->keys.size()) >= c->count; });
  if (static_cast<std::int32_t>(c->keys.size()) >= c->count)
    return 0;
  return skc::err_internal(kFunc, "sec_generate_typed_key", c->failure);
}

int sec_skc_sync_context(sec_skc_ctx_t ctx, int flags) {
  static const char *kFunc = "sec_skc_sync_context";
  std::shared_ptr<Context> c = find(ctx, kFunc);
  if (!c)
    return 4;
  if (flags != 0)
    return skc::err_argument(kFunc, 2);
  std::unique_lock<std::mutex> l(c->mutex);
  if (c->state != State::kRunning)
    return skc::err_state(kFunc, "not started");
  // decode_header refuses a file with 0 keys, so none is written.
  if (c->keys.empty())
    return skc::err_state(kFunc, "empty");
  SecretBytes all;
  for (const SecretBytes &k : c->keys)
    all.insert(all.end(), k.begin(), k.end());
  std::vector<unsigned char> image;
  // The number of keys held now goes into the header, not the wanted one. A file written with 50
  // of 128 keys made is loaded only by a context that wants 50 or fewer.
  int rc = encode(*c, all, c->keys.size(), &image);
  const std::string path = c->path;
  // The image and the path are local copies, so the disk work runs without the lock.
  l.unlock();
  if (rc == 0)
    rc = write_file(path, image);
  wipe(image);
  return rc;
}

int sec_skc_end_context(sec_skc_ctx_t ctx) {
  // Removal comes first, so new calls no longer find the number. A call that found the context
  // earlier but gets the lock later meets kEnded.
  std::shared_ptr<Context> c = table().remove(ctx);
  if (!c)
    return skc::err_argument("sec_skc_end_context", 1);
  {
    std::lock_guard<std::mutex> l(c->mutex);
    c->state = State::kEnded;
    c->stop = true;
    c->keys.clear();
  }
  c->changed.notify_all();
  // The join comes after the lock is released, since the generator needs the lock to see stop. A
  // context that never started has no thread to join.
  if (c->generator.joinable())
    c->generator.join();
  return 0;
}

int sec__skc_read_keycache_header(const char *path, std::int32_t *version, std::int32_t *readcount,
                                  std::uint32_t *keytype, std::int32_t *keycount, std::uint32_t *flags) {
  static const char *kFunc = "sec__skc_read_keycache_header";
  if (path == nullptr || path[0] == '\0')
    return skc::err_argument(kFunc, 1);
  // The nested choice gives the position of the first null pointer: with keytype null and the two
  // before it set, it is 4.
  if (!version || !readcount || !keytype || !keycount || !flags)
    return skc::err_argument(kFunc, version ? readcount ? keytype ? keycount ? 6 : 5 : 4 : 3 : 2);
  std::vector<unsigned char> image;
  int rc = read_file(path, &image);
  if (rc != 0)
    return rc;
  skc::CacheHeader h;
  std::string why;
  bool ok = skc::decode_header(image.data(), image.size(), &h, &why);
  wipe(image);
  if (!ok)
    return skc::err_damaged(path, why.c_str());
  *version = static_cast<std::int32_t>(h.format);
  *readcount = static_cast<std::int32_t>(h.read_count);
  *keytype = h.key_type;
  *keycount = static_cast<std::int32_t>(h.key_count);
  *flags = h.flags;
  return 0;
}

int sec__skc_take_key(sec_skc_ctx_t ctx, sec_key_t key, int wait_ms) {
  static const char *kFunc = "sec__skc_take_key";
  std::shared_ptr<Context> c = find(ctx, kFunc);
  if (!c)
    return 4;
  if (key == nullptr)
    return skc::err_argument(kFunc, 2);
  std::unique_lock<std::mutex> l(c->mutex);
  if (c->state != State::kRunning)
    return skc::err_state(kFunc, "not started");
  // A wait_ms of 0 or less tests once without waiting. The predicate also holds after a generator
  // failure, hence the second test for an empty queue; the recorded code is then the generator's,
  // or 0 when time ran out.
  if (!c->changed.wait_for(l, std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0),
                           [&] { return !c->keys.empty() || c->failure != 0; }) ||
      c->keys.empty())
    return skc::err_internal(kFunc, "no key in time", c->failure);
  SecretBytes k = std::move(c->keys.front());
  c->keys.pop_front();
  // The queue is now below its count, so the generator has to wake and make another key.
  c->changed.notify_all();
  void *value = std::malloc(k.size());
  if (value == nullptr)
    return skc::err_memory(kFunc, static_cast<long>(k.size()));
  std::memcpy(value, k.data(), k.size());
  *key = sec_key_desc{c->key_type, -1, static_cast<kz_int32_t>(k.size()), value, nullptr};
  return 0;
}
