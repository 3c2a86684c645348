// A doubly linked sequence of untyped data pointers with explicit cursors.
//
// The sequence owns only its element records, never the data. Misusing a
// cursor (an invalid one, or removing from an empty sequence) stops the daemon.
// A cursor on the removed element must not be used again; inserting never
// disturbs cursors on other elements. Dispatch thread only.
#pragma once

class EqualitySequence {
 public:
  class EqualitySequenceElement {
   public:
    EqualitySequenceElement() = default;
    explicit EqualitySequenceElement(void* data) : dataPointer(data) {}
    virtual ~EqualitySequenceElement() = default;

    EqualitySequenceElement* next = this;
    EqualitySequenceElement* prev = this;
    void* dataPointer = nullptr;
  };

  class Cursor {
   public:
    Cursor() = default;
    explicit Cursor(EqualitySequenceElement* e) : value(e) {}
    virtual ~Cursor() = default;

    bool isValid() const { return value != nullptr; }
    void invalidate() { value = nullptr; }
    // Copies this cursor's position into `to`.
    void backup(Cursor& to) const { to.value = value; }
    void restore(const Cursor& from) { value = from.value; }

    EqualitySequenceElement* value = nullptr;
  };

  EqualitySequence() = default;
  // Releases neither the remaining element records nor their data.
  virtual ~EqualitySequence() = default;
  EqualitySequence(const EqualitySequence&) = delete;
  EqualitySequence& operator=(const EqualitySequence&) = delete;

  int numberOfElements() const { return elementCount; }
  bool isEmpty() const { return elementCount == 0; }

  bool setToFirst(Cursor& c) const;
  bool setToNext(Cursor& c) const;
  void* elementAt(const Cursor& c) const;

  // Inserts before the cursor's element; the cursor then stands on the new one.
  void addAsPrevious(void* dataPointer, Cursor& c);
  void addAsLast(void* dataPointer);
  void addAsFirst(void* dataPointer);

  // Finds the first element holding this very pointer (not an equal object).
  bool locate(void* dataPointer, Cursor& c) const;
  bool contains(void* dataPointer) const;

  // Unlinks and frees the element (not its data); the cursor becomes invalid.
  void removeAt(Cursor& c);
  void* firstElement() const;
  void removeFirst();
  // Removes every element for which removeProperty(data, arg) is non-zero;
  // returns how many. arg is passed through unchanged.
  int removeAll(int (*removeProperty)(void*, void*), void* arg);

  // The position behind the last element (and before the first).
  Cursor EndCursor() { return Cursor(&header); }

 protected:
  int elementCount = 0;
  EqualitySequenceElement header;
};
