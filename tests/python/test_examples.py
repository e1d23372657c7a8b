"""The examples run as a reader would run them."""

import pathlib
import subprocess
import sys

from conftest import needs_extension

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
QUICKSTART_SECTIONS = [
    "== The user says they live in Lisbon",
    "== A first-hand source says Porto: queued for the oracle",
    "== Pending adjudications",
    "== The oracle affirms Porto",
    "== Acme until June 2023, then Globex: a trusted succession",
    "== Current belief about the employer",
    "In June 2020 the employer was 'Acme' (valid 2019-01 to 2023-06).",
    "== Subject view of 'user'",
    "== History of user/home_city",
    "== Audit trail (newest first)",
    "== Changes since the user said Lisbon",
    "  user/employer: appeared, now 'Globex'",
    "  user/home_city: changed, now 'Porto'",
    "Sweep of expired adjudications reverted 0 claim(s). Done.",
]


def run(example, *args, cwd):
    done = subprocess.run([sys.executable, str(EXAMPLES / example), *args], cwd=cwd, capture_output=True,
                          text=True, timeout=120)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    return done.stdout


def test_quickstart_tells_its_story_and_reuses_its_database(tmp_path):
    first = run("quickstart.py", cwd=tmp_path)
    assert first.startswith("Database quickstart.db: run #1 ")
    assert [line for line in first.splitlines() if line in QUICKSTART_SECTIONS] == QUICKSTART_SECTIONS
    second = run("quickstart.py", cwd=tmp_path)
    assert second.startswith("Database quickstart.db: run #2 ")
    assert "writing as agent 'assistant-2'" in second.splitlines()[0]
    assert sorted(path.name for path in tmp_path.glob("quickstart.db*"))[0] == "quickstart.db"


@needs_extension("explain_memory")
def test_the_agent_loop_remembers_recalls_and_explains(tmp_path):
    out = run("agent_loop.py", str(tmp_path / "agent.db"), cwd=tmp_path)
    replies = [line.removeprefix("agent: ") for line in out.splitlines() if line.startswith("agent: ")]
    assert replies[0] == "Noted: your name is Ana (CommittedCheap)."
    assert replies[4] == "Your home city: Lisbon."
    assert "green tea" in replies[5] and "hiking" in replies[5]
    assert "Lisbon" in replies[7] and "Porto" in replies[7]
    assert "Porto" in replies[8]  # the explanation quotes the competing value
    assert replies[9] == "I don't know that yet."


@needs_extension("explain_memory")
def test_the_readme_tour_runs_and_prints_what_it_says(tmp_path, monkeypatch, capsys):
    readme = (EXAMPLES.parent / "README.md").read_text()
    tour = readme.split("## Memory in one screen", 1)[1].split("```python\n", 1)[1].split("```", 1)[0]
    monkeypatch.chdir(tmp_path)
    exec(compile(tour, "README.md", "exec"), {})
    printed = capsys.readouterr().out.splitlines()
    assert printed[:2] == ["Resolved Globex", "Acme"]
    assert printed[2:5] == ["employer Globex Resolved", "home_city Lisbon Resolved", "likes tea TimingUncertain"]
    assert printed[5:] == ["[('employer', 'Globex')]"]
