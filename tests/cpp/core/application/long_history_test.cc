// An agent whose ledger holds more entries than any single capped read would
// return: decisions about its newest claims must still be seen.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "core/application/ingest_claim.h"
#include "core/application/reconcile.h"
#include "core/application/submit_adjudication.h"
#include "core/application/sweep_adjudications.h"
#include "core/application/use_case_fixture.h"
#include "fakes/fake_oracles.h"

namespace vostrel {
namespace {

using namespace use_case_test;

// Builds a ledger of more than 10,000 entries for one agent before each test, so the use cases
// below can only see recent decisions through reads limited to the claims they ask about.
class LongHistoryTest : public UseCaseTest {
 protected:
  void SetUp() override {
    UseCaseTest::SetUp();
    // 10,001 old entries about one claim, all recorded before anything the
    // tests do, in one transaction to keep the setup quick.
    const Timestamp year_2020 = Timestamp::from_civil(2020, 1, 1);
    // The filler claim sits on its own predicate, so none of its entries touch the "city" or "job"
    // lines the tests use.
    const ClaimRef filler = seed(claim_request(Json("x"), "filler"), year_2020).claim_ref;
    auto txn = ok(db().begin_atomic(kAgent));
    // Starting at 1 places each entry i seconds after the filler's own 2020 commit: all are
    // distinct, and all are years older than at(0).
    for (std::int64_t i = 1; i <= 10'001; ++i) {
      (void)ok(db().append_ledger_entry(
          *txn, LedgerEntry{Uuid::new_random(), kAgent, filler,
                            LedgerEventKind::AdjudicationResolved, Disposition::CommittedCheap,
                            std::nullopt, Timestamp(year_2020.unix_seconds() + i, 0)}));
    }
    (void)ok(db().commit(std::move(txn)));
    // A precondition: if the seeding wrote fewer entries, the tests below would prove nothing
    // about long histories.
    ASSERT_GT(whole_ledger().size(), 10'000u);
  }
};

// The quarantined Paris is the newest earlier claim on the line, so it must not be mistaken for
// the incumbent that Rome conflicts with.
TEST_F(LongHistoryTest, NewerQuarantinedClaimIsNotTakenForTheIncumbent) {
  IngestClaimRequest incoherent = claim_request(Json("Paris"));
  incoherent.valid_time =
      window(Timestamp::from_civil(2024, 5, 2), Timestamp::from_civil(2024, 5, 1), 0.9f);
  // The window ends on 1 May, before it starts on 2 May, which is what gets the claim quarantined.
  ASSERT_EQ(seed(incoherent, at(0)).disposition, Disposition::Quarantined);

  const IngestClaimResponse rome =
      ok(IngestClaimUseCase(calibration, store, nullptr, nullptr)
             .execute_with_time(claim_request(Json("Rome")), at(1)));
  EXPECT_EQ(rome.disposition, Disposition::CommittedCheap);
  // No contest means the ingest found no live incumbent, even though the quarantined claim came
  // first.
  EXPECT_TRUE(rome.contested_with.empty());

  const ReconcileResponse reconciled =
      ok(ReconcileUseCase(calibration, store, nullptr)
             .execute_at(ReconcileRequest{kAgent, {{kSubject, "city"}}}, at(2)));
  EXPECT_EQ(reconciled.outcomes,
            (std::vector<std::pair<ClaimRef, Disposition>>{{rome.claim_ref, Disposition::CommittedCheap}}));
  // No load_ledger call is recorded on the store, so these results came from scoped reads, not
  // from the whole ledger.
  EXPECT_EQ(store->schedule.count("load_ledger"), 0u);
}

// The queued claims here are the newest of a long history, and each is settled through a different
// path: a submitted verdict, then an orphan sweep.
TEST_F(LongHistoryTest, NewerQueuedClaimsCanStillBeSettled) {
  const Uuid handle = Uuid::new_random();
  (void)seed(claim_request(Json("Paris")), at(0));
  const IngestClaimResponse rome =
      ok(IngestClaimUseCase(calibration, store, std::make_shared<fakes::RecordingOracle>(handle),
                            pending)
             .execute_with_time(claim_request(Json("Rome")), at(1)));
  // RecordingOracle answers with the fixed handle, so the verdict below can name the pending row
  // it opened.
  ASSERT_EQ(rome.disposition, Disposition::QueuedForAdjudication);
  const AdjudicationOutcome outcome =
      ok(SubmitAdjudicationUseCase(store, pending)
             .execute(AdjudicationResponse{handle, AdjudicationVerdict::Affirm, user_asserted()},
                      at(2)));
  EXPECT_EQ(outcome.disposition, Disposition::CommittedCheap);
  EXPECT_EQ(pending_row(handle)->status, "resolved");

  // A queued claim whose oracle call failed is found queued by the sweep.
  const ClaimRef baker = seed(claim_request(Json("baker"), "job"), at(0)).claim_ref;
  // With FailingOracle the ingest returns an error, yet smith is still stored on the line as a
  // queued claim with no pending row.
  auto failed = IngestClaimUseCase(calibration, store, std::make_shared<fakes::FailingOracle>(),
                                   pending)
                    .execute_with_time(claim_request(Json("smith"), "job"), at(1));
  ASSERT_FALSE(failed.has_value());
  // The last claim on the "job" line is smith, because it was seeded after baker.
  const ClaimRef smith = line("job").back().claim_ref;
  EXPECT_TRUE(ok(SweepAdjudicationsUseCase(store, pending)
                     .revert_orphan(OrphanedQueuedClaim{kAgent, kSubject, "job", smith, baker},
                                    at(3))));
  // Reverting the orphan leaves its newest ledger entry Contested instead of queued.
  EXPECT_EQ(ledger_of(smith).back().disposition, Disposition::Contested);
  EXPECT_EQ(store->schedule.count("load_ledger"), 0u);
}

}  // namespace
}  // namespace vostrel
