// One COM reference, released with its holder: the Windows adapters hold every interface a
// call hands out this way, so no road of theirs leaks one.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

namespace vesk::platform {

template <class T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* adopted) : p_(adopted) {}
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComRef() { reset(); }

  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Where a call writes the object it hands back; whatever was held is let go first.
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }

 private:
  T* p_ = nullptr;
};

// The calling thread in a single-threaded apartment for as long as the holder lives (the
// shell's dialogs and ShellExecuteW want one): joined, or made, and left again at the end. A
// thread already in the multithreaded apartment stays there, and `result` says so.
class StaApartment {
 public:
  StaApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  StaApartment(const StaApartment&) = delete;
  StaApartment& operator=(const StaApartment&) = delete;
  ~StaApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace vesk::platform
