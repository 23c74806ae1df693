import os
import random

import pytest

import oracle
import tolvex

WORDS = {"kitten": 1, "sitting": 2, "mitten": 3, "smitten": 4, "": 5, "Kit": 6}


@pytest.fixture
def saved(tmp_path):
    path = str(tmp_path / "words.tfd")
    tolvex.FrozenDictionary(tolvex.Dictionary(WORDS)).save(path)
    return path


def test_frozen_answers_as_the_dictionary(saved):
    d = tolvex.Dictionary(WORDS)
    for f in (tolvex.FrozenDictionary(d), tolvex.FrozenDictionary.open(saved),
              tolvex.FrozenDictionary.open(saved, verify=True), tolvex.FrozenDictionary(WORDS)):
        assert len(f) == len(d) and f.items() == d.items()
        assert f.key_type is str and f.value_type is int
        for p in ("kiten", "", "kit", "KITTEN", "mitens"):
            for k in range(4):
                for options in ({}, {"transpositions": True}, {"prefix": True},
                                {"ignore_case": True}, {"limit": 2}):
                    assert f.search(p, k, **options) == d.search(p, k, **options)
                    assert f.search(p.encode(), k, **options) == \
                        [(key.encode(), v, dist) for key, v, dist in d.search(p, k, **options)]
            assert f.nearest(p, 3) == d.nearest(p, 3)
        assert "kitten" in f and b"kitten" in f and "kitte" not in f and 3 not in f
        assert f["mitten"] == 3 and f.get("x") is None and f.get("x", -1) == -1
        with pytest.raises(KeyError):
            f["x"]


@pytest.mark.parametrize("values", [
    {"a": "über", "b": ""},
    {"a": -2**63, "b": 2**63 - 1},
])
def test_values_int_or_str(tmp_path, values):
    path = str(tmp_path / "v.tfd")
    tolvex.FrozenDictionary(values).save(path)
    g = tolvex.FrozenDictionary.open(path)
    assert g.items() == sorted(values.items()) and g.value_type is type(values["a"])
    assert g.search("a", 0) == [("a", values["a"], 0)]


@pytest.mark.parametrize("source, error", [
    ({"a": 1, "b": "x"}, TypeError),
    ({"a": 1.5}, TypeError),
    ({"a": None}, TypeError),
    ({"a": 1, b"b": 2}, TypeError),
    ({"a": 2**63}, OverflowError),
    ({"café": 1}, ValueError),  # str keys are ASCII: the frozen engine counts bytes
])
def test_refused_sources(source, error):
    with pytest.raises(error):
        tolvex.FrozenDictionary(source)


def test_ascii_keys_answer_str_patterns_in_code_points():
    rng = random.Random(3)
    pairs = {"".join(rng.choice("abAB") for _ in range(rng.randrange(0, 7))): i for i in range(60)}
    pairs["Kelvin"] = 99
    f = tolvex.FrozenDictionary(pairs)
    for _ in range(300):
        p = "".join(rng.choice("abAéB\u212a日") for _ in range(rng.randrange(0, 8)))
        k = rng.randrange(0, 4)
        options = {name: rng.random() < 0.4 for name in ("transpositions", "prefix", "ignore_case")}
        assert f.search(p, k, **options) == oracle.search(pairs, p, k, **options), (p, k, options)
    assert f.search("\u212aelvin", 0, ignore_case=True) == [("Kelvin", 99, 0)]


def test_non_ascii_keys_in_bytes():
    rng = random.Random(5)
    pairs = {"".join(rng.choice("aé日") for _ in range(rng.randrange(0, 5))).encode(): i
             for i in range(40)}
    f = tolvex.FrozenDictionary(pairs)
    assert f.key_type is bytes
    for _ in range(100):
        p = "".join(rng.choice("aé日") for _ in range(rng.randrange(0, 5))).encode()
        k = rng.randrange(0, 4)
        assert f.search(p, k) == oracle.search(pairs, p, k)
    with pytest.raises(ValueError, match="non-ASCII keys"):
        f.search("a", 1)


def test_search_many_equals_search_on_every_thread_count(saved):
    f = tolvex.FrozenDictionary.open(saved)
    rng = random.Random(11)
    queries = ["".join(rng.choice("kitensmg") for _ in range(rng.randrange(0, 9)))
               for _ in range(700)]
    queries[5] = queries[5].encode()
    expected = [f.search(q, 2, limit=3) for q in queries]
    for workers in (0, 1, 2, 3, 64):
        assert f.search_many(queries, 2, limit=3, workers=workers) == expected
    assert f.search_many([], 1) == [] and f.search_many(iter(["kitten"]), 0) == [[("kitten", 1, 0)]]
    with pytest.raises(ValueError):
        f.search_many(["a"], -1)
    with pytest.raises(ValueError):
        f.search_many(["a"], 1, workers=-1)
    with pytest.raises(TypeError):
        f.search_many(["a", 7], 1)


def test_damaged_files(tmp_path, saved):
    image = open(saved, "rb").read()

    def reopen(data, verify=False):
        path = str(tmp_path / "damaged.tfd")
        with open(path, "wb") as out:
            out.write(data)
        return tolvex.FrozenDictionary.open(path, verify=verify)

    with pytest.raises(tolvex.FormatError, match="bad magic"):
        reopen(b"X" + image[1:])
    with pytest.raises(tolvex.FormatError, match="truncated"):
        reopen(image[:-64])
    with pytest.raises(tolvex.FormatError, match="too short"):
        reopen(image[:10])
    last = bytes([image[-70] ^ 0xFF])
    with pytest.raises(tolvex.FormatError, match="checksum"):
        reopen(image[:-70] + last + image[-69:], verify=True)
    assert issubclass(tolvex.FormatError, ValueError)
    with pytest.raises(FileNotFoundError):
        tolvex.FrozenDictionary.open(str(tmp_path / "absent.tfd"))
    with pytest.raises(OSError):
        tolvex.FrozenDictionary(WORDS).save(str(tmp_path / "no" / "such" / "dir.tfd"))
    assert os.path.getsize(saved) == len(image)
