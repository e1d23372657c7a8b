#pragma once

// Every enumeration keeps its text form in one table read both ways, so the
// stored text and the parser cannot drift apart.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vostrel {

// Specialise with `static constexpr std::array<std::pair<E, std::string_view>, N> kNames`
// listing every value in declaration order.
template <class E>
struct EnumNames;

template <class E>
constexpr std::string_view name_of(E value) {
  for (const auto& [v, n] : EnumNames<E>::kNames)
    if (v == value) return n;
  return {};
}

template <class E>
constexpr std::optional<E> enum_from_name(std::string_view text) {
  for (const auto& [v, n] : EnumNames<E>::kNames)
    if (n == text) return v;
  return std::nullopt;
}

// "unknown variant `{given}`, expected `A` or `B`" for two names,
// "unknown variant `{given}`, expected one of `A`, `B`, `C`" for more.
std::string unknown_variant_message(std::string_view given, const std::string_view* names,
                                    std::size_t count);

template <class E>
std::string unknown_variant_message(std::string_view given) {
  std::array<std::string_view, EnumNames<E>::kNames.size()> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = EnumNames<E>::kNames[i].second;
  return unknown_variant_message(given, names.data(), names.size());
}

}  // namespace vostrel
