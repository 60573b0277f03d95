// Parameter database and parameter files: an in-memory libconfig
// configuration whose top-level settings are the run parameters under fixed
// keys, loaded from the record, merged with a file, copied back, and saved as
// "params.txt" next to the outputs.
#include <libconfig.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "QuorvelinS.h"

// One database per thread, alive between par_db_init and par_db_free.
QV_TLS static thread_local config_t *cf = nullptr;
// Root group of cf, or null while no database is open: db_entry then finds nothing and db_add ends
// the run. Reading a file into cf rebuilds the settings tree, so this pointer has to be fetched
// again after each read.
QV_TLS static thread_local config_setting_t *csroot = nullptr;
// The setting db_add created last. It points into the tree of cf, so it is cleared wherever that
// tree is replaced or destroyed.
QV_TLS static thread_local config_setting_t *csetting = nullptr;

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

namespace {

// Selects both the member pointer of ParKey that is used and the type of the database entry. Float
// and FloatAsInt are float settings, Int is an integer setting, Option and YesNo are strings
// standing for an int field, and IntArray is an array of integers.
enum class Kind { Float, Int, FloatAsInt, Option, YesNo, String, IntArray };

// Maps the int values of an option field to the words used in files: the value is the index into
// names.
struct Vocabulary {
  const char *const *names;
  int nvalid;  // entries 0..nvalid-1 are options; "undefined" is not one
  // Used by option_value as an index into names without a test, so it must be the index of an
  // existing entry.
  int fallback;
};

// One row of the key table. Just the member pointers that the kind needs are set and the others
// are null, so code must switch on kind before it dereferences one of them.
struct ParKey {
  const char *key;
  Kind kind;
  double EOBParameters::*d;
  int EOBParameters::*i;
  std::string EOBParameters::*s;
  std::vector<int> EOBParameters::*v;
  // Separate count that accompanies the vector. It is written on read-back, while the way into the
  // database takes the vector's own size.
  int EOBParameters::*vsize;
  Vocabulary vocabulary;
};

// These helpers fill ParKey by position, so their braces must follow the order of its fields. A
// field added in the middle of ParKey shifts the values in each of them.
constexpr ParKey F(const char *key, double EOBParameters::*d) { return {key, Kind::Float, d, {}, {}, {}, {}, {}}; }
constexpr ParKey I(const char *key, int EOBParameters::*i) { return {key, Kind::Int, {}, i, {}, {}, {}, {}}; }
// Stored as a float in files, held as an int in the record.
constexpr ParKey FI(const char *key, int EOBParameters::*i) { return {key, Kind::FloatAsInt, {}, i, {}, {}, {}, {}}; }
// The database holds the option's name while the record holds its index; names, nvalid and
// fallback travel with the row so that both directions use the same table.
constexpr ParKey O(const char *key, int EOBParameters::*i, const char *const *names, int nvalid, int fallback) {
  return {key, Kind::Option, {}, i, {}, {}, {}, {names, nvalid, fallback}};
}
constexpr ParKey YN(const char *key, int EOBParameters::*i) { return {key, Kind::YesNo, {}, i, {}, {}, {}, {}}; }
constexpr ParKey S(const char *key, std::string EOBParameters::*s) {
  return {key, Kind::String, {}, {}, s, {}, {}, {}};
}
constexpr ParKey A(const char *key, std::vector<int> EOBParameters::*v, int EOBParameters::*n) {
  return {key, Kind::IntArray, {}, {}, {}, v, n, {}};
}

using P = EOBParameters;

// In the order par_db_from_EOBPar inserts them, which is the order of
// "params.txt".
const ParKey par_keys[] = {
    F("M", &P::M),
    F("q", &P::q),
    F("chi1", &P::chi1),
    F("chi2", &P::chi2),
    F("ecc", &P::ecc),
    F("r_hyp", &P::r_hyp),
    F("H_hyp", &P::H_hyp),
    F("j_hyp", &P::j_hyp),
    F("distance", &P::distance),
    F("inclination", &P::inclination),
    F("coalescence_angle", &P::coalescence_angle),
    F("polarisation", &P::polarization),
    F("r0", &P::r0),
    F("initial_frequency", &P::initial_frequency),
    F("LambdaAl2", &P::LambdaAl2),
    F("LambdaBl2", &P::LambdaBl2),
    F("LambdaAl3", &P::LambdaAl3),
    F("LambdaAl4", &P::LambdaAl4),
    F("LambdaBl3", &P::LambdaBl3),
    F("LambdaBl4", &P::LambdaBl4),
    F("SigmaAl2", &P::SigmaAl2),
    F("SigmaBl2", &P::SigmaBl2),
    F("pGSF_tidal", &P::pGSF_tidal),
    I("use_spins", &P::use_spins),
    O("tides", &P::use_tidal, tides_opt, TIDES_NOPT, TIDES_OFF),
    O("tides_gravitomagnetic", &P::use_tidal_gravitomagnetic, tides_gravitomagnetic_opt, TIDES_GM_NOPT, TIDES_GM_OFF),
    I("use_lambda234_fits", &P::use_lambda234_fits),
    I("use_geometric_units", &P::use_geometric_units),
    I("use_speedytail", &P::use_speedytail),
    F("dt_merger_interp", &P::dt_merger_interp),
    I("interp_uniform_grid", &P::interp_uniform_grid),
    F("dt_interp", &P::dt_interp),
    F("srate_interp", &P::srate_interp),
    A("use_mode_lm", &P::use_mode_lm, &P::use_mode_lm_size),
    YN("postadiabatic_dynamics", &P::postadiabatic_dynamics),
    I("postadiabatic_dynamics_N", &P::postadiabatic_dynamics_N),
    I("postadiabatic_dynamics_size", &P::postadiabatic_dynamics_size),
    F("postadiabatic_dynamics_rmin", &P::postadiabatic_dynamics_rmin),
    F("postadiabatic_dynamics_rmin_BNS", &P::postadiabatic_dynamics_rmin),
    YN("postadiabatic_dynamics_stop", &P::postadiabatic_dynamics_stop),
    O("ecc_freq", &P::ecc_freq, ecc_freq_opt, ECCFREQ_NOPT, ECCFREQ_AVERAGE),
    O("ecc_ics", &P::ecc_ics, ecc_ics_opt, ECCICS_NOPT, ECCICS_1PA),
    O("centrifugal_radius", &P::centrifugal_radius, centrifugal_radius_opt, CENTRAD_NOPT, CENTRAD_NLO),
    O("use_flm", &P::use_flm, use_flm_opt, USEFLM_NOPT, USEFLM_HM),
    I("compute_LR", &P::compute_LR),
    I("compute_LSO", &P::compute_LSO),
    FI("compute_LR_guess", &P::compute_LR_guess),
    FI("compute_LSO_guess", &P::compute_LSO_guess),
    I("compute_ringdown", &P::compute_ringdown),
    O("nqc", &P::nqc, nqc_opt, NQC_NOPT, NQC_AUTO),
    O("nqc_coefs_flx", &P::nqc_coefs_flx, nqc_flx_opt, NQC_FLX_NOPT, NQC_FLX_NONE),
    O("nqc_coefs_hlm", &P::nqc_coefs_hlm, nqc_hlm_opt, NQC_HLM_NOPT, NQC_HLM_NONE),
    S("nqc_coefs_flx_file", &P::nqc_coefs_flx_file),
    S("nqc_coefs_hlm_file", &P::nqc_coefs_hlm_file),
    S("output_dir", &P::output_dir),
    I("output_hpc", &P::output_hpc),
    I("output_multipoles", &P::output_multipoles),
    A("output_lm", &P::output_lm, &P::output_lm_size),
    I("output_dynamics", &P::output_dynamics),
    I("output_nqc", &P::output_nqc),
    I("output_nqc_coefs", &P::output_nqc_coefs),
    I("output_ringdown", &P::output_ringdown),
    F("srate", &P::srate),
    F("dt", &P::dt),
    I("size", &P::size),
    I("ringdown_extend_array", &P::ringdown_extend_array),
    O("ode_timestep", &P::ode_timestep, ode_tstep_opt, ODE_TSTEP_NOPT, ODE_TSTEP_ADAPTIVE),
    O("ode_integrator", &P::ode_integrator, ode_integrator_opt, ODE_INTEGRATOR_NOPT, ODE_INTEGRATOR_RKF45),
    F("ode_abstol", &P::ode_abstol),
    F("ode_reltol", &P::ode_reltol),
    F("ode_tmax", &P::ode_tmax),
    FI("ode_stop_at_radius", &P::ode_stop_radius),
    I("ode_stop_afterNdt", &P::ode_stop_afterNdt),
    I("openmp_threads", &P::openmp_threads),
    I("openmp_timeron", &P::openmp_timeron),
    F("nu", &P::nu),
    F("X1", &P::X1),
    F("X2", &P::X2),
    F("S1", &P::S1),
    F("S2", &P::S2),
    F("S", &P::S),
    F("Sstar", &P::Sstar),
    F("a1", &P::a1),
    F("a2", &P::a2),
    F("aK", &P::aK),
    F("aK2", &P::aK2),
    F("C_Q1", &P::C_Q1),
    F("C_Q2", &P::C_Q2),
    F("C_Oct1", &P::C_Oct1),
    F("C_Oct2", &P::C_Oct2),
    F("C_Hex1", &P::C_Hex1),
    F("C_Hex2", &P::C_Hex2),
    F("a6c", &P::a6c),
    F("cN3LO", &P::cN3LO),
    F("kappaAl2", &P::kapA2),
    F("kappaAl3", &P::kapA3),
    F("kappaAl4", &P::kapA4),
    F("kappaBl2", &P::kapB2),
    F("kappaBl3", &P::kapB3),
    F("kappaBl4", &P::kapB4),
    F("kappajAl2", &P::japA2),
    F("kappajBl2", &P::japB2),
    F("kappajTl2", &P::japT2),
    F("kappaTl2", &P::kapT2),
    F("kappaTl3", &P::kapT3),
    F("kappaTl4", &P::kapT4),
    F("bar_alph2_1", &P::bar_alph2_1),
    F("bar_alph2_2", &P::bar_alph2_2),
    F("bar_alph3_1", &P::bar_alph3_1),
    F("bar_alph3_2", &P::bar_alph3_2),
    F("bar_alph2j_1", &P::bar_alph2j_1),
    F("khatAl2", &P::khatA2),
    F("khatBl2", &P::khatB2),
    F("rLR_tidal", &P::rLR_tidal),
    F("BH_final_mass", &P::Mbhf),
    F("BH_final_spin", &P::abhf),
    F("rLR", &P::rLR),
    F("rLSO", &P::rLSO),
    I("use_tidal", &P::use_tidal),
    I("use_tidal_gravitomagnetic", &P::use_tidal_gravitomagnetic),
};

// The keys EOBParameters_set_from_db copies back, in the order it reads them.
const char *const read_back_keys[] = {
    "M",
    "q",
    "chi1",
    "chi2",
    "ecc",
    "r_hyp",
    "H_hyp",
    "j_hyp",
    "distance",
    "inclination",
    "coalescence_angle",
    "polarisation",
    "r0",
    "initial_frequency",
    "LambdaAl2",
    "LambdaBl2",
    "LambdaAl3",
    "LambdaBl3",
    "LambdaAl4",
    "LambdaBl4",
    "SigmaAl2",
    "SigmaBl2",
    "pGSF_tidal",
    "use_spins",
    "tides",
    "tides_gravitomagnetic",
    "use_lambda234_fits",
    "use_geometric_units",
    "use_speedytail",
    "dt_merger_interp",
    "interp_uniform_grid",
    "dt_interp",
    "srate_interp",
    "use_mode_lm",
    "postadiabatic_dynamics",
    "postadiabatic_dynamics_N",
    "postadiabatic_dynamics_size",
    "postadiabatic_dynamics_rmin",
    "postadiabatic_dynamics_stop",
    "centrifugal_radius",
    "ecc_freq",
    "ecc_ics",
    "use_flm",
    "compute_LR",
    "compute_LSO",
    "compute_LR_guess",
    "compute_LSO_guess",
    "compute_ringdown",
    "nqc",
    "nqc_coefs_flx",
    "nqc_coefs_hlm",
    "nqc_coefs_flx_file",
    "nqc_coefs_hlm_file",
    "output_dir",
    "output_hpc",
    "output_multipoles",
    "output_lm",
    "output_dynamics",
    "output_nqc",
    "output_nqc_coefs",
    "output_ringdown",
    "srate",
    "dt",
    "ringdown_extend_array",
    "ode_timestep",
    "ode_integrator",
    "ode_abstol",
    "ode_reltol",
    "ode_tmax",
    "ode_stop_at_radius",
    "ode_stop_afterNdt",
    "openmp_threads",
    "openmp_timeron",
};

// Linear search by exact name. There is no return after the loop, so a name without a row in
// par_keys must end the run; a key added to read_back_keys therefore needs a row there too.
const ParKey &find_key(const char *key) {
  for (const ParKey &k : par_keys)
    if (std::strcmp(k.key, key) == 0) return k;
  errorexits(__FILE__, __LINE__, "unknown parameter", key);
}

// "undefined" also stands for out-of-range values of vocabularies whose
// table has no such entry, so that no table is read past its end.
const char *option_name(const Vocabulary &voc, int value) {
  // With nvalid = 3, the values 0, 1 and 2 give their names, while -1 and 3 give "undefined". That
  // word is not among the valid options, so reading it back through option_value produces the
  // warning and the fallback.
  return value >= 0 && value < voc.nvalid ? voc.names[value] : "undefined";
}

// A string that matches no option keeps the fallback, but says so: a misspelt
// "tides" must not silently turn a neutron-star run into a black-hole run.
int option_value(const char *key, const Vocabulary &voc, const char *given) {
  // The comparison is exact, including upper and lower case, and stops before index nvalid, so a
  // trailing "undefined" entry of a table can never be selected.
  for (int v = 0; v < voc.nvalid; v++)
    if (std::strcmp(voc.names[v], given) == 0) return v;
  eob_warningf("%s = \"%s\" is not a valid option; using \"%s\"", key, given, voc.names[voc.fallback]);
  return voc.fallback;
}

// Owns a configuration that is not the database (a file being merged).
struct ScratchConfig {
  config_t c;
  ScratchConfig() { config_init(&c); }
  ~ScratchConfig() { config_destroy(&c); }
  // A copy would share the settings tree, and both destructors would then destroy it.
  ScratchConfig(const ScratchConfig &) = delete;
  ScratchConfig &operator=(const ScratchConfig &) = delete;
};

// Must be called before the configuration is destroyed or read again, because the file, line and
// text of the error are taken from it.
void report_read_error(const config_t *c, const char *fname) {
  // libconfig names no file when the file itself cannot be opened.
  const char *file = config_error_file(c);
  fprintf(stderr, "%s = %d - %s\n", file ? file : fname, config_error_line(c), config_error_text(c));
}

}  // namespace

// ---------------------------------------------------------------------------
// Database operations
// ---------------------------------------------------------------------------

void par_db_init(void) {
  // A second call starts again from an empty database: the settings of the old one are released
  // first, since config_init would otherwise overwrite the only pointers to them.
  if (cf) config_destroy(cf);
  cf = &thread_cache<config_t>();
  config_init(cf);
  csroot = config_root_setting(cf);
  csetting = nullptr;
}

// Releases the settings but not the config_t itself, which came from thread_cache. A second call
// does nothing. Afterwards the par_get, par_set and par_add functions end the run until
// par_db_init or par_file_parse opens a database again.
void par_db_free(void) {
  if (cf) config_destroy(cf);
  cf = nullptr;
  csroot = nullptr;
  csetting = nullptr;
}

// Null means either that no database is open or that the key is absent; callers treat both as the
// same error.
static config_setting_t *db_entry(const char *key) { return csroot ? config_setting_get_member(csroot, key) : nullptr; }

// Creates a new entry and never overwrites one. libconfig refuses a second setting of the same
// name within a group, so changing an existing value has to go through the par_set functions.
static config_setting_t *db_add(const char *key, int type) {
  config_setting_t *s = csroot ? config_setting_add(csroot, key, type) : nullptr;
  if (!s) errorexits(__FILE__, __LINE__, "cannot add parameter", key);  // no database, or a duplicate key
  csetting = s;
  return s;
}

void par_add_i(const char *key, int val) { config_setting_set_int(db_add(key, CONFIG_TYPE_INT), val); }

// Flags are integers in the database.
void par_add_b(const char *key, int val) { config_setting_set_int(db_add(key, CONFIG_TYPE_INT), val); }

void par_add_d(const char *key, double val) { config_setting_set_float(db_add(key, CONFIG_TYPE_FLOAT), val); }

// libconfig keeps its own copy of the string, so callers may pass the c_str() of a string that is
// soon destroyed or changed.
void par_add_s(const char *key, const char *val) { config_setting_set_string(db_add(key, CONFIG_TYPE_STRING), val); }

// Index -1 makes libconfig append an element, so the array must be empty on entry or the new
// values land behind the old ones. A size of 0 leaves an empty array and never touches the
// pointer, which may then be null.
static void fill_int_array(config_setting_t *s, const int *a, int size) {
  for (int k = 0; k < size; k++)
    if (!config_setting_set_int_elem(s, -1, a[k])) errorexit(__FILE__, __LINE__, "out of memory");
}

static void fill_float_array(config_setting_t *s, const double *a, int size) {
  for (int k = 0; k < size; k++)
    if (!config_setting_set_float_elem(s, -1, a[k])) errorexit(__FILE__, __LINE__, "out of memory");
}

void par_add_arrayi(const char *key, const int *a, int size) {
  fill_int_array(db_add(key, CONFIG_TYPE_ARRAY), a, size);
}

void par_add_arrayd(const char *key, const double *a, int size) {
  fill_float_array(db_add(key, CONFIG_TYPE_ARRAY), a, size);
}

// The type has to match exactly; no integer is converted to a float. If a file read by
// par_file_parse says "q = 1", the entry is an integer and par_get_d("q") ends the run, whereas "q
// = 1.0" works.
static config_setting_t *db_entry_of_type(const char *key, int type) {
  config_setting_t *s = db_entry(key);
  if (!s || config_setting_type(s) != type) errorexits(__FILE__, __LINE__, "unknown parameter", key);
  return s;
}

int par_get_i(const char *key) { return config_setting_get_int(db_entry_of_type(key, CONFIG_TYPE_INT)); }

// Serves entries that came from a true or false literal in a file read by par_file_parse. A flag
// stored with par_add_b is an integer entry and is read with par_get_i.
int par_get_b(const char *key) { return config_setting_get_bool(db_entry_of_type(key, CONFIG_TYPE_BOOL)); }

double par_get_d(const char *key) { return config_setting_get_float(db_entry_of_type(key, CONFIG_TYPE_FLOAT)); }

// The returned text belongs to the setting. It is valid until that setting is changed or removed
// or the database is closed, so callers that keep it must copy it.
const char *par_get_s(const char *key) { return config_setting_get_string(db_entry_of_type(key, CONFIG_TYPE_STRING)); }

// Element type of an array; an empty array has none and suits every type.
static bool array_holds(const config_setting_t *s, int type) {
  // Looking at the first element is enough because libconfig arrays hold a single type. The length
  // is tested first since an empty array has no element 0 to ask.
  return config_setting_length(s) == 0 || config_setting_type(config_setting_get_elem(s, 0)) == type;
}

// Returns a malloc'ed copy that the caller releases with free, and stores the element count in n.
// Later changes to the database do not affect the copy.
int *par_get_arrayi(const char *key, int *n) {
  config_setting_t *s = db_entry_of_type(key, CONFIG_TYPE_ARRAY);
  if (!array_holds(s, CONFIG_TYPE_INT)) errorexits(__FILE__, __LINE__, "unknown parameter", key);
  const int len = config_setting_length(s);
  // At least one element is requested, because malloc(0) may return null and an empty array would
  // then be reported as out of memory.
  int *a = static_cast<int *>(malloc(sizeof(int) * (len > 0 ? len : 1)));
  if (!a) errorexit(__FILE__, __LINE__, "out of memory");
  for (int k = 0; k < len; k++) a[k] = config_setting_get_int_elem(s, k);
  *n = len;
  return a;
}

double *par_get_arrayd(const char *key, int *n) {
  config_setting_t *s = db_entry_of_type(key, CONFIG_TYPE_ARRAY);
  // An array written as [1, 2] is an integer array to libconfig, so it is accepted here and
  // converted to 1.0 and 2.0. Arrays of strings or booleans are refused by the next test. An empty
  // array counts as float and skips the copy loop.
  const bool ints = !array_holds(s, CONFIG_TYPE_FLOAT);
  if (ints && !array_holds(s, CONFIG_TYPE_INT)) errorexits(__FILE__, __LINE__, "unknown parameter", key);
  const int len = config_setting_length(s);
  double *a = static_cast<double *>(malloc(sizeof(double) * (len > 0 ? len : 1)));
  if (!a) errorexit(__FILE__, __LINE__, "out of memory");
  for (int k = 0; k < len; k++)
    a[k] = ints ? (double)config_setting_get_int_elem(s, k) : config_setting_get_float_elem(s, k);
  *n = len;
  return a;
}

// Setting never creates an entry, so a misspelt key in a merged file stops the run instead of
// adding a parameter that nothing reads. The type must match as well: the float entry "M" rejects
// an integer 3 and needs 3.0.
static config_setting_t *db_entry_to_set(const char *key, int type) {
  config_setting_t *s = db_entry(key);
  if (!s || config_setting_type(s) != type) errorexits(__FILE__, __LINE__, "unknown parameter/wrong type for", key);
  return s;
}

void par_set_i(const char *key, int val) { config_setting_set_int(db_entry_to_set(key, CONFIG_TYPE_INT), val); }

void par_set_b(const char *key, int val) { config_setting_set_bool(db_entry_to_set(key, CONFIG_TYPE_BOOL), val); }

void par_set_d(const char *key, double val) { config_setting_set_float(db_entry_to_set(key, CONFIG_TYPE_FLOAT), val); }

void par_set_s(const char *key, const char *val) {
  config_setting_set_string(db_entry_to_set(key, CONFIG_TYPE_STRING), val);
}

// The entry gets the new array under the same key. An array of the same
// element type is refilled where it stands, so that "params.txt" keeps the
// key order; any other entry is removed and the array added at the end.
static config_setting_t *db_array_to_set(const char *key, int elem_type) {
  config_setting_t *s = db_entry(key);
  if (!s) errorexits(__FILE__, __LINE__, "unknown parameter/wrong type for", key);
  // The array stays in place only if its elements have the wanted type, since libconfig fixes the
  // element type of an array that has elements. An empty array can take either type.
  if (config_setting_type(s) == CONFIG_TYPE_ARRAY && array_holds(s, elem_type)) {
    // Elements are removed from the end so that the indices still to be visited do not shift. The
    // array must end up empty because the fill functions append.
    for (int k = config_setting_length(s) - 1; k >= 0; k--)
      if (!config_setting_remove_elem(s, k)) errorexits(__FILE__, __LINE__, "error removing array", key);
    return s;
  }
  // The old entry has to go before db_add runs, which would refuse the duplicate name. From here
  // on s points to a destroyed setting and must not be used.
  if (!config_setting_remove(csroot, key)) errorexits(__FILE__, __LINE__, "error removing array", key);
  return db_add(key, CONFIG_TYPE_ARRAY);
}

void par_set_arrayi(const char *key, const int *array, int n) {
  fill_int_array(db_array_to_set(key, CONFIG_TYPE_INT), array, n);
}

void par_set_arrayd(const char *key, const double *array, int n) {
  fill_float_array(db_array_to_set(key, CONFIG_TYPE_FLOAT), array, n);
}

// ---------------------------------------------------------------------------
// Parameter files
// ---------------------------------------------------------------------------

static void check_integer_literals(const char *fname, int depth);

// Replaces the whole database with the contents of the file; keys that the file does not mention
// are gone afterwards. To change a few values on top of existing ones, use par_file_parse_merge. A
// record can be filled from the result only if the file gives every key in read_back_keys, each
// with the expected type.
void par_file_parse(const char *fname) {
  // config_read_file needs an initialised configuration to read into, so the database is opened
  // here if the caller has not done so.
  if (!cf) par_db_init();
  if (!config_read_file(cf, fname)) {
    report_read_error(cf, fname);
    errorexit(__FILE__, __LINE__, "Problem reading file.");
  }
  // The read built a new tree with a new root; the previous csroot points to settings that no
  // longer exist.
  csroot = config_root_setting(cf);
  csetting = nullptr;
  check_integer_literals(fname, 0);
}

[[noreturn]] static void unknown_type(const char *key, int type);

// Copies the elements into a vector first and hands them to par_set_arrayi, so only integer arrays
// can be merged. An empty array is allowed and empties the parameter. A 64-bit element gets its
// own message, which explains the L suffix.
static void merge_array(const config_setting_t *s, const char *key) {
  const int len = config_setting_length(s);
  std::vector<int> values;
  try {
    values.resize(len);
  } catch (const std::bad_alloc &) {
    errorexit(__FILE__, __LINE__, "out of memory");
  }
  for (int k = 0; k < len; k++) {
    // A non-integer element is a wrong value, not mode 0.
    const config_setting_t *e = config_setting_get_elem(s, k);
    const int type = config_setting_type(e);
    if (type == CONFIG_TYPE_INT)
      values[k] = config_setting_get_int(e);
    else if (type == CONFIG_TYPE_INT64)
      unknown_type(key, type);
    else
      errorexits(__FILE__, __LINE__, "unknown parameter/wrong type for", key);
  }
  par_set_arrayi(key, values.data(), len);
}

// libconfig 1.5 reads an integer literal outside the int range as a wrapped
// int (4294967297 becomes 1) and says nothing, so the file's own text is
// scanned for them once libconfig has accepted it. Literals with the L
// suffix are 64-bit settings, refused when merged; @include'd files are
// scanned as libconfig reads them (the path as written).
static void check_integer_literals(const char *fname, int depth) {
  if (depth > 10) return;  // libconfig refuses deeper nesting itself
  std::ifstream in(fname, std::ios::binary);
  // Ends quietly, since libconfig has already read the configuration by the time this scan runs.
  if (!in) return;
  const std::string t((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t n = t.size();
  // Gives a null character past the end of the text, so the scanner can look ahead without testing
  // bounds: that character is no digit, quote, sign or letter and ends each of the loops that use
  // it.
  auto at = [&](size_t i) { return i < n ? t[i] : '\0'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto ident_start = [](char c) { return std::isalpha((unsigned char)c) || c == '*'; };
  // Digits belong to a name after its first character. The 1 in "chi1" is therefore consumed with
  // the name and not examined as a number.
  auto ident_char = [](char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '_' || c == '*'; };
  std::string key;  // the setting the next literal belongs to
  size_t i = 0;
  while (i < n) {
    const char c = t[i];
    if (c == '#' || (c == '/' && at(i + 1) == '/')) {
      while (i < n && t[i] != '\n') i++;
    } else if (c == '/' && at(i + 1) == '*') {
      // Numbers inside comments are not settings and must not stop the run. A block comment
      // without an end swallows the rest of the text.
      const size_t e = t.find("*/", i + 2);
      i = e == std::string::npos ? n : e + 2;
    } else if (c == '"') {
      // A backslash skips the character after it, so an escaped quote does not end the string and
      // digits in file names are not taken for literals.
      for (i++; i < n && t[i] != '"'; i++)
        if (t[i] == '\\') i++;
      i++;
    } else if (c == '@' && t.compare(i, 8, "@include") == 0) {
      i += 8;
      while (i < n && std::isspace((unsigned char)t[i])) i++;
      // Without a quoted path there is nothing to follow; scanning goes on after the word, and i
      // has already moved, so the loop cannot stall.
      if (at(i) != '"') continue;
      std::string path;
      for (i++; i < n && t[i] != '"'; i++) path += t[i];
      i++;
      check_integer_literals(path.c_str(), depth + 1);
    } else if (ident_start(c)) {
      size_t j = i;
      while (j < n && ident_char(t[j])) j++;
      size_t k = j;
      while (k < n && std::isspace((unsigned char)t[k])) k++;
      // A word followed by = or : is a setting name; other words, such as true, are values and
      // leave key alone. In "use_mode_lm = [1, 4294967297]" both elements are thus reported under
      // use_mode_lm. The key serves the error message only.
      if (at(k) == '=' || at(k) == ':') key = t.substr(i, j - i);
      i = j;
    } else if (digit(c) || ((c == '+' || c == '-' || c == '.') && (digit(at(i + 1)) || at(i + 1) == '.'))) {
      // The sign is stepped over for the scan but stays in the literal, because i still marks its
      // start. The branch condition looks one character further, so a lone sign or dot is not
      // taken for a number.
      size_t j = i + ((c == '+' || c == '-') ? 1 : 0);
      bool integer = true, hex = false;
      if (at(j) == '0' && (at(j + 1) == 'x' || at(j + 1) == 'X')) {
        hex = true;
        j += 2;
        while (std::isxdigit((unsigned char)at(j))) j++;
      } else {
        while (digit(at(j))) j++;
        if (at(j) == '.') {
          integer = false;
          for (j++; digit(at(j));) j++;
        }
        // An exponent alone makes a float, so 1e9 is not range-checked although it has no decimal
        // point.
        if (at(j) == 'e' || at(j) == 'E') {
          integer = false;
          j++;
          if (at(j) == '+' || at(j) == '-') j++;
          while (digit(at(j))) j++;
        }
      }
      const std::string literal = t.substr(i, j - i);
      if (at(j) == 'L') {  // 64-bit
        while (at(j) == 'L') j++;
      } else if (integer) {
        // strtoll and strtoull set errno to ERANGE when a value exceeds 64 bits but do not clear
        // it on success, so an error left by an earlier call would condemn a good literal.
        errno = 0;
        const long long v =
            hex ? (long long)std::strtoull(literal.c_str(), nullptr, 16) : std::strtoll(literal.c_str(), nullptr, 10);
        // A hex literal is an unsigned bit pattern: above 0x7FFFFFFF it would turn negative.
        const bool fits = errno == 0 && v <= INT_MAX && (hex ? v >= 0 : v >= INT_MIN);
        if (!fits)
          errorexitf(__FILE__, __LINE__, "%s = %s is outside the integer range %d..%d", key.c_str(), literal.c_str(),
                     INT_MIN, INT_MAX);
      }
      i = j;
    } else {
      i++;
    }
  }
}

// Refused setting types name the key, and what to write instead.
[[noreturn]] static void unknown_type(const char *key, int type) {
  const char *what = type == CONFIG_TYPE_LIST    ? "a list ( ... )"
                     : type == CONFIG_TYPE_GROUP ? "a group { ... }"
                     : type == CONFIG_TYPE_INT64 ? "a 64-bit integer (a literal with the L suffix)"
                                                 : "of no parameter type";
  errorexitf(__FILE__, __LINE__,
             "unkown parameter type. %s is %s; parameters take an integer (without the L suffix), a float, a string "
             "or an array [ ... ]",
             key, what);
}

// Reads the file into a separate configuration and then sets its top-level settings one at a time
// in the open database. Keys the file leaves out keep their values; each key it names must already
// exist there. The database therefore has to be filled beforehand, for example with
// par_db_from_EOBPar.
void par_file_parse_merge(const char *fname) {
  ScratchConfig file;
  if (!config_read_file(&file.c, fname)) {
    report_read_error(&file.c, fname);
    errorexit(__FILE__, __LINE__, "Problem reading file.");
  }
  // Runs before anything is copied, so a wrapped integer cannot reach the database.
  check_integer_literals(fname, 0);
  const config_setting_t *root = config_root_setting(&file.c);
  const int n = config_setting_length(root);
  for (int k = 0; k < n; k++) {
    const config_setting_t *s = config_setting_get_elem(root, k);
    // The name and the string values belong to the scratch configuration, which lives until this
    // function returns.
    const char *key = config_setting_name(s);
    switch (config_setting_type(s)) {
      case CONFIG_TYPE_INT:
        par_set_i(key, config_setting_get_int(s));
        break;
      case CONFIG_TYPE_FLOAT:
        par_set_d(key, config_setting_get_float(s));
        break;
      case CONFIG_TYPE_STRING:
        par_set_s(key, config_setting_get_string(s));
        break;
      case CONFIG_TYPE_BOOL:
        // par_db_from_EOBPar stores no boolean entries: its flags are integers or the words "yes"
        // and "no". On such a database "use_spins = true" is refused and "use_spins = 1" is
        // needed.
        par_set_b(key, config_setting_get_bool(s));
        break;
      case CONFIG_TYPE_ARRAY:
        merge_array(s, key);
        break;
      default:
        unknown_type(key, config_setting_type(s));
    }
  }
}

// ---------------------------------------------------------------------------
// Writing the database in libconfig syntax
// ---------------------------------------------------------------------------

// Floats are written as libconfig writes them (15 significant digits, ".0"
// added to integral values) unless that does not read back to the same
// double, in which case as many digits as needed are written. to_chars and
// from_chars do not depend on the process locale.
static void append_float(std::string &out, double x) {
  char buf[64];
  // 17 significant digits are enough to identify any double, so the loop ends there at the latest.
  // 0.1 reads back at 15 digits; 1/3 needs 16, giving 0.3333333333333333. A NaN never compares
  // equal to itself and also leaves at 17.
  for (int precision = 15; precision <= 17; precision++) {
    // Three bytes are held back for the ".0" that may be appended and the terminating null, which
    // to_chars does not write.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 3, x, std::chars_format::general, precision);
    (void)ec;
    *end = '\0';
    double back = 0.;
    std::from_chars(buf, end, back);
    if (back == x || precision == 17) {
      // Without a point or exponent the text would be read back as an integer setting, which
      // par_get_d refuses: 1 becomes 1.0, while 1e+20 stays as it is. The letters n and i keep nan
      // and inf from getting a suffix.
      if (!std::strpbrk(buf, ".eni")) std::strcat(buf, ".0");
      break;
    }
  }
  out += buf;
}

static void append_string(std::string &out, const char *s) {
  out += '"';
  for (const char *c = s; *c; c++) {
    // As an unsigned value, a byte of 0x80 or more counts as printable and is copied unchanged, so
    // UTF-8 text survives. A signed char would be negative there and be escaped as a control
    // character.
    const unsigned char ch = (unsigned char)*c;
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (ch >= ' ') {
          out += (char)ch;
        } else {
          // The remaining control characters take the two-digit hex form, for example \x0B for a
          // vertical tab: four characters and the null, which fit the buffer.
          char hex[8];
          snprintf(hex, sizeof hex, "\\x%02X", ch);
          out += hex;
        }
    }
  }
  out += '"';
}

static void append_settings(std::string &out, const config_setting_t *parent, int depth);

// Writes one value without its name or semicolon and calls itself for the elements of arrays and
// lists. It handles more types than par_db_from_EOBPar creates, because par_file_parse can bring
// lists, groups and 64-bit integers into the database.
static void append_value(std::string &out, const config_setting_t *s, int depth) {
  char buf[32];
  switch (config_setting_type(s)) {
    case CONFIG_TYPE_INT: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, config_setting_get_int(s));
      (void)ec;
      out.append(buf, end);
      break;
    }
    case CONFIG_TYPE_INT64: {
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, config_setting_get_int64(s));
      (void)ec;
      out.append(buf, end);
      // The suffix keeps the setting 64 bits wide when the text is read again.
      out += 'L';
      break;
    }
    case CONFIG_TYPE_FLOAT:
      append_float(out, config_setting_get_float(s));
      break;
    case CONFIG_TYPE_STRING:
      append_string(out, config_setting_get_string(s));
      break;
    case CONFIG_TYPE_BOOL:
      out += config_setting_get_bool(s) ? "true" : "false";
      break;
    case CONFIG_TYPE_ARRAY:
    case CONFIG_TYPE_LIST: {
      const bool array = config_setting_type(s) == CONFIG_TYPE_ARRAY;
      out += array ? "[ " : "( ";
      const int n = config_setting_length(s);
      for (int k = 0; k < n; k++) {
        if (k) out += ", ";
        append_value(out, config_setting_get_elem(s, k), depth);
      }
      // The opening text already ends in a space, so an empty array comes out as "[ ]" and a
      // filled one as "[ 1, 2 ]".
      out += n ? (array ? " ]" : " )") : (array ? "]" : ")");
      break;
    }
    case CONFIG_TYPE_GROUP:
      // The braces stand on their own lines at the indentation of the group's name, and the
      // members go one level (two spaces) deeper.
      out += "\n" + std::string(2 * depth, ' ') + "{\n";
      append_settings(out, s, depth + 1);
      out += std::string(2 * depth, ' ') + "}";
      break;
    default:
      break;
  }
}

static void append_settings(std::string &out, const config_setting_t *parent, int depth) {
  const int n = config_setting_length(parent);
  for (int k = 0; k < n; k++) {
    const config_setting_t *s = config_setting_get_elem(parent, k);
    out += std::string(2 * depth, ' ');
    // Only the root and groups are passed in as parent, and their members have names. List and
    // array elements have none and must go through append_value instead.
    out += config_setting_name(s);
    out += " = ";
    append_value(out, s, depth);
    out += ";\n";
  }
}

static std::string db_text(void) {
  std::string out;
  if (csroot) append_settings(out, csroot, 0);
  return out;
}

void par_db_screen(int pr) {
  if (!pr) return;
  const std::string text = db_text();
  fputs(text.c_str(), stderr);
}

[[noreturn]] static void write_failed(const std::string &path) {
  fprintf(stderr, "Error writing file %s\n", path.c_str());
  // The message is printed before the database is released, and path is a string of the caller, so
  // neither depends on the settings freed here.
  par_db_free();
  errorexit(__FILE__, __LINE__, "Problem writing file");
}

// A file is written completely or the failure is fatal: open, write and close
// are all checked.
std::string par_db_text(const char *first_line) {
  // The first line is passed without a line break, which is added here; a null pointer leaves it
  // out.
  std::string text = first_line ? std::string(first_line) + "\n" : std::string();
  text += db_text();
  return text;
}

void par_db_write_file(const char *name, const char *first_line) {
  // Needs an open database with a string entry "output_dir"; otherwise par_get_s ends the run. The
  // directory is not created here, so a missing one shows up as a failure of fopen.
  const std::string path = std::string(par_get_s("output_dir")) + "/" + name;
  if (path.size() >= STRLEN) write_failed(path);
  const std::string text = par_db_text(first_line);
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) write_failed(path);
  const bool written = fwrite(text.data(), 1, text.size(), fp) == text.size();
  // Buffered data may reach the disk only at this point, so a full disk can make fclose fail after
  // fwrite has succeeded. The file is closed before either result is examined, also after a short
  // write.
  const bool closed = fclose(fp) == 0;
  if (!written || !closed) write_failed(path);
}

// ---------------------------------------------------------------------------
// Record <-> database
// ---------------------------------------------------------------------------

void par_db_from_EOBPar(EOBParameters *eobp) {
  // Each row adds a new entry, so the database must be open and hold none of these keys. A second
  // call without par_db_init in between fails at the first key, "M". Some fields appear under two
  // keys: use_tidal is stored by name as "tides" and as a number under "use_tidal".
  for (const ParKey &k : par_keys) {
    switch (k.kind) {
      case Kind::Float:
        par_add_d(k.key, eobp->*k.d);
        break;
      case Kind::Int:
        par_add_i(k.key, eobp->*k.i);
        break;
      case Kind::FloatAsInt:
        par_add_d(k.key, (double)(eobp->*k.i));
        break;
      case Kind::Option:
        par_add_s(k.key, option_name(k.vocabulary, eobp->*k.i));
        break;
      case Kind::YesNo:
        par_add_s(k.key, eobp->*k.i ? "yes" : "no");
        break;
      case Kind::String:
        par_add_s(k.key, (eobp->*k.s).c_str());
        break;
      case Kind::IntArray: {
        const std::vector<int> &a = eobp->*k.v;
        par_add_arrayi(k.key, a.data(), (int)a.size());
        break;
      }
    }
  }
}

void EOBParameters_set_from_db(EOBParameters *eobp) {
  // Only these keys flow back. A change to another entry, such as "nu" or "use_tidal", stays in
  // the database; the tidal choice reaches the record through "tides". Each key must be present
  // with the type par_db_from_EOBPar gives it, or the par_get functions end the run.
  for (const char *key : read_back_keys) {
    const ParKey &k = find_key(key);
    switch (k.kind) {
      case Kind::Float:
        eobp->*k.d = par_get_d(key);
        break;
      case Kind::Int:
        eobp->*k.i = par_get_i(key);
        break;
      case Kind::FloatAsInt:
        eobp->*k.i = eob_float_to_int(key, par_get_d(key));
        break;
      case Kind::Option:
        eobp->*k.i = option_value(key, k.vocabulary, par_get_s(key));
        break;
      case Kind::YesNo:
        // Only the exact text "no" gives 0; any other string gives 1.
        eobp->*k.i = std::strcmp(par_get_s(key), "no") == 0 ? 0 : 1;
        break;
      case Kind::String: {
        // Longer names would be cut to a different path.
        const char *s = par_get_s(key);
        const size_t len = std::strlen(s);
        if (len >= STRLEN)
          errorexitf(__FILE__, __LINE__, "%s must be at most %d characters long, got %zu", key, STRLEN - 1, len);
        eobp->*k.s = s;
        break;
      }
      case Kind::IntArray: {
        int n = 0;
        int *a = par_get_arrayi(key, &n);
        // The vector takes its own copy, so the malloc'ed array can be freed at once. The count
        // field is set from the same n and therefore agrees with the vector's size.
        eobp->*k.v = std::vector<int>(a, a + n);
        free(a);
        eobp->*k.vsize = n;
        break;
      }
    }
  }
}

// Feeds keys and raw field values through eob_hash_bytes in table order. Renaming, reordering or
// adding a row in par_keys thus changes the hash of existing parameter sets. Doubles are mixed as
// bytes, so 0.0 and -0.0 count as different.
unsigned long long EOBParameters_hash(const EOBParameters *eobp) {
  unsigned long long h = EOB_HASH_SEED;
  auto mix = [&h](const void *data, size_t n) { h = eob_hash_bytes(h, data, n); };
  for (const ParKey &k : par_keys) {
    // The model's own integrator keeps the identity that runs had before the
    // choice existed, so that their files still compare equal.
    if (k.i == &EOBParameters::ode_integrator && eobp->ode_integrator == ODE_INTEGRATOR_RKF45) continue;
    // The terminating null is included to separate the key from the bytes that follow it.
    mix(k.key, std::strlen(k.key) + 1);
    switch (k.kind) {
      case Kind::Float:
        mix(&(eobp->*k.d), sizeof(double));
        break;
      case Kind::Int:
      case Kind::FloatAsInt:
      case Kind::Option:
      case Kind::YesNo:
        mix(&(eobp->*k.i), sizeof(int));
        break;
      case Kind::String: {
        const std::string &v = eobp->*k.s;
        mix(v.c_str(), v.size() + 1);
        break;
      }
      case Kind::IntArray: {
        const std::vector<int> &a = eobp->*k.v;
        const size_t n = a.size();
        // The length goes in before the elements, so an empty array still leaves a mark and
        // elements cannot be confused with the data that comes next.
        mix(&n, sizeof n);
        mix(a.data(), n * sizeof(int));
        break;
      }
    }
  }
  // The settings only the dictionary interface gives.
  const double d[] = {eobp->df, eobp->alpha_sigmoid_NQC, eobp->delta_t0_sigmoid_NQC, eobp->alpha_sigmoid_Newt,
                      eobp->delta_t0_sigmoid_Newt};
  // These fields have no row in par_keys and would otherwise not affect the hash. Their order in d
  // matters as the table order does.
  mix(d, sizeof d);
  mix(&eobp->domain, sizeof(int));
  return h;
}

// Own default set of the database, for library users.
void par_db_default(void) {
  EOBParameters p{};
  // Fills the record first; the assignments below then replace single values and would be lost if
  // they came earlier.
  EOBParameters_defaults(DEFAULT_PARS_BBH, &p);
  p.use_spins = 0;
  p.use_mode_lm = {-1};
  p.use_mode_lm_size = 1;
  p.output_lm = {-1};
  p.output_lm_size = 1;
  p.postadiabatic_dynamics = 0;
  p.postadiabatic_dynamics_size = 1000;
  p.postadiabatic_dynamics_stop = 1;
  p.nqc_coefs_flx = NQC_FLX_NONE;
  p.nqc_coefs_hlm = NQC_HLM_NONE;
  p.output_dir = "./data/";
  p.size = 1;
  p.ode_timestep = ODE_TSTEP_UNIFORM;
  p.ode_tmax = 1e9;
  p.ode_stop_radius = 2;
  // Adds entries and does not clear old ones, so the caller needs a freshly initialised database.
  // The database keeps copies of the strings and arrays, so the local record may disappear on
  // return.
  par_db_from_EOBPar(&p);
}

// The variable names a directory and nothing else: its value is joined to
// the file name as it stands, with no shell and no expansion.
void par_db_default_fromfile(void) {
  const char *var = "QUORVELINS";
  const char *dir = std::getenv(var);
  if (!dir) {
    printf("Enviroment variable '%s' is not set\n", var);
    fflush(stdout);
    errorexit(__FILE__, __LINE__, "Default values for parameters cannot be set.\n");
  }
  // With the variable set to /opt/run, the file read is /opt/run/par/default.par. An unset
  // variable has already ended the run above.
  const std::string path = std::string(dir) + "/par/default.par";
  par_file_parse(path.c_str());
}

// Older entry that takes the record from the parameter database; when no
// database is open it loads the default parameter file first.
void eob_set_params_old(char *s, int n) {
  (void)s;
  (void)n;
  // A database that is already open is used with its current values. The default file is read only
  // when there is none, and it must then supply every key that the read-back asks for.
  if (!cf) {
    par_db_init();
    par_db_default_fromfile();
  }
  // The record is created on first use and filled with defaults, because the copy from the
  // database sets only the fields in read_back_keys. An existing record keeps its other fields.
  if (!EOBPars) {
    EOBParameters_alloc(&EOBPars);
    EOBParameters_defaults(DEFAULT_PARS_BBH, EOBPars);
  }
  EOBParameters_set_from_db(EOBPars);
  eob_set_params(DEFAULT_PARS_BBH, 1);
}
