import os
import random

import pytest

import oracle
import tolvex

WORDS = {"kitten": 1, "sitting": 2, "mitten": 3, "smitten": 4, "": 5, "Kit": 6}
# Code points of two, three and four bytes, and letters whose simple case folding leaves their
# block (the Kelvin sign folds to k) or is not one to one (sigma and final sigma).
UNICODE = {"über": 1, "Über": 2, "Straße": 3, "strasse": 4, "café": 5, "日本語": 6, "日本": 7,
           "ΣΊΣΥΦΟΣ": 8, "σίσυφος": 9, "\u212aelvin": 10, "kelvin": 11, "": 12, "😀x": 13}
PATTERNS = ["kiten", "", "kit", "KITTEN", "mitens", "uber", "ÜBER", "strase", "cafe", "日本",
            "σισυφος", "KELVIN", "😀", "x😀"]
OPTIONS = [{}, {"transpositions": True}, {"prefix": True}, {"ignore_case": True}, {"limit": 2}]


def as_type(key_type, s):
    return s if key_type is str else s.encode()


def other_type(key):
    return key.encode() if isinstance(key, str) else key.decode()


@pytest.mark.parametrize("key_type", [str, bytes])
@pytest.mark.parametrize("words", [WORDS, UNICODE], ids=["ascii", "unicode"])
def test_frozen_answers_as_the_dictionary(tmp_path, words, key_type):
    pairs = {as_type(key_type, k): v for k, v in words.items()}
    patterns = [as_type(key_type, p) for p in PATTERNS]
    d = tolvex.Dictionary(pairs)
    path = str(tmp_path / "words.tfd")
    tolvex.FrozenDictionary(d).save(path)
    for f in (tolvex.FrozenDictionary(d), tolvex.FrozenDictionary.open(path),
              tolvex.FrozenDictionary.open(path, verify=True), tolvex.FrozenDictionary(pairs)):
        assert len(f) == len(d) and f.items() == d.items()
        assert f.key_type is key_type and f.value_type is int
        for p in patterns:
            for k in range(4):
                for options in OPTIONS:
                    assert f.search(p, k, **options) == d.search(p, k, **options), (p, k, options)
            assert f.nearest(p, 3) == d.nearest(p, 3)
        assert f.search_many(patterns, 2, workers=2) == [d.search(p, 2) for p in patterns]
        for key, value in pairs.items():
            assert key in f and f[key] == value and f.get(key) == value
            # A key of the other type is absent, as in a Dictionary.
            assert other_type(key) not in f and f.get(other_type(key), -1) == -1
        assert 3 not in f and f.get("x") is None
        with pytest.raises(KeyError):
            f[as_type(key_type, "x")]
        wrong = other_type(patterns[0])
        for call in (lambda: f.search(wrong, 1), lambda: f.nearest(wrong, 1),
                     lambda: f.search_many([patterns[0], wrong], 1)):
            with pytest.raises(TypeError, match="has %s keys" % key_type.__name__):
                call()


def test_str_keys_count_code_points_and_fold_unicode_case():
    f = tolvex.FrozenDictionary(UNICODE)
    assert f.search("uber", 1) == [("Über", 2, 1), ("über", 1, 1)]
    assert f.search("日本", 1) == [("日本", 7, 0), ("日本語", 6, 1)]
    assert f.search("KELVIN", 0, ignore_case=True) == [("kelvin", 11, 0), ("\u212aelvin", 10, 0)]
    assert f.search("σίσυφοσ", 0, ignore_case=True) == [("ΣΊΣΥΦΟΣ", 8, 0), ("σίσυφος", 9, 0)]
    assert f.search("x😀", 1, transpositions=True) == [("😀x", 13, 1)]
    # The same keys as bytes count bytes: ü is two of them.
    b = tolvex.FrozenDictionary({k.encode(): v for k, v in UNICODE.items()})
    assert b.search(b"uber", 1) == [] and ("über".encode(), 1, 2) in b.search(b"uber", 2)


@pytest.mark.parametrize("key_type", [str, bytes])
def test_random_keys_against_the_brute_force(key_type):
    rng = random.Random(3)
    alphabet = "abAéÉ日\u212akσΣς😀"

    def word(n):
        return as_type(key_type, "".join(rng.choice(alphabet) for _ in range(rng.randrange(n))))

    pairs = {word(7): i for i in range(80)}
    f = tolvex.FrozenDictionary(pairs)
    queries = []
    for _ in range(300):
        p, k = word(8), rng.randrange(4)
        options = {name: rng.random() < 0.4 for name in ("transpositions", "prefix", "ignore_case")}
        assert f.search(p, k, **options) == oracle.search(pairs, p, k, **options), (p, k, options)
        queries.append(p)
    for p in queries[:50]:
        assert f.nearest(p, 4) == oracle.nearest(pairs, p, 4)
    assert f.search_many(queries, 2, limit=3, ignore_case=True, workers=2) == \
        [oracle.search(pairs, p, 2, limit=3, ignore_case=True) for p in queries]


@pytest.mark.parametrize("pairs", [
    {"a": "über", "日本": ""},
    {"a": -2**63, "é": 2**63 - 1},
    {b"a": "x", b"\xff\x00": "y"},  # bytes keys need not be UTF-8
    {b"a": -1, "é".encode(): 2},
])
def test_files_keep_key_and_value_types(tmp_path, pairs):
    path = str(tmp_path / "v.tfd")
    tolvex.FrozenDictionary(pairs).save(path)
    g = tolvex.FrozenDictionary.open(path)
    key, value = next(iter(pairs.items()))
    assert g.items() == sorted(pairs.items())
    assert g.key_type is type(key) and g.value_type is type(value)
    for key, value in pairs.items():
        assert g.search(key, 0) == [(key, value, 0)]


@pytest.mark.parametrize("source, key_type", [
    ({}, str),
    (tolvex.Dictionary(), str),
    (tolvex.Dictionary({b"a": 1}).erase(b"a"), bytes),  # an emptied Dictionary keeps its type
])
def test_empty(tmp_path, source, key_type):
    path = str(tmp_path / "empty.tfd")
    tolvex.FrozenDictionary(source).save(path)
    for f in (tolvex.FrozenDictionary(source), tolvex.FrozenDictionary.open(path)):
        assert len(f) == 0 and f.items() == [] and f.key_type is key_type
        assert f.search(as_type(key_type, "a"), 3) == [] and f.nearest(as_type(key_type, ""), 2) == []


@pytest.mark.parametrize("source, error", [
    ({"a": 1, "b": "x"}, TypeError),
    ({"a": 1.5}, TypeError),
    ({"a": None}, TypeError),
    ({"a": 1, b"b": 2}, TypeError),
    ({"a": 2**63}, OverflowError),
    ({"\ud800": 1}, ValueError),  # a lone surrogate has no UTF-8
])
def test_refused_sources(source, error):
    with pytest.raises(error):
        tolvex.FrozenDictionary(source)


def test_search_many_equals_search_on_every_thread_count(tmp_path):
    path = str(tmp_path / "words.tfd")
    tolvex.FrozenDictionary(UNICODE).save(path)
    f = tolvex.FrozenDictionary.open(path)
    rng = random.Random(11)
    queries = ["".join(rng.choice("kitensmgüß日Σ") for _ in range(rng.randrange(0, 9)))
               for _ in range(700)]
    expected = [f.search(q, 2, limit=3) for q in queries]
    for workers in (0, 1, 2, 3, 64):
        assert f.search_many(queries, 2, limit=3, workers=workers) == expected
    assert f.search_many([], 1) == [] and f.search_many(iter(["über"]), 0) == [[("über", 1, 0)]]
    with pytest.raises(ValueError):
        f.search_many(["a"], -1)
    with pytest.raises(ValueError):
        f.search_many(["a"], 1, workers=-1)
    with pytest.raises(TypeError):
        f.search_many(["a", 7], 1)


@pytest.mark.parametrize("pairs", [WORDS, UNICODE, {b"\xff": "x", b"kitten": "y"}],
                         ids=["ascii", "unicode", "bytes"])
def test_damaged_files(tmp_path, pairs):
    saved = str(tmp_path / "words.tfd")
    tolvex.FrozenDictionary(pairs).save(saved)
    image = open(saved, "rb").read()

    def reopen(data, verify=False):
        path = str(tmp_path / "damaged.tfd")
        with open(path, "wb") as out:
            out.write(data)
        return tolvex.FrozenDictionary.open(path, verify=verify)

    # Each error is the file's own, not that of opening it as another key or value type.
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
        tolvex.FrozenDictionary(pairs).save(str(tmp_path / "no" / "such" / "dir.tfd"))
    assert os.path.getsize(saved) == len(image)
