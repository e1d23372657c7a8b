#pragma once

// Whether, and how, the answer about one line differs between two times.

#include <optional>

#include "types/belief.h"
#include "types/enum_names.h"

namespace vostrel {

enum class ChangeKind {
  Appeared,       // no belief before
  Disappeared,    // no belief after
  Changed,        // another primary claim, or another value
  StatusChanged,  // the same primary, another status or other alternatives
};

template <>
struct EnumNames<ChangeKind> {
  static constexpr std::array<std::pair<ChangeKind, std::string_view>, 4> kNames{{
      {ChangeKind::Appeared, "appeared"},
      {ChangeKind::Disappeared, "disappeared"},
      {ChangeKind::Changed, "changed"},
      {ChangeKind::StatusChanged, "status_changed"},
  }};
};

// The kind of change from `before` to `after`, or nothing when they agree in
// status, primary claim, primary value and the set of alternative claims.
// What only time moves (currency, staleness) is not compared.
std::optional<ChangeKind> classify_change(const BeliefProjection& before,
                                          const BeliefProjection& after);

}  // namespace vostrel
