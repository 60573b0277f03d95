// From a Python dictionary to a parameter record: the keys of EOBRunPy, read
// in the order in which they are applied. Shared by the waveform call and the
// model's Parameters object so that both read a dictionary the same way.
#pragma once

#include <pybind11/pybind11.h>

#include <climits>
#include <string>
#include <vector>

#include "QuorvelinS.h"

namespace quorvelins_py {

namespace py = pybind11;

// Owns a parameter record and makes it the thread's current one for its lifetime.
class CurrentRecord {
 public:
  explicit CurrentRecord(int choose) : saved_(EOBPars) {
    EOBParameters *p = nullptr;
    EOBParameters_alloc(&p);
    record_.reset(p);
    EOBPars = p;
    EOBParameters_defaults(choose, p);
  }
  ~CurrentRecord() { EOBPars = saved_; }
  CurrentRecord(const CurrentRecord &) = delete;
  CurrentRecord &operator=(const CurrentRecord &) = delete;
  EOBParameters *get() const { return record_.get(); }
  // Hands the record to the caller, who then owns it.
  EOBParameters *release() { return record_.release(); }

 private:
  EOBParameters *saved_;
  Owned<EOBParameters> record_;
};

// Dictionary values: floats accept anything Python converts with float()
// except text; integers must be integers (bool and numpy integers included).
inline double get_float(const py::dict &d, const char *key) {
  py::handle v = d[key];
  if (py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v) || !PyNumber_Check(v.ptr()))
    throw py::type_error(std::string("parameter \"") + key + "\" must be a number, got " +
                         std::string(py::str(py::type::handle_of(v).attr("__name__"))));
  const double x = PyFloat_AsDouble(v.ptr());
  if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return x;
}

inline int get_int(const py::dict &d, const char *key) {
  py::handle v = d[key];
  if (PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr()))
    throw py::type_error(std::string("parameter \"") + key + "\" must be an integer, got " +
                         std::string(py::str(py::type::handle_of(v).attr("__name__"))));
  const long x = PyLong_AsLong(v.ptr());
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (x < INT_MIN || x > INT_MAX) throw py::value_error(std::string("parameter \"") + key + "\" is out of range");
  return (int)x;
}

inline std::vector<int> get_int_list(const py::dict &d, const char *key) {
  py::handle v = d[key];
  if (!py::isinstance<py::sequence>(v) || py::isinstance<py::str>(v))
    throw py::type_error(std::string("parameter \"") + key + "\" must be a list of integers");
  std::vector<int> out;
  for (py::handle e : py::reinterpret_borrow<py::sequence>(v)) {
    if (PyFloat_Check(e.ptr()) || !PyIndex_Check(e.ptr()))
      throw py::type_error(std::string("parameter \"") + key + "\" must be a list of integers");
    out.push_back((int)PyLong_AsLong(e.ptr()));
  }
  return out;
}

#define FLOAT_KEY(name, field) \
  if (d.contains(name)) p->field = get_float(d, name)
#define INT_KEY(name, field) \
  if (d.contains(name)) p->field = get_int(d, name)
#define TRUNC_KEY(name, field) \
  if (d.contains(name)) p->field = (int)get_float(d, name)

// The optional keys, in the order in which they are applied.
inline void SetOptionalVariables(const py::dict &d, EOBParameters *p) {
  FLOAT_KEY("r0", r0);
  FLOAT_KEY("initial_frequency", initial_frequency);
  FLOAT_KEY("ecc", ecc);
  FLOAT_KEY("r_hyp", r_hyp);
  FLOAT_KEY("H_hyp", H_hyp);
  FLOAT_KEY("j_hyp", j_hyp);
  INT_KEY("ecc_freq", ecc_freq);
  INT_KEY("ecc_ics", ecc_ics);
  INT_KEY("use_geometric_units", use_geometric_units);
  INT_KEY("use_spins", use_spins);
  INT_KEY("use_tidal", use_tidal);
  INT_KEY("use_tidal_gravitomagnetic", use_tidal_gravitomagnetic);
  INT_KEY("use_lambda234_fits", use_lambda234_fits);
  INT_KEY("use_speedytail", use_speedytail);
  INT_KEY("interp_uniform_grid", interp_uniform_grid);
  FLOAT_KEY("pGSF_tidal", pGSF_tidal);
  FLOAT_KEY("dt_merger_interp", dt_merger_interp);
  FLOAT_KEY("dt_interp", dt_interp);
  FLOAT_KEY("dt", dt);
  FLOAT_KEY("srate_interp", srate_interp);
  FLOAT_KEY("srate", srate);
  INT_KEY("size", size);
  INT_KEY("ringdown_extend_array", ringdown_extend_array);
  INT_KEY("compute_ringdown", compute_ringdown);
  FLOAT_KEY("alpha_sigmoid_Newt", alpha_sigmoid_Newt);
  FLOAT_KEY("delta_t0_sigmoid_Newt", delta_t0_sigmoid_Newt);
  FLOAT_KEY("alpha_sigmoid_NQC", alpha_sigmoid_NQC);
  FLOAT_KEY("delta_t0_sigmoid_NQC", delta_t0_sigmoid_NQC);
  FLOAT_KEY("distance", distance);
  FLOAT_KEY("inclination", inclination);
  FLOAT_KEY("polarization", polarization);
  FLOAT_KEY("coalescence_angle", coalescence_angle);
  if (d.contains("use_mode_lm")) {
    p->use_mode_lm = get_int_list(d, "use_mode_lm");
    p->use_mode_lm_size = (int)p->use_mode_lm.size();
  }
  if (d.contains("output_lm")) {
    p->output_lm = get_int_list(d, "output_lm");
    p->output_lm_size = (int)p->output_lm.size();
  }
  INT_KEY("postadiabatic_dynamics", postadiabatic_dynamics);
  INT_KEY("postadiabatic_dynamics_N", postadiabatic_dynamics_N);
  INT_KEY("postadiabatic_dynamics_size", postadiabatic_dynamics_size);
  INT_KEY("postadiabatic_dynamics_stop", postadiabatic_dynamics_stop);
  FLOAT_KEY("postadiabatic_dynamics_rmin", postadiabatic_dynamics_rmin);
  INT_KEY("centrifugal_radius", centrifugal_radius);
  INT_KEY("use_flm", use_flm);
  INT_KEY("nqc", nqc);
  INT_KEY("nqc_coefs_flx", nqc_coefs_flx);
  INT_KEY("nqc_coefs_hlm", nqc_coefs_hlm);
  INT_KEY("compute_LR", compute_LR);
  TRUNC_KEY("compute_LR_guess", compute_LR_guess);
  INT_KEY("compute_LSO", compute_LSO);
  TRUNC_KEY("compute_LSO_guess", compute_LSO_guess);
  INT_KEY("output_hpc", output_hpc);
  INT_KEY("output_multipoles", output_multipoles);
  INT_KEY("output_dynamics", output_dynamics);
  INT_KEY("output_nqc", output_nqc);
  INT_KEY("output_nqc_coefs", output_nqc_coefs);
  INT_KEY("output_ringdown", output_ringdown);
  INT_KEY("ode_timestep", ode_timestep);
  FLOAT_KEY("ode_abstol", ode_abstol);
  FLOAT_KEY("ode_reltol", ode_reltol);
  FLOAT_KEY("ode_tmax", ode_tmax);
  TRUNC_KEY("ode_stop_radius", ode_stop_radius);
  INT_KEY("ode_stop_afterNdt", ode_stop_afterNdt);
  INT_KEY("domain", domain);
  FLOAT_KEY("df", df);
}

#undef FLOAT_KEY
#undef INT_KEY
#undef TRUNC_KEY

inline void require_binary_keys(const py::dict &d) {
  for (const char *key : {"M", "q", "chi1", "chi2"})
    if (!d.contains(key)) throw py::key_error(std::string("missing required parameter \"") + key + "\"");
}

// The default set a dictionary selects: the neutron-star set when both
// tidal polarizabilities exceed 1.
inline int dict_default_choice(const py::dict &d) {
  const double L1 = d.contains("Lambda1") ? get_float(d, "Lambda1") : 0.;
  const double L2 = d.contains("Lambda2") ? get_float(d, "Lambda2") : 0.;
  return (L1 > 1. && L2 > 1.) ? DEFAULT_PARS_BNS : DEFAULT_PARS_BBH;
}

// Everything a dictionary sets before the derivation: the polarizabilities
// (cleared by the default set, so applied after it), the binary, the
// first-call flags and the optional keys.
inline void dict_apply_keys(const py::dict &d, EOBParameters *p) {
  if (d.contains("Lambda1")) p->LambdaAl2 = get_float(d, "Lambda1");
  if (d.contains("Lambda2")) p->LambdaBl2 = get_float(d, "Lambda2");
  p->M = get_float(d, "M");
  p->q = get_float(d, "q");
  p->chi1 = get_float(d, "chi1");
  p->chi2 = get_float(d, "chi2");
  for (int k = 0; k < NFIRSTCALL; k++) p->firstcall[k] = 1;
  SetOptionalVariables(d, p);
}

// The spin-induced multipole constants a dictionary gives in place of the
// derived ones; read before the derivation, applied after it.
class MultipoleOverrides {
 public:
  explicit MultipoleOverrides(const py::dict &d) {
    for (int i = 0; i < 6; i++)
      if ((has_[i] = d.contains(keys_[i]))) value_[i] = get_float(d, keys_[i]);
  }
  void apply(EOBParameters *p) const {
    double *field[6] = {&p->C_Q1, &p->C_Q2, &p->C_Oct1, &p->C_Oct2, &p->C_Hex1, &p->C_Hex2};
    for (int i = 0; i < 6; i++)
      if (has_[i]) *field[i] = value_[i];
  }

 private:
  static constexpr const char *keys_[6] = {"C_Q1", "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2"};
  double value_[6] = {0.};
  bool has_[6] = {false};
};

}  // namespace quorvelins_py
