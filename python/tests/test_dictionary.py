import gc
import random
import sys
import zlib

import pytest

import oracle
import tolvex


@pytest.mark.parametrize("a, b, expected", [
    ("café", "cafe", 1),
    ("café".encode(), b"cafe", 2),
    ("kitten", "sitting", 3),
    (b"kitten", b"sitting", 3),
    ("", "abc", 3),
    ("ab", "ba", 2),
    ("Straße", "Strasse", 2),
    ("日本語", "日本", 1),
    (b"\x00\xff", b"\xff\x00", 2),
])
def test_edit_distance(a, b, expected):
    assert tolvex.edit_distance(a, b) == expected
    assert tolvex.edit_distance(b, a) == expected


def test_edit_distance_matches_the_table_on_random_strings():
    rng = random.Random(7)
    for _ in range(300):
        a = "".join(rng.choice("abcé日") for _ in range(rng.randrange(0, 90)))
        b = "".join(rng.choice("abcé日") for _ in range(rng.randrange(0, 90)))
        assert tolvex.edit_distance(a, b) == oracle.distance(a, b)
        assert tolvex.edit_distance(a.encode(), b.encode()) == oracle.distance(a.encode(), b.encode())


@pytest.mark.parametrize("call", [
    lambda: tolvex.edit_distance("a", b"a"),
    lambda: tolvex.edit_distance(1, 2),
    lambda: tolvex.Dictionary({"a": 1, b"b": 2}),
    lambda: tolvex.Dictionary({"a": 1}).set(b"b", 2),
    lambda: tolvex.Dictionary({"a": 1}).erase(b"a"),
    lambda: tolvex.Dictionary({"a": 1}).search(b"a", 1),
    lambda: tolvex.Dictionary({b"a": 1}).nearest("a", 1),
    lambda: tolvex.Dictionary({1: 1}),
    lambda: tolvex.Dictionary([("a", 1, 2)]),
    lambda: tolvex.Dictionary([3]),
])
def test_type_errors(call):
    with pytest.raises(TypeError):
        call()


@pytest.mark.parametrize("call, message", [
    (lambda d: d.search("a", -1), "negative max_distance"),
    (lambda d: d.search("a", 1, limit=-1), "negative limit"),
    (lambda d: d.nearest("a", -2), "negative count"),
    (lambda d: d.search("\ud800", 1), "surrogate"),
    (lambda d: d.set("a\udfff", 1), "surrogate"),
    (lambda d: tolvex.edit_distance("\ud800", "a"), "surrogate"),
    (lambda d: tolvex.Dictionary().search("a", -1), "negative max_distance"),
])
def test_value_errors_carry_the_message(call, message):
    with pytest.raises(ValueError, match=message):
        call(tolvex.Dictionary({"a": 1}))


# The cases of the C++ dictionary tests, through the package.
@pytest.mark.parametrize("entries, pattern, k, options, expected", [
    ({"kitten": 1, "sitting": 2, "mitten": 3}, "kiten", 2, {},
     [("kitten", 1, 1), ("mitten", 3, 2)]),
    ({"": 0, "a": 1, "ab": 2, "ba": 3, "abc": 4}, "", 0, {}, [("", 0, 0)]),
    ({"": 0, "a": 1, "ab": 2, "ba": 3, "abc": 4}, "", 1, {}, [("", 0, 0), ("a", 1, 1)]),
    ({"": 0, "a": 1, "ab": 2, "ba": 3, "abc": 4}, "ab", 1, {},
     [("ab", 2, 0), ("a", 1, 1), ("abc", 4, 1)]),
    ({"": 0, "a": 1, "ab": 2, "ba": 3, "abc": 4}, "ab", 1, {"transpositions": True},
     [("ab", 2, 0), ("a", 1, 1), ("abc", 4, 1), ("ba", 3, 1)]),
    ({"": 0, "a": 1, "ab": 2, "ba": 3, "abc": 4}, "ab", 1, {"limit": 0}, []),
    ({"": 0, "a": 1, "ab": 2, "ba": 3, "abc": 4}, "ab", 10**9, {"limit": 3},
     [("ab", 2, 0), ("a", 1, 1), ("abc", 4, 1)]),
    ({b"\xe9t\xe9": 1, b"ETE": 2, b"ete": 3}, b"Ete", 2, {"ignore_case": True},
     [(b"ETE", 2, 0), (b"ete", 3, 0), (b"\xe9t\xe9", 1, 2)]),
    ({"über": 1, "Straße": 2}, "uber", 1, {}, [("über", 1, 1)]),
    ({"über": 1, "Straße": 2}, "Strase", 1, {}, [("Straße", 2, 1)]),
    ({"über".encode(): 1}, b"uber", 1, {}, []),
    ({"über": 1, "Straße": 2, "σίσυφος": 4, "ǆungla": 5, "Kelvin": 6}, "ΣΊΣΥΦΟΣ", 0,
     {"ignore_case": True}, [("σίσυφος", 4, 0)]),
    ({"ǆungla": 5}, "ǅungla", 0, {"ignore_case": True}, [("ǆungla", 5, 0)]),
    ({"Kelvin": 6}, "\u212aELVIN", 0, {"ignore_case": True}, [("Kelvin", 6, 0)]),
    ({"Straße": 2}, "STRASSE", 0, {"ignore_case": True}, []),
    ({"Straße": 2}, "STRAS", 1, {"ignore_case": True, "prefix": True}, [("Straße", 2, 1)]),
    ({"dictionary": 1, "dictate": 2}, "dicti", 0, {"prefix": True}, [("dictionary", 1, 0)]),
])
def test_search_cases(entries, pattern, k, options, expected):
    assert tolvex.Dictionary(entries).search(pattern, k, **options) == expected


def test_documented_example_and_persistence():
    d = tolvex.Dictionary({"kitten": 1, "mitten": 3})
    assert d.search("kiten", 2) == [("kitten", 1, 1), ("mitten", 3, 2)]
    assert d.nearest("kiten", 5) == [("kitten", 1, 1), ("mitten", 3, 2)]
    d2 = d.set("sitting", 2)
    d3 = d2.erase("kitten")
    assert d3.erase("absent").items() == d3.items()
    assert d.items() == [("kitten", 1), ("mitten", 3)]
    assert d2.items() == [("kitten", 1), ("mitten", 3), ("sitting", 2)]
    assert d3.items() == [("mitten", 3), ("sitting", 2)]
    assert (len(d), len(d2), len(d3)) == (2, 3, 2)
    assert d2.set("kitten", 7)["kitten"] == 7 and d2["kitten"] == 1
    assert "kitten" in d and "kitten" not in d3 and b"kitten" not in d and 5 not in d
    assert d.get("x") is None and d.get("x", 0) == 0 and d.get(b"kitten") is None
    with pytest.raises(KeyError):
        d["x"]
    assert list(d) == d.keys() == ["kitten", "mitten"] and d.values() == [1, 3]
    assert d.key_type is str and tolvex.Dictionary().key_type is None


def test_empty_dictionary_takes_the_kind_of_its_first_key():
    e = tolvex.Dictionary()
    assert e.search("a", 1) == [] and e.search(b"a", 1) == [] and e.nearest("a", 3) == []
    assert len(e) == 0 and e.erase("a").key_type is None
    b = e.set(b"k", 1)
    assert b.key_type is bytes and b.search(b"x", 1) == [(b"k", 1, 1)]
    with pytest.raises(TypeError):
        b.set("k", 2)
    assert e.set("k", 1).key_type is str
    # Emptied again, it keeps its kind.
    assert b.erase(b"k").key_type is bytes
    assert tolvex.Dictionary([]).key_type is None


@pytest.mark.parametrize("source", [
    {"a": 1, "b": 2},
    [("a", 1), ("b", 2)],
    iter([["a", 1], ("b", 2)]),
    (p for p in [("a", 0), ("a", 1), ("b", 2)]),  # the last value of a repeated key wins
    tolvex.Dictionary({"a": 1, "b": 2}),
])
def test_sources(source):
    assert tolvex.Dictionary(source).items() == [("a", 1), ("b", 2)]


class _Mapping:
    def __init__(self, pairs):
        self._pairs = pairs

    def items(self):
        return self._pairs.items()


def test_any_mapping_with_items():
    assert tolvex.Dictionary(_Mapping({"x": [1]})).items() == [("x", [1])]


@pytest.mark.parametrize("alphabet, as_bytes", [
    ("ab", False), ("abcd", False), ("aAbBéÉσΣς", False), ("aé日", True), ("ab\x00\xff", True)
])
def test_search_matches_the_brute_force(alphabet, as_bytes):
    rng = random.Random(zlib.crc32(alphabet.encode()) + as_bytes)

    def word(lo, hi):
        s = "".join(rng.choice(alphabet) for _ in range(rng.randrange(lo, hi)))
        return s.encode("latin-1" if "\xff" in alphabet else "utf-8") if as_bytes else s

    for _ in range(6):
        pairs = {word(0, 9): i for i in range(rng.randrange(1, 80))}
        d = tolvex.Dictionary(pairs)
        for _ in range(25):
            p = word(0, 10)
            k = rng.randrange(0, 4)
            options = {name: rng.random() < 0.4 for name in ("transpositions", "prefix", "ignore_case")}
            if as_bytes and options["ignore_case"] and "\xff" not in alphabet:
                options["ignore_case"] = False  # multi-byte text has no case in the byte engine
            limit = rng.choice([None, 1, 3])
            assert d.search(p, k, limit=limit, **options) == \
                oracle.search(pairs, p, k, limit, **options), (p, k, limit, options)
            n = rng.randrange(0, len(pairs) + 2)
            assert d.nearest(p, n) == oracle.nearest(pairs, p, n)


def test_long_patterns_and_large_limits():
    word = "supercalifragilisticexpialidocious"
    pairs = {word: 1, "super": 2, "docious": 3, "fragile": 4}
    d = tolvex.Dictionary(pairs)
    assert d.search(word * 3, 200) == oracle.search(pairs, word * 3, 200)
    assert d.nearest("x" * 70, 2) == oracle.nearest(pairs, "x" * 70, 2)
    assert d.search(word[:20] + "é" * 50, 60, transpositions=True) == \
        oracle.search(pairs, word[:20] + "é" * 50, 60, transpositions=True)


class _Sentinel:
    pass


def test_values_are_reference_counted():
    value = _Sentinel()
    base = sys.getrefcount(value)
    words = ["w%d" % i for i in range(500)]
    d = tolvex.Dictionary({w: value for w in words})
    assert sys.getrefcount(value) == base + 500
    versions = [d.set("extra", value), d.erase("w1"), d.set("w2", value), d.set("w3", None)]
    hits = d.search("w1", 1)
    items = d.items()
    b = tolvex.Dictionary([(w.encode(), value) for w in words])
    frozen_values = [t[1] for t in b.nearest(b"w9", 50)]
    assert all(v is value for v in frozen_values) and all(h[1] is value for h in hits)
    del d, versions, hits, items, b, frozen_values
    gc.collect()
    assert sys.getrefcount(value) == base
    # A value outlives the dict it came from and every other reference but the dictionary's.
    d = tolvex.Dictionary({"k": _Sentinel()})
    gc.collect()
    assert isinstance(d["k"], _Sentinel)
    e = d.set("k", 2)
    assert isinstance(d["k"], _Sentinel) and e["k"] == 2
