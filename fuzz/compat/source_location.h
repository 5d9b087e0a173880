// Force-included into the fuzz build. clang 14 lacks the builtin that libstdc++ 12 needs for
// std::source_location, so <source_location> defines nothing there. This supplies the same
// type with the same layout as libstdc++'s (one pointer to file, function, line, column).
// Only the fuzz build (TARNWELL_FUZZ) sees this header.
#pragma once

#include <source_location>

#if defined(__clang__) && !defined(__cpp_lib_source_location)
#include <cstdint>
#include <forward_list>
#include <mutex>
#include <string_view>

namespace std {
struct source_location {
  struct __impl {
    const char* _M_file_name;
    const char* _M_function_name;
    unsigned _M_line;
    unsigned _M_column;
  };

  // Not constexpr: the entry must live as long as the program, so call sites are interned.
  static source_location current(const char* file = __builtin_FILE(),
                                 const char* function = __builtin_FUNCTION(),
                                 unsigned line = __builtin_LINE(),
                                 unsigned column = __builtin_COLUMN()) noexcept {
    static std::mutex mu;
    static std::forward_list<__impl> entries;
    std::lock_guard<std::mutex> lock(mu);
    for (const __impl& e : entries) {
      if (e._M_line == line && e._M_column == column && string_view(e._M_file_name) == file &&
          string_view(e._M_function_name) == function) {
        return source_location(&e);
      }
    }
    entries.push_front(__impl{file, function, line, column});
    return source_location(&entries.front());
  }

  constexpr source_location() noexcept = default;
  constexpr uint_least32_t line() const noexcept { return impl_ ? impl_->_M_line : 0u; }
  constexpr uint_least32_t column() const noexcept { return impl_ ? impl_->_M_column : 0u; }
  constexpr const char* file_name() const noexcept { return impl_ ? impl_->_M_file_name : ""; }
  constexpr const char* function_name() const noexcept {
    return impl_ ? impl_->_M_function_name : "";
  }

 private:
  explicit source_location(const __impl* impl) : impl_(impl) {}
  const __impl* impl_ = nullptr;
};
}  // namespace std
#endif
