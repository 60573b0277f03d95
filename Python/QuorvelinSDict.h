// From a Python dictionary to a parameter record: the keys of EOBRunPy, read
// in the order in which they are applied. Shared by the waveform call and the
// model's Parameters object so that both read a dictionary the same way.
//
// Every conversion is checked: a value of the wrong type is a TypeError, one
// that does not fit its field a ValueError, both naming the key; no Python
// error is ever left pending.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "QuorvelinS.h"

namespace quorvelins_py {

namespace py = pybind11;

// What the front reads from one multipole of a run (EOBRun_module's
// _multipole_reading): the natural cubic spline of its phase on the times t
// (b and d n - 1 values, c n), the first sample of the largest |amplitude| and
// the highest |d phase / dt| where |amplitude| is at least 1e-3 of that. No
// Python object is touched: it runs without the interpreter lock.
struct MultipoleReading {
  py::ssize_t peak = 0;
  double top = 0.;
};
MultipoleReading read_multipole(const double *t, const double *a, const double *p, py::ssize_t n, double *b, double *c,
                                double *d);  // QuorvelinSSeries.cpp

// Category of the warnings the core gives (EOBRun_module.QuorvelinSWarning,
// a UserWarning), set when the module is initialised.
inline PyObject *warning_category = nullptr;

// ---- Ctrl-C during a run ---------------------------------------------------
//
// A run computes without the interpreter lock, and the interpreter runs its
// signal handlers (KeyboardInterrupt for Ctrl-C) only on the main thread and
// only when asked. On the main thread a run therefore carries an interrupt
// hook: at most every 50 ms it takes the lock briefly and runs the pending
// handlers; one that raised ends the run (RunInterrupted), and the caller
// raises the handler's exception.

// Set while the hook runs the handlers: a handler that started a computation
// of this module would overwrite the state of the run it interrupted.
QV_TLS inline thread_local bool in_signal_handlers = false;

inline void refuse_inside_signal_handlers() {
  if (in_signal_handlers)
    throw std::runtime_error(
        "EOBRun_module cannot compute inside a signal handler that interrupted one of its runs on the same thread");
}

using SignalClock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds kSignalInterval{50};
QV_TLS inline thread_local SignalClock::time_point next_signal_check;

inline void run_python_signal_handlers() {
  const SignalClock::time_point now = SignalClock::now();
  if (now < next_signal_check) return;
  next_signal_check = now + kSignalInterval;
  py::gil_scoped_acquire gil;
  in_signal_handlers = true;
  const int raised = PyErr_CheckSignals();
  in_signal_handlers = false;
  if (raised != 0) throw RunInterrupted();  // the handler's exception stays pending
}

// Installs the hook for its lifetime when the calling thread is the main
// one (constructed with the interpreter lock held). A run shorter than the
// interval never takes the lock again.
class InterruptibleRun {
 public:
  InterruptibleRun() : saved_(eob_interrupt_hook) {
    const py::object main = py::module_::import("threading").attr("main_thread")();
    if (main.attr("ident").cast<unsigned long>() != PyThread_get_thread_ident()) return;
    next_signal_check = SignalClock::now() + kSignalInterval;
    eob_interrupt_hook = run_python_signal_handlers;
  }
  ~InterruptibleRun() { eob_interrupt_hook = saved_; }
  InterruptibleRun(const InterruptibleRun &) = delete;
  InterruptibleRun &operator=(const InterruptibleRun &) = delete;

 private:
  void (*saved_)(void);
};

// Owns a parameter record and makes it the thread's current one for its lifetime.
class CurrentRecord {
 public:
  explicit CurrentRecord(int choose) : saved_(EOBPars) {
    refuse_inside_signal_handlers();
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

inline void warn(const std::string &message) {
  if (PyErr_WarnEx(warning_category ? warning_category : PyExc_UserWarning, message.c_str(), 1) < 0)
    throw py::error_already_set();  // the filters made the warning an error
}

// Collects the core's warnings of this thread while it lives (also while the
// interpreter lock is released); flush() raises them as Python warnings and
// needs the lock.
class PyWarnings {
 public:
  void flush() {
    for (const std::string &m : collector_.take()) warn(m);
  }
  std::vector<std::string> take() { return collector_.take(); }

 private:
  WarningCollector collector_;
};

inline std::string type_name(py::handle v) { return py::str(py::type::handle_of(v).attr("__name__")); }

inline std::string key_text(const char *key) { return std::string("parameter \"") + key + "\""; }

// repr() of a value, shortened for the messages.
inline std::string short_repr(py::handle v) {
  std::string r = py::repr(v);
  return r.size() <= 40 ? r : r.substr(0, 20) + "..." + r.substr(r.size() - 8);
}

// Dictionary values: floats accept anything Python converts with float()
// except text; integers must be integers (bool and numpy integers included).
inline double to_float(py::handle v, const char *key) {
  if (py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v) || !PyNumber_Check(v.ptr()))
    throw py::type_error(key_text(key) + " must be a number, got " + type_name(v));
  const double x = PyFloat_AsDouble(v.ptr());
  if (x == -1.0 && PyErr_Occurred()) {
    py::error_already_set e;  // takes the pending error
    if (e.matches(PyExc_TypeError)) throw py::type_error(key_text(key) + " must be a number: " + e.what());
    throw py::value_error(key_text(key) + " must be a float (a finite double at most), got " + short_repr(v));
  }
  return x;
}

inline int to_int(py::handle v, const char *key, const char *where = "") {
  if (PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr()))
    throw py::type_error(key_text(key) + " must be an integer" + where + ", got " + type_name(v));
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long x = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow || x < INT_MIN || x > INT_MAX)
    throw py::value_error(key_text(key) + " must be an integer in " + std::to_string(INT_MIN) + ".." +
                          std::to_string(INT_MAX) + where + ", got " + short_repr(v));
  return (int)x;
}

inline double get_float(const py::dict &d, const char *key) { return to_float(d[key], key); }

inline int get_int(const py::dict &d, const char *key) { return to_int(d[key], key); }

inline std::vector<int> get_int_list(const py::dict &d, const char *key) {
  py::handle v = d[key];
  if (!py::isinstance<py::sequence>(v) || py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v))
    throw py::type_error(key_text(key) + " must be a list of integers, got " + type_name(v));
  std::vector<int> out;
  int i = 0;
  for (py::handle e : py::reinterpret_borrow<py::sequence>(v)) {
    const std::string where = " (element " + std::to_string(i++) + ")";
    out.push_back(to_int(e, key, where.c_str()));
  }
  return out;
}

// The optional keys, in the order in which they are applied.
enum class KeyKind { Float, Int, Truncated, IntList };

struct DictKey {
  const char *name;
  KeyKind kind;
  double EOBParameters::*d;
  int EOBParameters::*i;
  std::vector<int> EOBParameters::*v;
  int EOBParameters::*vsize;
};

constexpr DictKey float_key(const char *n, double EOBParameters::*d) { return {n, KeyKind::Float, d, {}, {}, {}}; }
constexpr DictKey int_key(const char *n, int EOBParameters::*i) { return {n, KeyKind::Int, {}, i, {}, {}}; }
// A float truncated toward zero into an int field.
constexpr DictKey truncated_key(const char *n, int EOBParameters::*i) { return {n, KeyKind::Truncated, {}, i, {}, {}}; }
constexpr DictKey list_key(const char *n, std::vector<int> EOBParameters::*v, int EOBParameters::*s) {
  return {n, KeyKind::IntList, {}, {}, v, s};
}

inline const DictKey optional_keys[] = {
    float_key("r0", &EOBParameters::r0),
    float_key("initial_frequency", &EOBParameters::initial_frequency),
    float_key("ecc", &EOBParameters::ecc),
    float_key("r_hyp", &EOBParameters::r_hyp),
    float_key("H_hyp", &EOBParameters::H_hyp),
    float_key("j_hyp", &EOBParameters::j_hyp),
    int_key("ecc_freq", &EOBParameters::ecc_freq),
    int_key("ecc_ics", &EOBParameters::ecc_ics),
    int_key("use_geometric_units", &EOBParameters::use_geometric_units),
    int_key("use_spins", &EOBParameters::use_spins),
    int_key("use_tidal", &EOBParameters::use_tidal),
    int_key("use_tidal_gravitomagnetic", &EOBParameters::use_tidal_gravitomagnetic),
    int_key("use_lambda234_fits", &EOBParameters::use_lambda234_fits),
    int_key("use_speedytail", &EOBParameters::use_speedytail),
    int_key("interp_uniform_grid", &EOBParameters::interp_uniform_grid),
    float_key("pGSF_tidal", &EOBParameters::pGSF_tidal),
    float_key("dt_merger_interp", &EOBParameters::dt_merger_interp),
    float_key("dt_interp", &EOBParameters::dt_interp),
    float_key("dt", &EOBParameters::dt),
    float_key("srate_interp", &EOBParameters::srate_interp),
    float_key("srate", &EOBParameters::srate),
    int_key("size", &EOBParameters::size),
    int_key("ringdown_extend_array", &EOBParameters::ringdown_extend_array),
    int_key("compute_ringdown", &EOBParameters::compute_ringdown),
    float_key("alpha_sigmoid_Newt", &EOBParameters::alpha_sigmoid_Newt),
    float_key("delta_t0_sigmoid_Newt", &EOBParameters::delta_t0_sigmoid_Newt),
    float_key("alpha_sigmoid_NQC", &EOBParameters::alpha_sigmoid_NQC),
    float_key("delta_t0_sigmoid_NQC", &EOBParameters::delta_t0_sigmoid_NQC),
    float_key("distance", &EOBParameters::distance),
    float_key("inclination", &EOBParameters::inclination),
    float_key("polarization", &EOBParameters::polarization),
    float_key("coalescence_angle", &EOBParameters::coalescence_angle),
    list_key("use_mode_lm", &EOBParameters::use_mode_lm, &EOBParameters::use_mode_lm_size),
    list_key("output_lm", &EOBParameters::output_lm, &EOBParameters::output_lm_size),
    int_key("postadiabatic_dynamics", &EOBParameters::postadiabatic_dynamics),
    int_key("postadiabatic_dynamics_N", &EOBParameters::postadiabatic_dynamics_N),
    int_key("postadiabatic_dynamics_size", &EOBParameters::postadiabatic_dynamics_size),
    int_key("postadiabatic_dynamics_stop", &EOBParameters::postadiabatic_dynamics_stop),
    float_key("postadiabatic_dynamics_rmin", &EOBParameters::postadiabatic_dynamics_rmin),
    int_key("centrifugal_radius", &EOBParameters::centrifugal_radius),
    int_key("use_flm", &EOBParameters::use_flm),
    int_key("nqc", &EOBParameters::nqc),
    int_key("nqc_coefs_flx", &EOBParameters::nqc_coefs_flx),
    int_key("nqc_coefs_hlm", &EOBParameters::nqc_coefs_hlm),
    int_key("compute_LR", &EOBParameters::compute_LR),
    truncated_key("compute_LR_guess", &EOBParameters::compute_LR_guess),
    int_key("compute_LSO", &EOBParameters::compute_LSO),
    truncated_key("compute_LSO_guess", &EOBParameters::compute_LSO_guess),
    int_key("output_hpc", &EOBParameters::output_hpc),
    int_key("output_multipoles", &EOBParameters::output_multipoles),
    int_key("output_dynamics", &EOBParameters::output_dynamics),
    int_key("output_nqc", &EOBParameters::output_nqc),
    int_key("output_nqc_coefs", &EOBParameters::output_nqc_coefs),
    int_key("output_ringdown", &EOBParameters::output_ringdown),
    int_key("ode_timestep", &EOBParameters::ode_timestep),
    int_key("ode_integrator", &EOBParameters::ode_integrator),
    float_key("ode_abstol", &EOBParameters::ode_abstol),
    float_key("ode_reltol", &EOBParameters::ode_reltol),
    float_key("ode_tmax", &EOBParameters::ode_tmax),
    truncated_key("ode_stop_radius", &EOBParameters::ode_stop_radius),
    int_key("ode_stop_afterNdt", &EOBParameters::ode_stop_afterNdt),
    int_key("domain", &EOBParameters::domain),
    float_key("df", &EOBParameters::df),
};

// The keys outside that table: the binary, the polarizabilities, the
// multipole constants that replace the derived ones, the output selector.
inline const char *const other_keys[] = {"M",    "q",      "chi1",   "chi2",   "Lambda1", "Lambda2", "C_Q1",
                                         "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2",  "arg_out"};

inline void SetOptionalVariables(const py::dict &d, EOBParameters *p) {
  for (const DictKey &k : optional_keys) {
    if (!d.contains(k.name)) continue;
    switch (k.kind) {
      case KeyKind::Float:
        p->*k.d = get_float(d, k.name);
        break;
      case KeyKind::Int:
        p->*k.i = get_int(d, k.name);
        break;
      case KeyKind::Truncated:
        p->*k.i = eob_float_to_int(k.name, get_float(d, k.name));
        break;
      case KeyKind::IntList:
        p->*k.v = get_int_list(d, k.name);
        p->*k.vsize = (int)(p->*k.v).size();
        break;
    }
  }
}

// Edit distance, ignoring case, for the nearest valid key of a misspelt one.
inline size_t key_distance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t up = row[j];
      const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (same ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

// EOBRunPy accepts a dictionary with keys it does not read (as it always
// has), but a misspelt key would silently keep its default: each unknown key
// gives a warning that names the nearest valid one.
inline void warn_unknown_keys(const py::dict &d, const char *caller) {
  std::vector<const char *> valid;
  for (const DictKey &k : optional_keys) valid.push_back(k.name);
  for (const char *k : other_keys) valid.push_back(k);
  for (auto item : d) {
    if (!py::isinstance<py::str>(item.first)) {
      warn(std::string(caller) + " ignores the key " + short_repr(item.first) + ": keys are parameter names (strings)");
      continue;
    }
    const std::string key = py::str(item.first);
    if (std::any_of(valid.begin(), valid.end(), [&](const char *v) { return key == v; })) continue;
    const char *best = valid[0];
    size_t best_distance = SIZE_MAX;
    for (const char *v : valid) {
      const size_t dist = key_distance(key, v);
      if (dist < best_distance) best = v, best_distance = dist;
    }
    std::string message = std::string(caller) + " ignores the unknown key \"" + key + "\"";
    if (best_distance <= std::max<size_t>(2, key.size() / 3))
      message += "; did you mean \"" + std::string(best) + "\"?";
    warn(message);
  }
}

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
// first-call flags and the optional keys. `caller` names the interface in
// the warnings about unknown keys.
inline void dict_apply_keys(const py::dict &d, EOBParameters *p, const char *caller = "EOBRunPy") {
  warn_unknown_keys(d, caller);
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
// derived ones; read before the derivation, applied after it. They enter the
// run's identity, which the derivation computed without them.
class MultipoleOverrides {
 public:
  explicit MultipoleOverrides(const py::dict &d) {
    for (int i = 0; i < 6; i++) {
      if (!(has_[i] = d.contains(keys_[i]))) continue;
      value_[i] = get_float(d, keys_[i]);
      if (!std::isfinite(value_[i]))
        throw FatalError(std::string(keys_[i]) + " must be finite, got " + short_repr(d[keys_[i]]), __FILE__, __LINE__);
    }
  }
  void apply(EOBParameters *p) const {
    double *field[6] = {&p->C_Q1, &p->C_Q2, &p->C_Oct1, &p->C_Oct2, &p->C_Hex1, &p->C_Hex2};
    for (int i = 0; i < 6; i++) {
      if (!has_[i]) continue;
      *field[i] = value_[i];
      p->run_id = eob_hash_bytes(p->run_id, keys_[i], std::char_traits<char>::length(keys_[i]) + 1);
      p->run_id = eob_hash_bytes(p->run_id, &value_[i], sizeof(double));
    }
  }

 private:
  static constexpr const char *keys_[6] = {"C_Q1", "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2"};
  double value_[6] = {0.};
  bool has_[6] = {false};
};

}  // namespace quorvelins_py
