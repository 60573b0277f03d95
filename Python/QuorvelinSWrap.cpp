// The extension module EOBRun_module: waveforms from a dictionary of
// parameters, and seven building blocks of the model for inspection.
//
// Every call builds its own parameter record on the calling thread (the run
// state is thread-local) and releases the interpreter lock while it computes,
// so threads calling EOBRunPy run in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <string>

#include "QuorvelinS.h"

namespace py = pybind11;

namespace {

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
  EOBParameters *get() const { return record_.get(); }

 private:
  EOBParameters *saved_;
  Owned<EOBParameters> record_;
};

// Dictionary values: floats accept anything Python converts with float()
// except text; integers must be integers (bool and numpy integers included).
double get_float(const py::dict &d, const char *key) {
  py::handle v = d[key];
  if (py::isinstance<py::str>(v) || py::isinstance<py::bytes>(v) || !PyNumber_Check(v.ptr()))
    throw py::type_error(std::string("parameter \"") + key + "\" must be a number, got " +
                         std::string(py::str(py::type::handle_of(v).attr("__name__"))));
  const double x = PyFloat_AsDouble(v.ptr());
  if (x == -1.0 && PyErr_Occurred()) throw py::error_already_set();
  return x;
}

int get_int(const py::dict &d, const char *key) {
  py::handle v = d[key];
  if (PyFloat_Check(v.ptr()) || !PyIndex_Check(v.ptr()))
    throw py::type_error(std::string("parameter \"") + key + "\" must be an integer, got " +
                         std::string(py::str(py::type::handle_of(v).attr("__name__"))));
  const long x = PyLong_AsLong(v.ptr());
  if (x == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (x < INT_MIN || x > INT_MAX) throw py::value_error(std::string("parameter \"") + key + "\" is out of range");
  return (int)x;
}

std::vector<int> get_int_list(const py::dict &d, const char *key) {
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
void SetOptionalVariables(const py::dict &d, EOBParameters *p) {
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

py::array_t<double> to_array(const std::vector<double> &v, int n) {
  py::array_t<double> a(n);
  std::copy(v.begin(), v.begin() + n, a.mutable_data());
  return a;
}

template <class W>
py::dict modes_dict(const W *h, int n) {
  py::dict out;
  for (int k = 0; k < KMAX; k++) {
    if (!h->kmask[k]) continue;
    char key[16];
    std::snprintf(key, sizeof key, "%i", k);
    out[key] = py::make_tuple(to_array(h->ampli[k], n), to_array(h->phase[k], n));
  }
  return out;
}

py::object EOBRunPy(py::dict d) {
  int arg_out = 0;
  if (d.contains("arg_out")) arg_out = get_int(d, "arg_out");
  if (arg_out != 0 && arg_out != 1) throw py::value_error("arg_out has to be equal to 0 or 1");
  for (const char *key : {"M", "q", "chi1", "chi2"})
    if (!d.contains(key)) throw py::key_error(std::string("missing required parameter \"") + key + "\"");

  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hmodes = nullptr;
  WaveformFD_lm *hfmodes = nullptr;
  Dynamics *dynf = nullptr;
  int status = OK;
  {
    double L1 = 0., L2 = 0.;
    const bool has1 = d.contains("Lambda1"), has2 = d.contains("Lambda2");
    if (has1) L1 = get_float(d, "Lambda1");
    if (has2) L2 = get_float(d, "Lambda2");
    const int default_choice = (L1 > 1. && L2 > 1.) ? DEFAULT_PARS_BNS : DEFAULT_PARS_BBH;
    CurrentRecord rec(default_choice);
    EOBParameters *p = rec.get();
    if (has1) p->LambdaAl2 = L1;
    if (has2) p->LambdaBl2 = L2;
    p->M = get_float(d, "M");
    p->q = get_float(d, "q");
    p->chi1 = get_float(d, "chi1");
    p->chi2 = get_float(d, "chi2");
    for (int k = 0; k < NFIRSTCALL; k++) p->firstcall[k] = 1;
    SetOptionalVariables(d, p);
    double C[6];
    bool hasC[6];
    const char *ckeys[6] = {"C_Q1", "C_Q2", "C_Oct1", "C_Oct2", "C_Hex1", "C_Hex2"};
    for (int i = 0; i < 6; i++)
      if ((hasC[i] = d.contains(ckeys[i]))) C[i] = get_float(d, ckeys[i]);

    {
      py::gil_scoped_release nogil;
      eob_set_params(default_choice, 1);
      double *field[6] = {&p->C_Q1, &p->C_Q2, &p->C_Oct1, &p->C_Oct2, &p->C_Hex1, &p->C_Hex2};
      for (int i = 0; i < 6; i++)
        if (hasC[i]) *field[i] = C[i];
      status = EOBRun(&hpc, &hfpc, &hmodes, &hfmodes, &dynf, default_choice, 1);
    }
    Owned<Waveform> o1(hpc);
    Owned<WaveformFD> o2(hfpc);
    Owned<Waveform_lm> o3(hmodes);
    Owned<WaveformFD_lm> o4(hfmodes);
    Owned<Dynamics> o5(dynf);
    if (status != OK) throw FatalError(std::string("ERROR(QuorvelinS): ") + eob_error_msg[status], __FILE__, __LINE__);

    if (p->domain == DOMAIN_TD) {
      auto t = to_array(hpc->time, hpc->size), hp = to_array(hpc->real, hpc->size),
           hc = to_array(hpc->imag, hpc->size);
      if (arg_out == 0) return py::make_tuple(t, hp, hc);
      py::dict dyn;
      dyn["t"] = to_array(dynf->time, dynf->size);
      for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) dyn[eob_var[v]] = to_array(dynf->data[v], dynf->size);
      return py::make_tuple(t, hp, hc, modes_dict(hmodes, hmodes->size), dyn);
    }
    const int n = hfpc->size;
    auto f = to_array(hfpc->freq, n), a = to_array(hfpc->preal, n), b = to_array(hfpc->pimag, n),
         c = to_array(hfpc->creal, n), e = to_array(hfpc->cimag, n);
    if (arg_out == 0) return py::make_tuple(f, a, b, c, e);
    return py::make_tuple(f, a, b, c, e, modes_dict(hfmodes, hfmodes->size));
  }
}

// ---- Building blocks ------------------------------------------------------

// A record with the black-hole defaults, the binary set, derived parameters
// and a dynamics record made from it.
struct HelperRecord {
  CurrentRecord rec{DEFAULT_PARS_BBH};
  Owned<Dynamics> dyn;
  HelperRecord(double q, double chi1, double chi2) {
    EOBParameters *p = rec.get();
    p->q = q;
    p->chi1 = chi1;
    p->chi2 = chi2;
    eob_set_params(DEFAULT_PARS_BBH, 1);
    for (int k = 0; k < NFIRSTCALL; k++) p->firstcall[k] = 1;
    Dynamics *d = nullptr;
    Dynamics_alloc(&d, 0, "dyn");
    dyn.reset(d);
    Dynamics_set_params(d);
  }
};

py::tuple eob_metricAB_py(double r, double q) {
  {
    HelperRecord h(q, 0., 0.);
    double A, B, dA, d2A, dB, d2B;
    eob_metric_s(r, h.dyn.get(), &A, &B, &dA, &d2A, &dB, &d2B);
    return py::make_tuple(A, B);
  }
}

py::tuple eob_ham_s_py(double r, double q, double pphi, double prstar, double chi1, double chi2) {
  {
    HelperRecord h(q, chi1, chi2);
    const EOBParameters *p = h.rec.get();
    const double nu = q_to_nu(q);
    double rc, drc_dr, d2rc_dr2, A, B, dA, d2A, dB, d2B;
    eob_dyn_s_get_rc(r, nu, p->a1, p->a2, p->aK2, p->C_Q1, p->C_Q2, p->C_Oct1, p->C_Oct2, p->C_Hex1, p->C_Hex2,
                     p->use_tidal, &rc, &drc_dr, &d2rc_dr2);
    eob_metric_s(r, h.dyn.get(), &A, &B, &dA, &d2A, &dB, &d2B);
    double H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20;
    eob_ham_s(nu, r, rc, drc_dr, pphi, prstar, p->S, p->Sstar, chi1, chi2, p->X1, p->X2, p->aK2, p->cN3LO, A, dA,
              &H, &Heff, &Heff_orb, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi, &d2Heff_dprstar20);
    return py::make_tuple(H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20);
  }
}

double eob_j0_circ(double r, double q, double chi1, double chi2) {
  {
    HelperRecord h(q, chi1, chi2);
    const EOBParameters *p = h.rec.get();
    const double nu = q_to_nu(q);
    std::printf("S = %f, Sstar=%f\n", p->S, p->Sstar);
    std::fflush(stdout);
    double A, B, dA, d2A, dB, d2B, rc, drc_dr, d2rc_dr2, ggm[26];
    eob_metric_s(r, h.dyn.get(), &A, &B, &dA, &d2A, &dB, &d2B);
    eob_dyn_s_get_rc(r, nu, p->a1, p->a2, p->aK2, p->C_Q1, p->C_Q2, p->C_Oct1, p->C_Oct2, p->C_Hex1, p->C_Hex2,
                     p->use_tidal, &rc, &drc_dr, &d2rc_dr2);
    eob_dyn_s_GS(r, rc, drc_dr, 0., p->aK2, 0., 0., nu, chi1, chi2, p->X1, p->X2, p->cN3LO, ggm);
    const double uc = 1. / rc;
    const double dG = p->S * ggm[6] + p->Sstar * ggm[7];
    const double D = uc * uc * (dA - 2. * A * uc * drc_dr);
    const double a = D * D - 4. * A * uc * uc * dG * dG;
    const double b = 2. * dA * D - 4. * A * dG * dG;
    const double c = dA * dA;
    const double Delta = b * b - 4. * a * c;
    const double sq = Delta < 0. ? 0. : std::sqrt(Delta);
    const double x = dG > 0. ? (-b + sq) / (2. * a) : (-b - sq) / (2. * a);
    return std::sqrt(x);
  }
}

py::tuple eob_metric_A5PNlog_py(double r, double nu) {
  {
    CurrentRecord rec(DEFAULT_PARS_BNS);
    double A, dA, d2A;
    eob_metric_A5PNlog(r, nu, &A, &dA, &d2A);
    return py::make_tuple(A, dA, d2A);
  }
}

}  // namespace

void init_quorvelins_model(py::module_ &m);  // QuorvelinSModel.cpp

PYBIND11_MODULE(EOBRun_module, m) {
  // Fatal conditions of the core become this exception; the interpreter goes on.
  py::register_exception<FatalError>(m, "QuorvelinSError", PyExc_RuntimeError);
  m.def("EOBRunPy", &EOBRunPy, "Generate a time or frequency domain QuorvelinS waveform");
  m.def("eob_metric_A5PNlog_py", &eob_metric_A5PNlog_py, "Compute the A(r) metric potential");
  m.def("eob_c3_fit_HM_py", [](double nu) { return eob_c3_fit_HM(nu, 0., 0.); },
        "Fit to compute the c3 for nonspinning BBH");
  m.def("pph_lso_orbital_py", [](double nu) { return pph_lso_orbital(nu); },
        "Fit to compute pphi_lso in the non-spinning case");
  m.def("pph_lso_spin_py", [](double nu, double a0) { return pph_lso_spin(nu, a0); },
        "Fit to compute pphi_lso in the spinning case (|chi|<0.5)");
  m.def("eob_ham_s_py", &eob_ham_s_py, "Compute the spinning EOB hamiltonian for BBH systems");
  m.def("eob_j0_circ", &eob_j0_circ,
        "Compute the (circular) value of j corresponding to an initial separation r");
  m.def("eob_metricAB_py", &eob_metricAB_py, "Compute the metric potentials");
  py::module_ model = m.def_submodule("model", "The model's building blocks, for inspection");
  init_quorvelins_model(model);
}
