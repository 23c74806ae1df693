#!/usr/bin/env python3
"""A fuzzy join on a Dask cluster: every query string against a frozen dictionary.

Each query is paired with the dictionary's keys within --max-distance edits of it (the --limit
nearest of them, best first), written as tab-separated rows `query, key, distance` to one file
per partition in --out. The dictionary is a tolvex.FrozenDictionary saved to a file that every
worker can read at the same path: a worker maps it once, on its first task, and keeps it for
the tasks that follow (docs/scaling.md).

    # once: the dictionary file, and a million generated misspellings to join
    python3 fuzzy_join.py build /usr/share/dict/american-english-insane words.tfd
    python3 fuzzy_join.py queries /usr/share/dict/american-english-insane 1000000 queries.txt
    # the join, on two local worker processes, or on a running cluster
    python3 fuzzy_join.py join words.tfd queries.txt out/ --workers 2
    python3 fuzzy_join.py join words.tfd queries.txt out/ --scheduler tcp://10.0.0.5:8786

Keys are the words' UTF-8 bytes, so distances count bytes (code points for ASCII text): on this
almost all-ASCII list the byte engine is the faster one (str keys, searched in code points, took
1.3 times the CPU time at k = 2; docs/scaling.md). For text where code points matter, build with
str keys and search the queries as str. Rows are tab-separated: queries and keys must not hold
tabs or line breaks.
"""

import argparse
import os
import random
import sys
import time

import tolvex

# --- The dictionary and the queries ---------------------------------------------------------


def read_words(path):
    with open(path, "rb") as f:
        return [line.rstrip(b"\n") for line in f if line.strip()]


def build(words_path, dictionary_path):
    """Saves the frozen dictionary of a word list (one word per line): word -> line number."""
    words = read_words(words_path)
    f = tolvex.FrozenDictionary((w, i) for i, w in enumerate(words))
    f.save(dictionary_path)
    return len(f)


def with_edits(rng, s, edits):
    """s after `edits` random edits (insert, delete or substitute a lower-case letter)."""
    for _ in range(edits):
        c = chr(ord("a") + rng.randrange(26))
        kind = rng.randrange(3) if s else 0
        if kind == 0:
            i = rng.randrange(len(s) + 1)
            s = s[:i] + c + s[i:]
        elif kind == 1:
            i = rng.randrange(len(s))
            s = s[:i] + s[i + 1:]
        else:
            i = rng.randrange(len(s))
            s = s[:i] + c + s[i + 1:]
    return s


def misspellings(words, n, seed=1, max_edits=2):
    """n words of the list after 0 to max_edits random edits each, the same for a given seed."""
    rng = random.Random(seed)
    texts = [w.decode("utf-8") for w in words]
    return [with_edits(rng, rng.choice(texts), rng.randrange(max_edits + 1)) for _ in range(n)]


# --- The join ---------------------------------------------------------------------------------

def worker_dictionary(path):
    """The worker's FrozenDictionary of `path`, mapped on the first call and kept on the worker.

    It hangs off the dask Worker object rather than a module global: the task functions of a
    script are shipped by value, with fresh globals on every task. (Two threads of one worker
    may both map the file on their first tasks; one mapping is kept, the other dropped.)"""
    from distributed import get_worker

    held = get_worker().__dict__.setdefault("tolvex_dictionaries", {})
    dictionary = held.get(path)
    if dictionary is None:
        dictionary = held.setdefault(path, tolvex.FrozenDictionary.open(path))
    return dictionary


def join_rows(dictionary, queries, max_distance, limit):
    """(query, key, distance) rows of the queries against a FrozenDictionary, in query order."""
    patterns = [q.encode("utf-8") for q in queries]
    rows = []
    results = dictionary.search_many(patterns, max_distance, limit=limit, workers=1)
    for q, hits in zip(queries, results):
        rows.extend((q, key.decode("utf-8"), d) for key, _, d in hits)
    return rows


def join_partition(queries, path, max_distance, limit):
    queries = [q.rstrip("\n") for q in queries]
    return join_rows(worker_dictionary(path), [q for q in queries if q], max_distance, limit)


def fuzzy_join(queries_path, dictionary_path, max_distance=2, limit=3, blocksize="4MiB"):
    """A dask bag of (query, key, distance) rows: the lines of queries_path (one query per line,
    read in blocks of `blocksize` bytes, one partition each) joined with the dictionary."""
    import dask.bag as db

    lines = db.read_text(queries_path, blocksize=blocksize)
    return lines.map_partitions(join_partition, os.path.abspath(dictionary_path), max_distance,
                                limit)


def write_rows(bag, out_dir):
    """Writes the rows as query<TAB>key<TAB>distance lines, one file per partition."""
    os.makedirs(out_dir, exist_ok=True)
    return bag.map(lambda r: "%s\t%s\t%d" % r).to_textfiles(os.path.join(out_dir, "*.tsv"))


def local_cluster(workers, threads=1):
    from distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=threads, processes=True,
                        dashboard_address=":0")


# --- Command line ---------------------------------------------------------------------------


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = parser.add_subparsers(dest="command", required=True)
    b = sub.add_parser("build", help="save the frozen dictionary of a word list")
    b.add_argument("words")
    b.add_argument("dictionary")
    q = sub.add_parser("queries", help="write n generated misspellings of a word list's words")
    q.add_argument("words")
    q.add_argument("n", type=int)
    q.add_argument("out")
    q.add_argument("--seed", type=int, default=1)
    j = sub.add_parser("join", help="join the queries with the dictionary on a Dask cluster")
    j.add_argument("dictionary")
    j.add_argument("queries")
    j.add_argument("out", help="directory of the row files")
    j.add_argument("--max-distance", "-k", type=int, default=2)
    j.add_argument("--limit", type=int, default=3, help="keys per query, nearest first")
    j.add_argument("--scheduler", help="address of a running scheduler (default: a local cluster)")
    j.add_argument("--workers", type=int, default=2, help="local worker processes")
    j.add_argument("--threads", type=int, default=1, help="threads per local worker")
    j.add_argument("--blocksize", default="4MiB", help="bytes of queries per partition")
    args = parser.parse_args(argv)

    if args.command == "build":
        t = time.perf_counter()
        n = build(args.words, args.dictionary)
        print("%d keys saved to %s in %.2f s" % (n, args.dictionary, time.perf_counter() - t))
    elif args.command == "queries":
        queries = misspellings(read_words(args.words), args.n, args.seed)
        with open(args.out, "w", encoding="utf-8") as out:
            out.writelines(q + "\n" for q in queries)
    else:
        from distributed import Client

        cluster = None if args.scheduler else local_cluster(args.workers, args.threads)
        with Client(args.scheduler or cluster) as client:
            workers = len(client.scheduler_info()["workers"])
            t = time.perf_counter()
            files = write_rows(fuzzy_join(args.queries, args.dictionary, args.max_distance,
                                          args.limit, args.blocksize), args.out)
            seconds = time.perf_counter() - t
            with open(args.queries, "rb") as f:
                n = sum(1 for line in f if line.strip())
            print("%d queries joined on %d workers in %.2f s: %.0f queries/s, %d files in %s" %
                  (n, workers, seconds, n / seconds, len(files), args.out))
        if cluster is not None:
            cluster.close()


if __name__ == "__main__":
    main(sys.argv[1:])
