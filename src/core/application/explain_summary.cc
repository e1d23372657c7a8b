/*
 * Turns an explained line into plain English sentences. A Summary indexes the claims by their ref
 * text, so a rationale naming another claim can quote that claim's value. It then writes one
 * sentence for the belief and up to two per claim, separated by single spaces. The helper
 * functions turn provenance labels, optional instants and valid-time pieces into phrases.
 */
#include "core/application/explain_summary.h"

#include <optional>
#include <unordered_map>

#include "support/json.h"

namespace vostrel {
namespace {

// Values appear as their JSON text, so a string value keeps its double quotes.
std::string quoted(const Json& value) { return write_json(value); }

std::string on_whose_word(const ProvenanceLabel& label) {
  switch (label.type) {
    case ProvenanceLabel::Type::External:
      // Every external kind other than UserAsserted reads as a first-hand observation.
      return label.kind == ExternalKind::UserAsserted ? "the user's word"
                                                      : "a first-hand observation";
    case ProvenanceLabel::Type::RecallReEntry:
      return "the agent's own recall";
    case ProvenanceLabel::Type::ModelDerived:
      return "the agent's inference";
  }
  // Reached only if the type holds a value outside the listed cases.
  return "an unknown source";
}

std::string instant_or(const std::optional<Timestamp>& at, const char* otherwise) {
  return at ? at->to_offset_string() : otherwise;
}

std::string pieces_text(const std::vector<ValidPiece>& pieces) {
  std::string text;
  for (const ValidPiece& piece : pieces) {
    if (!text.empty()) text += ", ";
    // An open start reads as "the beginning" and an open end as "further notice". Two pieces give,
    // for example, "from A until B, from C until further notice".
    text += "from " + instant_or(piece.start, "the beginning") + " until " +
            instant_or(piece.end, "further notice");
  }
  return text;
}

// The text of a rationale key of the claim's newest entry that has one.
std::optional<std::string> newest_rationale(const ExplainedClaim& c, const char* key) {
  // Walks from the back of the ledger, which is stored oldest first. It skips an entry whose
  // rationale is absent, is not an object, lacks the key, or holds a non-string under it.
  for (auto it = c.ledger.rbegin(); it != c.ledger.rend(); ++it) {
    if (!it->rationale) continue;
    const Json& rationale = *it->rationale;
    if (rationale.is_object() && rationale.contains(key) && rationale[key].is_string())
      return rationale[key].get<std::string>();
  }
  return std::nullopt;
}

class Summary {
 public:
  explicit Summary(const std::vector<ExplainedClaim>& claims) {
    // Keyed by ref text because rationales name claims as strings. The pointers refer into claims,
    // which must outlive this Summary.
    for (const ExplainedClaim& c : claims) value_of_.emplace(c.claim.claim_ref.to_string(), &c);
  }

  void belief(std::string_view line, const BeliefProjection& belief) {
    // A primary belief takes precedence. Alternatives are described only when there is none, and
    // having neither means nothing is believed.
    if (belief.primary) {
      const Belief& b = *belief.primary;
      add(std::string(line) + " is believed to be " + quoted(b.fact.value) + " (" +
          std::string(name_of(belief.status)) + "), holding since " +
          instant_or(b.valid_time.start, "an unknown time") + ", on " +
          on_whose_word(b.provenance) + ".");
    } else if (!belief.alternatives.empty()) {
      std::string text = std::string(line) + " is contested: ";
      for (std::size_t i = 0; i < belief.alternatives.size(); ++i) {
        const Belief& b = belief.alternatives[i];
        text += (i ? "; " : "") + quoted(b.fact.value) + " on " + on_whose_word(b.provenance);
      }
      add(text + ". Nothing has decided between them.");
    } else {
      add("Nothing is believed about " + std::string(line) + " at the time asked.");
    }
  }

  void claim(const ExplainedClaim& c) {
    const std::string v = quoted(c.claim.fact.value);
    switch (c.standing) {
      case Standing::Current:
        // A current claim gets no sentence of its own here; it can still get the pending sentence
        // below.
        break;
      case Standing::LiveNotSelected:
        add(v + " is live but does not answer at the time asked; it holds " +
            pieces_text(c.effective_valid_time) + ".");
        break;
      case Standing::OutByDisposition:
        out_by_disposition(c, v);
        break;
      case Standing::OutByCorrection:
        // A "by" entry in the rationale turns the retraction sentence into a correction sentence
        // that names the correcting claim.
        if (auto by = newest_rationale(c, "by"))
          add(v + " was corrected by " + value_text(*by) + ", which left none of its valid time.");
        else
          add(v + " was retracted: none of its valid time is left.");
        break;
      case Standing::OutByValidity:
        add(v + " no longer holds: a validity assertion closed it.");
        break;
    }
    // Either a pending row or a latest disposition of QueuedForAdjudication adds this sentence, on
    // top of any standing sentence.
    if (!c.pending.empty() || c.latest_disposition == Disposition::QueuedForAdjudication)
      add(v + " is pending: it awaits an oracle's verdict.");
  }

  std::string text() const { return text_; }

 private:
  void out_by_disposition(const ExplainedClaim& c, const std::string& v) {
    // Dereferenced without a check, so an OutByDisposition claim must carry a latest disposition.
    const std::string disposition(name_of(*c.latest_disposition));
    if (c.latest_disposition == Disposition::Superseded) {
      // The successor is found under the rationale key "overturning_claim"; without it, the
      // sentence names none.
      if (auto by = newest_rationale(c, "overturning_claim")) {
        add(v + " was superseded by " + value_text(*by) + ".");
        return;
      }
      add(v + " was superseded.");
      return;
    }
    add(v + " is kept out of the answer: " + disposition + ".");
  }

  std::string value_text(const std::string& claim_ref) const {
    const auto found = value_of_.find(claim_ref);
    // A ref outside this line's claims is shown by its ref text alone.
    if (found == value_of_.end()) return "claim " + claim_ref;
    return quoted(found->second->claim.fact.value) + " (on " +
           on_whose_word(found->second->claim.provenance) + ")";
  }

  // Sentences are joined by one space, with none before the first.
  void add(const std::string& sentence) { text_ += (text_.empty() ? "" : " ") + sentence; }

  std::unordered_map<std::string, const ExplainedClaim*> value_of_;
  std::string text_;
};

}  // namespace

std::string summarize(std::string_view subject, std::string_view predicate,
                      const BeliefProjection& belief, const std::vector<ExplainedClaim>& claims) {
  const std::string line = std::string(subject) + " " + std::string(predicate);
  // With no claims the result is this single sentence, with no belief sentence.
  if (claims.empty()) return "Nothing is known about " + line + ".";
  Summary summary(claims);
  summary.belief(line, belief);
  for (const ExplainedClaim& c : claims) summary.claim(c);
  return summary.text();
}

}  // namespace vostrel
