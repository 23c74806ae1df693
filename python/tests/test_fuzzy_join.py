"""The Dask example (examples/python/fuzzy_join.py) on two local workers against one process."""

import glob
import importlib
import os
import sys

import pytest

pytest.importorskip("dask.bag")
distributed = pytest.importorskip("distributed")

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python")
sys.path.insert(0, os.path.abspath(EXAMPLES))  # spawned workers inherit the path
fuzzy_join = importlib.import_module("fuzzy_join")

import tolvex  # noqa: E402

# Debian's tornado warns from inside distributed's event loop set-up.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")

WORDS = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "data", "words.txt")


def test_join_on_two_workers_equals_one_process(tmp_path):
    dictionary = str(tmp_path / "words.tfd")
    assert fuzzy_join.build(WORDS, dictionary) > 1000
    queries = fuzzy_join.misspellings(fuzzy_join.read_words(WORDS), 1500, seed=4)
    queries_path = str(tmp_path / "queries.txt")
    with open(queries_path, "w", encoding="utf-8") as out:
        out.writelines(q + "\n" for q in queries)
    expected = fuzzy_join.join_rows(tolvex.FrozenDictionary.open(dictionary),
                                    [q for q in queries if q], 2, 3)
    assert len(expected) > len(queries)

    with fuzzy_join.local_cluster(2) as cluster, distributed.Client(cluster) as client:
        bag = fuzzy_join.fuzzy_join(queries_path, dictionary, 2, 3, blocksize=2000)
        assert bag.npartitions > 4
        assert bag.compute() == expected
        files = fuzzy_join.write_rows(bag, str(tmp_path / "out"))
        # Each worker mapped the dictionary once and kept it for all its tasks.
        held = client.run(lambda dask_worker: list(getattr(dask_worker, "tolvex_dictionaries", {})))
        assert sorted(held.values()) == [[os.path.abspath(dictionary)]] * 2

    rows = []
    for name in sorted(files, key=lambda f: int(os.path.basename(f).split(".")[0])):
        with open(name, encoding="utf-8") as f:
            rows.extend(tuple(line.rstrip("\n").split("\t")) for line in f)
    assert rows == [(q, k, str(d)) for q, k, d in expected]
    assert len(glob.glob(str(tmp_path / "out" / "*.tsv"))) == bag.npartitions
