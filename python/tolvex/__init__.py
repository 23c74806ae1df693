"""Approximate string matching under the Levenshtein distance.

str keys and patterns are compared by code points, bytes by bytes::

    import tolvex
    tolvex.edit_distance("café", "cafe")            # 1
    d = tolvex.Dictionary({"kitten": 1, "mitten": 3})
    d.search("kiten", 2)                             # [("kitten", 1, 1), ("mitten", 3, 2)]
"""

from ._tolvex import Dictionary, FormatError, FrozenDictionary, __version__, edit_distance

__all__ = ["Dictionary", "FormatError", "FrozenDictionary", "edit_distance", "__version__"]
