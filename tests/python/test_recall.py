"""recall: lines found through their current beliefs, by words, by meaning or both."""

import random
import sqlite3
import threading

import pytest

from vostrel import _vostrel as v

from conftest import FIRST_HAND, check_message, claim, line

A = "a1"


def recall(engine, **request):
    return engine.recall({"agent_id": A, **request})["hits"]


def found(engine, **request):
    return [(h["subject"], h["predicate"]) for h in recall(engine, **request)]


def vc(value, **overrides):
    """A claim of value `value` on line (car, colour) unless told otherwise."""
    return claim(value, **{"agent": A, **overrides})


@pytest.fixture
def city(oracle_engine):
    """user/home_city: Lisbon, then Porto from a first-hand source, affirmed by
    the oracle, which supersedes Lisbon."""
    lisbon = oracle_engine.ingest_claim(vc("Lisbon", subject="user", predicate="home_city"))
    porto = oracle_engine.ingest_claim(vc("Porto", subject="user", predicate="home_city", provenance=FIRST_HAND))
    (row,) = oracle_engine.list_pending_adjudications(A)
    oracle_engine.submit_adjudication({"handle_id": row["handle_id"], "verdict": "Affirm",
                                       "evidence_provenance": FIRST_HAND})
    return oracle_engine, lisbon, porto


def test_a_hit_carries_the_lines_belief_and_its_matching_claim(city):
    engine, _, porto = city
    (hit,) = recall(engine, text="porto")
    assert (hit["subject"], hit["predicate"], hit["matched_claim_ref"]) == ("user", "home_city", porto["claim_ref"])
    assert hit["score"] > 0
    assert hit["belief"] == engine.query_memory(line(A, "user", "home_city"))["belief"]


def test_superseded_claims_are_not_found_but_were_before(city):
    engine, lisbon, _ = city
    assert found(engine, text="lisbon") == []
    # As recorded right after Lisbon's ingest, Lisbon was the belief.
    then = engine.query_audit({"agent_id": A, "claim_ref": lisbon["claim_ref"], "limit": 1})["entries"][0]
    (hit,) = recall(engine, text="lisbon", as_of_tx_time=then["recorded_at"])
    assert hit["matched_claim_ref"] == lisbon["claim_ref"]
    assert hit["belief"] == engine.query_memory(
        line(A, "user", "home_city", as_of_tx_time=then["recorded_at"]))["belief"]
    assert found(engine, text="porto", as_of_tx_time=then["recorded_at"]) == []


@pytest.mark.parametrize(
    "request_extra, expected",
    [
        ({"text": "lisbon"}, []),  # its window has closed
        ({"text": "porto"}, [("user", "home_city")]),
        ({"text": "lisbon", "valid_at": "2021-06-01T00:00:00Z"}, [("user", "home_city")]),
        ({"text": "porto", "valid_at": "2021-06-01T00:00:00Z"}, []),
        ({"text": "lisbon porto", "valid_at": "2019-06-01T00:00:00Z"}, []),
    ],
)
def test_bounded_windows_and_valid_at(engine, request_extra, expected):
    engine.ingest_claim(vc("Lisbon", subject="user", predicate="home_city", valid_time={
        "start": "2020-01-01T00:00:00Z", "end": "2024-01-01T00:00:00Z", "valid_time_confidence": 0.9}))
    engine.ingest_claim(vc("Porto", subject="user", predicate="home_city", valid_time={
        "start": "2024-01-01T00:00:00Z", "valid_time_confidence": 0.9}))
    assert found(engine, **request_extra) == expected


def test_a_quarantined_claim_is_not_found(engine):
    # An end before the start, stated with confidence: an incoherent window.
    quarantined = engine.ingest_claim(vc("Atlantis", subject="user", predicate="home_city", valid_time={
        "start": "2024-01-01T00:00:00Z", "end": "2020-01-01T00:00:00Z", "valid_time_confidence": 0.9}))
    assert quarantined["disposition"] == "Quarantined"
    assert found(engine, text="atlantis") == []


@pytest.mark.parametrize(
    "stored, text",
    [
        ("Zürich", "zurich"),
        ("zurich", "ZÜRICH"),
        ({"Kind": "Café", "count": 42}, "cafe"),
        ({"Kind": "Café", "count": 42}, "kind"),  # object keys are words too
        ({"Kind": "Café", "count": 42}, "42"),
        (["Crème", {"nested": ["Brûlée"]}], "brulee"),
    ],
)
def test_words_fold_case_and_diacritics_and_reach_into_values(engine, stored, text):
    engine.ingest_claim(vc(stored))
    assert found(engine, text=text) == [("car", "colour")]


@pytest.mark.parametrize("text", ["NEAR(", "*", "a OR", '"', "AND NOT", "^-+:()", "", "   ", "«»", 'colour" OR "x'])
def test_query_syntax_is_never_read(engine, text):
    engine.ingest_claim(vc("a OR b"))
    hits = found(engine, text=text)
    # Words still match as plain words: "a" and "OR" are in the value.
    assert hits in ([], [("car", "colour")])
    if text in ("a OR",) or "colour" in text:
        assert hits == [("car", "colour")]


def test_subject_k_ties_and_other_agents(engine):
    for subject in ["zeta", "alpha", "mid"]:
        engine.ingest_claim(vc("same words", subject=subject))
    engine.ingest_claim(vc("same words", subject="alpha", agent="other"))
    # Identical texts score the same: byte order of subject, then predicate.
    assert found(engine, text="words") == [("alpha", "colour"), ("mid", "colour"), ("zeta", "colour")]
    assert found(engine, text="words", k=2) == [("alpha", "colour"), ("mid", "colour")]
    assert found(engine, text="words", subject="mid") == [("mid", "colour")]
    assert found(engine, text="nothing like it") == []


@pytest.mark.parametrize(
    "request_extra, message",
    [
        ({}, "bad request: recall needs text or embedding"),
        ({"text": None, "embedding": None}, "bad request: recall needs text or embedding"),
        ({"text": "x", "k": 0}, "bad request: k: expected an integer from 1 to 1000, got 0"),
        ({"text": "x", "k": 1001}, "bad request: k: expected an integer from 1 to 1000, got 1001"),
        ({"text": "x", "k": "3"}, "bad request: invalid type: …"),
        ({"text": 3}, "bad request: invalid type: …"),
        ({"embedding": []}, "bad request: embedding: expected 1 to 4096 numbers, got 0"),
        ({"embedding": [0.0] * 4097}, "bad request: embedding: expected 1 to 4096 numbers, got 4097"),
        ({"embedding": [1.0, float("nan")]}, "bad request: embedding holds a non-finite number"),
        ({"embedding": [1e39]}, "bad request: embedding holds a non-finite number"),
        ({"text": "x", "valid_at": "yesterday"}, "bad request: …"),
    ],
)
def test_bad_recall_requests(engine, request_extra, message):
    with pytest.raises(v.ValidationError) as caught:
        engine.recall({"agent_id": A, **request_extra})
    check_message(str(caught.value), message)


def test_recall_by_meaning_ranks_by_cosine(engine):
    engine.ingest_claim(vc("x", predicate="east", embedding=[1, 0]))
    engine.ingest_claim(vc("x", predicate="north", embedding=[0.0, 1.0]))
    engine.ingest_claim(vc("x", predicate="northeast", embedding=[1.0, 1.0]))
    engine.ingest_claim(vc("x", predicate="other_model", embedding=[1.0, 0.0, 0.0], embedding_model="m3"))
    hits = recall(engine, embedding=[0.9, 0.1])
    assert [h["predicate"] for h in hits] == ["east", "northeast", "north"]
    assert hits[0]["score"] == pytest.approx(0.9 / (0.9**2 + 0.1**2) ** 0.5, rel=1e-6)
    assert found(engine, embedding=[0, 0, 1], embedding_model="m3") == [("car", "other_model")]
    assert found(engine, embedding=[1, 0], embedding_model="unknown") == []


def test_a_superseded_embedding_is_not_found(oracle_engine):
    oracle_engine.ingest_claim(vc("blue", embedding=[1.0, 0.0]))
    newer = oracle_engine.ingest_claim(vc("red", provenance=FIRST_HAND, embedding=[0.0, 1.0]))
    (row,) = oracle_engine.list_pending_adjudications(A)
    oracle_engine.submit_adjudication({"handle_id": row["handle_id"], "verdict": "Affirm",
                                       "evidence_provenance": FIRST_HAND})
    (hit,) = recall(oracle_engine, embedding=[1.0, 0.0])
    # The line is still found, through its current claim only.
    assert hit["matched_claim_ref"] == newer["claim_ref"]
    assert hit["score"] == pytest.approx(0.0, abs=1e-7)


@pytest.mark.parametrize(
    "second, message",
    [
        ({"embedding": [1.0, 2.0, 3.0]},
         'bad request: embedding has 3 numbers, but the agent\'s embeddings of model "default" have 2'),
        ({"embedding": [1.0], "embedding_model": "m"}, None),  # another model: its own length
        ({"embedding": [1.0, 2.0], "agent_id": "other"}, None),
    ],
)
def test_one_length_per_agent_and_model(engine, second, message):
    engine.ingest_claim(vc("first", embedding=[1.0, 0.0]))
    request = vc("second", predicate="other", **second)
    if message is None:
        engine.ingest_claim(request)
        return
    with pytest.raises(v.ValidationError) as caught:
        engine.ingest_claim(request)
    check_message(str(caught.value), message)
    assert engine.query_memory(line(A, "car", "other"))["belief"]["status"] == "NoBelief"
    with pytest.raises(v.ValidationError) as caught:
        engine.recall({"agent_id": A, "embedding": [1.0, 2.0, 3.0]})
    check_message(str(caught.value), message)


def test_requests_without_the_new_keys_store_as_before(tmp_path):
    path = str(tmp_path / "m.db")
    engine = v.open_default(path)
    engine.ingest_claim(vc("plain", embedding=None, embedding_model="ignored"))
    engine.close()
    db = sqlite3.connect(path)
    assert db.execute("SELECT count(*) FROM claim_embeddings").fetchone() == (0,)
    assert db.execute("SELECT embedding_model_id FROM claims").fetchall() == [(None,)]


def test_hybrid_fuses_by_reciprocal_rank(engine):
    # Lines and their ranks, worked out by hand:
    #   words "apple": p1 holds "apple apple apple" (best BM25), p2 "apple pear", p3 none.
    #   meaning [1, 0]: p3 = [1, 0] (cos 1), p2 = [0.8, 0.6] (cos 0.8), p1 = [0, 1] (cos 0).
    #   words ranking:   p1 #1, p2 #2.         meaning ranking: p3 #1, p2 #2, p1 #3.
    #   fused: p2 = 1/62 + 1/62 = 0.032258; p1 = 1/61 + 1/63 = 0.032266; p3 = 1/61 = 0.016393.
    #   So p1 (0.032266) > p2 (0.032258) > p3.
    engine.ingest_claim(vc("apple apple apple", predicate="p1", embedding=[0.0, 1.0]))
    engine.ingest_claim(vc("apple pear", predicate="p2", embedding=[0.8, 0.6]))
    engine.ingest_claim(vc("plum", predicate="p3", embedding=[1.0, 0.0]))
    hits = recall(engine, text="apple", embedding=[1.0, 0.0])
    assert [h["predicate"] for h in hits] == ["p1", "p2", "p3"]
    assert [h["score"] for h in hits] == pytest.approx([1 / 61 + 1 / 63, 2 / 62, 1 / 61])
    assert found(engine, text="apple", embedding=[1.0, 0.0], k=1) == [("car", "p1")]


def test_another_engine_on_the_file_is_seen(tmp_path):
    path = str(tmp_path / "m.db")
    first, second = v.open_default(path), v.open_default(path)
    first.ingest_claim(vc("x", predicate="early", embedding=[1.0, 0.0]))
    assert found(first, embedding=[1.0, 0.0]) == [("car", "early")]  # first's vectors now cached
    second.ingest_claim(vc("walrus", predicate="late", embedding=[0.0, 1.0]))
    assert found(first, text="walrus") == [("car", "late")]
    assert found(first, embedding=[0.0, 1.0], k=1) == [("car", "late")]


def test_an_older_file_is_indexed_when_opened(tmp_path):
    path = str(tmp_path / "m.db")
    engine = v.open_default(path)
    engine.ingest_claim(vc("walrus"))
    engine.close()
    # As a file written before the index existed, or by a program without it.
    db = sqlite3.connect(path)
    db.executescript("DROP TRIGGER claim_words_after_insert; DROP TABLE claim_words; DROP TABLE claim_word_docs;")
    db.close()
    engine = v.open_default(path)
    assert found(engine, text="walrus") == [("car", "colour")]
    assert sqlite3.connect(path).execute("PRAGMA user_version").fetchone() == (3,)


def test_a_newer_file_is_left_untouched(tmp_path):
    path = str(tmp_path / "m.db")
    db = sqlite3.connect(path)
    db.execute("PRAGMA user_version = 9")
    db.close()
    v.open_default(path).close()
    names = {r[0] for r in sqlite3.connect(path).execute("SELECT name FROM sqlite_master")}
    assert not names & {"claim_words", "claim_embeddings"}


def test_recalls_from_several_threads_at_once(engine):
    engine.ingest_claim(vc("walrus", embedding=[1.0]))
    results = []
    threads = [threading.Thread(target=lambda: results.append(found(engine, text="walrus", embedding=[1.0])))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert results == [[("car", "colour")]] * 4


def test_oracle_engines_recall_too(oracle_engine):
    oracle_engine.ingest_claim(vc("walrus", embedding=[1.0]))
    assert found(oracle_engine, text="walrus") == [("car", "colour")]


@pytest.mark.parametrize("seed", range(25))
def test_hybrid_is_exact_against_the_full_rankings(seed):
    # Random small fixtures, one claim a line: the full words and meaning rankings
    # (k=1000) fused by hand must give what the lazy fused walk gives for every k.
    rng = random.Random(seed)
    engine = v.open_in_memory()
    vocabulary = ["ant", "bee", "cat", "dog", "eel", "fox"]
    for i in range(rng.randrange(1, 40)):
        words = " ".join(rng.choice(vocabulary) for _ in range(rng.randrange(1, 5)))
        vector = [rng.uniform(-1, 1), rng.uniform(-1, 1), rng.uniform(-1, 1)]
        engine.ingest_claim(vc(words, subject=f"s{rng.randrange(100):02d}", predicate=f"p{i}", embedding=vector))
    text = " ".join(rng.sample(vocabulary, 2))
    query = [rng.uniform(-1, 1) for _ in range(3)]
    fused = {}
    for request in ({"text": text}, {"embedding": query}):
        for rank, (subject, predicate) in enumerate(found(engine, k=1000, **request), start=1):
            fused[(subject, predicate)] = fused.get((subject, predicate), 0.0) + 1 / (60 + rank)
    expected = sorted(fused.items(), key=lambda item: (-item[1], item[0]))
    for k in (1, 3, 10, 1000):
        hits = recall(engine, text=text, embedding=query, k=k)
        assert [(h["subject"], h["predicate"]) for h in hits] == [line for line, _ in expected[:k]]
        assert [h["score"] for h in hits] == pytest.approx([score for _, score in expected[:k]])


def test_postgres_engines_recall_what_another_engine_wrote(pg_dsn, oracle):
    # Both engine classes answer recall there, and the words a second engine
    # writes are found by the first.
    reader = v.open_postgres(pg_dsn)
    writer = v.open_postgres_with_oracle(pg_dsn, oracle)
    writer.ingest_claim(vc({"Straße": "Zürich"}, embedding=[1.0, 0.0]))
    assert found(reader, text="STRASSE zurich") == [("car", "colour")]
    assert found(writer, embedding=[1.0, 0.1]) == [("car", "colour")]
