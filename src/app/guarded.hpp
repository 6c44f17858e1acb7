#pragma once
// A value behind its own mutex. The lock's name is the message of the failure raised when a
// holder threw half-way through a change, so later users never see a torn value.
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kel {

class BrokenLock : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

template <class T>
class Guarded {
 public:
  explicit Guarded(std::string_view name, T value = T{}) : name_(name), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `fn(value)` under the lock and gives its result.
  template <class Fn>
  decltype(auto) with(Fn&& fn) {
    std::lock_guard lock(mutex_);
    if (broken_) throw BrokenLock(name_);
    try {
      return std::forward<Fn>(fn)(value_);
    } catch (...) {
      broken_ = true;
      throw;
    }
  }

  T copy() {
    return with([](T& value) { return value; });
  }

  void set(T value) {
    with([&](T& current) { current = std::move(value); });
  }

  // Takes the value out, leaving a default-constructed one.
  T take() {
    return with([](T& value) { return std::exchange(value, T{}); });
  }

  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::mutex mutex_;
  bool broken_ = false;
  T value_;
};

}  // namespace kel
