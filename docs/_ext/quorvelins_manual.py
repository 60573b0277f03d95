"""The manual's generated parts, from the installed package.

- ``.. quorvelins-model-options::`` the table of the model options the
  analyst's front takes, and ``.. quorvelins-dictionary-keys::`` the table
  of every key of ``EOBRunPy``'s dictionary: meanings, units and bounds
  from the C++ table ``parameter_docs``, defaults from the C++ default sets,
  option names from the C++ option tables (through ``quorvelins.options``).
- A documented front function whose docstring does not name one of its
  arguments is a warning (an error under ``-W``), so that the reference
  cannot fall behind a signature.
"""

from __future__ import annotations

import inspect
import re

from docutils import nodes
from docutils.statemachine import StringList
from sphinx.util import logging
from sphinx.util.docutils import SphinxDirective

logger = logging.getLogger(__name__)


def _entries():
    from EOBRun_module import _parameter_docs

    return {e["key"]: e for e in _parameter_docs()}


def _number(x) -> str:
    if isinstance(x, float) and x.is_integer() and abs(x) < 1e7:
        return f"{x:.1f}"
    return f"{x:g}"


def _bounds(e) -> str:
    low, high = e["low"], e["high"]
    if low is None and high is None:
        return ""
    if e["kind"] == "int" and not e["low_open"] and not e["high_open"]:
        if high is None:
            return f">= {low:.0f}"
        if low is None:
            return f"<= {high:.0f}"
        return f"{low:.0f} .. {high:.0f}"
    if low is not None and high is not None:
        return f"{'(' if e['low_open'] else '['}{low:g}, {high:g}{')' if e['high_open'] else ']'}"
    if low is not None:
        return f"{'>' if e['low_open'] else '>='} {low:g}"
    return f"{'<' if e['high_open'] else '<='} {high:g}"


def _allowed(e) -> str:
    parts = [p for p in (_bounds(e), e["rule"]) if p]
    return "; ".join(parts)


def _names(key):
    from quorvelins.options import OPTIONS

    return {i: s for s, i in OPTIONS.get(key, {}).items() if s != "undefined"}


def _cell(text: str) -> str:
    # Table cells are one line each; escape what reST would read as markup.
    return text.replace("*", r"\*").replace("|", r"\|").replace("_ ", r"\_ ") or " "


def _table(header, rows, widths):
    out = [".. list-table::", "   :header-rows: 1", f"   :widths: {' '.join(map(str, widths))}", ""]
    for row in [header] + rows:
        out.append(f"   * - {_cell(row[0])}")
        out.extend(f"     - {_cell(c)}" for c in row[1:])
    return out


class _Generated(SphinxDirective):
    has_content = False

    def lines(self):
        raise NotImplementedError

    def run(self):
        node = nodes.container()
        self.state.nested_parse(StringList(self.lines(), source="(generated)"), self.content_offset, node)
        return node.children


def _front_default(name, value, kind, vocabulary):
    if kind == "option":
        return f'"{vocabulary[value]}"' if value in vocabulary else str(value)
    if kind == "flag":
        return "True" if value else "False"
    return _number(value) if isinstance(value, float) else str(value)


class ModelOptions(_Generated):
    """The model options of generate_td, generate_fd and the framework adapters."""

    def lines(self):
        from quorvelins import options as opt

        docs = _entries()
        missing = [n for n in opt.MODEL_OPTIONS if n not in docs]
        if missing:
            raise self.error(f"model options without a manual entry in the C++ table: {missing}")
        rows = []
        for name in opt.MODEL_OPTIONS:
            e = docs[name]
            kind = opt._MODEL_KINDS[name]
            vocabulary = {i: s for s, i in opt._V.get(name, {}).items()}
            if kind == "option":
                values = ", ".join(f'"{s}"' for s in opt._V[name])
            elif kind == "flag":
                values = "True, False"
            elif kind == "count":
                values = "an integer"
            else:
                values = "a real number > 0"
            default = _front_default(name, e["default_bbh"], kind, vocabulary)
            with_tides = _front_default(name, e["default_bns"], kind, vocabulary)
            if with_tides != default:
                default += f" (with tides: {with_tides})"
            meaning = e["meaning"] + (f" [{e['unit']}]" if e["unit"] else "")
            # Options and switches are checked by name on this side; the others by the model's bounds.
            rows.append([f"``{name}``", meaning, values, default, "" if kind in ("option", "flag") else _allowed(e)])
        return _table(["option", "meaning", "values", "default", "range"], rows, [18, 40, 22, 14, 16])


class DictionaryKeys(_Generated):
    """Every key of EOBRunPy's dictionary (and of quorvelins.waveform's keywords)."""

    def lines(self):
        from quorvelins import options as opt

        docs = _entries()
        keys = set(opt.DICT_KEYS) | {"arg_out"}
        if set(docs) != keys:
            raise self.error(
                f"the C++ manual table and the dictionary keys differ: only in the table {sorted(set(docs) - keys)}, "
                f"only among the keys {sorted(keys - set(docs))}"
            )
        rows = []
        for key, e in docs.items():
            names = _names(key)

            def show(v):
                if v is None:
                    return "derived"
                if isinstance(v, float):
                    return _number(v)
                if names and v in names:
                    return f'{v} ("{names[v]}")'
                return str(v)

            default = show(e["default_bbh"])
            if show(e["default_bns"]) != default:
                default += f"; BNS set: {show(e['default_bns'])}"
            allowed = ", ".join(f'{i} "{s}"' for i, s in sorted(names.items()))
            allowed = "; ".join(p for p in (allowed, _allowed(e)) if p)
            kind = {"list": "list of int"}.get(e["kind"], e["kind"])
            rows.append([f"``{key}``", kind, e["unit"], default, allowed, e["meaning"]])
        return _table(["key", "type", "unit", "default", "allowed", "meaning"], rows, [16, 7, 10, 14, 20, 33])


# ---- Every argument of a front function documented ---------------------------------

FRONT = re.compile(
    r"^quorvelins\.(generate_td|generate_fd|duration|match|batch|bank|load_bank|iter_bank|waveform|plot_compare"
    r"|bilby\.\w+|pycbc\.\w+|Waveform\.\w+)$"
)


def plain_bars(app, what, name, obj, options, lines):
    """The docstrings are plain text for help(): a |x| there is a modulus, not a substitution."""
    if name.startswith("quorvelins"):
        lines[:] = [re.sub(r"(?<!\\)\|", r"\\|", line) for line in lines]


def check_arguments(app, what, name, obj, options, lines):
    if what not in ("function", "method") or not FRONT.match(name):
        return
    try:
        params = inspect.signature(obj).parameters
    except (TypeError, ValueError):
        return
    text = "\n".join(lines)
    if name.startswith(("quorvelins.bilby.", "quorvelins.pycbc.")):
        # The adapters take the framework's parameters, described once in the module's docstring.
        text += "\n" + (inspect.getmodule(obj).__doc__ or "")
    for p in params.values():
        if p.name == "self" or p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        n = re.escape(p.name)
        if not re.search(rf"``{n}(?:``|=)|\*\*{n}\*\*|^\s*{n}\b\s*:|^:param[^:]*\b{n}\b[^:]*:|`{n}`", text, re.M):
            logger.warning(f"{name}: the docstring does not document the argument {p.name!r}", location=(name, 0))


def setup(app):
    app.add_directive("quorvelins-model-options", ModelOptions)
    app.add_directive("quorvelins-dictionary-keys", DictionaryKeys)
    app.connect("autodoc-process-docstring", plain_bars)
    app.connect("autodoc-process-docstring", check_arguments)
    return {"parallel_read_safe": True, "parallel_write_safe": True}
