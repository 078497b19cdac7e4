// The compiler's C++ library here lacks std::atomic_ref; the engine uses only its load,
// store, fetch_add and fetch_sub, which the compiler's atomic built-ins give directly.
// Force-included into every file of the web build.
#pragma once
#ifdef __cplusplus
#include <atomic>
#include <version>
#if !defined(__cpp_lib_atomic_ref)
namespace std {
template <class T>
class atomic_ref {
 public:
  explicit atomic_ref(T& object) : p_(&object) {}
  T load(memory_order order = memory_order_seq_cst) const {
    return __atomic_load_n(p_, static_cast<int>(order));
  }
  void store(T value, memory_order order = memory_order_seq_cst) const {
    __atomic_store_n(p_, value, static_cast<int>(order));
  }
  T fetch_add(T value, memory_order order = memory_order_seq_cst) const {
    return __atomic_fetch_add(p_, value, static_cast<int>(order));
  }
  T fetch_sub(T value, memory_order order = memory_order_seq_cst) const {
    return __atomic_fetch_sub(p_, value, static_cast<int>(order));
  }

 private:
  T* p_;
};
}  // namespace std
#endif
#endif
