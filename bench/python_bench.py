#!/usr/bin/env python3
"""The Python package on the 663,473-word list, each figure against its baseline in the same run.

    python3 bench/python_bench.py [--rounds 3] [--peer-queries 30]

Run it with the interpreter the package is installed for (the README's virtual environment:
build/python-venv/bin/python). It compiles bench/search_times.cpp (c++ -O3, as the CMake
Release build) unless --cpp names a built one, and prints:

  search      Dictionary.search (str keys) per query, median and mean over the 1,000 seeded
              queries of bench_support.hpp at k = 1, 2, against tolvex::utf8::dictionary::search
              in C++ on the same queries (rounds alternate between the two processes); also
              bytes keys against tolvex::dictionary
  search_many FrozenDictionary.search_many (bytes keys) on 20,000 queries at k = 1, 2 with workers = 1 and 2
  build       Dictionary(dict) of the 663,473 (word, line number) pairs, and FrozenDictionary(d)
  peer        python3-levenshtein's distance over every word whose length is within k of the
              query, against Dictionary.search, on the first --peer-queries queries
"""

import argparse
import gc
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import tolvex

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = "/usr/share/dict/american-english-insane"


def cpp_program(path):
    if path:
        return path
    out = os.path.join(ROOT, "build", "python-bench", "search_times")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    cmd = [os.environ.get("CXX", "c++"), "-std=c++20", "-O3", "-DNDEBUG",
           "-I" + os.path.join(ROOT, "include"), os.path.join(ROOT, "bench", "search_times.cpp"),
           "-o", out]
    print("+ " + " ".join(cmd), file=sys.stderr)
    subprocess.run(cmd, check=True)
    return out


def time_each(f, queries):
    """Per-call times of f(q) in seconds."""
    times = []
    clock = time.perf_counter
    for q in queries:
        t = clock()
        f(q)
        times.append(clock() - t)
    return times


def row(name, *cells):
    print(("%-44s" % name) + "".join("%14s" % c for c in cells))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cpp", help="a built search_times program")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--peer-queries", type=int, default=30)
    args = parser.parse_args()

    program = cpp_program(args.cpp)
    work = tempfile.mkdtemp(prefix="tolvex-python-bench-")
    with open(WORDS, encoding="utf-8") as f:
        words = [w for w in f.read().split("\n") if w]
    pairs = {w: i for i, w in enumerate(words)}

    # --- build
    gc.collect()
    builds = []
    for _ in range(3):
        t = time.perf_counter()
        d = tolvex.Dictionary(pairs)
        builds.append(time.perf_counter() - t)
        del d
    d = tolvex.Dictionary(pairs)
    # The frozen dictionary of bytes keys (the byte engine), as the Dask example builds it.
    b = tolvex.Dictionary((w.encode(), i) for w, i in pairs.items())
    t = time.perf_counter()
    f = tolvex.FrozenDictionary(b)
    frozen_build = time.perf_counter() - t
    print("entries: %d; load average at the start: %.1f %.1f %.1f" % ((len(d),) + os.getloadavg()))
    row("", "best s", "median s")
    row("build Dictionary(dict) of str keys", "%.3f" % min(builds),
        "%.3f" % statistics.median(builds))
    row("build FrozenDictionary(Dictionary)", "%.3f" % frozen_build, "")

    # --- search against C++, rounds alternating between the processes
    print()
    results = {}
    for r in range(args.rounds):
        out = subprocess.run([program, work, "1"], check=True, capture_output=True, text=True)
        for line in out.stdout.splitlines():
            engine, k, median, mean, hits = line.split()
            results.setdefault(("cpp", engine, int(k)), []).append((float(median), float(mean)))
        for k in (1, 2):
            with open(os.path.join(work, "queries_%d.txt" % k), encoding="utf-8") as qf:
                queries = qf.read().split("\n")[:-1]
            for engine, dictionary, qs in (("str", d, queries),
                                           ("bytes", b, [q.encode() for q in queries])):
                times = time_each(lambda q: dictionary.search(q, k), qs)
                results.setdefault(("py", engine, k), []).append(
                    (statistics.median(times) * 1e6, statistics.fmean(times) * 1e6))
    row("search per query (us), median of rounds", "C++ median", "Python median", "ratio",
        "C++ mean", "Python mean", "ratio")
    for engine in ("str", "bytes"):
        for k in (1, 2):
            c = results[("cpp", engine, k)]
            p = results[("py", engine, k)]
            ratio_median = statistics.median(pm / cm for (pm, _), (cm, _) in zip(p, c))
            ratio_mean = statistics.median(pa / ca for (_, pa), (_, ca) in zip(p, c))
            row("  %s keys, k = %d" % (engine, k),
                "%.1f" % statistics.median(x[0] for x in c),
                "%.1f" % statistics.median(x[0] for x in p), "%.3f" % ratio_median,
                "%.1f" % statistics.median(x[1] for x in c),
                "%.1f" % statistics.median(x[1] for x in p), "%.3f" % ratio_mean)

    # --- search_many, one and two threads
    print()
    rng = random.Random(9)
    with open(os.path.join(work, "queries_2.txt"), encoding="utf-8") as qf:
        seeds = qf.read().split("\n")[:-1]
    many = [rng.choice(seeds).encode() for _ in range(20000)]
    # Process CPU time beside the wall clock: on a machine whose cores are busy with other work,
    # the second thread gets no core of its own, and only the CPU time shows that the threads
    # share the work without overhead.
    row("search_many of 20,000 queries (s)", "wall, 1", "wall, 2", "speed-up", "CPU, 1",
        "CPU, 2")
    for k in (1, 2):
        runs = {1: [], 2: []}
        for _ in range(args.rounds):
            for workers in (1, 2):
                t, c = time.perf_counter(), time.process_time()
                f.search_many(many, k, workers=workers)
                runs[workers].append((time.perf_counter() - t, time.process_time() - c))
        one, two = min(runs[1]), min(runs[2])
        row("  k = %d" % k, "%.3f" % one[0], "%.3f" % two[0], "%.2fx" % (one[0] / two[0]),
            "%.3f" % one[1], "%.3f" % two[1])
    print("load average: %.1f %.1f %.1f" % os.getloadavg())

    # --- python3-levenshtein: distance over every word of a near length
    print()
    try:
        import Levenshtein
    except ImportError:
        print("python3-levenshtein not installed: peer skipped")
        return
    by_length = {}
    for w in words:
        by_length.setdefault(len(w), []).append(w)
    row("against python3-levenshtein (ms per query)", "Levenshtein", "tolvex", "ratio")
    for k in (1, 2):
        with open(os.path.join(work, "queries_%d.txt" % k), encoding="utf-8") as qf:
            queries = qf.read().split("\n")[:-1][:args.peer_queries]
        distance = Levenshtein.distance

        def scan(q):
            m = len(q)
            return sorted((dist, w) for n in range(max(0, m - k), m + k + 1)
                          for w in by_length.get(n, ()) if (dist := distance(q, w)) <= k)

        for q in queries[:5]:  # the same keys found
            assert [w for _, w in scan(q)] == [key for key, _, _ in d.search(q, k)], q
        peer = statistics.fmean(time_each(scan, queries))
        mine = statistics.fmean(time_each(lambda q: d.search(q, k), queries))
        row("  k = %d, %d queries" % (k, len(queries)), "%.2f" % (peer * 1e3),
            "%.4f" % (mine * 1e3), "%.0fx" % (peer / mine))


if __name__ == "__main__":
    main()
