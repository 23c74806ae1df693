"""Builds the tolvex extension from the C++ headers of this repository (../include).

    pip install --no-build-isolation ./python

Needs only what Debian ships: python3-dev, python3-setuptools and python3-pybind11.
"""

import glob
import os
import re

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
include = os.path.join(os.path.dirname(here), "include")

with open(os.path.join(include, "tolvex", "version.hpp"), encoding="utf-8") as f:
    parts = dict(re.findall(r"#define TOLVEX_VERSION_(MAJOR|MINOR|PATCH) (\d+)", f.read()))
version = "{MAJOR}.{MINOR}.{PATCH}".format(**parts)

extension = Pybind11Extension(
    "tolvex._tolvex",
    [os.path.join("src", "tolvex_module.cpp")],
    include_dirs=[include],
    # A changed header rebuilds the module (setuptools compares only the sources otherwise).
    depends=sorted(glob.glob(os.path.join(include, "**", "*.hpp"), recursive=True)),
    cxx_std=20,
    # Optimised like the library's Release builds; no debug information (faster to build).
    extra_compile_args=["-O3", "-g0"],
)

setup(
    name="tolvex",
    version=version,
    description="Approximate string matching under the Levenshtein distance",
    packages=["tolvex"],
    ext_modules=[extension],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.9",
    zip_safe=False,
)
