"""The plain definitions the package is checked against: full dynamic-programme tables."""


def fold(c):
    """Simple case folding of one character where Python's full folding keeps it one character
    (the test alphabets avoid the characters whose folding differs, such as ß)."""
    f = c.casefold()
    return f if len(f) == 1 else c


def distance(p, key, transpositions=False, prefix=False, ignore_case=False):
    """Levenshtein (or optimal string alignment) distance of pattern p and key, over characters
    of str or bytes; with prefix, the least over the key's prefixes."""
    if ignore_case:
        if isinstance(p, bytes):
            p, key = p.lower(), key.lower()  # ASCII letters only
        else:
            p, key = "".join(map(fold, p)), "".join(map(fold, key))
    m = len(p)
    prev2, prev = None, list(range(m + 1))
    best = prev[m]
    for j in range(1, len(key) + 1):
        cur = [j] + [0] * m
        for i in range(1, m + 1):
            v = min(prev[i - 1] + (p[i - 1] != key[j - 1]), prev[i] + 1, cur[i - 1] + 1)
            if (transpositions and i >= 2 and j >= 2 and p[i - 1] == key[j - 2]
                    and p[i - 2] == key[j - 1]):
                v = min(v, prev2[i - 2] + 1)
            cur[i] = v
        best = min(best, cur[m])
        prev2, prev = prev, cur
    return best if prefix else prev[m]


def search(pairs, p, k, limit=None, **options):
    """(key, value, distance) within k, by distance then key."""
    hits = sorted((d, key, value) for key, value in pairs.items()
                  if (d := distance(p, key, **options)) <= k)
    return [(key, value, d) for d, key, value in hits][:limit]


def nearest(pairs, p, n):
    hits = sorted((distance(p, key), key, value) for key, value in pairs.items())
    return [(key, value, d) for d, key, value in hits][:n]
