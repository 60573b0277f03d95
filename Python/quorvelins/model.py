"""The model's building blocks, callable for inspection and cross-checks.

Every function takes a ``Parameters`` object first (built from the same keys
as ``EOBRunPy``'s dictionary), then the arguments of the C++ function in their
order; outputs come back as a float, a tuple in the order of the C++ output
pointers, or a list of 35 values indexed by the multipole index k. The stages
of a run take and return series as numpy arrays in dictionaries: dynamics as
``EOBRunPy`` returns them, multipoles as ``{"t": times, "1": (ampli, phase)}``.
"""

import EOBRun_module as _core

globals().update({k: getattr(_core.model, k) for k in dir(_core.model) if not k.startswith("__")})
