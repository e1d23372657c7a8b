"""A tiny rule-based agent with a vostrel memory.

It remembers what the user tells it about themselves, recalls before it
answers a question, and explains a belief when asked why. The conversation is
scripted; pass a database path to keep the memory between runs (default: a
private in-memory database).
"""

from __future__ import annotations

import re
import sys

import vostrel

# What the user may say about themselves: pattern, predicate, several values at once?
FACT_RULES: list[tuple[re.Pattern[str], str, bool]] = [
    (re.compile(r"my name is (?P<value>.+)", re.IGNORECASE), "name", False),
    (re.compile(r"i (?:live in|moved to) (?P<value>.+)", re.IGNORECASE), "home_city", False),
    (re.compile(r"i work (?:at|for) (?P<value>.+)", re.IGNORECASE), "employer", False),
    (re.compile(r"i (?:like|love) (?P<value>.+)", re.IGNORECASE), "likes", True),
]

SET_VALUED = {predicate for _, predicate, many in FACT_RULES if many}

# Words of a question that point at a predicate, added to what the agent recalls by.
QUESTION_HINTS = {"live": "home_city", "name": "name", "called": "name", "work": "employer", "like": "likes"}

CONVERSATION = [
    "My name is Ana.",
    "I live in Lisbon.",
    "I like green tea.",
    "I like hiking.",
    "Where do I live?",
    "What do I like?",
    "I moved to Porto.",
    "Where do I live?",
    "Why do you think I live there?",
    "Where do I work?",
]


class Agent:
    def __init__(self, memory: vostrel.Memory, name: str = "assistant") -> None:
        self.memory = memory
        self.name = name

    def hear(self, utterance: str) -> str:
        text = utterance.strip().rstrip(".!?")
        if text.lower().startswith("why"):
            return self.explain(text)
        if utterance.rstrip().endswith("?"):
            return self.answer(text)
        for pattern, predicate, many in FACT_RULES:
            said = pattern.fullmatch(text)
            if said is not None:
                stored = self.memory.remember(self.name, "user", predicate, said["value"], many=many)
                return f"Noted: your {predicate.replace('_', ' ')} is {said['value']} ({stored['disposition']})."
        return "I see."

    def answer(self, question: str) -> str:
        hits = self.memory.recall(self.name, self.search_words(question), subject="user", k=1)
        if not hits:
            return "I don't know that yet."
        hit = hits[0]
        values = [belief["fact"]["value"] for belief in [hit["belief"]["primary"], *hit["belief"]["alternatives"]]
                  if belief is not None]
        topic = hit["predicate"].replace("_", " ")
        if hit["belief"]["status"] in ("Contested", "Conflict") and hit["predicate"] not in SET_VALUED:
            return f"My notes on your {topic} disagree: {' or '.join(map(str, values))}."
        return f"Your {topic}: {', '.join(map(str, values))}."

    def explain(self, question: str) -> str:
        predicates = [predicate for word, predicate in QUESTION_HINTS.items() if word in question.lower()]
        if not predicates:
            return "Why what?"
        return self.memory.explain(self.name, "user", predicates[0])["summary"]

    def search_words(self, question: str) -> str:
        hints = [predicate.replace("_", " ") for word, predicate in QUESTION_HINTS.items() if word in question.lower()]
        return " ".join([question, *hints])


def main() -> None:
    with vostrel.Memory(sys.argv[1] if len(sys.argv) > 1 else None) as memory:
        agent = Agent(memory)
        for utterance in CONVERSATION:
            print(f"user:  {utterance}")
            print(f"agent: {agent.hear(utterance)}")


if __name__ == "__main__":
    main()
