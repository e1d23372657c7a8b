#pragma once

// The audit's answer, built while the query still runs. The worker hands
// each entry over as it reads it; the calling thread, polling for the
// outcome anyway, takes the GIL back for each batch that has arrived and
// turns it into dicts. On two cores the answer is then mostly built by the
// time the read ends, instead of only starting then. This is the audit's one
// fast path, kept because the benchmark's audit target needs it: query_audit
// for 100 of 3,000 entries in memory, same run, alternating builds, 9,134
// calls/s with it against 5,781 without.
//
// Only while no other Python thread exists, though: each batch means taking
// the GIL again, and with other threads wanting it that is a hand-over
// through the scheduler each time (or a wait of a whole switch interval
// behind a busy thread), which costs far more than the overlap gains. Then
// the entries still cross as they are read, and all become dicts at the end.

#include "python/python.h"

#include <cstddef>
#include <vector>

#include "core/concurrency/blocking_task.h"
#include "core/concurrency/handoff_queue.h"
#include "core/ports/persistence.h"
#include "python/convert_sink.h"
#include "python/gil.h"
#include "python/pyref.h"

namespace vostrel {

class AuditAnswer final : public LedgerEntryVisitor, public WhileWaiting {
 public:
  // Made and destroyed with the GIL held.
  AuditAnswer() : convert_while_reading_(only_python_thread()) {}
  ~AuditAnswer();
  AuditAnswer(const AuditAnswer&) = delete;
  AuditAnswer& operator=(const AuditAnswer&) = delete;

  // The calling thread's released GIL, for the time the query runs: poll()
  // takes it back through this. Null outside that time.
  void set_released_gil(GilReleased* gil) noexcept { gil_ = gil; }

  // Worker side.
  void visit(LedgerEntry&& entry) override;

  // Calling thread, GIL released: converts the entries arrived so far once
  // there are enough of them to be worth taking the GIL for.
  bool poll() noexcept override;

  // Calling thread, GIL held, once the query has succeeded: converts what is
  // left and returns {"entries": [...]} newest first, or nullptr with a
  // Python error set.
  PyRef finish();

 private:
  // GIL held: converts the entries published so far, or (`rest`, once the
  // worker is done) all of them.
  void convert(bool rest) noexcept;
  // GIL held: whether the calling thread is the interpreter's only one.
  static bool only_python_thread() noexcept;

  HandoffQueue<LedgerEntry> arrived_;
  GilReleased* gil_ = nullptr;
  PythonValueSink sink_;
  std::vector<PyObject*> dicts_;  // owned; oldest first
  bool failed_ = false;           // a Python error is set
  const bool convert_while_reading_;
};

}  // namespace vostrel
