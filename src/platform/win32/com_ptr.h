// A COM interface pointer that holds one reference and releases it with the object.
#pragma once

#include <utility>

namespace platform::win32 {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* adopted) : pointer_(adopted) {}
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComPtr() {
    if (pointer_ != nullptr) pointer_->Release();
  }

  explicit operator bool() const { return pointer_ != nullptr; }
  T* operator->() const { return pointer_; }
  T* get() const { return pointer_; }
  // For a call that hands out a new reference; the pointer must be empty.
  T** out() { return &pointer_; }
  void** out_void() { return reinterpret_cast<void**>(&pointer_); }

 private:
  T* pointer_ = nullptr;
};

}  // namespace platform::win32
