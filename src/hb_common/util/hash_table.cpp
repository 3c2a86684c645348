#include "hb_common/util/hash_table.h"

#include <cstdio>
#include <cstring>

#include "hb_common/util/counted_alloc.h"
#include "hb_common/util/string_helpers.h"

int prime(int n) {
  if (n < 2) n = 2;
  for (long m = n;; ++m) {
    bool is_prime = true;
    for (long d = 2; d * d <= m; ++d) {
      if (m % d == 0) {
        is_prime = false;
        break;
      }
    }
    if (is_prime) return static_cast<int>(m);
  }
}

unsigned long IndexHash(const char* s) {
  unsigned long h = 0;
  for (int i = 0; s[i] != '\0'; ++i) {
    unsigned long c = static_cast<unsigned char>(s[i]);
    h ^= (i % 2 == 0) ? c : (c << 8);
  }
  return h;
}

namespace {

int bucket_of(const H_table_str* t, unsigned long key) {
  return static_cast<int>(key % static_cast<unsigned long>(t->size));
}

// The first matching entry, or null; *last is the chain's last entry (null for an
// empty bucket), where an insertion appends.
Hobj* find(const H_table_str* t, unsigned long key, const unsigned long* key2, Hobj** last) {
  Hobj* prev = nullptr;
  for (Hobj* o = t->table[bucket_of(t, key)]; o != nullptr; o = o->next) {
    if (o->key == key && (key2 == nullptr || o->key2 == *key2)) return o;
    prev = o;
  }
  if (last) *last = prev;
  return nullptr;
}

void* insert(H_table_str* t, unsigned long key, const unsigned long* key2, void* pointer) {
  Hobj* last = nullptr;
  if (Hobj* o = find(t, key, key2, &last)) {
    void* old = o->pointer;
    o->pointer = pointer;
    return old;
  }
  void* mem = nullptr;
  cpp_malloc(&mem, sizeof(Hobj), "Hash_insert");
  auto* o = static_cast<Hobj*>(mem);
  *o = Hobj{0, key, key2 ? *key2 : 0, pointer, nullptr, last};
  if (last)
    last->next = o;
  else
    t->table[bucket_of(t, key)] = o;
  ++t->entries;
  return nullptr;
}

void* remove(H_table_str* t, unsigned long key, const unsigned long* key2) {
  Hobj* o = find(t, key, key2, nullptr);
  if (o == nullptr) return nullptr;
  if (o->prev)
    o->prev->next = o->next;
  else
    t->table[bucket_of(t, key)] = o->next;
  if (o->next) o->next->prev = o->prev;
  void* p = o->pointer;
  ccst_free(o);
  --t->entries;
  return p;
}

}  // namespace

H_table_str* Hash_init(const char* name, int n) {
  if (n <= 256) n = 257;
  void* mem = nullptr;
  cpp_malloc(&mem, sizeof(H_table_str), "Hash_init");
  auto* t = static_cast<H_table_str*>(mem);
  t->name = copy_string(name ? name : "");
  t->size = n;
  t->entries = 0;
  cpp_malloc(&mem, static_cast<int>(sizeof(Hobj*)) * n, "Hash_init buckets");
  t->table = static_cast<Hobj**>(mem);
  for (int i = 0; i < n; ++i) t->table[i] = nullptr;
  return t;
}

void* Hash_insert(unsigned long key, H_table_str* table, void* pointer) {
  return insert(table, key, nullptr, pointer);
}
void* Hash_insert2(unsigned long key, unsigned long key2, H_table_str* table, void* pointer) {
  return insert(table, key, &key2, pointer);
}

void* Hash_search(unsigned long key, const H_table_str* table) {
  Hobj* o = find(table, key, nullptr, nullptr);
  return o ? o->pointer : nullptr;
}
void* Hash_search2(unsigned long key, unsigned long key2, const H_table_str* table) {
  Hobj* o = find(table, key, &key2, nullptr);
  return o ? o->pointer : nullptr;
}

void* Hash_delete(unsigned long key, H_table_str* table) { return remove(table, key, nullptr); }
void* Hash_delete2(unsigned long key, unsigned long key2, H_table_str* table) {
  return remove(table, key, &key2);
}

int Hash_entries(const H_table_str* table) { return table->entries; }

void Hash_clean(H_table_str* table) {
  for (int i = 0; i < table->size; ++i) {
    for (Hobj* o = table->table[i]; o != nullptr;) {
      Hobj* next = o->next;
      ccst_free(o);
      o = next;
    }
    table->table[i] = nullptr;
  }
  table->entries = 0;
}

int Hash_free(H_table_str* table) {
  if (table == nullptr) return 0;
  Hash_clean(table);
  ccst_free(table->name);
  ccst_free(table->table);
  ccst_free(table);
  return 0;
}

void Hash_table_call(const H_table_str* table, int (*f)(void*)) {
  for (int i = 0; i < table->size; ++i)
    for (Hobj* o = table->table[i]; o != nullptr; o = o->next) f(o->pointer);
}

void* Hash_first(const H_table_str* table, H_cursor_str* cursor) {
  for (int i = 0; i < table->size; ++i) {
    if (table->table[i] != nullptr) {
      cursor->bucket = i;
      cursor->obj = table->table[i];
      return cursor->obj->pointer;
    }
  }
  cursor->bucket = table->size;
  cursor->obj = nullptr;
  return nullptr;
}

void* Hash_next(const H_table_str* table, H_cursor_str* cursor) {
  if (cursor == nullptr || cursor->obj == nullptr) return nullptr;
  if (cursor->obj->next != nullptr) {
    cursor->obj = cursor->obj->next;
    return cursor->obj->pointer;
  }
  for (int i = cursor->bucket + 1; i < table->size; ++i) {
    if (table->table[i] != nullptr) {
      cursor->bucket = i;
      cursor->obj = table->table[i];
      return cursor->obj->pointer;
    }
  }
  cursor->bucket = table->size;
  cursor->obj = nullptr;
  return nullptr;
}

void Hash_dump_table(const H_table_str* table, int (*f)(void*)) {
  std::fprintf(stderr, "\nDumping Hash Table \"%s\"\n", table->name);
  for (int i = 0; i < table->size; ++i) {
    for (Hobj* o = table->table[i]; o != nullptr; o = o->next) {
      std::fprintf(stderr, "Bucket %d: ", i);
      std::fprintf(stderr, "key > 0x%08lX\n", o->key);
      if (f) f(o->pointer);
    }
  }
}

int Hash_dump_string(void* s) {
  std::fprintf(stderr, "object > \"%s\"\n", static_cast<const char*>(s));
  return 0;
}
