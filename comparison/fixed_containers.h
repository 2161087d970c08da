// Containers held in place, without allocations: for the many small lists
// and texts of a comparison's rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace twinlens::cli {

// A list of at most N items held in place: a comparison makes a few hundred
// rows, and folder mode thousands of comparisons, without an allocation for
// each row's lists. Only the items in the list are constructed.
template <class T, std::size_t N>
class FixedList {
 public:
  FixedList() = default;
  FixedList(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }
  FixedList(const FixedList& other) {
    for (const T& item : other) push_back(item);
  }
  FixedList(FixedList&& other) noexcept {
    for (T& item : other) push_back(std::move(item));
  }
  FixedList& operator=(const FixedList& other) {
    if (this != &other) {
      clear();
      for (const T& item : other) push_back(item);
    }
    return *this;
  }
  FixedList& operator=(FixedList&& other) noexcept {
    if (this != &other) {
      clear();
      for (T& item : other) push_back(std::move(item));
    }
    return *this;
  }
  ~FixedList() { clear(); }

  void push_back(T item) {
    if (size_ == N) throw std::length_error("FixedList is full");
    new (&storage_[size_ * sizeof(T)]) T(std::move(item));
    ++size_;
  }
  void clear() {
    while (size_ > 0) begin()[--size_].~T();
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](std::size_t i) { return begin()[i]; }
  const T& operator[](std::size_t i) const { return begin()[i]; }
  T* begin() { return std::launder(reinterpret_cast<T*>(storage_)); }
  T* end() { return begin() + size_; }
  const T* begin() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  const T* end() const { return begin() + size_; }

 private:
  alignas(T) unsigned char storage_[N * sizeof(T)];
  std::size_t size_ = 0;
};

// A short text held in place, copied as a block: a cell's hex digits (at
// most 40, e_res2's), a section's name (8 bytes, at most 24 as UTF-8) or a
// row's name.
class ShortText {
 public:
  static constexpr std::size_t kCapacity = 40;
  ShortText() = default;
  ShortText(std::string_view text) : size_(static_cast<std::uint8_t>(text.size())) {
    if (text.size() > kCapacity) throw std::length_error("a text longer than a cell's");
    text.copy(text_, text.size());
  }
  ShortText(const std::string& text) : ShortText(std::string_view(text)) {}
  ShortText(const char* text) : ShortText(std::string_view(text)) {}

  std::string_view view() const { return {text_, size_}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return size_; }
  bool operator==(std::string_view other) const { return view() == other; }
  bool operator!=(std::string_view other) const { return view() != other; }

 private:
  char text_[kCapacity];
  std::uint8_t size_ = 0;
};

}  // namespace twinlens::cli
