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
#include <exception>
#include <string>

#include "QuorvelinS.h"
#include "QuorvelinSDict.h"

namespace py = pybind11;

namespace {

using namespace quorvelins_py;

// Hands the first n samples of a run's series to numpy without copying them
// (while the interpreter lock is held): the array owns the moved vector.
py::array_t<double> to_array(std::vector<double> &v, int n) {
  if (n < 0 || static_cast<size_t>(n) > v.size()) throw FatalError("series shorter than its size", __FILE__, __LINE__);
  v.resize(static_cast<size_t>(n));
  auto *owner = new std::vector<double>(std::move(v));
  // When numpy lets go of it, a long series goes to that thread's next runs.
  py::capsule base(owner, [](void *p) {
    auto *series = static_cast<std::vector<double> *>(p);
    release_long_series(*series);
    delete series;
  });
  return py::array_t<double>({static_cast<py::ssize_t>(n)}, {static_cast<py::ssize_t>(sizeof(double))}, owner->data(),
                             base);
}

template <class W>
py::dict modes_dict(W *h, int n) {
  py::dict out;
  for (int k = 0; k < KMAX; k++) {
    if (!h->kmask[k]) continue;
    char key[16];
    std::snprintf(key, sizeof key, "%i", k);
    out[key] = py::make_tuple(to_array(h->ampli[k], n), to_array(h->phase[k], n));
  }
  return out;
}

// With told, the warnings of a run that succeeds are handed back there
// instead of raised, so that a caller can judge them for its own call
// alone: a warnings filter would be process-wide. A failing run raises its
// warnings either way.
//
// With reading, a time-domain run with its multipoles also reads the (2,2)
// multipole as _multipole_reading does, in the same stretch without the
// interpreter lock, and returns (output, (b, c, d, peak, top)), or
// (output, None) for a run of fewer than 4 samples: each release of the lock
// is a hand-off to another thread and a wait to get it back.
//
// With multipoles_only, a time-domain run's output is (t, modes) alone: the
// times in seconds (or M) and the multipoles, without the polarizations and
// the dynamics, which are then not summed or not handed over.
py::object run_dictionary(py::dict d, std::vector<std::string> *told, bool reading = false,
                          bool multipoles_only = false) {
  int arg_out = 0;
  if (d.contains("arg_out")) arg_out = get_int(d, "arg_out");
  if (arg_out != 0 && arg_out != 1) throw py::value_error("arg_out has to be equal to 0 or 1");
  require_binary_keys(d);

  Waveform *hpc = nullptr;
  WaveformFD *hfpc = nullptr;
  Waveform_lm *hmodes = nullptr;
  WaveformFD_lm *hfmodes = nullptr;
  Dynamics *dynf = nullptr;
  int status = OK;
  std::vector<double> time, rb, rc, rd;
  MultipoleReading read22;
  bool have_reading = false;
  std::exception_ptr reading_failed;
  {
    const int default_choice = dict_default_choice(d);
    CurrentRecord rec(default_choice);
    EOBParameters *p = rec.get();
    dict_apply_keys(d, p);
    const MultipoleOverrides C(d);

    // The core's warnings of this run reach Python as warnings, also when the
    // run then fails.
    PyWarnings warnings;
    InterruptibleRun interruptible;
    const bool time_domain = p->domain == DOMAIN_TD;
    try {
      py::gil_scoped_release nogil;
      eob_set_params(default_choice, 1);
      C.apply(p);
      try {
        status = EOBRun(multipoles_only && time_domain ? nullptr : &hpc, &hfpc, &hmodes, &hfmodes, &dynf,
                        default_choice, 1);
      } catch (...) {
        // A fatal error after some results were handed over: release them too.
        Waveform_free(hpc);
        WaveformFD_free(hfpc);
        Waveform_lm_free(hmodes);
        WaveformFD_lm_free(hfmodes);
        Dynamics_free(dynf);
        throw;
      }
      if (multipoles_only && time_domain && status == OK && hmodes) {
        // The polarizations' times: the multipoles' in the output units.
        const double Mtime = p->use_geometric_units ? 1. : p->M * MSUN_S;
        time.resize(static_cast<size_t>(hmodes->size));
        for (int i = 0; i < hmodes->size; i++) time[i] = Mtime * hmodes->time[i];
      }
      const double *t_out = multipoles_only ? time.data() : hpc ? hpc->time.data() : nullptr;
      const int n_out = multipoles_only ? static_cast<int>(time.size()) : hpc ? hpc->size : 0;
      if (reading && status == OK && t_out && hmodes && time_domain && hmodes->kmask[1] && hmodes->size == n_out &&
          n_out >= 4) {
        // Handed back after the run's results have their owners.
        try {
          const size_t n = static_cast<size_t>(n_out);
          rb.resize(n - 1);
          rc.resize(n);
          rd.resize(n - 1);
          read22 = read_multipole(t_out, hmodes->ampli[1].data(), hmodes->phase[1].data(), n_out, rb.data(),
                                  rc.data(), rd.data());
          have_reading = true;
        } catch (...) {
          reading_failed = std::current_exception();
        }
      }
    } catch (const RunInterrupted &) {
      // The signal handler's exception (KeyboardInterrupt) is pending: it is
      // what the caller gets, the run's warnings go with the run.
      throw py::error_already_set();
    } catch (...) {
      warnings.flush();
      throw;
    }
    Owned<Waveform> o1(hpc);
    Owned<WaveformFD> o2(hfpc);
    Owned<Waveform_lm> o3(hmodes);
    Owned<WaveformFD_lm> o4(hfmodes);
    Owned<Dynamics> o5(dynf);
    if (told && status == OK)
      *told = warnings.take();
    else
      warnings.flush();
    if (status == ERROR_MKDIR)
      throw FatalError(std::string("ERROR(QuorvelinS): ") + eob_error_msg[status] + ": output_dir = \"" +
                           p->output_dir + "\" cannot be created or is not a directory",
                       __FILE__, __LINE__);
    if (status != OK) {
      std::string message = std::string("ERROR(QuorvelinS): ") + eob_error_msg[status];
      if (!EOBRun_failure().empty()) message += " " + EOBRun_failure();
      throw FatalError(message, __FILE__, __LINE__);
    }

    if (reading_failed) std::rethrow_exception(reading_failed);

    if (p->domain == DOMAIN_TD) {
      py::tuple out;
      if (multipoles_only) {
        const int n = static_cast<int>(time.size());
        out = py::make_tuple(to_array(time, n), modes_dict(hmodes, hmodes->size));
      } else {
        auto t = to_array(hpc->time, hpc->size), hp = to_array(hpc->real, hpc->size),
             hc = to_array(hpc->imag, hpc->size);
        if (arg_out == 0) {
          out = py::make_tuple(t, hp, hc);
        } else {
          // The front reads no dynamics from the runs it reads: none are handed over.
          py::dict dyn;
          if (!reading) {
            dyn["t"] = to_array(dynf->time, dynf->size);
            for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) dyn[eob_var[v]] = to_array(dynf->data[v], dynf->size);
          }
          out = py::make_tuple(t, hp, hc, modes_dict(hmodes, hmodes->size), dyn);
        }
      }
      if (!reading) return std::move(out);
      if (!have_reading) return py::make_tuple(out, py::none());
      const int nb = static_cast<int>(rb.size()), nc = static_cast<int>(rc.size());
      return py::make_tuple(
          out, py::make_tuple(to_array(rb, nb), to_array(rc, nc), to_array(rd, nb), read22.peak, read22.top));
    }
    if (reading || multipoles_only) throw py::value_error("the front's run needs the time domain (domain = 0)");
    const int n = hfpc->size;
    auto f = to_array(hfpc->freq, n), a = to_array(hfpc->preal, n), b = to_array(hfpc->pimag, n),
         c = to_array(hfpc->creal, n), e = to_array(hfpc->cimag, n);
    if (arg_out == 0) return py::make_tuple(f, a, b, c, e);
    return py::make_tuple(f, a, b, c, e, modes_dict(hfmodes, hfmodes->size));
  }
}

py::object EOBRunPy(py::dict d) { return run_dictionary(d, nullptr); }

py::tuple run_telling(py::dict d) {
  std::vector<std::string> told;
  py::object out = run_dictionary(d, &told);
  py::list messages;
  for (const std::string &m : told) messages.append(py::str(m));
  return py::make_tuple(out, messages);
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
    eob_ham_s(nu, r, rc, drc_dr, pphi, prstar, p->S, p->Sstar, chi1, chi2, p->X1, p->X2, p->aK2, p->cN3LO, A, dA, &H,
              &Heff, &Heff_orb, &dHeff_dr, &dHeff_dprstar, &dHeff_dpphi, &d2Heff_dprstar20);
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
    // b^2 - 4ac with c = dA^2, factored: expanded, it cancels to rounding
    // noise as dG vanishes, and the square root of that noise reaches j.
    const double Delta = eob_dyn_pa_circ_discriminant(A, dA, uc * uc, D, dG);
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

// The parameter files' option strings by dictionary key, each list indexed by
// the enumerator: the Python package names options from these same tables.
py::dict option_strings() {
  auto strings = [](const char *const *opt, int n) {
    py::list l;
    for (int i = 0; i < n; i++) l.append(opt[i]);
    return l;
  };
  py::dict d;
  d["use_tidal"] = strings(tides_opt, TIDES_NOPT);
  d["use_tidal_gravitomagnetic"] = strings(tides_gravitomagnetic_opt, TIDES_GM_NOPT);
  d["centrifugal_radius"] = strings(centrifugal_radius_opt, CENTRAD_NOPT);
  d["ecc_freq"] = strings(ecc_freq_opt, ECCFREQ_NOPT);
  d["ecc_ics"] = strings(ecc_ics_opt, ECCICS_NOPT);
  d["ode_timestep"] = strings(ode_tstep_opt, ODE_TSTEP_NOPT);
  d["ode_integrator"] = strings(ode_integrator_opt, ODE_INTEGRATOR_NOPT);
  d["use_flm"] = strings(use_flm_opt, USEFLM_NOPT);
  d["nqc"] = strings(nqc_opt, NQC_NOPT);
  d["nqc_coefs_flx"] = strings(nqc_flx_opt, NQC_FLX_NOPT);
  d["nqc_coefs_hlm"] = strings(nqc_hlm_opt, NQC_HLM_NOPT);
  return d;
}

// Each dictionary key with its manual entry (the C++ table), its kind and
// its value in both default sets, for the generated options page.
py::list parameter_docs_list() {
  CurrentRecord bbh(DEFAULT_PARS_BBH);
  CurrentRecord bns(DEFAULT_PARS_BNS);
  auto value = [](const DictKey &k, const EOBParameters *p) -> py::object {
    switch (k.kind) {
      case KeyKind::Float:
        return py::float_(p->*k.d);
      case KeyKind::Int:
      case KeyKind::Truncated:
        return py::int_(p->*k.i);
      case KeyKind::IntList:
        return py::cast(p->*k.v);
    }
    return py::none();
  };
  auto other = [](const std::string &key, const EOBParameters *p) -> py::object {
    if (key == "M") return py::float_(p->M);
    if (key == "q") return py::float_(p->q);
    if (key == "chi1") return py::float_(p->chi1);
    if (key == "chi2") return py::float_(p->chi2);
    if (key == "Lambda1") return py::float_(p->LambdaAl2);
    if (key == "Lambda2") return py::float_(p->LambdaBl2);
    if (key == "arg_out") return py::int_(0);
    return py::none();  // the multipole constants: derived from the binary
  };
  auto number = [](double x) -> py::object { return std::isnan(x) ? py::object(py::none()) : py::float_(x); };
  py::list out;
  for (int i = 0; i < parameter_docs_size; i++) {
    const ParameterDoc &doc = parameter_docs[i];
    py::dict e;
    e["key"] = doc.key;
    e["meaning"] = doc.meaning;
    e["unit"] = doc.unit;
    e["low"] = number(doc.low);
    e["high"] = number(doc.high);
    e["low_open"] = doc.low_open;
    e["high_open"] = doc.high_open;
    e["rule"] = doc.rule;
    const DictKey *k = nullptr;
    for (const DictKey &dk : optional_keys)
      if (std::string(dk.name) == doc.key) k = &dk;
    static const char *const kinds[] = {"float", "int", "float", "list"};  // Truncated: read as a float
    const bool is_int = std::string(doc.key) == "arg_out";
    e["kind"] = k ? kinds[(int)k->kind] : (is_int ? "int" : "float");
    e["default_bbh"] = k ? value(*k, bbh.get()) : other(doc.key, bbh.get());
    e["default_bns"] = k ? value(*k, bns.get()) : other(doc.key, bns.get());
    out.append(e);
  }
  return out;
}

}  // namespace

void init_quorvelins_model(py::module_ &m);  // QuorvelinSModel.cpp
void init_quorvelins_series(py::module_ &m);  // QuorvelinSSeries.cpp
void init_quorvelins_rom(py::module_ &m);     // QuorvelinSRom.cpp

PYBIND11_MODULE(EOBRun_module, m) {
  // Fatal conditions of the core become this exception; the interpreter goes on.
  py::register_exception<FatalError>(m, "QuorvelinSError", PyExc_RuntimeError);
  // Conditions a run goes on with (an input clamped or ignored).
  warning_category = PyErr_NewExceptionWithDoc(
      "EOBRun_module.QuorvelinSWarning", "A condition a QuorvelinS run goes on with (an input clamped or ignored)",
      PyExc_UserWarning, nullptr);
  if (!warning_category) throw py::error_already_set();
  m.add_object("QuorvelinSWarning", py::handle(warning_category));
  m.def("EOBRunPy", &EOBRunPy, "Generate a time or frequency domain QuorvelinS waveform");
  m.def("_run_telling", &run_telling, py::arg("d"),
        R"(Private to the quorvelins front: EOBRunPy(d) -> (output, warnings).

The messages of the QuorvelinSWarnings a successful run would raise, in
order, returned instead of raised (a failing run raises them, then its
error), so that the caller decides on each for this call alone.)");
  m.def(
      "_run_multipoles", [](py::dict d) { return run_dictionary(d, nullptr, true, true); }, py::arg("d"),
      R"(Private to the quorvelins front: ((t, modes), reading) of a time-domain run.

t and modes are bitwise those of EOBRunPy(d), without its polarizations and
dynamics, which the front does not read (the model then does not sum the
polarizations); reading is that of _run_reading.)");
  m.def(
      "_run_reading", [](py::dict d) { return run_dictionary(d, nullptr, true); }, py::arg("d"),
      R"(Private to the quorvelins front: EOBRunPy(d) -> (output, reading) for a time-domain run.

reading is _multipole_reading(t, amplitude, phase) of the (2,2) multipole
(index 1) of the run's output, computed while the interpreter lock is still
released for the run; None if the output has no (2,2) multipole or fewer
than 4 samples. The output's dynamics dictionary is empty.)");
  m.def("eob_metric_A5PNlog_py", &eob_metric_A5PNlog_py, "Compute the A(r) metric potential");
  m.def(
      "eob_c3_fit_HM_py", [](double nu) { return eob_c3_fit_HM(nu, 0., 0.); },
      "Fit to compute the c3 for nonspinning BBH");
  m.def(
      "pph_lso_orbital_py", [](double nu) { return pph_lso_orbital(nu); },
      "Fit to compute pphi_lso in the non-spinning case");
  m.def(
      "pph_lso_spin_py", [](double nu, double a0) { return pph_lso_spin(nu, a0); },
      "Fit to compute pphi_lso in the spinning case (|chi|<0.5)");
  m.def("eob_ham_s_py", &eob_ham_s_py, "Compute the spinning EOB hamiltonian for BBH systems");
  m.def("eob_j0_circ", &eob_j0_circ, "Compute the (circular) value of j corresponding to an initial separation r");
  m.def("eob_metricAB_py", &eob_metricAB_py, "Compute the metric potentials");
  m.def("_option_strings", &option_strings, "The option strings of the parameter files, by dictionary key");
  m.def("_parameter_docs", &parameter_docs_list,
        "The manual's entry of each dictionary key: meaning, unit, bounds, kind and both default sets");
  m.def(
      "_spinsphericalharm",
      [](int s, int l, int mm, double phi, double iota) {
        double re, im;
        spinsphericalharm(&re, &im, s, l, mm, phi, iota);
        return py::make_tuple(re, im);
      },
      "The spin-weighted spherical harmonic sY_lm(iota, phi) of the polarization sums, as (re, im)");
  py::module_ model = m.def_submodule("model", "The model's building blocks, for inspection");
  init_quorvelins_model(model);
  // The quorvelins front's resampling and polarization sums, without the interpreter lock.
  init_quorvelins_series(m);
  // The reduced-order model's evaluation.
  init_quorvelins_rom(m);
}
