/*
 * Maps each of the four provenance labels to a storage string and a display string through one
 * constant table, so conversion in either direction reads the same rows. Each lookup is a linear
 * scan of the table. Converting a label always finds a row, while a storage string outside the
 * table gives no label.
 */
#include "types/provenance.h"

namespace vostrel {

namespace {

struct ProvenanceText {
  ProvenanceLabel label;
  std::string_view storage;
  std::string_view display;
};

// Each row pairs one label value with both of its texts, so adding a label value means adding
// exactly one row here.
constexpr ProvenanceText kProvenanceTexts[] = {
    {ProvenanceLabel::external(ExternalKind::UserAsserted), "External_UserAsserted",
     "External/UserAsserted"},
    {ProvenanceLabel::external(ExternalKind::ExternalFirstHand), "External_ExternalFirstHand",
     "External/ExternalFirstHand"},
    {ProvenanceLabel::recall_reentry(), "RecallReEntry", "RecallReEntry"},
    {ProvenanceLabel::model_derived(), "ModelDerived", "ModelDerived"},
};

// Matching uses ProvenanceLabel's operator==, which ignores kind unless the type is External. A
// RecallReEntry or ModelDerived label carrying any stray kind still finds its row.
const ProvenanceText& text_of(const ProvenanceLabel& label) {
  for (const auto& t : kProvenanceTexts)
    if (t.label == label) return t;
  return kProvenanceTexts[0];  // unreachable: the table covers all four values
}

}  // namespace

std::string_view provenance_storage_string(const ProvenanceLabel& label) {
  return text_of(label).storage;
}

// The match is exact and case-sensitive against the storage column only. Display text such as
// "External/UserAsserted" gives nullopt here.
std::optional<ProvenanceLabel> provenance_from_storage_string(std::string_view text) {
  for (const auto& t : kProvenanceTexts)
    if (t.storage == text) return t.label;
  return std::nullopt;
}

std::string_view provenance_label_to_str(const ProvenanceLabel& label) {
  return text_of(label).display;
}

}  // namespace vostrel
