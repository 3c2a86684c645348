// A scope-owned scratch array of T (node lists, address lists and the like).
//
// Elements are not initialised; operator[] does not check the index, so the
// caller stays below size(). Not copyable.
#pragma once

#include <cstdint>

template <typename T>
class GSLocalVar {
 public:
  explicit GSLocalVar(unsigned int n = 0) { allocate(n); }
  ~GSLocalVar() { deallocate(); }
  GSLocalVar(const GSLocalVar&) = delete;
  GSLocalVar& operator=(const GSLocalVar&) = delete;

  // Frees the current array and allocates n new elements (none for 0).
  void allocate(unsigned int n) {
    deallocate();
    if (n > 0) {
      _data = new T[n];
      _size = n;
    }
  }
  void deallocate() {
    delete[] _data;
    _data = nullptr;
    _size = 0;
  }

  T& operator[](int i) { return _data[i]; }
  const T& operator[](int i) const { return _data[i]; }
  operator T*() { return _data; }
  std::uint32_t size() const { return _size; }

 private:
  T* _data = nullptr;
  std::uint32_t _size = 0;
};
