#pragma once
// An allocator whose value-less construction leaves trivial elements uninitialised: a vector of
// it grows without writing zeros over memory that is about to be overwritten anyway.
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace kel {

template <typename T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };

  DefaultInitAllocator() noexcept = default;
  template <typename U>
  DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

  template <typename U>
  void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* place, Args&&... args) {
    std::allocator_traits<std::allocator<T>>::construct(static_cast<std::allocator<T>&>(*this),
                                                        place, std::forward<Args>(args)...);
  }
};

}  // namespace kel
