#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vostrel {

// A std::expected that must not be ignored (libstdc++ 12's is not [[nodiscard]]).
template <class T, class E>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Result(const std::expected<T, E>& e) : std::expected<T, E>(e) {}
  Result(std::expected<T, E>&& e) : std::expected<T, E>(std::move(e)) {}
};

// Failure carrying a plain message: the support and record layers use it.
template <class T>
using TextResult = Result<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace vostrel
