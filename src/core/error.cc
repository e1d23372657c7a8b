/*
 * Builds MemError values through one named factory per kind, each storing only the payload that
 * kind uses. Agent ids and one-line details go in text1_; the two bounds of a temporal error and
 * the three parts of a calibration error go in text1_ to text3_; claim and handle ids go in uuid_;
 * port errors go in source_. display() switches on the kind and turns that payload into a one-line
 * message.
 */
#include "core/error.h"

#include <utility>

namespace vostrel {

namespace {

// Wraps the ref's text so that a claim id in a message reads as ClaimRef(...).
std::string claim_debug(const ClaimRef& claim) { return "ClaimRef(" + claim.to_string() + ")"; }

}  // namespace

MemError MemError::missing_provenance() { return MemError(Kind::MissingProvenance); }

MemError MemError::no_write_authority(AgentId agent) {
  // display reads this agent back from text1_ and formats it with agent_id_debug.
  return MemError(Kind::NoWriteAuthority, std::move(agent));
}

MemError MemError::malformed_fact(std::string detail) {
  return MemError(Kind::MalformedFact, std::move(detail));
}

MemError MemError::unknown_agent(AgentId agent) {
  return MemError(Kind::UnknownAgent, std::move(agent));
}

MemError MemError::claim_not_found(ClaimRef claim) {
  MemError e(Kind::ClaimNotFound);
  // ClaimNotFound and HandleNotFound both keep their id in uuid_, but display wraps only the claim
  // in ClaimRef(...); a handle is printed as its bare to_string.
  e.uuid_ = claim;
  return e;
}

MemError MemError::write_lock_held(AgentId agent) {
  return MemError(Kind::WriteLockHeld, std::move(agent));
}

MemError MemError::blocking_task_failed(std::string detail) {
  return MemError(Kind::BlockingTaskFailed, std::move(detail));
}

MemError MemError::partial_commit(AgentId agent) {
  return MemError(Kind::PartialCommit, std::move(agent));
}

MemError MemError::history_not_monotonic(AgentId agent) {
  return MemError(Kind::HistoryNotMonotonic, std::move(agent));
}

MemError MemError::belief_cache_inconsistent() { return MemError(Kind::BeliefCacheInconsistent); }

MemError MemError::temporal_incoherence(std::string start, std::string end) {
  MemError e(Kind::TemporalIncoherence);
  // The bounds arrive already formatted as text and are printed in the order start, then end.
  e.text1_ = std::move(start);
  e.text2_ = std::move(end);
  return e;
}

MemError MemError::persistence(PortError source) {
  MemError e(Kind::Persistence);
  // The port error is kept whole so that display can append the port's own message.
  e.source_ = std::move(source);
  return e;
}

MemError MemError::pragma_init(std::string detail) {
  return MemError(Kind::PragmaInit, std::move(detail));
}

MemError MemError::oracle_failure(std::string detail) {
  return MemError(Kind::OracleFailure, std::move(detail));
}

MemError MemError::pending_store(PortError source) {
  MemError e(Kind::PendingStore);
  e.source_ = std::move(source);
  return e;
}

MemError MemError::handle_not_found(Uuid handle) {
  MemError e(Kind::HandleNotFound);
  e.uuid_ = handle;
  return e;
}

MemError MemError::calibration_invalid(std::string parameter, std::string value,
                                       std::string reason) {
  // For example, parameter "x", value "-1" and reason "must be positive" display as "Engine
  // calibration parameter invalid: x = -1: must be positive".
  MemError e(Kind::CalibrationInvalid);
  e.text1_ = std::move(parameter);
  e.text2_ = std::move(value);
  e.text3_ = std::move(reason);
  return e;
}

MemError MemError::bad_request(std::string detail) {
  return MemError(Kind::BadRequest, std::move(detail));
}

std::string MemError::display() const {
  switch (kind_) {
    case Kind::MissingProvenance:
      return "Missing or untyped provenance on write: claim cannot be committed without a "
             "provenance label";
    case Kind::NoWriteAuthority:
      return "Caller does not hold write authority for agent_id " + agent_id_debug(text1_);
    case Kind::MalformedFact:
      return "Malformed fact: " + text1_;
    case Kind::UnknownAgent:
      return "Unknown or invalid agent_id: " + agent_id_debug(text1_);
    case Kind::ClaimNotFound:
      return "Claim not found: " + claim_debug(uuid_);
    case Kind::WriteLockHeld:
      return "Write lock for agent_id " + agent_id_debug(text1_) +
             " is already held (single-writer-per-agent-id violation)";
    case Kind::BlockingTaskFailed:
      return "Blocking worker task failed: " + text1_;
    case Kind::PartialCommit:
      return "Atomic commit unit violated: partial write detected for agent_id " +
             agent_id_debug(text1_);
    case Kind::HistoryNotMonotonic:
      return "Fixed-history monotonicity violated: belief changed between reads without an "
             "intervening write for agent_id " +
             agent_id_debug(text1_);
    case Kind::BeliefCacheInconsistent:
      return "Belief cache inconsistency: materialized belief cache disagrees with canonical "
             "fold (cache must be subordinate)";
    case Kind::TemporalIncoherence:
      return "Temporal coherence failure: valid_time_start (" + text1_ +
             ") is after valid_time_end (" + text2_ + ")";
    case Kind::Persistence:
      // With no source_ stored, the message is the prefix alone.
      return "Persistence error: " + (source_ ? source_->display() : std::string());
    case Kind::PragmaInit:
      return "SQLite PRAGMA initialization failed: " + text1_;
    case Kind::OracleFailure:
      return "Oracle port error: " + text1_;
    case Kind::PendingStore:
      return "Pending-adjudication store error: " + (source_ ? source_->display() : std::string());
    case Kind::HandleNotFound:
      return "Adjudication handle not found: " + uuid_.to_string();
    case Kind::CalibrationInvalid:
      return "Engine calibration parameter invalid: " + text1_ + " = " + text2_ + ": " + text3_;
    case Kind::BadRequest:
      return "bad request: " + text1_;
  }
  // Reached only by a Kind with no case in the switch, which would then display as an empty
  // string.
  return {};  // unreachable: every kind is handled above
}

}  // namespace vostrel
