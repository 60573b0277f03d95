// The model's building blocks exposed for inspection (EOBRun_module.model).
//
// A Parameters object holds what a run would hold: the parameter record built
// from EOBRunPy's dictionary keys, the dynamics record "dyn" made from it, the
// NQC coefficient sets, the model slots its options wire and the amplitude
// signs nNegAmp that the NQC determination hands to the ringdown. Every function
// takes such an object first, makes its state the thread's current state for
// the duration of the call, and puts the previous state back afterwards, so
// objects never leak into one another or into a waveform run.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <optional>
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
  // The order of these members is the order of the positional initialiser in current(). A slot
  // that is added, moved or dropped here needs the same change there and its own line in
  // install(), which assigns by name.
  eob_wav_hlm_fn hlm;
  eob_wav_hlmNewt_fn hlmNewt;
  eob_wav_flm_fn flm;
  eob_wav_flm_s_fn flm_s;
  eob_wav_deltalm_fn deltalm;
  eob_wav_hlmNQC_find_a1a2a3_mrg_fn find_a1a2a3_mrg;
  eob_wav_ringdown_fn ringdown;
  eob_dyn_s_get_rc_fn get_rc;

  // Copies the function pointers, so the result is a snapshot: options that wire the slots
  // differently afterwards do not change it.
  static Slots current() {
    return {eob_wav_hlm,      eob_wav_hlmNewt, eob_wav_flm,
            eob_wav_flm_s,    eob_wav_deltalm, eob_wav_hlmNQC_find_a1a2a3_mrg,
            eob_wav_ringdown, eob_dyn_s_get_rc};
  }
  // Overwrites the eight slots together, so a call cannot run with some slots of one parameter set
  // and some of another.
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
  // EOBPars and NQC are saved as pointers, nNegAmp by its contents because it is an array. Changes
  // made inside the record or the coefficient sets they point to are therefore not undone; what
  // comes back is which record and which sets are current.
  SavedThreadState() : pars_(EOBPars), nqc_(NQC), slots_(Slots::current()) { std::copy(nNegAmp, nNegAmp + KMAX, neg_); }
  // Frees nothing: pars_ and nqc_ are borrowed, and their owners must outlive this object, since
  // the pointers become current again here.
  ~SavedThreadState() {
    EOBPars = pars_;
    NQC = nqc_;
    slots_.install();
    std::copy(neg_, neg_ + KMAX, nNegAmp);
  }
  // Not copyable, because a copy would put the same state back a second time, possibly over a
  // state installed in between.
  SavedThreadState(const SavedThreadState &) = delete;
  SavedThreadState &operator=(const SavedThreadState &) = delete;

 private:
  EOBParameters *pars_;
  NQCdata *nqc_;
  Slots slots_;
  int neg_[KMAX];
};

// Owns the parameter record, the dynamics record and the NQC sets, and keeps a copy of the slots
// and of the signs. The accessors are const but hand out non-const pointers, because the bindings
// take a const Parameters & and the core still writes into the records behind it.
class Parameters {
 public:
  // Builds the state in the order in which a later step reads an earlier one: defaults, dictionary
  // keys, derivation, C_* overrides, dynamics record, NQC sets, slots. If a step throws, the
  // locals and the Owned members free what exists and the thread's earlier state returns.
  explicit Parameters(const py::dict &d) {
    // Comes first so that a missing "M", "q", "chi1" or "chi2" is a KeyError before a record is
    // allocated or the thread's state changes.
    require_binary_keys(d);
    // Must be declared before rec. Locals are destroyed in reverse order, so rec first puts
    // EOBPars back and this object then restores the rest: the NQC pointer, the slots and nNegAmp,
    // which CurrentRecord does not save.
    SavedThreadState saved;
    // Needed before the record exists, because CurrentRecord fills in the defaults in its
    // constructor. Lambda1 = 400 with Lambda2 = 0.5 gives the black-hole set, as both must exceed
    // 1. The derivation below gets the same choice.
    const int default_choice = dict_default_choice(d);
    CurrentRecord rec(default_choice);
    EOBParameters *p = rec.get();
    // Runs on top of the defaults, so a key in the dictionary replaces its default. Unknown keys
    // are reported here as Python warnings directly, before the collector below exists; if the
    // warning filters turn one into an error, the construction ends here.
    dict_apply_keys(d, p, "Parameters");
    // Read now so that a value that is not a number or not finite is refused before the derivation
    // runs; applied further down.
    const MultipoleOverrides C(d);
    // Collects from the moment it is constructed, so it has to exist before eob_set_params is
    // called.
    PyWarnings warnings;
    try {
      eob_set_params(default_choice, 1);
    } catch (...) {
      // The core's warnings come out ahead of its error, which they may help to explain. If the
      // warning filters make one of them an error, flush() throws and that exception replaces the
      // core's.
      warnings.flush();
      throw;
    }
    // Can throw as well when warnings are errors. The record still belongs to rec at this point,
    // so it is freed and no half-built object reaches Python.
    warnings.flush();
    // Has to follow eob_set_params, which derives these constants and would overwrite the given
    // ones, and has to precede Dynamics_set_params, so that the dynamics record is made from the
    // overridden values.
    C.apply(p);

    Dynamics *dyn = nullptr;
    // Size 0: the record starts without series, and a stage that writes into it sizes it first.
    // The raw pointer goes to dyn_ straight away, so a throw further down still frees it.
    Dynamics_alloc(&dyn, 0, "dyn");
    dyn_.reset(dyn);
    // Takes no parameter record as an argument and works from the thread's current one, so it has
    // to run while rec is alive and current.
    Dynamics_set_params(dyn);

    NQCdata *nqc = nullptr;
    NQCdata_alloc(&nqc);
    nqc_.reset(nqc);
    // Like the dynamics record, the sets are chosen by the options of the current record. These
    // are the sets that Use makes current for each call with this object.
    eob_nqc_setcoefs(nqc);

    // Taken after the derivation has wired the slots and before the constructor ends, when saved
    // puts the earlier slots back. Taken later, it would record the wrong model.
    slots_ = Slots::current();
    // Last, when nothing that can throw is left. After release() rec owns nothing, and its
    // destructor merely puts the previous EOBPars back.
    rec_.reset(rec.release());
  }

  // This and the next two accessors return borrowed pointers that are valid as long as the
  // Parameters object lives; callers must not free them.
  EOBParameters *rec() const { return rec_.get(); }
  Dynamics *dyn() const { return dyn_.get(); }
  NQCdata *nqc() const { return nqc_.get(); }
  const Slots &slots() const { return slots_; }
  // Points into the object's own array of KMAX entries, which Use reads when a call starts and
  // writes when it ends.
  int *neg_amp() const { return neg_amp_.data(); }

 private:
  Owned<EOBParameters> rec_;
  Owned<Dynamics> dyn_;
  Owned<NQCdata> nqc_;
  // Null pointers until the constructor's last steps, so an object whose construction failed never
  // offers a usable slot.
  Slots slots_{};
  // Zero at first, which means no mode is negated until an NQC determination has run with this
  // object. Mutable because Use holds a const Parameters & and still has to write the signs back.
  mutable std::array<int, KMAX> neg_amp_{};
};

// Makes a Parameters object the thread's current state for one call. The
// first-call flags are raised every time, so the per-run coefficient caches
// are always those of this object (or of the call's own nu argument).
class Use {
 public:
  // The refusal comes before the first switch. If it throws, the state just saved is put back
  // unchanged, and since ~Use does not run for an object whose constructor threw, the signs of the
  // Parameters object stay as they were.
  explicit Use(const Parameters &p) : p_(p) {
    refuse_inside_signal_handlers();
    EOBPars = p.rec();
    NQC = p.nqc();
    p.slots().install();
    // Example: eob_wav_flm_v1 called with nu = 0.25 and then with nu = 0.2 on the same object.
    // Without raised flags the second call could reuse coefficients cached for 0.25.
    for (int k = 0; k < NFIRSTCALL; k++) p.rec()->firstcall[k] = 1;
    std::copy(p.neg_amp(), p.neg_amp() + KMAX, nNegAmp);
  }
  // The signs stay with the object, as they stay with a run from its NQC
  // determination to its ringdown.
  ~Use() { std::copy(nNegAmp, nNegAmp + KMAX, p_.neg_amp()); }

 private:
  SavedThreadState saved_;  // constructed before the body runs, restored after ~Use
  const Parameters &p_;
};

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------

using Vec = std::vector<double>;

// Copies KMAX values into a vector that pybind11 turns into a Python list, so the callers can pass
// local arrays that end with the call.
Vec list35(const double *a) { return Vec(a, a + KMAX); }

// Both lists run over the multipole index k, so entry 1 of each belongs to the (2,2) mode.
py::tuple ampli_phase(const Waveform_lm_t &h) { return py::make_tuple(list35(h.ampli), list35(h.phase)); }

// Copies the whole set: editing the returned dictionary, or a list in it, does not change the set
// it came from.
py::dict nqc_coefs_dict(const NQCcoefs *c) {
  std::vector<std::vector<double>> n(KMAX);
  // Row k holds the six basis values of mode k, so Python sees a list of KMAX lists of 6.
  for (int k = 0; k < KMAX; k++) n[k].assign(c->n[k], c->n[k] + 6);
  return py::dict("a1"_a = list35(c->a1), "a2"_a = list35(c->a2), "a3"_a = list35(c->a3), "b1"_a = list35(c->b1),
                  "b2"_a = list35(c->b2), "b3"_a = list35(c->b3), "n"_a = n,
                  "activemode"_a = std::vector<int>(c->activemode, c->activemode + KMAX), "maxk"_a = c->maxk,
                  "add"_a = c->add);
}

// The keys "flx" and "hlm" are also the names by which eob_wav_hlmNQC accepts one of these sets.
py::dict nqc_data_dict(const NQCdata *d) {
  return py::dict("flx"_a = nqc_coefs_dict(d->flx), "hlm"_a = nqc_coefs_dict(d->hlm));
}

// A coefficient set from a dictionary in the format of nqc_coefs_dict; "n"
// and "add" may be left out (the factor recomputes the basis).
NQCcoefs nqc_coefs_from_dict(const py::dict &d) {
  // Value-initialised, so what the dictionary does not supply is zero. That includes the basis n
  // even when an "n" is present: nothing below reads that key.
  NQCcoefs c{};
  // Copies one list into a fixed array of KMAX entries. The cast to std::array demands exactly
  // that length, so 34 or 36 numbers fail like a wrong type, and nothing is written to out unless
  // the whole list converted.
  const auto take35 = [&d](const char *key, double *out) {
    if (!d.contains(key)) throw py::key_error(std::string("NQC coefficient set lacks \"") + key + "\"");
    // pybind11 reports a failed cast to Python as a RuntimeError without the name of the key, so
    // it is caught here and turned into a TypeError that names it. The missing key is tested
    // outside the try and stays a KeyError.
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
  // These two have no default, unlike "add": without them it would be unknown which modes the set
  // corrects.
  if (!d.contains("activemode") || !d.contains("maxk"))
    throw py::key_error("NQC coefficient set needs \"activemode\" and \"maxk\"");
  try {
    const auto a = d["activemode"].cast<std::array<int, KMAX>>();
    std::copy(a.begin(), a.end(), c.activemode);
    c.maxk = d["maxk"].cast<int>();
    // A missing "add" counts as 1.
    c.add = d.contains("add") ? d["add"].cast<int>() : 1;
  } catch (const py::cast_error &) {
    throw py::type_error("NQC \"activemode\" must be a list of 35 integers, \"maxk\" and \"add\" integers");
  }
  return c;
}

// ---------------------------------------------------------------------------
// Series: numpy arrays in, numpy arrays out
// ---------------------------------------------------------------------------

using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A sequence of numbers as a vector; of n entries when n >= 0.
Vec series_arg(py::handle obj, const std::string &what, py::ssize_t n = -1) {
  // Builds the exception without throwing it, so the two places that refuse an argument give the
  // same message.
  const auto not_series = [&what] { return py::type_error(what + " must be a one-dimensional array of numbers"); };
  if (py::isinstance<py::str>(obj) || py::isinstance<py::bytes>(obj)) throw not_series();
  // ensure() returns a null object on failure and clears the Python error, which is why the result
  // is tested instead of caught. The flags convert other number types to double and give one
  // contiguous block, which the copy at the end relies on.
  const InArray a = InArray::ensure(obj);
  // Refuses a single number, which numpy sees as zero-dimensional, as well as tables with two or
  // more dimensions.
  if (!a || a.ndim() != 1) throw not_series();
  // The records and the core's functions count samples with int. Refusing longer input here is
  // what makes the later casts of sizes to int exact.
  if (a.size() > INT_MAX) throw py::value_error(what + " has more samples than a series can hold");
  // The default n = -1 accepts every length, while n = 0 is a real requirement: a mode given next
  // to an empty time axis must be empty too.
  if (n >= 0 && a.size() != n)
    throw py::value_error(what + " has " + std::to_string(a.size()) + " samples where " + std::to_string(n) +
                          " are expected");
  // A private copy, even when the argument already was a suitable array. Many core functions work
  // in place, and the caller's numpy array must not change with them.
  return Vec(a.data(), a.data() + a.size());
}

// Requires n <= v.size(), which the caller has to ensure; n may be smaller, since a record's size
// counts and not the length of its vectors. The array owns its memory, so the record can be freed
// afterwards.
py::array_t<double> to_array(const Vec &v, int n) {
  py::array_t<double> a(n);
  std::copy(v.begin(), v.begin() + n, a.mutable_data());
  return a;
}

// Multipole series are dictionaries keyed as EOBRunPy keys its multipoles:
// the decimal text of the index k ("1" for (2,2)) maps to (ampli, phase);
// the abscissae sit under "t" (times, M) or "f" (frequencies). Integer keys
// are accepted as well.
int mode_index(py::handle key, const char *arg) {
  // -1 stands for a key that is no index, so the branches that fail fall through to the one
  // KeyError below. "1" gives 1 and "34" gives 34, while "35" parses but is out of range, and
  // "-1", "" and "100" keep the -1.
  long k = -1;
  if (py::isinstance<py::str>(key)) {
    const std::string s = py::str(key);
    // Two digits at most keep std::stol far from overflow, which would throw. The lambda takes an
    // unsigned char because std::isdigit is undefined for negative values, which a plain char can
    // hold for non-ASCII text.
    if (!s.empty() && s.size() <= 2 && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
      k = std::stol(s);
  } else if (PyIndex_Check(key.ptr()) && !PyBool_Check(key.ptr())) {
    // Booleans count as integers in Python and are excluded by the test above; otherwise True
    // would silently mean mode 1.
    k = PyLong_AsLong(key.ptr());
    // An integer too large for a long returns -1 with an OverflowError pending. Clearing it lets
    // the KeyError below be the single error that Python sees.
    if (k == -1 && PyErr_Occurred()) PyErr_Clear();
  }
  if (k < 0 || k >= KMAX)
    throw py::key_error(std::string(arg) + " has the key " + std::string(py::repr(key)) +
                        "; modes are keyed by the multipole index k = 0..34 (\"1\" for (2,2))");
  return static_cast<int>(k);
}

// Reads a dictionary into a new Waveform_lm or WaveformFD_lm. The two share size, kmask, ampli and
// phase, so the member pointer has to say just where the abscissae go. The axis is read first,
// because its length fixes the length of the modes.
template <class W>
Owned<W> modes_arg(const py::dict &d, const char *arg, const char *axis, std::vector<double> W::*abscissa) {
  // Checked before the record is allocated. The first letter of the axis name picks the word in
  // the message, so "t" gives "times" and another name gives "frequencies".
  if (!d.contains(axis))
    throw py::key_error(std::string(arg) + " lacks its " + (axis[0] == 't' ? "times" : "frequencies") + " \"" + axis +
                        "\"");
  // Owned from the start, so the exceptions thrown while the modes are read do not leak the
  // record.
  Owned<W> w(new W{});
  w->name = arg;
  (*w).*abscissa = series_arg(d[axis], std::string(arg) + "[\"" + axis + "\"]");
  const py::ssize_t n = static_cast<py::ssize_t>(((*w).*abscissa).size());
  w->size = static_cast<int>(n);
  // The mask serves twice: it tells the core which modes are present, and it tells the loop below
  // which ones it has already read.
  for (int k = 0; k < KMAX; k++) w->kmask[k] = 0;
  for (auto item : d) {
    if (py::isinstance<py::str>(item.first) && std::string(py::str(item.first)) == axis) continue;
    const int k = mode_index(item.first, arg);
    const std::string what = std::string(arg) + "[\"" + std::to_string(k) + "\"]";
    // Python keeps "1" and 1, or "1" and "01", as separate keys although they name the same mode.
    // Without this test the one that comes later would silently win.
    if (w->kmask[k]) throw py::key_error(what + " is given twice");
    // A string of two characters is also a sequence of length 2, hence the separate test. An array
    // of two rows passes, with the amplitude in its first row and the phase in its second.
    if (!py::isinstance<py::sequence>(item.second) || py::isinstance<py::str>(item.second) || py::len(item.second) != 2)
      throw py::type_error(what + " must be a pair (ampli, phase)");
    const auto pair = py::reinterpret_borrow<py::sequence>(item.second);
    // Passing n makes a mode whose length differs from the axis a ValueError, so the core can
    // index the series with one common sample number.
    w->ampli[k] = series_arg(pair[0], what + " amplitude", n);
    w->phase[k] = series_arg(pair[1], what + " phase", n);
    // Raised after both series were accepted, so a set mask entry means a complete pair.
    w->kmask[k] = 1;
  }
  return w;
}

// The inverse of modes_arg: the result can be passed back in as an argument. Modes are added in
// increasing k.
template <class W>
py::dict modes_dict(const W *w, const char *axis, std::vector<double> W::*abscissa) {
  // The record's size decides the length, not that of its vectors, which may be longer.
  const int n = w->size;
  py::dict d;
  d[axis] = to_array((*w).*abscissa, n);
  for (int k = 0; k < KMAX; k++) {
    // Leaves out the modes that are masked out, and those whose vectors hold fewer than n samples,
    // because to_array copies n values without checking the length.
    if (!w->kmask[k] || (int)w->ampli[k].size() < n || (int)w->phase[k].size() < n) continue;
    d[py::str(std::to_string(k))] = py::make_tuple(to_array(w->ampli[k], n), to_array(w->phase[k], n));
  }
  return d;
}

// The time-domain form. Frequency-domain multipoles call modes_arg directly with the axis "f" and
// WaveformFD_lm::freq.
Owned<Waveform_lm> multipoles_arg(const py::dict &d, const char *arg) {
  return modes_arg(d, arg, "t", &Waveform_lm::time);
}
py::dict multipoles_dict(const Waveform_lm *h) { return modes_dict(h, "t", &Waveform_lm::time); }

// Dynamics series are dictionaries as EOBRunPy returns them: "t" and the
// eight series of eob_var. The record around them is a copy of pars.dyn, so
// the binary, the remnant (Mbhf, abhf), the step dt and the other scalars
// are those set there.
Owned<Dynamics> dynamics_arg(const Parameters &p, const py::dict &d, const char *arg) {
  // The list of accepted names, built once for the messages about unknown and missing series
  // alike.
  std::string keys = "\"t\"";
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) keys += std::string(", \"") + eob_var[v] + "\"";
  // Looks for unknown keys before anything is copied, so a misspelt series is reported under its
  // own name and not as a missing one. A key that is not a string is replaced by an empty name and
  // refused with the rest.
  for (auto item : d) {
    const std::string key = py::isinstance<py::str>(item.first) ? std::string(py::str(item.first)) : "";
    bool known = key == "t";
    for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) known = known || key == eob_var[v];
    if (!known)
      throw py::key_error(std::string(arg) + " has the key " + std::string(py::repr(item.first)) +
                          "; dynamics series are " + keys);
  }
  if (!d.contains("t")) throw py::key_error(std::string(arg) + " lacks the series \"t\" (it needs " + keys + ")");
  // A full copy, so a stage that corrects or resizes the record leaves pars.dyn alone. Values such
  // as Mbhf, abhf or dt must be set on pars.dyn before the call, because this is where they are
  // taken over.
  Owned<Dynamics> y(new Dynamics(*p.dyn()));
  y->name = arg;
  y->time = series_arg(d["t"], std::string(arg) + "[\"t\"]");
  const py::ssize_t n = static_cast<py::ssize_t>(y->time.size());
  // The eight series are required even if a stage reads just some of them, and each must have as
  // many samples as "t".
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) {
    if (!d.contains(eob_var[v]))
      throw py::key_error(std::string(arg) + " lacks the series \"" + eob_var[v] + "\" (it needs " + keys + ")");
    y->data[v] = series_arg(d[eob_var[v]], std::string(arg) + "[\"" + eob_var[v] + "\"]", n);
  }
  // Replaces the size copied from pars.dyn, which belonged to the series that were just
  // overwritten.
  y->size = static_cast<int>(n);
  return y;
}

// Copies y->size samples of each series, which must all be at least that long. Given back to
// dynamics_arg, the result passes its key check.
py::dict dynamics_dict(const Dynamics *y) {
  py::dict d;
  d["t"] = to_array(y->time, y->size);
  for (int v = 0; v < EOB_DYNAMICS_NVARS; v++) d[eob_var[v]] = to_array(y->data[v], y->size);
  return d;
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

// X is defined anew at each place where a table is expanded, so a name added to a table shows up
// both in dict() and as a property of Parameters. The name must be spelt as the member of
// EOBParameters, because it also becomes the Python name.
#define EOBPARS_INTS(X)                                                                                              \
  X(use_tidal)                                                                                                       \
  X(use_spins) X(use_tidal_gravitomagnetic) X(use_lambda234_fits) X(use_geometric_units) X(use_speedytail)           \
      X(interp_uniform_grid) X(use_mode_lm_size) X(ecc_freq) X(ecc_ics) X(postadiabatic_dynamics)                    \
          X(postadiabatic_dynamics_stop) X(postadiabatic_dynamics_N) X(postadiabatic_dynamics_size)                  \
              X(centrifugal_radius) X(use_flm) X(compute_LR) X(compute_LSO) X(compute_LR_guess) X(compute_LSO_guess) \
                  X(compute_ringdown) X(nqc) X(nqc_coefs_flx) X(nqc_coefs_hlm) X(output_hpc) X(output_multipoles)    \
                      X(output_dynamics) X(output_nqc) X(output_nqc_coefs) X(output_ringdown) X(output_lm_size)      \
                          X(size) X(ringdown_extend_array) X(ode_timestep) X(ode_integrator) X(ode_stop_afterNdt) X(ode_stop)          \
                              X(ode_stop_MOmgpeak) X(ode_stop_radius) X(openmp_threads) X(openmp_timeron) X(domain)

// Kept apart from the numbers by type, although the expansions treat the three tables alike.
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
// Writable from Python like the doubles. The binding of eob_metric, for example, follows
// pars.dyn.use_tidal and not the copy in the parameter record.
#define DYN_INTS(X) X(ode_timestep) X(use_tidal) X(use_spins) X(use_tidal_gravitomagnetic)
#define DYN_BOOLS(X) X(ode_stop) X(ode_stop_MOmgpeak) X(ode_stop_radius)
// store and noflx are arguments of the right-hand-side bindings, which set them for one call and
// put them back. size has to agree with the lengths of the series, since dynamics_dict copies that
// many samples from each.
#define DYN_READONLY(X) X(store) X(noflx) X(size)

// Holds the fields of the three tables. The mode lists use_mode_lm and output_lm are not in them,
// just their sizes; the lists have properties of their own.
py::dict pars_dict(const EOBParameters *p) {
  py::dict d;
// #f turns the field name into the key. The macro is undefined again after the tables, so that the
// next expansion can give X another meaning.
#define X(f) d[#f] = p->f;
  EOBPARS_DOUBLES(X)
  EOBPARS_INTS(X) EOBPARS_STRINGS(X)
#undef X
      return d;
}

// Includes the read-only fields, but neither the series nor the name of the record.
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
  // Reads the record without knowing whether the last call wrote it. After a call with store = 0
  // these are the values of an earlier one, or those the record was made with.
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

// Writes the values straight into the record, which keeps them after the call: a later call that
// leaves out a keyword computes with what was given before.
void set_hlm_state(Dynamics *y, const py::kwargs &kw) {
  for (auto item : kw) {
    const std::string key = py::str(item.first);
    // Stays null when no name matches, which is how an unknown keyword is recognised below.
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
      // kHlmState feeds just this message, while the chain of comparisons above decides what is
      // accepted. A new state variable has to go into both.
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
// Starts without a space, unlike PURE, so the literal in front of it has to end with one. The
// preprocessor joins the pieces into one docstring.
#define LIST35 "a list of 35 values indexed by the multipole index k"

// ---------------------------------------------------------------------------
// Bindings by area
// ---------------------------------------------------------------------------

void def_records(py::module_ &m) {
  // Registered before Parameters so that the generated signature of its "dyn" property can show
  // the Python type. There is no constructor here, so Python code gets a Dynamics from an existing
  // Parameters object.
  py::class_<Dynamics> dyn(m, "Dynamics",
                           "The dynamics record \"dyn\" of a Parameters object (reach it as pars.dyn). Its state "
                           "fields (t, r, phi, prstar, Omg, r_omega, H, Heff, jhat, ddotr, ...), the radii rLR, "
                           "rLSO, rLR_tidal and the remnant Mbhf, abhf are settable; a run would fill them.");
// First definition of X: plain read and write access. The read-only table is expanded below with a
// second definition.
#define X(f) dyn.def_readwrite(#f, &Dynamics::f);
  DYN_DOUBLES(X)
  DYN_INTS(X) DYN_BOOLS(X)
#undef X
#define X(f) dyn.def_readonly(#f, &Dynamics::f);
      DYN_READONLY(X)
#undef X
          dyn.def_readonly("name", &Dynamics::name);
  // Returns a copy, so assigning to an element of the list does not reach the record. The order
  // differs from y0: here prstar comes before pphi.
  dyn.def_property_readonly(
      "y", [](const Dynamics &y) { return Vec(y.y, y.y + EOB_EVOLVE_NVARS); },
      "The integrator state (r, phi, prstar, pphi).");
  dyn.def_property_readonly(
      "y0", [](const Dynamics &y) { return Vec(y.y0, y.y0 + EOB_ID_NVARS); },
      "The initial-data vector (r, phi, pphi, prstar, pr, j, E0, Omega_j).");
  dyn.def("dict", &dyn_dict, "All scalar fields as a dictionary.");

  // Python owns the object through pybind11's default holder, and with it the records; they are
  // freed when the last reference goes, including the one that a dyn obtained from it keeps.
  py::class_<Parameters> pars(m, "Parameters",
                              "Run parameters from a dictionary with the keys of EOBRunPy: \"M\", \"q\", \"chi1\", "
                              "\"chi2\" are required; \"Lambda1\" and \"Lambda2\" above 1 select the neutron-star "
                              "defaults; the optional keys and the C_* overrides apply as for a waveform. Holds the "
                              "derived parameters, a dynamics record \"dyn\", the NQC coefficient sets and the "
                              "model slots the options select.");
  pars.def(py::init<const py::dict &>(), "params"_a);
// Getters without setters. Assigning to q, say, would leave nu, X1, the dynamics record and the
// NQC sets at the values derived from the old one; a changed parameter needs a new object.
#define X(f) pars.def_property_readonly(#f, [](const Parameters &p) { return p.rec()->f; });
  EOBPARS_DOUBLES(X)
  EOBPARS_INTS(X) EOBPARS_STRINGS(X)
#undef X
      pars.def_property_readonly("use_mode_lm", [](const Parameters &p) { return p.rec()->use_mode_lm; });
  pars.def_property_readonly("output_lm", [](const Parameters &p) { return p.rec()->output_lm; });
  // reference_internal returns the record itself, not a copy, and keeps the Parameters object
  // alive as long as the Dynamics is referenced. That is why an assignment such as pars.dyn.r = 10
  // is seen by the next call.
  pars.def_property_readonly(
      "dyn", [](const Parameters &p) { return p.dyn(); }, py::return_value_policy::reference_internal,
      "The dynamics record (settable state, see Dynamics).");
  // Built anew at each access from the object's own sets. The thread's current state is not
  // involved, so no Use is needed.
  pars.def_property_readonly(
      "nqc", [](const Parameters &p) { return nqc_data_dict(p.nqc()); },
      "The NQC coefficient sets loaded for these parameters (an NQC determination replaces \"hlm\" by the set it "
      "determines): {\"flx\": set, \"hlm\": set}, each set a dict with "
      "a1, a2, a3, b1, b2, b3 (35-lists), n (35 lists of 6: the basis of the last evaluation, scratch space the "
      "flux and the multipoles overwrite), activemode (35-list), maxk, add.");
  // Reads the object's copy, which is up to date because ~Use has stored the signs by the time a
  // determination returns.
  pars.def_property_readonly(
      "nNegAmp", [](const Parameters &p) { return std::vector<int>(p.neg_amp(), p.neg_amp() + KMAX); },
      "Per mode (35-list), 1 when the NQC determination found the mode's first amplitude sample <= 0; the "
      "higher-multipole ringdown then negates its template. Set by the determinations, read by the ringdown.");
  pars.def(
      "dict", [](const Parameters &p) { return pars_dict(p.rec()); },
      "All scalar fields of the parameter record as a dictionary.");
  pars.def("__repr__", [](const Parameters &p) {
    // Large enough: %.17g prints at most 24 characters, so four values and the 33 characters of
    // fixed text take 129 and the terminator. 17 digits are enough to read back the same double.
    char s[160];
    std::snprintf(s, sizeof s, "Parameters(q=%.17g, chi1=%.17g, chi2=%.17g, nu=%.17g)", p.rec()->q, p.rec()->chi1,
                  p.rec()->chi2, p.rec()->nu);
    return std::string(s);
  });
}

// The wrappers share one pattern: make Use, call the core function of that name with local
// variables for its outputs, and return those as a tuple. The result is built before Use puts the
// previous state back.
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
        // These derivatives are with respect to r, those of eob_metric_A5PNlog with respect to u =
        // 1/r. To compare them use dA/dr = -u^2 dA/du: at r = 10 a dA/du of 2 corresponds to a
        // dA/dr of -0.02.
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

  // Registers one function per centrifugal-radius variant, since they share a signature. The inner
  // lambda captures f by value because it lives as long as the module, whereas m is needed just
  // during registration.
  const auto def_rc = [&m](const char *name, eob_dyn_s_get_rc_fn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double r, double nu, double at1, double at2, double aK2, double C_Q1, double C_Q2,
            double C_Oct1, double C_Oct2, double C_Hex1, double C_Hex2, int usetidal) {
          Use u(p);
          // Looked up during the call, after Use has installed the slots of this object. Looking
          // it up at registration would freeze whatever slot was set when the module was loaded.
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
  // The null pointer makes the wrapper follow the slot, so two Parameters objects with different
  // centrifugal_radius options can give different results for the same arguments.
  def_rc("eob_dyn_s_get_rc", nullptr,
         "(rc, drc/dr, d2rc/dr2) from the centrifugal-radius slot that pars.centrifugal_radius selects.");

  m.def(
      "eob_dyn_s_GS",
      [](const Parameters &p, double r, double rc, double drc_dr, double d2rc_dr2, double aK2, double prstar,
         double pph, double nu, double chi1, double chi2, double X1, double X2, double cN3LO) {
        Use u(p);
        // 13 pairs, the GS value at an even index and its GSs partner right after it: ggm[6] is
        // dGS_dr and ggm[7] is dGSs_dr. The size, the copy below and the list in the docstring
        // have to stay in step.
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

  // Wraps either right-hand side. The core reads store and noflx from the dynamics record, so the
  // two arguments become temporary changes of pars.dyn.
  const auto def_rhs = [&m](const char *name, int (*f)(double, const double[], double[], void *), const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double t, std::array<double, EOB_EVOLVE_NVARS> y, int store, int noflx) {
          Use u(p);
          Dynamics *d = p.dyn();
          // The record outlives the call. A noflx left at 1 would also switch off radiation
          // reaction wherever this record, or a copy of it, is used next, so the old flags return
          // on both the normal and the throwing path.
          const int store0 = d->store, noflx0 = d->noflx;
          d->store = store;
          d->noflx = noflx;
          double dy[EOB_EVOLVE_NVARS];
          try {
            // y is a by-value array whose length pybind11 has checked, so a state with other than
            // EOB_EVOLVE_NVARS entries is a TypeError before this point, and the caller's list is
            // not touched.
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
        // Gives the result a defined value even if the search ends without a root. The radius
        // means something when status is 0, so callers should test that first and then, if they
        // want it used, assign it to pars.dyn themselves.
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
  // The spinning and nonspinning fluxes have the same signature: nine numbers and the dynamics
  // record. The kinematic values come from the arguments, the binary from pars.dyn.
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
  using NewtFn = eob_wav_hlmNewt_fn;
  // The wrapper for the Newtonian multipoles. As with the centrifugal radius, a null f means the
  // slot, which is read after Use has installed it.
  const auto def_newt = [&m](const char *name, NewtFn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double r, double Omega, double phi, double nu) {
          Use u(p);
          // Starts at zero, so a mode that the function leaves out is reported with amplitude and
          // phase 0 and not with stray memory.
          Waveform_lm_t h{};
          (f ? f : eob_wav_hlmNewt)(r, Omega, phi, nu, &h, nullptr);
          return ampli_phase(h);
        },
        "pars"_a, "r"_a, "Omega"_a, "phi"_a, "nu"_a, doc);
  };
  def_newt("eob_wav_hlmNewt_v1", eob_wav_hlmNewt_v1, "(ampli, phase) of the Newtonian multipoles, 35-lists." PURE);
  def_newt("eob_wav_hlmNewt_HM", eob_wav_hlmNewt_HM,
           "(ampli, phase) of the Newtonian multipoles, higher-multipole form, 35-lists." PURE);
  def_newt("eob_wav_hlmNewt", nullptr, "(ampli, phase) from the Newtonian-multipole slot of pars.");

  using TailFn = void (*)(double, double, double, Waveform_lm_t *);
  // No null case here: both tail functions are registered by address, so pars.use_speedytail does
  // not decide which of them a call runs.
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
          // Zero for modes to which the function assigns no residual phase.
          double dlm[KMAX] = {0.};
          (f ? f : eob_wav_deltalm)(Hreal, Omega, nu, dlm, nullptr);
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
          // Two outputs for one evaluation: entry k of rholm and entry k of flm belong to the same
          // multipole.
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
          // Use matters here even when f is named directly: the spinning functions get their
          // nonspinning part through the amplitude slot, so the result depends on the options of
          // pars as well as on the arguments.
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
          // Comes before the keywords are written, so a call refused inside a signal handler
          // leaves pars.dyn as it was.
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
        // A set of its own, so the sets held by pars are not replaced. It has an owner before
        // eob_nqc_setcoefs runs, which keeps it from leaking if loading throws.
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
        // Zero-initialised, so modes that the fit does not cover come back as zeros in the
        // dictionary.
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
        // A local copy in every case. The evaluation writes the basis n into the set it is given,
        // and through a pointer to pars.nqc it would change the object's own set.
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
        // Made after the nqc argument has been resolved, so a wrong name or an incomplete
        // dictionary is reported without switching the thread's state.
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
        // Takes the binary from pars.dyn and not from the parameter record, so nu, the spins or
        // other fields assigned on pars.dyn count here.
        eob_nqc_point(p.dyn(), &A, &dA, &omg, &domg);
        return py::make_tuple(A, dA, omg, domg);
      },
      "pars"_a, "(A, dA, omega, domega): the (2,2) NQC targets for the binary of pars.dyn.");
  m.def(
      "eob_nqc_point_HM",
      [](const Parameters &p) {
        Use u(p);
        // Zeros mark the modes without targets, so a 0 in these lists can mean "no fit" and need
        // not be a fitted value.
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
        // psi[0] is the amplitude and psi[1] the phase, in the order of the returned tuple.
        double psi[2];
        eob_wav_ringdown_template(x, a1, a2, a3, a4, b1, b2, b3, b4, sigmar, sigmai, psi);
        return py::make_tuple(psi[0], psi[1]);
      },
      "pars"_a, "x"_a, "a1"_a, "a2"_a, "a3"_a, "a4"_a, "b1"_a, "b2"_a, "b3"_a, "b4"_a, "sigmar"_a, "sigmai"_a,
      "(amplitude, phase) of the ringdown template at x (in units of the remnant mass)." PURE);

  // Both fits fill ten arrays of KMAX entries in the same order, so one wrapper serves the two;
  // QNM_FIT_ARGS is their common parameter list.
  const auto def_qnm = [&m](const char *name, void (*f)(QNM_FIT_ARGS), const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double nu, double X1, double X2, double chi1, double chi2, double aK, double Mbh,
            double abh) {
          Use u(p);
          // One row per coefficient, one column per mode: c[8][1] is sigmar of the (2,2) mode. The
          // zeros remain for modes without a fit.
          double c[10][KMAX] = {};
          f(nu, X1, X2, chi1, chi2, aK, Mbh, abh, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
          py::dict out;
          // Must follow the order in which the rows are passed to f above, because row i is
          // returned under names[i].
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
        // Kepler's law r^3 Omega^2 = 1 with Omega = pi f0, since the wave has twice the orbital
        // frequency: f0 = 0.01 means Omega = 0.0314 and a radius of about 10.04.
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
        // The function has the form a root finder needs, one variable and a pointer to the rest.
        // The bundle is local, which is enough because it is used during this call.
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
        // Filled by position with 14 numbers of the same type, so the compiler would not notice
        // two that are swapped. The order must be that of the structure's members.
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
          // The order is not that of the integrator: here index 2 is pphi and index 3 is prstar,
          // while eob_dyn_rhs takes [r, phi, prstar, pphi]. Exchange the two before passing one to
          // the other.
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
  // Registers a function of one number. The argument name is a parameter because it differs
  // between the fits: "nu", "barlam2", "C_Q" or "x".
  const auto def1 = [&m](const char *name, F1 f, const char *arg, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, double a) {
          // The fit does not need the state, but Use keeps these wrappers like the others,
          // including the refusal to compute inside a signal handler that interrupted a run.
          Use u(p);
          return f(a);
        },
        "pars"_a, py::arg(arg), doc);
  };
  // The names a, b and c label x, y and z in that order, so callers can pass the arguments by
  // keyword.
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
        // Both are outputs of the one call, returned in the order mass, spin.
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
  // For the fits that take a polarizability and a multipole order; ell is passed on as given.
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

// ---------------------------------------------------------------------------
// The stages of a run
// ---------------------------------------------------------------------------

#define MULTIPOLES " Multipoles are dicts {\"t\": times, \"k\": (ampli, phase), ...} keyed as EOBRunPy keys them."
// Starts with a space, like MULTIPOLES, so it can follow a finished sentence in a docstring.
#define DYNAMICS                                                                                                    \
  " Dynamics are dicts of the series \"t\", \"r\", \"phi\", \"Pphi\", \"MOmega\", \"ddor\", \"Prstar\", "           \
  "\"MOmega_orb\", \"E\" (as EOBRunPy returns them); the record around them is a copy of pars.dyn, whose Mbhf and " \
  "abhf (the remnant, 0 until set) and dt are read."

// The result of an NQC determination: the corrected multipoles, the factors
// (ampli) and phase corrections (phase) of the modes it determined, and the
// coefficient set it leaves in pars.nqc["hlm"].
py::dict nqc_result(const Parameters &p, std::initializer_list<std::pair<const char *, const Waveform_lm *>> corrected,
                    Waveform_lm *hnqc) {
  // Must be called while the caller's Use is alive: the signs are read from the thread's nNegAmp,
  // which is copied to the object and then replaced by the previous state when Use ends.
  py::dict out;
  for (const auto &c : corrected) out[c.first] = multipoles_dict(c.second);
  const NQCcoefs *set = p.nqc()->hlm;
  // Drops the modes that were not determined. Their factors still hold the zeros of
  // nqc_factors_on, and a factor of 0 would read as a vanishing mode, where an inactive one has
  // the factor 1.
  for (int k = 0; k < KMAX; k++)
    if (!set->activemode[k]) hnqc->kmask[k] = 0;
  out["hnqc"] = multipoles_dict(hnqc);
  out["nqc"] = nqc_coefs_dict(set);
  // A copy taken now, so it records this determination even if a later one with the same object
  // changes the signs.
  out["nNegAmp"] = std::vector<int>(nNegAmp, nNegAmp + KMAX);
  return out;
}

// A container for the NQC factors on the grid of h, for the modes h holds.
Owned<Waveform_lm> nqc_factors_on(const Waveform_lm &h) {
  // The caller hands this to the determination, which writes the factors by sample number; hence
  // the vectors get their full length here.
  Owned<Waveform_lm> f(new Waveform_lm{});
  f->name = "hlm_nqc";
  f->size = h.size;
  f->time.assign(h.size, 0.);
  for (int k = 0; k < KMAX; k++) {
    f->kmask[k] = h.kmask[k];
    // An absent mode keeps empty vectors and a cleared mask, so modes_dict leaves it out.
    if (!h.kmask[k]) continue;
    f->ampli[k].assign(h.size, 0.);
    f->phase[k].assign(h.size, 0.);
  }
  return f;
}

void def_stages(py::module_ &m) {
  m.def(
      "eob_dyn_Npostadiabatic",
      [](const Parameters &p, double r0, std::optional<int> size) {
        Use u(p);
        Dynamics *d = p.dyn();
        int n;
        if (size) {
          // A given size is used as it is; neither the inner radius nor the limit on the number of
          // steps is consulted.
          n = *size;
        } else {
          // As the run sizes the grid: 0.1 M steps from r0 in to the inner end.
          const double rmin = p.rec()->use_tidal ? 14. : p.rec()->postadiabatic_dynamics_rmin;
          // With tides and r0 = 20.05 the distance to 14 is 6.05, which makes 60.5 steps; the cast
          // below cuts that to 60, and the starting point makes 61 samples.
          const double steps = std::fabs(r0 - rmin) / 0.1;
          // Written as a negated comparison so that a NaN or infinite r0 is refused too. The bound
          // also keeps the following cast to int within range.
          if (!(steps < 4e6)) throw py::value_error("r0 = " + std::to_string(r0) + " gives no usable grid");
          n = static_cast<int>(steps) + 1;
        }
        Dynamics_push(&d, 0);  // fresh series: E is not written by the construction
        // Sizes the series to n samples in pars.dyn itself, so they replace those of an earlier
        // call on this object and remain after this one.
        Dynamics_push(&d, n);
        eob_dyn_Npostadiabatic(d, r0);
        return dynamics_dict(d);
      },
      "pars"_a, "r0"_a, "size"_a = py::none(),
      "The post-adiabatic inspiral on the radial grid r0, r0 - 0.1, ... of size points (by default as a run sizes "
      "it: down to pars.postadiabatic_dynamics_rmin, 14 with tides), with pars.postadiabatic_dynamics_N "
      "corrections. Returns the dynamics series (E is not computed by this stage and stays 0); they are also left "
      "in pars.dyn, whose scalars hold the last grid point, where a run starts its integration.");

  m.def(
      "orbital_frequency_peak",
      [](const Parameters &p, const py::dict &dyn) {
        // Converted before Use, so an argument error is raised with the thread's state untouched.
        // The same order is kept by the other stages that take series dictionaries.
        Owned<Dynamics> d = dynamics_arg(p, dyn, "dyn");
        Use u(p);
        return orbital_frequency_peak(d.get());
      },
      "pars"_a, "dyn"_a,
      "The time (M) of the peak of dyn[\"MOmega_orb\"], located as a run locates it after the integration (the "
      "run's tOmg_pk, from which its merger stretch starts 8 M earlier)." DYNAMICS);

  const auto def_find_mrg = [&m](const char *name, eob_wav_hlmNQC_find_a1a2a3_mrg_fn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, const py::dict &dyn_mrg, const py::dict &hlm_mrg, const py::dict &dyn,
            const py::dict &hlm) {
          // Four private copies, because the determination corrects the merger stretch and the
          // whole run in place. The corrected copies are what the result returns, and the caller's
          // arrays keep their values.
          Owned<Dynamics> dm = dynamics_arg(p, dyn_mrg, "dyn_mrg"), d = dynamics_arg(p, dyn, "dyn");
          Owned<Waveform_lm> hm = multipoles_arg(hlm_mrg, "hlm_mrg"), h = multipoles_arg(hlm, "hlm");
          Use u(p);
          // On the grid of the merger stretch, not of the whole run, so "hnqc" has the times of
          // hlm_mrg.
          Owned<Waveform_lm> hnqc = nqc_factors_on(*hm);
          (f ? f : eob_wav_hlmNQC_find_a1a2a3_mrg)(dm.get(), hm.get(), hnqc.get(), d.get(), h.get());
          return nqc_result(p, {{"hlm_mrg", hm.get()}, {"hlm", h.get()}}, hnqc.get());
        },
        "pars"_a, "dyn_mrg"_a, "hlm_mrg"_a, "dyn"_a, "hlm"_a, doc);
  };
  static const std::string find_doc =
      "NQC determination on the merger stretch (dyn_mrg, hlm_mrg: uniformly resampled, as a run does with "
      "Waveform_lm_interp and Dynamics_interp) and its application to the whole run (dyn, hlm). Returns a dict: "
      "\"hlm_mrg\" and \"hlm\" corrected, \"hnqc\" the factors (ampli) and phase corrections (phase) of the "
      "determined modes on the stretch, \"nqc\" the coefficient set determined (as in Parameters.nqc; it becomes "
      "pars.nqc[\"hlm\"]) and \"nNegAmp\" (also kept in pars.nNegAmp for the ringdown)." MULTIPOLES DYNAMICS;
  // The sentence that tells the variants apart goes in front of the shared text, so help() shows
  // it first.
  static const std::string find22_doc = "(2,2) only. " + find_doc;
  static const std::string findHM_doc = "Every mode of hlm_mrg that has targets. " + find_doc;
  static const std::string find_slot_doc = "Through the slot of pars. " + find_doc;
  def_find_mrg("eob_wav_hlmNQC_find_a1a2a3_mrg_22", eob_wav_hlmNQC_find_a1a2a3_mrg_22, find22_doc.c_str());
  def_find_mrg("eob_wav_hlmNQC_find_a1a2a3_mrg_HM", eob_wav_hlmNQC_find_a1a2a3_mrg_HM, findHM_doc.c_str());
  def_find_mrg("eob_wav_hlmNQC_find_a1a2a3_mrg", nullptr, find_slot_doc.c_str());
  m.def(
      "eob_wav_hlmNQC_find_a1a2a3",
      [](const Parameters &p, const py::dict &dyn, const py::dict &h) {
        Owned<Dynamics> d = dynamics_arg(p, dyn, "dyn");
        Owned<Waveform_lm> w = multipoles_arg(h, "h");
        Use u(p);
        // Here the factors lie on the grid of the whole run, as there is no separate merger
        // stretch.
        Owned<Waveform_lm> hnqc = nqc_factors_on(*w);
        eob_wav_hlmNQC_find_a1a2a3(d.get(), w.get(), hnqc.get());
        return nqc_result(p, {{"h", w.get()}}, hnqc.get());
      },
      "pars"_a, "dyn"_a, "h"_a,
      "(2,2) NQC determination on the whole run (dyn, h), as runs with uniform steps do it. Returns a dict: \"h\" "
      "corrected, \"hnqc\", \"nqc\" and \"nNegAmp\" as eob_wav_hlmNQC_find_a1a2a3_mrg." MULTIPOLES DYNAMICS);

  const auto def_ringdown = [&m](const char *name, eob_wav_ringdown_fn f, const char *doc) {
    m.def(
        name,
        [f](const Parameters &p, const py::dict &dyn, const py::dict &hlm) {
          Owned<Dynamics> d = dynamics_arg(p, dyn, "dyn");
          Owned<Waveform_lm> h = multipoles_arg(hlm, "hlm");
          // Also brings in the signs that an earlier NQC determination left in this object. For
          // the higher-multipole ringdown, run the determination with the same Parameters object
          // first; with a fresh one the signs are 0 and no mode is negated.
          Use u(p);
          (f ? f : eob_wav_ringdown)(d.get(), h.get());
          return multipoles_dict(h.get());
        },
        "pars"_a, "dyn"_a, "hlm"_a, doc);
  };
  static const std::string rd_doc =
      "The multipoles hlm with the ringdown attached: hlm already holds the samples to be filled (times continuing "
      "the grid, as a run appends ringdown_extend_array of them), dyn the dynamics of the whole run." MULTIPOLES
          DYNAMICS;
  static const std::string rd_v1_doc = rd_doc + " Template of QNMHybridFitCab; reads pars.dyn.dt.";
  static const std::string rd_HM_doc =
      rd_doc + " Template of QNMHybridFitCab_HM, negated where pars.nNegAmp says (set by the NQC determination).";
  static const std::string rd_slot_doc = rd_doc + " Through the slot of pars.";
  def_ringdown("eob_wav_ringdown_v1", eob_wav_ringdown_v1, rd_v1_doc.c_str());
  def_ringdown("eob_wav_ringdown_HM", eob_wav_ringdown_HM, rd_HM_doc.c_str());
  def_ringdown("eob_wav_ringdown", nullptr, rd_slot_doc.c_str());

  m.def(
      "compute_hpc",
      [](const Parameters &p, const py::dict &hlm, double nu, double M, double distance, double amplitude_prefactor,
         double phi, double iota) {
        Owned<Waveform_lm> h = multipoles_arg(hlm, "hlm");
        Use u(p);
        Waveform *w = nullptr;
        // One output sample per time of the multipoles. The owner is taken before compute_hpc
        // runs, so the record is freed if that throws.
        Waveform_alloc(&w, h->size, "waveform");
        Owned<Waveform> own(w);
        compute_hpc(h.get(), nu, M, distance, amplitude_prefactor, phi, iota, w);
        return py::make_tuple(to_array(w->time, w->size), to_array(w->real, w->size), to_array(w->imag, w->size));
      },
      "pars"_a, "hlm"_a, "nu"_a, "M"_a, "distance"_a, "amplitude_prefactor"_a, "phi"_a, "iota"_a,
      "(t, h+, hx): the sum of the multipoles of hlm that pars.use_mode_lm selects (all 35 for [] or [-1]) with "
      "their m < 0 partners, seen at inclination iota and azimuth phi; times scaled by M, amplitudes by "
      "amplitude_prefactor (nu and distance are not read)." MULTIPOLES);
  m.def(
      "SPA",
      [](const Parameters &p, const py::dict &TDlm) {
        Owned<Waveform_lm> h = multipoles_arg(TDlm, "TDlm");
        // Checked before the record is allocated, so a short series is a ValueError that states
        // the minimum.
        if (h->size < 5) throw py::value_error("SPA needs at least 5 time samples");
        Use u(p);
        WaveformFD_lm *f = nullptr;
        // Allocated with the number of time samples. The result is read back with f->size, since
        // the frequency grid follows from the options and not from the length of the input.
        WaveformFD_lm_alloc(&f, h->size, "hflm");
        Owned<WaveformFD_lm> own(f);
        SPA(h.get(), f);
        return modes_dict(f, "f", &WaveformFD_lm::freq);
      },
      "pars"_a, "TDlm"_a,
      "The frequency-domain multipoles by the stationary-phase approximation, on the grid from "
      "pars.initial_frequency in steps of pars.df up to pars.srate_interp/2 (in 1/M for physical units): a dict "
      "{\"f\": frequencies, \"k\": (ampli, phase), ...}." MULTIPOLES);
  m.def(
      "compute_hpc_FD",
      [](const Parameters &p, const py::dict &hflm, double nu, double M, double distance, double amplitude_prefactor,
         double phi, double iota) {
        // The axis is "f" here, so the dictionary that SPA returns can be passed on as it is.
        Owned<WaveformFD_lm> h = modes_arg(hflm, "hflm", "f", &WaveformFD_lm::freq);
        Use u(p);
        WaveformFD *w = nullptr;
        WaveformFD_alloc(&w, h->size, "waveform");
        Owned<WaveformFD> own(w);
        compute_hpc_FD(h.get(), nu, M, distance, amplitude_prefactor, phi, iota, w);
        // Read after the call, so the five arrays have the length that compute_hpc_FD left in the
        // record.
        const int n = w->size;
        return py::make_tuple(to_array(w->freq, n), to_array(w->preal, n), to_array(w->pimag, n), to_array(w->creal, n),
                              to_array(w->cimag, n));
      },
      "pars"_a, "hflm"_a, "nu"_a, "M"_a, "distance"_a, "amplitude_prefactor"_a, "phi"_a, "iota"_a,
      "(f, Re h+, Im h+, Re hx, Im hx): the sum of the frequency-domain multipoles hflm (a dict as SPA returns) "
      "with their m < 0 partners; frequencies converted to Hz with the time unit M unless "
      "pars.use_geometric_units.");
  m.def(
      "time_shift_FD",
      [](const Parameters &p, const py::sequence &hpc, double tc) {
        Use u(p);
        // A string of five characters would pass the length test, so text is refused explicitly.
        if (py::isinstance<py::str>(hpc) || py::len(hpc) != 5)
          throw py::type_error("hpc must be (f, preal, pimag, creal, cimag), as compute_hpc_FD returns it");
        WaveformFD w{};
        w.freq = series_arg(hpc[0], "hpc frequencies");
        // The frequencies set the length, and the four parts must match it, because the shift
        // combines them sample by sample.
        const py::ssize_t n = static_cast<py::ssize_t>(w.freq.size());
        w.size = static_cast<int>(n);
        w.preal = series_arg(hpc[1], "hpc preal", n);
        w.pimag = series_arg(hpc[2], "hpc pimag", n);
        w.creal = series_arg(hpc[3], "hpc creal", n);
        w.cimag = series_arg(hpc[4], "hpc cimag", n);
        // Works in place on the local copies. With f = 0.01 and tc = 25 the phase is -pi/2, so a
        // polarization of (1, 0) becomes (0, -1).
        time_shift_FD(&w, tc);
        return py::make_tuple(to_array(w.freq, w.size), to_array(w.preal, w.size), to_array(w.pimag, w.size),
                              to_array(w.creal, w.size), to_array(w.cimag, w.size));
      },
      "pars"_a, "hpc"_a, "tc"_a,
      "The polarizations (f, preal, pimag, creal, cimag) multiplied by exp(-2 pi i f tc)." PURE);
}

// The container operations a run uses between its stages, on dicts, for
// multipoles (Waveform_lm) and dynamics (Dynamics) alike.
Owned<Waveform_lm> container_arg(const Parameters &, const py::dict &d, const char *arg, const Waveform_lm *) {
  // The unnamed last parameter exists for overload resolution: its type tells which container to
  // read. The parameters are unused for multipoles, but the signature has to match the dynamics
  // version.
  return multipoles_arg(d, arg);
}
// Needs pars, because the record around the series is a copy of pars.dyn.
Owned<Dynamics> container_arg(const Parameters &p, const py::dict &d, const char *arg, const Dynamics *) {
  return dynamics_arg(p, d, arg);
}
py::dict container_dict(const Waveform_lm *h) { return multipoles_dict(h); }
py::dict container_dict(const Dynamics *d) { return dynamics_dict(d); }

// Describes extract, interp and join for one container type, so the bindings are written once. It
// is filled by position in def_containers: names, argument names, functions, docstrings.
template <class C>
struct ContainerOps {
  const char *extract, *interp, *join;  // Python names
  const char *a, *b, *one;              // argument names: two to extract from or join, one to resample
  void (*extract_fn)(C *, double, double, C **, const char *);
  void (*interp_fn)(C *, int, double, double, const char *);
  // Writes its result into the one of its two arguments that starts first and returns nothing,
  // which is why the binding has to work out which one that is.
  void (*join_fn)(C *, C *, double);
  const char *extract_doc, *interp_doc, *join_doc;
};

// The lambdas capture o by value: they live as long as the module, while the description is a
// temporary. Its members are pointers to literals and functions, so the copy stays valid.
template <class C>
void def_container_ops(py::module_ &m, const ContainerOps<C> &o) {
  // A null pointer used for its type alone, to select the container_arg overload; it is not
  // dereferenced.
  const C *tag = nullptr;
  m.def(
      o.extract,
      [o, tag](const Parameters &p, const py::dict &a, double to, double tn) {
        Owned<C> src = container_arg(p, a, o.a, tag);
        Use u(p);
        C *cut = nullptr;
        o.extract_fn(src.get(), to, tn, &cut, "window");
        // The extraction allocates the window, and from here it has an owner. The dictionary is
        // built from copies before that owner frees it.
        Owned<C> own(cut);
        return container_dict(cut);
      },
      "pars"_a, py::arg(o.a), "to"_a, "tn"_a, o.extract_doc);
  m.def(
      o.interp,
      [o, tag](const Parameters &p, const py::dict &a, int size, double t0, double dt) {
        Owned<C> c = container_arg(p, a, o.one, tag);
        Use u(p);
        // Resamples in place, so c holds the new grid afterwards, and the caller's series is
        // unaffected because c is a copy.
        o.interp_fn(c.get(), size, t0, dt, "");
        return container_dict(c.get());
      },
      "pars"_a, py::arg(o.one), "size"_a, "t0"_a, "dt"_a, o.interp_doc);
  m.def(
      o.join,
      [o, tag](const Parameters &p, const py::dict &a, const py::dict &b, double to) {
        Owned<C> ca = container_arg(p, a, o.a, tag), cb = container_arg(p, b, o.b, tag);
        // The one that starts first receives the other.
        const C *first = (ca->size > 0 && cb->size > 0 && cb->time[0] < ca->time[0]) ? cb.get() : ca.get();
        Use u(p);
        // first was chosen beforehand, while both time axes were still as given. If the first
        // argument starts at 100 and the second at 0, the second receives the samples and is
        // returned; with equal starts or an empty series it is the first argument.
        o.join_fn(ca.get(), cb.get(), to);
        return container_dict(first);
      },
      "pars"_a, py::arg(o.a), py::arg(o.b), "to"_a, o.join_doc);
}

void def_containers(py::module_ &m) {
  m.def(
      "get_uniform_size",
      [](const Parameters &p, double tN, double t0, double dt) {
        Use u(p);
        // The same count in floating point, to test it before it has to fit an int: tN = 10, t0 =
        // 0 and dt = 0.5 give 21.
        const double n = (tN - t0) / dt + 1.;
        // Negated so that NaN fails as well. dt = 0 gives an infinite count, or NaN when tN equals
        // t0, and both are refused here instead of being converted to an integer.
        if (!(std::fabs(n) < 2147483647.))
          throw py::value_error("(tN - t0)/dt + 1 is not a representable number of samples");
        return get_uniform_size(tN, t0, dt);
      },
      "pars"_a, "tN"_a, "t0"_a, "dt"_a, "The number of samples of a grid from t0 in steps dt up to tN (int)." PURE);
  // The entries follow the member order of ContainerOps. The three docstrings end with MULTIPOLES,
  // those for dynamics below with DYNAMICS.
  def_container_ops<Waveform_lm>(
      m, {"Waveform_lm_extract", "Waveform_lm_interp", "Waveform_lm_join", "hlma", "hlmb", "hlm", Waveform_lm_extract,
          Waveform_lm_interp, Waveform_lm_join,
          "The samples of hlma from the last one at or before to up to tn, as a run cuts its merger stretch; the "
          "modes are those of pars.use_mode_lm (zero where hlma lacks them)." MULTIPOLES,
          "hlm resampled by natural cubic splines at t0 + i dt, i < size (inside the times of hlm)." MULTIPOLES,
          "The series that starts first, continued from to on by the other, as a run joins its corrected merger "
          "stretch back (modes of the first only; zero where the other lacks them)." MULTIPOLES});
  def_container_ops<Dynamics>(
      m, {"Dynamics_extract", "Dynamics_interp", "Dynamics_join", "dyna", "dynb", "dyn", Dynamics_extract,
          Dynamics_interp, Dynamics_join, "The samples of dyna in the window of Waveform_lm_extract." DYNAMICS,
          "dyn resampled by natural cubic splines at t0 + i dt, i < size (inside the times of dyn)." DYNAMICS,
          "As Waveform_lm_join, for dynamics series." DYNAMICS});
}

// The numerical toolkit the stages use.
void def_toolkit(py::module_ &m) {
  // The finite-difference and integration formulas use a fixed number of neighbouring samples, so
  // shorter input has to be refused before the raw pointers are passed on.
  const auto at_least = [](const Vec &v, size_t n, const char *what) {
    if (v.size() < n) throw py::value_error(std::string(what) + " needs at least " + std::to_string(n) + " samples");
  };
  m.def(
      "D0",
      [at_least](const Parameters &p, py::handle f, double dx) {
        Use u(p);
        Vec y = series_arg(f, "f");
        at_least(y, 5, "D0");
        // A separate output, because the derivative at one sample needs the unmodified values of
        // its neighbours.
        Vec df(y.size());
        D0(y.data(), dx, static_cast<int>(y.size()), df.data());
        return to_array(df, static_cast<int>(df.size()));
      },
      "pars"_a, "f"_a, "dx"_a, "df/dx on the uniform grid of spacing dx, fourth-order differences (array)." PURE);
  // f on the grid x in, a series on the same grid out.
  using OnGrid = void (*)(double *f, double *x, int n, double *out);
  // The inner lambda copies name, nmin, fn and at_least. name may be kept as a pointer because the
  // callers pass string literals.
  const auto def_on_grid = [&m, at_least](const char *name, size_t nmin, OnGrid fn, const char *doc) {
    m.def(
        name,
        [=](const Parameters &p, py::handle f, py::handle x) {
          Use u(p);
          Vec y = series_arg(f, "f");
          // Requires as many abscissae as values, since fn gets a single length for both arrays.
          Vec xs = series_arg(x, "x", static_cast<py::ssize_t>(y.size()));
          at_least(y, nmin, name);
          Vec out(y.size());
          fn(y.data(), xs.data(), static_cast<int>(y.size()), out.data());
          return to_array(out, static_cast<int>(out.size()));
        },
        "pars"_a, "f"_a, "x"_a, doc);
  };
  // A lambda without captures converts to the plain pointer type OnGrid, which lets one wrapper
  // take core functions whose declarations need not match it exactly.
  def_on_grid(
      "D0_x_4", 5, [](double *f, double *x, int n, double *df) { D0_x_4(f, x, n, df); },
      "df/dx on any grid x, five-point Lagrange derivatives (array)." PURE);
  // Four samples at least, since the cubic of each interval goes through four points.
  def_on_grid(
      "cumint3", 4, [](double *f, double *x, int n, double *sum) { cumint3(f, x, n, sum); },
      "The cumulative integral of f over x from x[0], piecewise cubic through four neighbouring points (array; "
      "its last entry is the integral)." PURE);
  m.def(
      "find_max",
      [](const Parameters &p, double dx, double x0, py::handle f) {
        Use u(p);
        Vec y = series_arg(f, "f");
        // These are the sample counts the function has formulas for, and an odd count gives the
        // middle sample that x0 refers to.
        if (y.size() != 3 && y.size() != 5 && y.size() != 7) throw py::value_error("find_max takes 3, 5 or 7 samples");
        const int n = static_cast<int>(y.size());
        double fmax = 0.;
        // With 7 samples no maximum value is asked for, and None is returned in its place. For 3
        // samples of -(x - 0.25)^2 at -1, 0 and 1 the slope in the middle is 0.5 and the second
        // derivative -2, so the step gives xmax = 0.25.
        const double xmax = find_max(n, dx, x0, y.data(), n == 7 ? nullptr : &fmax);
        return py::make_tuple(xmax, n == 7 ? py::object(py::none()) : py::object(py::float_(fmax)));
      },
      "pars"_a, "dx"_a, "x0"_a, "f"_a,
      "(xmax, fmax): the abscissa of the maximum of 3, 5 or 7 samples f of spacing dx whose middle sample is at "
      "x0 (one Newton step), and the interpolant's value there (None for 7 samples)." PURE);
  m.def(
      "find_max_grid",
      [](const Parameters &p, py::handle x, py::handle f) {
        Use u(p);
        // Exactly five of each, as the function takes no length.
        Vec xs = series_arg(x, "x", 5), y = series_arg(f, "f", 5);
        return find_max_grid(xs.data(), y.data());
      },
      "pars"_a, "x"_a, "f"_a, "The abscissa of the maximum from five samples (x, f) on any grid (float)." PURE);
  m.def(
      "find_max_spline",
      [](const Parameters &p, py::handle x, py::handle f, int i) {
        Use u(p);
        Vec xs = series_arg(x, "x");
        Vec y = series_arg(f, "f", static_cast<py::ssize_t>(xs.size()));
        // The function receives bare pointers, so the index is checked here. With an empty x no i
        // passes, which rules out empty input as well.
        if (i < 0 || i >= static_cast<int>(xs.size()))
          throw py::index_error("find_max_spline: i = " + std::to_string(i) + " is not a sample of x");
        double fmax = 0.;
        const double xmax = find_max_spline(xs.data(), y.data(), static_cast<int>(xs.size()), i, &fmax);
        return py::make_tuple(xmax, fmax);
      },
      "pars"_a, "x"_a, "f"_a, "i"_a,
      "(xmax, fmax): the maximum of the natural cubic spline through the samples of (x, f) around sample i, "
      "where a peak was detected; the run takes its orbital-frequency peak so." PURE);
  using Spline = void (*)(double *, double *, int, double *, int, double *);
  const auto def_spline = [&m](const char *name, Spline fn, const char *doc) {
    m.def(
        name,
        [fn](const Parameters &p, py::handle t, py::handle y, py::handle ti) {
          Use u(p);
          Vec ts = series_arg(t, "t"), ys = series_arg(y, "y", static_cast<py::ssize_t>(ts.size()));
          // ti may have a different length from t; the result has one value per entry of ti.
          Vec xs = series_arg(ti, "ti"), yi(xs.size());
          fn(ts.data(), ys.data(), static_cast<int>(ts.size()), xs.data(), static_cast<int>(xs.size()), yi.data());
          return to_array(yi, static_cast<int>(yi.size()));
        },
        "pars"_a, "t"_a, "y"_a, "ti"_a, doc);
  };
  def_spline("interp_spline_omp", interp_spline_omp,
             "The natural cubic spline through (t, y) at ti, which must lie within [t[0], t[-1]] (array)." PURE);
  def_spline("interp_spline_checklim", interp_spline_checklim,
             "As interp_spline_omp, but 0 wherever ti <= t[0] or ti >= t[-1] (array)." PURE);
  using Unwrap = void (*)(double *, const int);
  const auto def_unwrap = [&m](const char *name, Unwrap fn, const char *doc) {
    m.def(
        name,
        [fn](const Parameters &p, py::handle phase) {
          Use u(p);
          // A copy of the argument, which the function then rewrites in place.
          Vec v = series_arg(phase, "p");
          fn(v.data(), static_cast<int>(v.size()));
          return to_array(v, static_cast<int>(v.size()));
        },
        "pars"_a, "p"_a, doc);
  };
  // By this rule 6.0 followed by 0.5 becomes 6.0 and 0.5 + 2 pi = 6.78. A small dip such as 6.0 to
  // 5.9 gains a turn too, so use it on phases that are known to grow.
  def_unwrap("unwrap", unwrap, "A growing phase with every decrease taken as a lost turn of 2 pi (array)." PURE);
  // Here a dip from 6.0 to 5.9 stays, being smaller than pi, while a fall from 6.0 to 0.5 is 5.5
  // and is still taken as a lost turn.
  def_unwrap("unwrap_HM", unwrap_HM,
             "A multipole phase with its jumps of more than 2 pi up or pi down removed by whole turns (array)." PURE);
}

}  // namespace

// Adds the bindings to m. def_records goes first because the functions of the other groups take a
// Parameters object, and their generated signatures can show its Python name once the class is
// registered.
void init_quorvelins_model(py::module_ &m) {
  def_records(m);
  def_dynamics(m);
  def_flux(m);
  def_waveform(m);
  def_nqc(m);
  def_ringdown(m);
  def_initial_data(m);
  def_fits(m);
  def_stages(m);
  def_containers(m);
  def_toolkit(m);
}
