/*
 * Defines the provenance label: a type (External, RecallReEntry or ModelDerived) plus an
 * ExternalKind that only External uses, giving four distinct label values. The factories build
 * each value, and equality compares the kind only for External. The EnumNames specialisations name
 * the two enums on their own, while the free functions convert a whole label to its storage or
 * display text and back from storage text.
 */
#pragma once

#include <optional>
#include <string_view>

#include "types/enum_names.h"

namespace vostrel {

enum class ExternalKind { UserAsserted, ExternalFirstHand };

// These names cover the kind alone; the combined storage text such as "External_UserAsserted"
// comes from provenance_storage_string, not from here.
template <>
struct EnumNames<ExternalKind> {
  static constexpr std::array<std::pair<ExternalKind, std::string_view>, 2> kNames{{
      {ExternalKind::UserAsserted, "UserAsserted"},
      {ExternalKind::ExternalFirstHand, "ExternalFirstHand"},
  }};
};

// Where a claim came from. Four distinct values, compared as whole values.
struct ProvenanceLabel {
  enum class Type { External, RecallReEntry, ModelDerived };

  Type type = Type::External;
  ExternalKind kind = ExternalKind::UserAsserted;  // meaningful for External only

  static constexpr ProvenanceLabel external(ExternalKind k) { return {Type::External, k}; }
  // The empty braces value-initialise kind to its first enumerator, UserAsserted. Equality ignores
  // that kind for this type.
  static constexpr ProvenanceLabel recall_reentry() { return {Type::RecallReEntry, {}}; }
  static constexpr ProvenanceLabel model_derived() { return {Type::ModelDerived, {}}; }

  bool is_external() const { return type == Type::External; }

  // Two non-External labels of the same type are equal whatever their kind. So a hand-built
  // RecallReEntry label with kind ExternalFirstHand still equals recall_reentry().
  friend bool operator==(const ProvenanceLabel& a, const ProvenanceLabel& b) {
    return a.type == b.type && (a.type != Type::External || a.kind == b.kind);
  }
};

template <>
struct EnumNames<ProvenanceLabel::Type> {
  static constexpr std::array<std::pair<ProvenanceLabel::Type, std::string_view>, 3> kNames{{
      {ProvenanceLabel::Type::External, "External"},
      {ProvenanceLabel::Type::RecallReEntry, "RecallReEntry"},
      {ProvenanceLabel::Type::ModelDerived, "ModelDerived"},
  }};
};

// Storage string: "External_UserAsserted", "External_ExternalFirstHand",
// "RecallReEntry", "ModelDerived".
std::string_view provenance_storage_string(const ProvenanceLabel& label);
// This is the inverse of provenance_storage_string. It gives nullopt for any text other than the
// four storage strings.
std::optional<ProvenanceLabel> provenance_from_storage_string(std::string_view text);

// Display text: "External/UserAsserted", "External/ExternalFirstHand",
// "RecallReEntry", "ModelDerived".
std::string_view provenance_label_to_str(const ProvenanceLabel& label);

}  // namespace vostrel
