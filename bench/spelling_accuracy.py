#!/usr/bin/env python3
"""Accuracy of examples/did_you_mean against hunspell and aspell on a misspelling test set.

usage: bench/spelling_accuracy.py DID_YOU_MEAN [TESTSET] [DICT]

TESTSET is a file of lines "right: wrong1 wrong2 ..." (default: the first Norvig test set in
../shared/data/misspellings beside the checkout); DICT the word list for the example (default
/usr/share/dict/words). For every (right, wrong) pair it asks each speller for suggestions for
the wrong spelling and counts how often the right word is the first suggestion, among the
first five, and among all. The example runs at --limit 2, with and without --swaps, with no cap
on the suggestions (when nothing is within 2 it answers with the nearest words, which count
too). hunspell and aspell run in their ispell pipe mode (-a) with their en_US dictionaries,
when installed (Debian: hunspell hunspell-en-us aspell aspell-en).
"""
import os
import shutil
import subprocess
import sys


def read_pairs(path):
    pairs = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if ":" not in line:
                continue
            right, wrongs = line.split(":", 1)
            for w in wrongs.split():
                pairs.append((right.strip(), w))
    return pairs


def example_suggestions(program, words, dictionary, extra):
    out = subprocess.run(
        [program, "--dict", dictionary, "--limit", "2", "--max", "1000000"] + extra,
        input="\n".join(words) + "\n", capture_output=True, text=True, check=True).stdout
    result = []
    for line in out.splitlines():
        _, _, rest = line.partition(": ")
        result.append([s.rsplit(" (", 1)[0] for s in rest.split(", ")] if rest else [])
    return result


def ispell_suggestions(command, words):
    out = subprocess.run(command, input="".join("^" + w + "\n" for w in words),
                         capture_output=True, text=True, check=True).stdout
    lines = out.splitlines()[1:]  # the version banner
    result, current, seen = [], [], False
    for line in lines:
        if line == "":
            result.append(current)
            current, seen = [], False
            continue
        if seen:
            continue
        seen = True
        if line.startswith("&"):
            current = [s.strip() for s in line.split(":", 1)[1].split(",")]
    return result


def score(name, pairs, suggestions):
    n = len(pairs)
    first = sum(1 for (r, _), s in zip(pairs, suggestions) if s[:1] == [r])
    five = sum(1 for (r, _), s in zip(pairs, suggestions) if r in s[:5])
    anywhere = sum(1 for (r, _), s in zip(pairs, suggestions) if r in s)
    print(f"| {name} | {100 * first / n:.1f} % | {100 * five / n:.1f} % | {100 * anywhere / n:.1f} % |")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    testset = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
        here, "..", "..", "shared", "data", "misspellings", "spell-testset1.txt")
    dictionary = sys.argv[3] if len(sys.argv) > 3 else "/usr/share/dict/words"
    pairs = read_pairs(testset)
    words = [w for _, w in pairs]
    print(f"{len(pairs)} misspellings of {len(set(r for r, _ in pairs))} words, "
          f"{os.path.basename(testset)}\n")
    print("| speller | correct first | in first 5 | anywhere |")
    print("|---|---:|---:|---:|")
    score("did_you_mean --limit 2", pairs, example_suggestions(program, words, dictionary, []))
    score("did_you_mean --limit 2 --swaps", pairs,
          example_suggestions(program, words, dictionary, ["--swaps"]))
    if shutil.which("hunspell"):
        score("hunspell -a", pairs, ispell_suggestions(["hunspell", "-d", "en_US", "-a"], words))
    if shutil.which("aspell"):
        score("aspell -a", pairs, ispell_suggestions(["aspell", "--lang=en_US", "-a"], words))


if __name__ == "__main__":
    main()
