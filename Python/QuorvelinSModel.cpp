// The model's building blocks exposed for inspection (EOBRun_module.model).
//
// A Parameters object holds what a run would hold: the parameter record built
// from EOBRunPy's dictionary keys, the dynamics record "dyn" made from it, the
// NQC coefficient sets and the model slots its options wire. Every function
// takes such an object first, makes its state the thread's current state for
// the duration of the call, and puts the previous state back afterwards, so
// objects never leak into one another or into a waveform run.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "QuorvelinS.h"
#include "QuorvelinSDict.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

using namespace quorvelins_py;

// ---------------------------------------------------------------------------
// Thread state and the Parameters object
// ---------------------------------------------------------------------------

// The eight model slots of the calling thread.
struct Slots {
  eob_wav_hlm_fn hlm;
  eob_wav_hlmNewt_fn hlmNewt;
  eob_wav_flm_fn flm;
  eob_wav_flm_s_fn flm_s;
  eob_wav_deltalm_fn deltalm;
  eob_wav_hlmNQC_find_a1a2a3_mrg_fn find_a1a2a3_mrg;
  eob_wav_ringdown_fn ringdown;
  eob_dyn_s_get_rc_fn get_rc;

  static Slots current() {
    return {eob_wav_hlm,      eob_wav_hlmNewt, eob_wav_flm,
            eob_wav_flm_s,    eob_wav_deltalm, eob_wav_hlmNQC_find_a1a2a3_mrg,
            eob_wav_ringdown, eob_dyn_s_get_rc};
  }
  void install() const {
    eob_wav_hlm = hlm;
    eob_wav_hlmNewt = hlmNewt;
    eob_wav_flm = flm;
    eob_wav_flm_s = flm_s;
    eob_wav_deltalm = deltalm;
    eob_wav_hlmNQC_find_a1a2a3_mrg = find_a1a2a3_mrg;
    eob_wav_ringdown = ringdown;
    eob_dyn_s_get_rc = get_rc;
  }
};

// Saves the thread's run state and puts it back when it goes out of scope,
// also when the core throws.
class SavedThreadState {
 public:
  SavedThreadState() : pars_(EOBPars), nqc_(NQC), slots_(Slots::current()) { std::copy(nNegAmp, nNegAmp + KMAX, neg_); }
  ~SavedThreadState() {
    EOBPars = pars_;
    NQC = nqc_;
    slots_.install();
    std::copy(neg_, neg_ + KMAX, nNegAmp);
  }
  SavedThreadState(const SavedThreadState &) = delete;
  SavedThreadState &operator=(const SavedThreadState &) = delete;

 private:
  EOBParameters *pars_;
  NQCdata *nqc_;
  Slots slots_;
  int neg_[KMAX];
};

class Parameters {
 public:
  explicit Parameters(const py::dict &d) {
    require_binary_keys(d);
    SavedThreadState saved;
    const int default_choice = dict_default_choice(d);
    CurrentRecord rec(default_choice);
    EOBParameters *p = rec.get();
    dict_apply_keys(d, p);
    const MultipoleOverrides C(d);
    PyWarnings warnings;
    try {
      eob_set_params(default_choice, 1);
    } catch (...) {
      warnings.flush();
      throw;
    }
    warnings.flush();
    C.apply(p);

    Dynamics *dyn = nullptr;
    Dynamics_alloc(&dyn, 0, "dyn");
    dyn_.reset(dyn);
    Dynamics_set_params(dyn);

    NQCdata *nqc = nullptr;
    NQCdata_alloc(&nqc);
    nqc_.reset(nqc);
    eob_nqc_setcoefs(nqc);

    slots_ = Slots::current();
    rec_.reset(rec.release());
  }

  EOBParameters *rec() const { return rec_.get(); }
  Dynamics *dyn() const { return dyn_.get(); }
  NQCdata *nqc() const { return nqc_.get(); }
  const Slots &slots() const { return slots_; }

 private:
  Owned<EOBParameters> rec_;
  Owned<Dynamics> dyn_;
  Owned<NQCdata> nqc_;
  Slots slots_{};
};

// Makes a Parameters object the thread's current state for one call. The
// first-call flags are raised every time, so the per-run coefficient caches
// are always those of this object (or of the call's own nu argument).
class Use {
 public:
  explicit Use(const Parameters &p) {
    EOBPars = p.rec();
    NQC = p.nqc();
    p.slots().install();
    for (int k = 0; k < NFIRSTCALL; k++) p.rec()->firstcall[k] = 1;
  }

 private:
  SavedThreadState saved_;  // constructed before the body runs
};

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

using Vec = std::vector<double>;

Vec list35(const double *a) { return Vec(a, a + KMAX); }

py::tuple ampli_phase(const Waveform_lm_t &h) { return py::make_tuple(list35(h.ampli), list35(h.phase)); }

py::dict nqc_coefs_dict(const NQCcoefs *c) {
  std::vector<std::vector<double>> n(KMAX);
  for (int k = 0; k < KMAX; k++) n[k].assign(c->n[k], c->n[k] + 6);
  return py::dict("a1"_a = list35(c->a1), "a2"_a = list35(c->a2), "a3"_a = list35(c->a3), "b1"_a = list35(c->b1),
                  "b2"_a = list35(c->b2), "b3"_a = list35(c->b3), "n"_a = n,
                  "activemode"_a = std::vector<int>(c->activemode, c->activemode + KMAX), "maxk"_a = c->maxk,
                  "add"_a = c->add);
}

py::dict nqc_data_dict(const NQCdata *d) {
  return py::dict("flx"_a = nqc_coefs_dict(d->flx), "hlm"_a = nqc_coefs_dict(d->hlm));
}

// A coefficient set from a dictionary in the format of nqc_coefs_dict; "n"
// and "add" may be left out (the factor recomputes the basis).
NQCcoefs nqc_coefs_from_dict(const py::dict &d) {
  NQCcoefs c{};
  const auto take35 = [&d](const char *key, double *out) {
    if (!d.contains(key)) throw py::key_error(std::string("NQC coefficient set lacks \"") + key + "\"");
    try {
      const auto v = d[key].cast<std::array<double, KMAX>>();
      std::copy(v.begin(), v.end(), out);
    } catch (const py::cast_error &) {
      throw py::type_error(std::string("NQC coefficient \"") + key + "\" must be a list of 35 numbers");
    }
  };
  take35("a1", c.a1);
  take35("a2", c.a2);
  take35("a3", c.a3);
  take35("b1", c.b1);
  take35("b2", c.b2);
  take35("b3", c.b3);
  if (!d.contains("activemode") || !d.contains("maxk"))
    throw py::key_error("NQC coefficient set needs \"activemode\" and \"maxk\"");
  try {
    const auto a = d["activemode"].cast<std::array<int, KMAX>>();
    std::copy(a.begin(), a.end(), c.activemode);
    c.maxk = d["maxk"].cast<int>();
    c.add = d.contains("add") ? d["add"].cast<int>() : 1;
  } catch (const py::cast_error &) {
    throw py::type_error("NQC \"activemode\" must be a list of 35 integers, \"maxk\" and \"add\" integers");
  }
  return c;
}

// ---------------------------------------------------------------------------
// Field tables of the records, for the properties and dict()
// ---------------------------------------------------------------------------

#define EOBPARS_DOUBLES(X)                                                                                           \
  X(M)                                                                                                               \
  X(nu) X(q) X(X1) X(X2) X(chi1) X(chi2) X(S1) X(S2) X(S) X(Sstar) X(a1) X(a2) X(aK) X(aK2) X(ecc) X(r_hyp) X(H_hyp) \
      X(j_hyp) X(C_Q1) X(C_Q2) X(C_Oct1) X(C_Oct2) X(C_Hex1) X(C_Hex2) X(a6c) X(cN3LO) X(rLR) X(rLSO) X(LambdaAl2)   \
          X(LambdaAl3) X(LambdaAl4) X(LambdaBl2) X(LambdaBl3) X(LambdaBl4) X(SigmaAl2) X(SigmaBl2) X(kapA2) X(kapA3) \
              X(kapA4) X(kapB2) X(kapB3) X(kapB4) X(kapT2) X(kapT3) X(kapT4) X(japA2) X(japA3) X(japA4) X(japB2)     \
                  X(japB3) X(japB4) X(japT2) X(japT3) X(japT4) X(khatA2) X(khatB2) X(bar_alph2_1) X(bar_alph2_2)     \
                      X(bar_alph3_1) X(bar_alph3_2) X(bar_alph2j_1) X(kapA2j) X(kapB2j) X(kapT2j) X(rLR_tidal)       \
                          X(pGSF_tidal) X(Mbhf) X(abhf) X(r0) X(initial_frequency) X(distance) X(inclination)        \
                              X(polarization) X(coalescence_angle) X(dt_merger_interp) X(dt_interp) X(srate_interp)  \
                                  X(postadiabatic_dynamics_rmin) X(srate) X(dt) X(ode_abstol) X(ode_reltol)          \
                                      X(ode_tmax) X(delta_t0_sigmoid_NQC) X(alpha_sigmoid_NQC)                       \
                                          X(delta_t0_sigmoid_Newt) X(alpha_sigmoid_Newt) X(df) X(tc)

#define EOBPARS_INTS(X)                                                                                              \
  X(use_tidal)                                                                                                       \
  X(use_spins) X(use_tidal_gravitomagnetic) X(use_lambda234_fits) X(use_geometric_units) X(use_speedytail)           \
      X(interp_uniform_grid) X(use_mode_lm_size) X(ecc_freq) X(ecc_ics) X(postadiabatic_dynamics)                    \
          X(postadiabatic_dynamics_stop) X(postadiabatic_dynamics_N) X(postadiabatic_dynamics_size)                  \
              X(centrifugal_radius) X(use_flm) X(compute_LR) X(compute_LSO) X(compute_LR_guess) X(compute_LSO_guess) \
                  X(compute_ringdown) X(nqc) X(nqc_coefs_flx) X(nqc_coefs_hlm) X(output_hpc) X(output_multipoles)    \
                      X(output_dynamics) X(output_nqc) X(output_nqc_coefs) X(output_ringdown) X(output_lm_size)      \
                          X(size) X(ringdown_extend_array) X(ode_timestep) X(ode_stop_afterNdt) X(ode_stop)          \
                              X(ode_stop_MOmgpeak) X(ode_stop_radius) X(openmp_threads) X(openmp_timeron) X(domain)

#define EOBPARS_STRINGS(X) X(nqc_coefs_flx_file) X(nqc_coefs_hlm_file) X(output_dir)

// Dynamics fields a user may set (the state read by the multipoles, the
// merger fits and the tidal potential, and the binary's copy of the
// parameters), and the few that stay read-only.
#define DYN_DOUBLES(X)                                                                                               \
  X(t)                                                                                                               \
  X(r) X(phi) X(pphi) X(prstar) X(ddotr) X(Omg) X(Omg_orb) X(rdot) X(r2dot) X(r3dot) X(r4dot) X(r5dot) X(Omegadot)   \
      X(Omega2dot) X(Omega3dot) X(Omega4dot) X(tOmg_pk) X(H) X(Heff) X(Heff_orb) X(E) X(jhat) X(r_omega) X(psi)      \
          X(v_phi) X(A) X(dA) X(d2A) X(B) X(dB) X(MOmg) X(MOmg_prev) X(tMOmgpeak) X(dt) X(t_stop) X(ti) X(M) X(nu)   \
              X(q) X(X1) X(X2) X(chi1) X(chi2) X(S1) X(S2) X(S) X(Sstar) X(a1) X(a2) X(aK2) X(ecc) X(r_hyp) X(H_hyp) \
                  X(j_hyp) X(C_Q1) X(C_Q2) X(C_Oct1) X(C_Oct2) X(C_Hex1) X(C_Hex2) X(a6c) X(cN3LO) X(rLR) X(rLSO)    \
                      X(kapA2) X(kapA3) X(kapA4) X(kapB2) X(kapB3) X(kapB4) X(kapT2) X(kapT3) X(kapT4) X(khatA2)     \
                          X(khatB2) X(bar_alph2_1) X(bar_alph2_2) X(bar_alph3_1) X(bar_alph3_2) X(bar_alph2j_1)      \
                              X(kapA2j) X(kapB2j) X(kapT2j) X(rLR_tidal) X(pGSF_tidal) X(Mbhf) X(abhf)
#define DYN_INTS(X) X(ode_timestep) X(use_tidal) X(use_spins) X(use_tidal_gravitomagnetic)
#define DYN_BOOLS(X) X(ode_stop) X(ode_stop_MOmgpeak) X(ode_stop_radius)
#define DYN_READONLY(X) X(store) X(noflx) X(size)

py::dict pars_dict(const EOBParameters *p) {
  py::dict d;
#define X(f) d[#f] = p->f;
  EOBPARS_DOUBLES(X)
  EOBPARS_INTS(X) EOBPARS_STRINGS(X)
#undef X
      return d;
}

py::dict dyn_dict(const Dynamics *y) {
  py::dict d;
#define X(f) d[#f] = y->f;
  DYN_DOUBLES(X)
  DYN_INTS(X) DYN_BOOLS(X) DYN_READONLY(X)
#undef X
      return d;
}

// What the right-hand sides write into the record when store = 1.
py::dict rhs_stored(const Dynamics *y) {
  py::dict d;
#define X(f) d[#f] = y->f;
  X(t)
  X(r) X(phi) X(pphi) X(prstar) X(Omg) X(Omg_orb) X(H) X(Heff) X(E) X(A) X(dA) X(d2A) X(B) X(dB) X(psi) X(r_omega)
      X(v_phi) X(jhat) X(ddotr)
#undef X
          return d;
}

// The state eob_wav_hlm_circ reads besides the binary's parameters.
constexpr const char *kHlmState[] = {"t", "r", "phi", "prstar", "Omg", "r_omega", "H", "Heff", "jhat", "ddotr"};

void set_hlm_state(Dynamics *y, const py::kwargs &kw) {
  for (auto item : kw) {
    const std::string key = py::str(item.first);
    double *field = nullptr;
    if (key == "t")
      field = &y->t;
    else if (key == "r")
      field = &y->r;
    else if (key == "phi")
      field = &y->phi;
    else if (key == "prstar")
      field = &y->prstar;
    else if (key == "Omg")
      field = &y->Omg;
    else if (key == "r_omega")
      field = &y->r_omega;
    else if (key == "H")
      field = &y->H;
    else if (key == "Heff")
      field = &y->Heff;
    else if (key == "jhat")
      field = &y->jhat;
    else if (key == "ddotr")
      field = &y->ddotr;
    if (!field) {
      std::string allowed;
      for (const char *k : kHlmState) allowed += std::string(allowed.empty() ? "" : ", ") + k;
      throw py::type_error("unexpected keyword \"" + key + "\"; the multipoles read the state " + allowed);
    }
    *field = item.second.cast<double>();
  }
}

// ---------------------------------------------------------------------------
// Docstring pieces
// ---------------------------------------------------------------------------

#define PURE " pars is accepted for uniformity and not read."
#define LIST35 "a list of 35 values indexed by the multipole index k"

// ---------------------------------------------------------------------------
// Bindings by area
// ---------------------------------------------------------------------------

void def_records(py::module_ &m) {
  py::class_<Dynamics> dyn(m, "Dynamics",
                           "The dynamics record \"dyn\" of a Parameters object (reach it as pars.dyn). Its state "
                           "fields (t, r, phi, prstar, Omg, r_omega, H, Heff, jhat, ddotr, ...), the radii rLR, "
                           "rLSO, rLR_tidal and the remnant Mbhf, abhf are settable; a run would fill them.");
#define X(f) dyn.def_readwrite(#f, &Dynamics::f);
  DYN_DOUBLES(X)
  DYN_INTS(X) DYN_BOOLS(X)
#undef X
#define X(f) dyn.def_readonly(#f, &Dynamics::f);
      DYN_READONLY(X)
#undef X
          dyn.def_readonly("name", &Dynamics::name);
  dyn.def_property_readonly(
      "y", [](const Dynamics &y) { return Vec(y.y, y.y + EOB_EVOLVE_NVARS); },
      "The integrator state (r, phi, prstar, pphi).");
  dyn.def_property_readonly(
      "y0", [](const Dynamics &y) { return Vec(y.y0, y.y0 + EOB_ID_NVARS); },
      "The initial-data vector (r, phi, pphi, prstar, pr, j, E0, Omega_j).");
  dyn.def("dict", &dyn_dict, "All scalar fields as a dictionary.");

  py::class_<Parameters> pars(m, "Parameters",
                              "Run parameters from a dictionary with the keys of EOBRunPy: \"M\", \"q\", \"chi1\", "
                              "\"chi2\" are required; \"Lambda1\" and \"Lambda2\" above 1 select the neutron-star "
                              "defaults; the optional keys and the C_* overrides apply as for a waveform. Holds the "
                              "derived parameters, a dynamics record \"dyn\", the NQC coefficient sets and the "
                              "model slots the options select.");
  pars.def(py::init<const py::dict &>(), "params"_a);
#define X(f) pars.def_property_readonly(#f, [](const Parameters &p) { return p.rec()->f; });
  EOBPARS_DOUBLES(X)
  EOBPARS_INTS(X) EOBPARS_STRINGS(X)
#undef X
      pars.def_property_readonly("use_mode_lm", [](const Parameters &p) { return p.rec()->use_mode_lm; });
  pars.def_property_readonly("output_lm", [](const Parameters &p) { return p.rec()->output_lm; });
  pars.def_property_readonly(
      "dyn", [](const Parameters &p) { return p.dyn(); }, py::return_value_policy::reference_internal,
      "The dynamics record (settable state, see Dynamics).");
  pars.def_property_readonly(
      "nqc", [](const Parameters &p) { return nqc_data_dict(p.nqc()); },
      "The NQC coefficient sets loaded for these parameters: {\"flx\": set, \"hlm\": set}, each set a dict with "
      "a1, a2, a3, b1, b2, b3 (35-lists), n (35 lists of 6: the basis of the last evaluation, scratch space the "
      "flux and the multipoles overwrite), activemode (35-list), maxk, add.");
  pars.def(
      "dict", [](const Parameters &p) { return pars_dict(p.rec()); },
      "All scalar fields of the parameter record as a dictionary.");
  pars.def("__repr__", [](const Parameters &p) {
    char s[160];
    std::snprintf(s, sizeof s, "Parameters(q=%.17g, chi1=%.17g, chi2=%.17g, nu=%.17g)", p.rec()->q, p.rec()->chi1,
                  p.rec()->chi2, p.rec()->nu);
    return std::string(s);
  });
}

void def_dynamics(py::module_ &m) {
  m.def(
      "eob_metric_A5PNlog",
      [](const Parameters &p, double r, double nu) {
        Use u(p);
        double A, dA, d2A;
        eob_metric_A5PNlog(r, nu, &A, &dA, &d2A);
        return py::make_tuple(A, dA, d2A);
      },
      "pars"_a, "r"_a, "nu"_a,
      "(A, dA/du, d2A/du2) of the resummed A potential, derivatives with respect to u = 1/r; a6c is pars.a6c.");
  m.def(
      "eob_metric",
      [](const Parameters &p, double r) {
        Use u(p);
        double A, B, dA, d2A, dB, d2B;
        eob_metric(r, p.dyn(), &A, &B, &dA, &d2A, &dB, &d2B);
        return py::make_tuple(A, B, dA, d2A, dB, d2B);
      },
      "pars"_a, "r"_a,
      "(A, B, dA, d2A, dB, d2B) of the nonspinning metric, derivatives with respect to r (tides as "
      "pars.dyn.use_tidal says).");
  m.def(
      "eob_metric_s",
      [](const Parameters &p, double r) {
        Use u(p);
        double A, B, dA, d2A, dB, d2B;
        eob_metric_s(r, p.dyn(), &A, &B, &dA, &d2A, &dB, &d2B);
        return py::make_tuple(A, B, dA, d2A, dB, d2B);
      },
      "pars"_a, "r"_a,
      "(A, B, dA, d2A, dB, d2B) of the spinning metric (potentials at the centrifugal radius of the slot), "
      "derivatives with respect to r.");
  m.def(
      "eob_metric_Atidal",
      [](const Parameters &p, double r) {
        Use u(p);
        double AT, dAT, d2AT;
        eob_metric_Atidal(r, p.dyn(), &AT, &dAT, &d2AT);
        return py::make_tuple(AT, dAT, d2AT);
      },
      "pars"_a, "r"_a,
      "(AT, dAT/du, d2AT/du2) of the tidal potential, derivatives with respect to u = 1/r; the light-ring "
      "factor uses pars.dyn.rLR_tidal, which a run computes with eob_dyn_adiabLR and which is 0 until set.");

  const auto def_rc = [&m](const char *name, eob_dyn_s_get_rc_fn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
            double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal) {
          Use u(p);
          eob_dyn_s_get_rc_fn g = f ? f : eob_dyn_s_get_rc;  // null: the slot of these parameters
          double rc, drc_dr, d2rc_dr2;
          g(r, nu, at1, at2, aK2, C_Q1, C_Q2, C_Oct1, C_Oct2, C_Hex1, C_Hex2, usetidal, &rc, &drc_dr, &d2rc_dr2);
          return py::make_tuple(rc, drc_dr, d2rc_dr2);
        },
        "pars"_a, "r"_a, "nu"_a, "at1"_a, "at2"_a, "aK2"_a, "C_Q1"_a, "C_Q2"_a, "C_Oct1"_a, "C_Oct2"_a, "C_Hex1"_a,
        "C_Hex2"_a, "usetidal"_a, doc);
  };
  def_rc("eob_dyn_s_get_rc_LO", eob_dyn_s_get_rc_LO, "(rc, drc/dr, d2rc/dr2), leading order." PURE);
  def_rc("eob_dyn_s_get_rc_NLO", eob_dyn_s_get_rc_NLO, "(rc, drc/dr, d2rc/dr2), next-to-leading order." PURE);
  def_rc("eob_dyn_s_get_rc_NNLO", eob_dyn_s_get_rc_NNLO, "(rc, drc/dr, d2rc/dr2), NNLO." PURE);
  def_rc("eob_dyn_s_get_rc_NNLO_S4", eob_dyn_s_get_rc_NNLO_S4, "(rc, drc/dr, d2rc/dr2), NNLO with S^4." PURE);
  def_rc("eob_dyn_s_get_rc_NOSPIN", eob_dyn_s_get_rc_NOSPIN, "(rc, drc/dr, d2rc/dr2), no spin terms." PURE);
  def_rc("eob_dyn_s_get_rc_NOTIDES", eob_dyn_s_get_rc_NOTIDES, "(rc, drc/dr, d2rc/dr2), no tidal terms." PURE);
  def_rc("eob_dyn_s_get_rc", nullptr,
         "(rc, drc/dr, d2rc/dr2) from the centrifugal-radius slot that pars.centrifugal_radius selects.");

  m.def(
      "eob_dyn_s_GS",
      [](const Parameters &p, double r, double rc, double drc_dr, double d2rc_dr2, double aK2, double prstar,
         double pph, double nu, double chi1, double chi2, double X1, double X2, double cN3LO) {
        Use u(p);
        double ggm[26];
        eob_dyn_s_GS(r, rc, drc_dr, d2rc_dr2, aK2, prstar, pph, nu, chi1, chi2, X1, X2, cN3LO, ggm);
        return Vec(ggm, ggm + 26);
      },
      "pars"_a, "r"_a, "rc"_a, "drc_dr"_a, "d2rc_dr2"_a, "aK2"_a, "prstar"_a, "pph"_a, "nu"_a, "chi1"_a, "chi2"_a,
      "X1"_a, "X2"_a, "cN3LO"_a,
      "The 26 gyro-gravitomagnetic values: hGS, hGSs, GS, GSs, dGS_dprstar, dGSs_dprstar, dGS_dr, dGSs_dr, "
      "dGS_dpph, dGSs_dpph, dGS_dprstarbyprstar, dGSs_dprstarbyprstar, d2GS_dprstar20, d2GSs_dprstar20, d2GS_dr2, "
      "d2GSs_dr2, d2GS_dprstar2, d2GSs_dprstar2, d2GS_dr_dprstar, d2GSs_dr_dprstar, d3GS_dprstar3, d3GSs_dprstar3, "
      "d3GS_dr2_dprstar, d3GSs_dr2_dprstar, d3GS_dr_dprstar2, d3GSs_dr_dprstar2. The coefficients are taken from "
      "this call's nu and cN3LO.");
  m.def(
      "eob_ham",
      [](const Parameters &p, double nu, double r, double pphi, double prstar, double A, double dA) {
        Use u(p);
        double H, Heff, dHeff_dr, dHeff_dprstar, dHeff_dpphi;
        eob_ham(nu, r, pphi, prstar, A, dA, &H, &Heff, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi);
        return py::make_tuple(H, Heff, dHeff_dr, dHeff_dprstar, dHeff_dpphi);
      },
      "pars"_a, "nu"_a, "r"_a, "pphi"_a, "prstar"_a, "A"_a, "dA"_a,
      "(H, Heff, dHeff/dr, dHeff/dprstar, dHeff/dpphi) of the nonspinning Hamiltonian (H per reduced mass)." PURE);
  m.def(
      "eob_ham_s",
      [](const Parameters &p, double nu, double r, double rc, double drc_dr, double pphi, double prstar, double S,
         double Sstar, double chi1, double chi2, double X1, double X2, double aK2, double c3, double A, double dA) {
        Use u(p);
        double H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20;
        eob_ham_s(nu, r, rc, drc_dr, pphi, prstar, S, Sstar, chi1, chi2, X1, X2, aK2, c3, A, dA, &H, &Heff, &Heff_orb,
                  &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi, &d2Heff_dprstar20);
        return py::make_tuple(H, Heff, Heff_orb, dHeff_dr, dHeff_dprstar, dHeff_dpphi, d2Heff_dprstar20);
      },
      "pars"_a, "nu"_a, "r"_a, "rc"_a, "drc_dr"_a, "pphi"_a, "prstar"_a, "S"_a, "Sstar"_a, "chi1"_a, "chi2"_a, "X1"_a,
      "X2"_a, "aK2"_a, "c3"_a, "A"_a, "dA"_a,
      "(H, Heff, Heff_orb, dHeff/dr, dHeff/dprstar, dHeff/dpphi, d2Heff/dprstar2 at prstar=0) of the spinning "
      "Hamiltonian.");

  const auto def_rhs = [&m](const char *name, int (*f)(double, const double[], double[], void *), const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double t, std::array<double, EOB_EVOLVE_NVARS> y, int store, int noflx) {
          Use u(p);
          Dynamics *d = p.dyn();
          const int store0 = d->store, noflx0 = d->noflx;
          d->store = store;
          d->noflx = noflx;
          double dy[EOB_EVOLVE_NVARS];
          try {
            f(t, y.data(), dy, d);
          } catch (...) {
            d->store = store0, d->noflx = noflx0;
            throw;
          }
          d->store = store0, d->noflx = noflx0;
          return py::make_tuple(Vec(dy, dy + EOB_EVOLVE_NVARS), rhs_stored(d));
        },
        "pars"_a, "t"_a, "y"_a, "store"_a = 0, "noflx"_a = 0, doc);
  };
  def_rhs("eob_dyn_rhs", eob_dyn_rhs,
          "Right-hand side of the nonspinning equations of motion at time t and state y = [r, phi, prstar, pphi]. "
          "Returns (dy, stored): dy = [dr/dt, dphi/dt, dprstar/dt, dpphi/dt]; stored is a dict of the quantities "
          "the call writes into pars.dyn when store=1 (t, r, phi, pphi, prstar, Omg, Omg_orb, H, Heff, E, A, dA, "
          "d2A, B, dB, psi, r_omega, v_phi, jhat, ddotr), read back from the record (with store=0, its earlier "
          "values). noflx=1 leaves out radiation reaction (dpphi/dt = 0).");
  def_rhs("eob_dyn_rhs_s", eob_dyn_rhs_s,
          "Right-hand side of the spinning equations of motion; arguments and return as eob_dyn_rhs (psi is not "
          "written by this one).");
  m.def(
      "eob_dyn_get_romg",
      [](const Parameters &p, double r, double prstar, double pphi) {
        Use u(p);
        return eob_dyn_get_romg(r, prstar, pphi, p.dyn());
      },
      "pars"_a, "r"_a, "prstar"_a, "pphi"_a, "The Kepler radius r_omega (M) of the circular orbit at r.");
  m.def(
      "eob_dyn_fLR",
      [](const Parameters &p, double r) {
        Use u(p);
        return eob_dyn_fLR(r, p.dyn());
      },
      "pars"_a, "r"_a, "The light-ring function, zero at the light ring (float).");
  m.def(
      "eob_dyn_fLSO",
      [](const Parameters &p, double r) {
        Use u(p);
        return eob_dyn_fLSO(r, p.dyn());
      },
      "pars"_a, "r"_a, "The last-stable-orbit function, zero at the LSO (float).");
  m.def(
      "eob_dyn_adiabLR",
      [](const Parameters &p) {
        Use u(p);
        double r = 0.;
        const int status = eob_dyn_adiabLR(p.dyn(), &r);
        return py::make_tuple(status, r);
      },
      "pars"_a,
      "(status, rLR): 0 and the adiabatic light-ring radius (M), or a positive root-finder code (an index of the "
      "root-error messages). pars.dyn is not changed.");
  m.def(
      "eob_dyn_adiabLSO",
      [](const Parameters &p) {
        Use u(p);
        double r = 0.;
        const int status = eob_dyn_adiabLSO(p.dyn(), &r);
        return py::make_tuple(status, r);
      },
      "pars"_a, "(status, rLSO): as eob_dyn_adiabLR for the last stable orbit.");
}

void def_flux(py::module_ &m) {
  const auto def_total = [&m](const char *name, double (*f)(double, double, double, double, double, double, double,
                                                            double, double, Dynamics *)) {
    m.def(
        name,
        [f](const Parameters &p, double x, double Omega, double r_omega, double E, double Heff, double jhat, double r,
            double pr_star, double ddotr) {
          Use u(p);
          return f(x, Omega, r_omega, E, Heff, jhat, r, pr_star, ddotr, p.dyn());
        },
        "pars"_a, "x"_a, "Omega"_a, "r_omega"_a, "E"_a, "Heff"_a, "jhat"_a, "r"_a, "pr_star"_a, "ddotr"_a,
        "The radiation-reaction force on pphi (float, negative), with the NQC set pars.nqc['flx'] when "
        "pars.nqc_coefs_flx asks for one.");
  };
  def_total("eob_flx_Flux", eob_flx_Flux);
  def_total("eob_flx_Flux_s", eob_flx_Flux_s);
  m.def(
      "eob_flx_FlmNewt",
      [](const Parameters &p, double x, double nu) {
        Use u(p);
        double N[KMAX];
        eob_flx_FlmNewt(x, nu, N);
        return list35(N);
      },
      "pars"_a, "x"_a, "nu"_a, "The Newtonian mode fluxes, " LIST35 "." PURE);
  m.def(
      "eob_flx_HorizonFlux",
      [](const Parameters &p, double x, double Heff, double jhat, double nu) {
        Use u(p);
        return eob_flx_HorizonFlux(x, Heff, jhat, nu);
      },
      "pars"_a, "x"_a, "Heff"_a, "jhat"_a, "nu"_a, "The nonspinning horizon flux (float)." PURE);
  m.def(
      "eob_flx_HorizonFlux_s",
      [](const Parameters &p, double x, double Heff, double jhat, double nu, double X1, double X2, double chi1,
         double chi2) {
        Use u(p);
        return eob_flx_HorizonFlux_s(x, Heff, jhat, nu, X1, X2, chi1, chi2);
      },
      "pars"_a, "x"_a, "Heff"_a, "jhat"_a, "nu"_a, "X1"_a, "X2"_a, "chi1"_a, "chi2"_a,
      "The spinning horizon flux (float)." PURE);
  m.def(
      "eob_flx_Tlm",
      [](const Parameters &p, double w) {
        Use u(p);
        double T[KMAX];
        eob_flx_Tlm(w, T);
        return list35(T);
      },
      "pars"_a, "w"_a, "The tail moduli |T_lm| at w = E Omega, " LIST35 "." PURE);
}

void def_waveform(py::module_ &m) {
  using NewtFn = void (*)(double, double, double, double, Waveform_lm_t *);
  const auto def_newt = [&m](const char *name, NewtFn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double r, double Omega, double phi, double nu) {
          Use u(p);
          Waveform_lm_t h{};
          (f ? f : eob_wav_hlmNewt)(r, Omega, phi, nu, &h);
          return ampli_phase(h);
        },
        "pars"_a, "r"_a, "Omega"_a, "phi"_a, "nu"_a, doc);
  };
  def_newt("eob_wav_hlmNewt_v1", eob_wav_hlmNewt_v1, "(ampli, phase) of the Newtonian multipoles, 35-lists." PURE);
  def_newt("eob_wav_hlmNewt_HM", eob_wav_hlmNewt_HM,
           "(ampli, phase) of the Newtonian multipoles, higher-multipole form, 35-lists." PURE);
  def_newt("eob_wav_hlmNewt", nullptr, "(ampli, phase) from the Newtonian-multipole slot of pars.");

  using TailFn = void (*)(double, double, double, Waveform_lm_t *);
  const auto def_tail = [&m](const char *name, TailFn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double Omega, double Hreal, double bphys) {
          Use u(p);
          Waveform_lm_t t{};
          f(Omega, Hreal, bphys, &t);
          return ampli_phase(t);
        },
        "pars"_a, "Omega"_a, "Hreal"_a, "bphys"_a, doc);
  };
  def_tail("eob_wav_hhatlmTail", eob_wav_hhatlmTail, "(ampli, phase) of the tail factors, 35-lists." PURE);
  def_tail("eob_wav_speedyTail", eob_wav_speedyTail,
           "(ampli, phase) of the tail factors, fast approximation, 35-lists." PURE);

  const auto def_delta = [&m](const char *name, eob_wav_deltalm_fn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double Hreal, double Omega, double nu) {
          Use u(p);
          double dlm[KMAX] = {0.};
          (f ? f : eob_wav_deltalm)(Hreal, Omega, nu, dlm);
          return list35(dlm);
        },
        "pars"_a, "Hreal"_a, "Omega"_a, "nu"_a, doc);
  };
  def_delta("eob_wav_deltalm_v1", eob_wav_deltalm_v1, "The residual phases delta_lm, " LIST35 "." PURE);
  def_delta("eob_wav_deltalm_HM", eob_wav_deltalm_HM,
            "The residual phases delta_lm, higher-multipole form, " LIST35 "." PURE);
  def_delta("eob_wav_deltalm", nullptr, "The residual phases from the slot of pars, " LIST35 ".");

  const auto def_flm = [&m](const char *name, eob_wav_flm_fn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double x, double nu) {
          Use u(p);
          double rholm[KMAX], flm[KMAX];
          (f ? f : eob_wav_flm)(x, nu, rholm, flm);
          return py::make_tuple(list35(rholm), list35(flm));
        },
        "pars"_a, "x"_a, "nu"_a, doc);
  };
  def_flm("eob_wav_flm_v1", eob_wav_flm_v1,
          "(rholm, flm) of the resummed amplitudes, 35-lists; the nu-dependent coefficients are this call's nu.");
  def_flm("eob_wav_flm_HM", eob_wav_flm_HM,
          "(rholm, flm) of the higher-multipole resummed amplitudes, 35-lists; coefficients from this call's nu.");
  def_flm("eob_wav_flm", nullptr, "(rholm, flm) from the amplitude slot of pars, 35-lists.");

  const auto def_flm_s = [&m](const char *name, eob_wav_flm_s_fn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double x, double nu, double X1, double X2, double chi1, double chi2, double a1,
            double a2, double C_Q1, double C_Q2, int usetidal) {
          Use u(p);
          double rholm[KMAX], flm[KMAX];
          (f ? f : eob_wav_flm_s)(x, nu, X1, X2, chi1, chi2, a1, a2, C_Q1, C_Q2, usetidal, rholm, flm);
          return py::make_tuple(list35(rholm), list35(flm));
        },
        "pars"_a, "x"_a, "nu"_a, "X1"_a, "X2"_a, "chi1"_a, "chi2"_a, "a1"_a, "a2"_a, "C_Q1"_a, "C_Q2"_a, "usetidal"_a,
        doc);
  };
  def_flm_s("eob_wav_flm_s_SSLO", eob_wav_flm_s_SSLO,
            "(rholm, flm) with the spin terms, leading-order spin-spin, 35-lists; the nonspinning part comes from "
            "the amplitude slot of pars.");
  def_flm_s("eob_wav_flm_s_SSNLO", eob_wav_flm_s_SSNLO,
            "(rholm, flm) with the spin terms, next-to-leading spin-spin, 35-lists; nonspinning part from the slot.");
  def_flm_s("eob_wav_flm_s_HM", eob_wav_flm_s_HM,
            "(rholm, flm) with the higher-multipole spin terms, 35-lists; nonspinning part from the slot.");
  def_flm_s("eob_wav_flm_s", nullptr, "(rholm, flm) from the spinning-amplitude slot of pars, 35-lists.");

  m.def(
      "eob_wav_hlmTidal",
      [](const Parameters &p, double x) {
        Use u(p);
        double h[KMAX] = {0.};
        eob_wav_hlmTidal(x, p.dyn(), h);
        return list35(h);
      },
      "pars"_a, "x"_a, "The tidal multipole amplitudes from the tidal couplings of pars.dyn, " LIST35 ".");

  const auto def_hlm = [&m](const char *name, eob_wav_hlm_fn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, const py::kwargs &state) {
          Use u(p);
          set_hlm_state(p.dyn(), state);
          Waveform_lm_t h{};
          (f ? f : eob_wav_hlm)(p.dyn(), &h);
          return ampli_phase(h);
        },
        "pars"_a, doc);
  };
  static const char *hlm_doc =
      "(ampli, phase) of the 35 inspiral multipoles (35-lists, without the factor nu M/R) at the state of pars.dyn. "
      "The state read is t, r, phi, prstar, Omg, r_omega, H, Heff, jhat, ddotr: give any of them as keyword "
      "arguments (they are written into pars.dyn and stay there), or set them beforehand with eob_dyn_rhs_s / "
      "eob_dyn_rhs with store=1. The NQC set pars.nqc['hlm'] is applied when pars.nqc_coefs_hlm is a fit or a file.";
  def_hlm("eob_wav_hlm_circ", eob_wav_hlm_circ, hlm_doc);
  def_hlm("eob_wav_hlm", nullptr, "As eob_wav_hlm_circ, through the multipole slot of pars.");
}

void def_nqc(py::module_ &m) {
  m.def(
      "eob_nqc_setcoefs",
      [](const Parameters &p) {
        Use u(p);
        NQCdata *d = nullptr;
        NQCdata_alloc(&d);
        Owned<NQCdata> own(d);
        eob_nqc_setcoefs(d);
        return nqc_data_dict(d);
      },
      "pars"_a,
      "The NQC coefficient sets the options of pars select, freshly loaded: {\"flx\": set, \"hlm\": set} (see "
      "Parameters.nqc for the format).");
  m.def(
      "eob_nqc_setcoefs_nospin201602",
      [](const Parameters &p) {
        Use u(p);
        NQCcoefs c{};
        eob_nqc_setcoefs_nospin201602(&c);
        return nqc_coefs_dict(&c);
      },
      "pars"_a, "The nonspinning fitted NQC set for pars.nu, as a dict (see Parameters.nqc).");
  m.def(
      "eob_nqc_setcoefs_spin202002",
      [](const Parameters &p) {
        Use u(p);
        NQCcoefs c{};
        eob_nqc_setcoefs_spin202002(&c);
        return nqc_coefs_dict(&c);
      },
      "pars"_a, "The spinning fitted NQC set for pars.nu, chi1, chi2, as a dict (see Parameters.nqc).");
  m.def(
      "get_a1_fit_22",
      [](const Parameters &p, double nu, double chi1, double chi2) {
        Use u(p);
        return get_a1_fit_22(nu, chi1, chi2);
      },
      "pars"_a, "nu"_a, "chi1"_a, "chi2"_a,
      "The fitted (2,2) NQC amplitude coefficient a1 (float; pars.use_spins "
      "chooses the fit).");
  m.def(
      "get_a2_fit_22",
      [](const Parameters &p, double nu, double chi1, double chi2) {
        Use u(p);
        return get_a2_fit_22(nu, chi1, chi2);
      },
      "pars"_a, "nu"_a, "chi1"_a, "chi2"_a,
      "The fitted (2,2) NQC amplitude coefficient a2 (float; pars.use_spins "
      "chooses the fit).");
  m.def(
      "eob_wav_hlmNQC",
      [](const Parameters &p, double nu, double r, double prstar, double Omega, double ddotr, py::object nqc) {
        NQCcoefs c{};
        if (py::isinstance<py::str>(nqc)) {
          const std::string which = py::str(nqc);
          if (which == "flx")
            c = *p.nqc()->flx;
          else if (which == "hlm")
            c = *p.nqc()->hlm;
          else
            throw py::value_error("nqc must be \"flx\", \"hlm\" or a coefficient-set dict, got \"" + which + "\"");
        } else if (py::isinstance<py::dict>(nqc)) {
          c = nqc_coefs_from_dict(nqc.cast<py::dict>());
        } else {
          throw py::type_error("nqc must be \"flx\", \"hlm\" or a coefficient-set dict");
        }
        Use u(p);
        Waveform_lm_t h{};
        eob_wav_hlmNQC(nu, r, prstar, Omega, ddotr, &c, &h);
        return ampli_phase(h);
      },
      "pars"_a, "nu"_a, "r"_a, "prstar"_a, "Omega"_a, "ddotr"_a, "nqc"_a = "hlm",
      "(ampli, phase) of the NQC factor, 35-lists (1 and 0 where no mode is active), for the coefficient set nqc: "
      "\"hlm\" or \"flx\" (the sets of pars, left unchanged) or a dict as in Parameters.nqc (n may be omitted).");
  m.def(
      "eob_nqc_timeshift",
      [](const Parameters &p, double nu, double chi1) {
        Use u(p);
        return eob_nqc_timeshift(nu, chi1);
      },
      "pars"_a, "nu"_a, "chi1"_a, "The delay (M) of the NQC matching time before the orbital-frequency peak." PURE);
  m.def(
      "eob_nqc_point",
      [](const Parameters &p) {
        Use u(p);
        double A, dA, omg, domg;
        eob_nqc_point(p.dyn(), &A, &dA, &omg, &domg);
        return py::make_tuple(A, dA, omg, domg);
      },
      "pars"_a, "(A, dA, omega, domega): the (2,2) NQC targets for the binary of pars.dyn.");
  m.def(
      "eob_nqc_point_HM",
      [](const Parameters &p) {
        Use u(p);
        double A[KMAX] = {0.}, dA[KMAX] = {0.}, omg[KMAX] = {0.}, domg[KMAX] = {0.};
        eob_nqc_point_HM(p.dyn(), A, dA, omg, domg);
        return py::make_tuple(list35(A), list35(dA), list35(omg), list35(domg));
      },
      "pars"_a,
      "(A, dA, omega, domega), each " LIST35
      ": the fitted NQC targets of (2,2), (3,1), (3,3), (4,1), (5,5) and "
      "the dA of (4,4); 0 elsewhere.");
  m.def(
      "eob_nqc_point_postpeak",
      [](const Parameters &p, double Mbh, double c1A, double c2A, double c3A, double c4A, double c1phi, double c2phi,
         double c3phi, double c4phi, double alpha1, double omega1) {
        Use u(p);
        double A, dA, omg, domg;
        eob_nqc_point_postpeak(Mbh, c1A, c2A, c3A, c4A, c1phi, c2phi, c3phi, c4phi, alpha1, omega1, &A, &dA, &omg,
                               &domg);
        return py::make_tuple(A, dA, omg, domg);
      },
      "pars"_a, "Mbh"_a, "c1A"_a, "c2A"_a, "c3A"_a, "c4A"_a, "c1phi"_a, "c2phi"_a, "c3phi"_a, "c4phi"_a, "alpha1"_a,
      "omega1"_a, "(A, dA, omega, domega) of the ringdown template 2 M after the peak." PURE);
  m.def(
      "eob_nqc_deltat_lm",
      [](const Parameters &p) {
        Use u(p);
        double Dt[KMAX] = {0.};
        eob_nqc_deltat_lm(p.dyn(), Dt);
        return list35(Dt);
      },
      "pars"_a, "The delays (M) of each mode's peak after the (2,2) peak for the binary of pars.dyn, " LIST35 ".");
  m.def(
      "eob_nqc_dtfit",
      [](const Parameters &p, double chi, double chi0) {
        Use u(p);
        return eob_nqc_dtfit(chi, chi0);
      },
      "pars"_a, "chi"_a, "chi0"_a, "The spin-dependent delay fit (float)." PURE);
}

void def_ringdown(py::module_ &m) {
  m.def(
      "eob_wav_ringdown_template",
      [](const Parameters &p, double x, double a1, double a2, double a3, double a4, double b1, double b2, double b3,
         double b4, double sigmar, double sigmai) {
        Use u(p);
        double psi[2];
        eob_wav_ringdown_template(x, a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai, psi);
        return py::make_tuple(psi[0], psi[1]);
      },
      "pars"_a, "x"_a, "a1"_a, "a2"_a, "a3"_a, "a4"_a, "b1"_a, "b2"_a, "b3"_a, "b4"_a, "sigmar"_a, "sigmai"_a,
      "(amplitude, phase) of the ringdown template at x (in units of the remnant mass)." PURE);

  const auto def_qnm = [&m](const char *name, void (*f)(QNM_FIT_ARGS), const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double nu, double X1, double X2, double chi1, double chi2, double aK, double Mbh,
            double abh) {
          Use u(p);
          double c[10][KMAX] = {};
          f(nu, X1, X2, chi1, chi2, aK, Mbh, abh, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
          py::dict out;
          const char *names[10] = {"a1", "a2", "a3", "a4", "b1", "b2", "b3", "b4", "sigmar", "sigmai"};
          for (int i = 0; i < 10; i++) out[names[i]] = list35(c[i]);
          return out;
        },
        "pars"_a, "nu"_a, "X1"_a, "X2"_a, "chi1"_a, "chi2"_a, "aK"_a, "Mbh"_a, "abh"_a, doc);
  };
  def_qnm("QNMHybridFitCab", QNMHybridFitCab,
          "The ringdown template coefficients as a dict of ten 35-lists: a1, a2, a3, a4, b1, b2, b3, b4, sigmar, "
          "sigmai (zero for modes without a fit); pars.use_spins chooses the fit.");
  def_qnm("QNMHybridFitCab_HM", QNMHybridFitCab_HM,
          "The higher-multipole ringdown template coefficients as a dict of ten 35-lists: a1, a2, a3, a4, b1, b2, "
          "b3, b4, sigmar, sigmai (zero for modes without a fit); pars.use_spins chooses the fit.");
  m.def(
      "QNM_coefs",
      [](const Parameters &p, double af) {
        Use u(p);
        double alpha21[KMAX], alpha1[KMAX], omega1[KMAX];
        QNM_coefs(af, alpha21, alpha1, omega1);
        return py::make_tuple(list35(alpha21), list35(alpha1), list35(omega1));
      },
      "pars"_a, "af"_a,
      "(alpha21, alpha1, omega1), each " LIST35
      ": the overtone-minus-fundamental and fundamental inverse damping "
      "times and the fundamental frequency of the remnant with spin af, in units of its mass." PURE);
}

void def_initial_data(py::module_ &m) {
  m.def(
      "eob_dyn_r0_Kepler",
      [](const Parameters &p, double f0) {
        Use u(p);
        return eob_dyn_r0_Kepler(f0);
      },
      "pars"_a, "f0"_a, "Kepler's radius (M) for the wave frequency f0 (1/M)." PURE);
  m.def(
      "eob_dyn_r0_eob",
      [](const Parameters &p, double f0) {
        Use u(p);
        return eob_dyn_r0_eob(f0, p.dyn());
      },
      "pars"_a, "f0"_a, "The radius (M) where the model's circular orbital frequency is pi f0.");
  m.def(
      "eob_dyn_Omegaorb0",
      [](const Parameters &p, double r, double omg_orb0) {
        Use u(p);
        Omegaorb0_tmp_params q = {omg_orb0, p.dyn()};
        return eob_dyn_Omegaorb0(r, &q);
      },
      "pars"_a, "r"_a, "omg_orb0"_a, "The circular orbital frequency at r minus omg_orb0 (float).");
  m.def(
      "eob_dyn_bisecOmegaorb0",
      [](const Parameters &p, double omg_orb0, double r0_kepl) {
        Use u(p);
        return eob_dyn_bisecOmegaorb0(p.dyn(), omg_orb0, r0_kepl);
      },
      "pars"_a, "omg_orb0"_a, "r0_kepl"_a, "The radius (M) of circular orbital frequency omg_orb0.");
  m.def(
      "eob_dyn_DHeff0",
      [](const Parameters &p, double x, double rorb, double A, double dA, double rc, double drc_dr, double ak2,
         double S, double Ss, double nu, double chi1, double chi2, double X1, double X2, double c3) {
        Use u(p);
        DHeff0_tmp_params q = {rorb, A, dA, rc, drc_dr, ak2, S, Ss, nu, chi1, chi2, X1, X2, c3};
        return eob_dyn_DHeff0(x, &q);
      },
      "pars"_a, "x"_a, "rorb"_a, "A"_a, "dA"_a, "rc"_a, "drc_dr"_a, "ak2"_a, "S"_a, "Ss"_a, "nu"_a, "chi1"_a, "chi2"_a,
      "X1"_a, "X2"_a, "c3"_a, "dHeff/dr at prstar = 0 for the angular momentum x (float).");
  m.def(
      "eob_dyn_bisecHeff0_s",
      [](const Parameters &p, double nu, double chi1, double chi2, double X1, double X2, double c3, double pph,
         double rorb, double A, double dA, double rc, double drc_dr, double ak2, double S, double Ss) {
        Use u(p);
        return eob_dyn_bisecHeff0_s(nu, chi1, chi2, X1, X2, c3, pph, rorb, A, dA, rc, drc_dr, ak2, S, Ss);
      },
      "pars"_a, "nu"_a, "chi1"_a, "chi2"_a, "X1"_a, "X2"_a, "c3"_a, "pph"_a, "rorb"_a, "A"_a, "dA"_a, "rc"_a,
      "drc_dr"_a, "ak2"_a, "S"_a, "Ss"_a, "The circular angular momentum at rorb, searched around pph (float).");
  const auto def_ic = [&m](const char *name, void (*f)(double, Dynamics *, double[]), const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double r0) {
          Use u(p);
          double y[EOB_ID_NVARS] = {0.};
          f(r0, p.dyn(), y);
          return Vec(y, y + EOB_ID_NVARS);
        },
        "pars"_a, "r0"_a, doc);
  };
  def_ic("eob_dyn_ic", eob_dyn_ic,
         "Post-adiabatic initial data at r0, nonspinning: [r, phi, pphi, prstar, pr, j, E0, Omega_j].");
  def_ic("eob_dyn_ic_s", eob_dyn_ic_s,
         "Post-adiabatic initial data at r0, spinning: [r, phi, pphi, prstar, pr, j, E0, Omega_j].");
}

// Fits that read nothing but their arguments.
void def_fits(py::module_ &m) {
  using F1 = double (*)(double);
  using F3 = double (*)(double, double, double);
  const auto def1 = [&m](const char *name, F1 f, const char *arg, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double a) {
          Use u(p);
          return f(a);
        },
        "pars"_a, py::arg(arg), doc);
  };
  const auto def3 = [&m](const char *name, F3 f, const char *a, const char *b, const char *c, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double x, double y, double z) {
          Use u(p);
          return f(x, y, z);
        },
        "pars"_a, py::arg(a), py::arg(b), py::arg(c), doc);
  };
  def1("eob_a6c_fit", eob_a6c_fit, "nu", "The a6c calibration (float)." PURE);
  def1("eob_a6c_fit_HM", eob_a6c_fit_HM, "nu", "The a6c calibration of the higher-multipole model (float)." PURE);
  def1("eob_a6c_fit_ecc", eob_a6c_fit_ecc, "nu", "The a6c calibration of the eccentric model (float)." PURE);
  def3("eob_c3_fit_global", eob_c3_fit_global, "nu", "a1", "a2", "The c3 calibration (float)." PURE);
  def3("eob_c3_fit_HM", eob_c3_fit_HM, "nu", "a1", "a2",
       "The c3 calibration of the higher-multipole model (float)." PURE);
  def3("eob_c3_fit_ecc", eob_c3_fit_ecc, "nu", "a1", "a2", "The c3 calibration of the eccentric model (float)." PURE);
  def1("pph_lso_orbital", pph_lso_orbital, "nu", "The angular momentum at the LSO, nonspinning (float)." PURE);
  m.def(
      "pph_lso_spin",
      [](const Parameters &p, double nu, double a0) {
        Use u(p);
        return pph_lso_spin(nu, a0);
      },
      "pars"_a, "nu"_a, "a0"_a, "The angular momentum at the LSO with spins (float)." PURE);
  def1("horizon_radius", horizon_radius, "nu", "The horizon radius (M) of the effective metric (float)." PURE);
  def3("get_mrg_timestep", get_mrg_timestep, "q", "chi1", "chi2",
       "The sampling step (M) of the merger window (float)." PURE);
  def1("eob_approxLR", eob_approxLR, "nu", "Approximate light-ring radius (M) (float)." PURE);

  m.def(
      "HealyBBHFitRemnant",
      [](const Parameters &p, double chi1, double chi2, double q) {
        Use u(p);
        double mass, spin;
        HealyBBHFitRemnant(chi1, chi2, q, &mass, &spin);
        return py::make_tuple(mass, spin);
      },
      "pars"_a, "chi1"_a, "chi2"_a, "q"_a, "(mass, spin) of the remnant black hole (mass in units of M)." PURE);
  using F5 = double (*)(double, double, double, double, double);
  const auto def5 = [&m](const char *name, F5 f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double nu, double X1, double X2, double chi1, double chi2) {
          Use u(p);
          return f(nu, X1, X2, chi1, chi2);
        },
        "pars"_a, "nu"_a, "X1"_a, "X2"_a, "chi1"_a, "chi2"_a, doc);
  };
  def5("JimenezFortezaRemnantSpin", JimenezFortezaRemnantSpin, "The remnant's dimensionless spin (float)." PURE);
  def5("JimenezFortezaRemnantMass", JimenezFortezaRemnantMass, "The remnant's mass in units of M (float)." PURE);

  using FL = double (*)(double, int);
  const auto defl = [&m](const char *name, FL f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double barlam2, int ell) {
          Use u(p);
          return f(barlam2, ell);
        },
        "pars"_a, "barlam2"_a, "ell"_a, doc);
  };
  defl("Yagi13_fit_barlamdel", Yagi13_fit_barlamdel,
       "The polarizability of multipole ell (3 or 4) from the quadrupolar one (float)." PURE);
  defl("Godzieba20_fit_barlamdel", Godzieba20_fit_barlamdel,
       "The polarizability of multipole ell (3 or 4) from the quadrupolar one (float)." PURE);
  def1("JFAPG_fit_Sigma_Irrotational", JFAPG_fit_Sigma_Irrotational, "barlam2",
       "The gravitomagnetic tidal number, irrotational (float)." PURE);
  def1("JFAPG_fit_Sigma_Static", JFAPG_fit_Sigma_Static, "barlam2",
       "The gravitomagnetic tidal number, static (float)." PURE);
  def1("logQ", logQ, "x", "log of the quadrupole constant from x = log of the polarizability (float)." PURE);
  def1("Yagi14_fit_Coct", Yagi14_fit_Coct, "C_Q", "The octupole constant from the quadrupole constant (float)." PURE);
  def1("Yagi14_fit_Chex", Yagi14_fit_Chex, "C_Q",
       "The hexadecapole constant from the quadrupole constant (float)." PURE);
  def1("Yagi13_fit_barsigmalambda", Yagi13_fit_barsigmalambda, "barlam2",
       "The magnetic tidal number from the polarizability (float)." PURE);
}

}  // namespace

void init_quorvelins_model(py::module_ &m) {
  def_records(m);
  def_dynamics(m);
  def_flux(m);
  def_waveform(m);
  def_nqc(m);
  def_ringdown(m);
  def_initial_data(m);
  def_fits(m);
}
