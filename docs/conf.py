# The reference manual: `make docs` builds it with warnings as errors, from
# the installed package (its docstrings and the C++ tables it exposes).
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "_ext"))

project = "QuorvelinS"
author = "the QuorvelinS developers"
try:
    from importlib.metadata import version as _version

    release = _version("quorvelins")
except Exception:
    release = "unknown"
version = release

extensions = ["sphinx.ext.autodoc", "sphinx.ext.napoleon", "quorvelins_manual"]
napoleon_google_docstring = False
napoleon_numpy_docstring = True
autodoc_member_order = "bysource"
autodoc_typehints = "none"  # the signatures keep the defaults; units and types are in the text
autodoc_default_options = {"undoc-members": False}
html_theme = "alabaster"
html_theme_options = {"page_width": "1200px", "sidebar_width": "220px"}
exclude_patterns = ["_build"]
