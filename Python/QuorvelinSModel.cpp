// The model's building blocks exposed for inspection (EOBRun_module.model).
#include <pybind11/pybind11.h>

#include "QuorvelinS.h"

namespace py = pybind11;

void init_quorvelins_model(py::module_ &m) { (void)m; }
