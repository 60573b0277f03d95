// Resummed amplitudes rho_lm, f_lm and their spin-dependent forms.
#include <gsl/gsl_math.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelinS.h"

namespace {

// The tests compare the resummed amplitudes of the basic and HM variants, and of the three
// spin-dependent variants, with tabulated reference values and with relations that must hold
// between calls. Each test runs in a fixture that points the global EOBPars at its own parameters
// and raises the first-call flags, because the amplitude functions keep nu-dependent coefficients
// until a flag tells them to recompute. The spin functions take rho_lm from whatever function sits
// in the global eob_wav_flm, so the helpers install that slot before calling them. Arrays are
// indexed by mode number k, with LINDEX and MINDEX giving l and m.
struct RhoCase {
  double x, nu;
  bool hm;
  // Entry k is compared directly with the library's rho[k], so the tables must keep the library's
  // mode order.
  double rho[KMAX];
};

// One binary and the f_lm expected from one spin variant. The variant string is matched against
// SpinVariant::name, so the two spellings must agree or the reference test stops at its assertion.
struct SpinCase {
  const char *variant;
  double x, nu, X1, X2, a1, a2, C_Q1, C_Q2;
  int usetidal;
  double f[10];  // k = 0..8, 13
};

// Reference values evaluated independently in 50-digit arithmetic, with the
// Pade forms obtained by solving their linear systems.
// rho_lm of the basic (v1) and HM variants at (x, nu), all 35 modes.
const RhoCase kRhoCases[] = {
    {0.08, 0.2222222222222222, false, {0.9156117402929494, 0.919854724932726,  0.9376395565976495, 0.9133947603275261,
                                       0.9097197127766775, 0.9138491092310491, 0.9289879320005575, 0.9081961079575839,
                                       0.9109921477836344, 0.9330883767809448, 0.9138383429887516, 0.9265460244407218,
                                       0.9085987943917722, 0.9123267795477631, 0.9157359021077451, 0.9300587270381879,
                                       0.9134458296886679, 0.9239065617604354, 0.9083541118101852, 0.9128918528333542,
                                       0.9305347114996864, 0.9154982508769716, 0.9277732201945205, 0.9114251378476071,
                                       0.9217775207731853, 0.9046396467216008, 0.9122180730037615, 0.9172088779073803,
                                       0.92858690333545,   0.915114729119518,  0.9243490623573758, 0.9109271406850675,
                                       0.9172065986910701, 0.9046475308865775, 0.9070404192822598}},
    {0.08, 0.2222222222222222, true, {0.9156127598425082, 0.919854724932726,  0.937639900245202,  0.9133775595660546,
                                      0.9097342198149366, 0.9138462474994173, 0.9289891547064946, 0.9081738376092047,
                                      0.9109360770673791, 0.9330892234436675, 0.9137843369861526, 0.9265411916293363,
                                      0.9084597664134266, 0.9122713827992854, 0.9157108718304864, 0.9300452132340445,
                                      0.9133772887324297, 0.9238585258412446, 0.9082062536728379, 0.9127059473038374,
                                      0.9305347114996864, 0.9154982508769716, 0.9277732201945205, 0.9114251378476071,
                                      0.9217775207731853, 0.9046396467216008, 0.9122180730037615, 0.9172088779073803,
                                      0.92858690333545,   0.915114729119518,  0.9243490623573758, 0.9109271406850675,
                                      0.9172065986910701, 0.9046475308865775, 0.9070404192822598}},
    {0.2, 0.25, false, {0.7794046956011659, 0.7903730794612832, 0.845677614132298,  0.8142605595050455,
                        0.7679289925104991, 0.7815663262847375, 0.8226453680163067, 0.7848894501959617,
                        0.7834953721913642, 0.8331989845274093, 0.7903283883433364, 0.8285264067105863,
                        0.7954988083683298, 0.8037128596335112, 0.7864487869906426, 0.8275123165420902,
                        0.7913899089310694, 0.8258967176612435, 0.7932330724228077, 0.813712823699813,
                        0.823769282962674,  0.7849201431243076, 0.8250383771354632, 0.7699967024226546,
                        0.8209669979435951, 0.7451432424382383, 0.8079593445322814, 0.7895372694002001,
                        0.8157517908440692, 0.7815133389600646, 0.8020100827727212, 0.7654699102127578,
                        0.77861101492767,   0.7414158474242074, 0.7448102557197086}},
    {0.2, 0.25, true, {0.7795351261946549, 0.7903730794612832, 0.8458173860696312, 0.8130152848651347,
                       0.7700190836861548, 0.7812775101411206, 0.8230493100290392, 0.7833109799755423,
                       0.779779146105114,  0.8333123522856205, 0.7885224004726082, 0.8282421953451966,
                       0.7914062277725699, 0.8000571689945752, 0.7854100796318458, 0.8272461105955831,
                       0.7892539041173218, 0.8249839749617407, 0.7888953966791573, 0.8079721920100934,
                       0.823769282962674,  0.7849201431243076, 0.8250383771354632, 0.7699967024226546,
                       0.8209669979435951, 0.7451432424382383, 0.8079593445322814, 0.7895372694002001,
                       0.8157517908440692, 0.7815133389600646, 0.8020100827727212, 0.7654699102127578,
                       0.77861101492767,   0.7414158474242074, 0.7448102557197086}},
    {0.12, 0.05, false, {0.867029982808794,  0.8670929924681835, 0.914607520303128,  0.8519337290109054,
                         0.8532008973705181, 0.8609600360555262, 0.8953742548132558, 0.8478426290566389,
                         0.8488961170965184, 0.9011727136950015, 0.8598363144975738, 0.8847464407628574,
                         0.8468722640729593, 0.8483554535704426, 0.8640834226054688, 0.8937503686382219,
                         0.8587741113428303, 0.8773578920645727, 0.8464234396103671, 0.8477565000797145,
                         0.8947474004854536, 0.8625287741647222, 0.8877380264456322, 0.851630722379975,
                         0.8722170550449906, 0.8334741215653314, 0.8472586798330751, 0.8665118848929747,
                         0.8895462148873173, 0.8609338289407371, 0.8779136046668331, 0.8497793126041291,
                         0.8583472813846164, 0.8330515270188844, 0.8305792856685527}},
    {0.12, 0.05, true, {0.8670390102525127, 0.8670929924681835, 0.9146109612522053, 0.8518176592849597,
                        0.8533329740549964, 0.860938213834383,  0.895391839861593,  0.8476936831918983,
                        0.8485298794526458, 0.9011799731204743, 0.8595820280309778, 0.8847165658706475,
                        0.8462502069135879, 0.8479939518769642, 0.8639556373040509, 0.8936969652729629,
                        0.8584597182540046, 0.8771709328762992, 0.8457629432783484, 0.8469143488800296,
                        0.8947474004854536, 0.8625287741647222, 0.8877380264456322, 0.851630722379975,
                        0.8722170550449906, 0.8334741215653314, 0.8472586798330751, 0.8665118848929747,
                        0.8895462148873173, 0.8609338289407371, 0.8779136046668331, 0.8497793126041291,
                        0.8583472813846164, 0.8330515270188844, 0.8305792856685527}},
    {0.8, 0.25, false, {-0.5042893744576185, -1.8346505413305545,   1.5281116698273958,    1.69471088894174,
                        -2.441390357378553,  -0.04417046520443251,  1.2846329808121932,    1.6986862092417632,
                        2.7413624732228614,  0.532378605829657,     0.5439017166206741,    1.705816518449464,
                        1.7330235619617154,  3.1423735368834382,    0.051843084439899365,  0.6877855831364393,
                        0.8224496168169889,  1.4987920841417397,    1.8476974843802025,    2.3198616518689312,
                        0.304038743875143,   -0.028952780039089892, 0.869751675389436,     -0.23075304134957014,
                        1.6030174603247411,  -0.5667837512402886,   2.323409332581192,     0.029306836718990405,
                        0.15444093420686214, -0.07539183979686064,  -0.020689552829442112, -0.28471827870113897,
                        -0.3205132348414898, -0.5985306517389968,   -0.756939417256592}},
    {0.8, 0.25, true, {-0.5544304863412043, -1.8346505413305545,   -1.877600999321653,    1.0742138203411111,
                       0.5381759669771115,  -0.4787503412196886,   2.613143557663159,     0.918068478231796,
                       0.21623239782099363, 0.7860710537121465,    0.18398068183923427,   1.6302134025483659,
                       1.0810291292003198,  0.7576221046561836,    -0.48037259925025544,  0.7220483892061504,
                       0.46824442581167053, 1.6087671294983112,    1.1540210496370382,    1.2224459739465396,
                       0.304038743875143,   -0.028952780039089892, 0.869751675389436,     -0.23075304134957014,
                       1.6030174603247411,  -0.5667837512402886,   2.323409332581192,     0.029306836718990405,
                       0.15444093420686214, -0.07539183979686064,  -0.020689552829442112, -0.28471827870113897,
                       -0.3205132348414898, -0.5985306517389968,   -0.756939417256592}},
};
// f_lm of the spinning modes (k = 0..8 and 13).
const SpinCase kSpinCases[] = {
    {"SSLO",
     0.1,
     0.2222222222222222,
     0.6666666666666666,
     0.3333333333333333,
     0.4,
     -0.13333333333333333,
     1.0,
     1.0,
     0,
     {0.10449221529346223, 0.7957696069964726, 0.2484826104226696, 0.7792958542573755, 0.23184558663736882,
      0.06323229701347285, 0.6703408809352936, 0.05711259232170575, 0.6111116730582833, 0.5596652495789066}},
    {"SSLO",
     0.1,
     0.2222222222222222,
     0.6666666666666666,
     0.3333333333333333,
     0.4,
     -0.13333333333333333,
     1.7,
     4.3,
     1,
     {0.10449221529346223, 0.7972927828666796, 0.2484826104226696, 0.7792958542573755, 0.23184558663736882,
      0.06323229701347285, 0.6703408809352936, 0.05711259232170575, 0.6111116730582833, 0.5596652495789066}},
    {"SSLO",
     0.15,
     0.25,
     0.5,
     0.5,
     0.35,
     -0.2,
     1.0,
     1.0,
     0,
     {-0.1446403668870453, 0.7045694333688873, -0.01997007037888199, 0.8063365372975566, 0.011982042227329195,
      -0.2662676050517599, 0.560111153767009, -0.2662676050517599, 0.47380052200993295, 0.429420073075858}},
    {"SSNLO",
     0.1,
     0.2222222222222222,
     0.6666666666666666,
     0.3333333333333333,
     0.4,
     -0.13333333333333333,
     1.0,
     1.0,
     0,
     {0.09969221529346223, 0.7957882908777928, 0.24314927708933626, 0.7792958542573755, 0.23220114219292437,
      0.06323229701347285, 0.6703408809352936, 0.05711259232170575, 0.6111116730582833, 0.5596652495789066}},
    {"SSNLO",
     0.1,
     0.2222222222222222,
     0.6666666666666666,
     0.3333333333333333,
     0.4,
     -0.13333333333333333,
     1.7,
     4.3,
     1,
     {0.10001221529346223, 0.7974084712913518, 0.24186927708933625, 0.7792958542573755, 0.23305447552625772,
      0.06323229701347285, 0.6703408809352936, 0.05711259232170575, 0.6111116730582833, 0.5596652495789066}},
    {"SSNLO",
     0.15,
     0.25,
     0.5,
     0.5,
     0.35,
     -0.2,
     1.0,
     1.0,
     0,
     {-0.1509052106370453, 0.7045186144073153, -0.02739507037888199, 0.8063365372975566, 0.011982042227329195,
      -0.2662676050517599, 0.560111153767009, -0.2662676050517599, 0.47380052200993295, 0.429420073075858}},
    {"HM",
     0.1,
     0.2222222222222222,
     0.6666666666666666,
     0.3333333333333333,
     0.4,
     -0.13333333333333333,
     1.0,
     1.0,
     0,
     {0.09319213494652302, 0.7957927487162995, 0.24729670600425446, 0.782313008539512, 0.23131210258536195,
      0.1174731843086268, 0.6696334095935402, 0.11403464283960256, 0.6089132716885549, 0.1858009874315763}},
    {"HM",
     0.1,
     0.2222222222222222,
     0.6666666666666666,
     0.3333333333333333,
     0.4,
     -0.13333333333333333,
     1.7,
     4.3,
     1,
     {0.09319213494652302, 0.7974129336654997, 0.24729670600425446, 0.782313008539512, 0.23131210258536195,
      0.1174731843086268, 0.6696334095935402, 0.11403464283960256, 0.6089132716885549, 0.1858009874315763}},
    {"HM",
     0.15,
     0.25,
     0.5,
     0.5,
     0.35,
     -0.2,
     1.0,
     1.0,
     0,
     {-0.17277551418411813, 0.704522934438436, -0.0197967346056334, 0.736081714834354, 0.007246706048273043,
      -0.13122652818254907, 0.5581416906612048, -0.1284019680954332, 0.4713007538531426, 0.005683249878977325}},
};

// Maps position i in SpinCase::f to the mode number k; the last position, 9, holds k = 13. Only HM
// rewrites that mode, so its SSLO and SSNLO entries are plain nonspinning values and stay the same
// between rows that differ only in the quadrupole constants.
constexpr int kSpinModes[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 13};

// Coefficients present only in the HM variant: c_j = a + b log x + c log^2 x.
struct HMAdd {
  // k is the mode and j the power of x that the coefficient multiplies.
  int k, j;
  double a, b, c;
};
// The coefficients contain no nu, so the same rows serve tests at different mass ratios. Modes k =
// 1, k = 2 and k = 20 upward have no row, which means HM adds nothing to their polynomial.
const HMAdd kHMAdds[] = {
    {0, 6, -0.5361453134743557, -1.5600367264240624, 11449. / 88200.},
    {3, 5, -4.527041916522104, 0.7434273758553593, 0.},
    {3, 6, 2.981937332103236, -4.174659406514164, 1352. / 3969.},
    {4, 6, 4.243421536501654, -18.544715779075535, 169. / 98.},
    {5, 5, -0.7387476952133781, 0.04168816570648404, 0.},
    {5, 6, -0.6064347876689996, -0.07814851722217524, 0.006423857727970282},
    {6, 5, 0.06645231153714223, 0.1642172945446263, 0.},
    {6, 6, 4.702094939698349, -1.4492579183627639, 0.10278172364752451},
    {7, 5, -6.009171404553495, 0.9980153114115813, 0.},
    {7, 6, 4.946612919993593, -6.324527902445177, 0.5203324759655928},
    {8, 5, -14.633690582678764, 2.9256460798810267, 0.},
    {8, 6, 5.370820281253527, -18.028080626090983, 1.6445075783603922},
    {9, 5, 0.21122562893780544, 0.007552668545567954, 0.},
    {9, 6, 0.6954698480021734, -0.045868829656707945, 0.0025973734113594253},
    {10, 4, -0.3626116833872829, 0.3342993826686134, 0.},
    {10, 5, -1.2210109278350054, 0.13346303603712903, 0.},
    {10, 6, 0.3307525613092741, -0.5563049901981456, 0.041557974581750805},
    {11, 5, -1.2893903635541462, 0.3754516595830205, 0.},
    {11, 6, 5.534516111977199, -2.7581826438099877, 0.21038724632011346},
    {12, 4, 0.9710490992022113, 1.474060052767745, 0.},
    {12, 5, -7.1507394017332215, 1.204181047839922, 0.},
    {12, 6, 6.158685718798627, -8.019325343664953, 0.6649275933080129},
    {13, 5, -14.6765788895478, 2.837887984248931, 0.},
    {13, 6, 5.945650657963235, -17.987106103978597, 597529. / 368082.},
    {14, 4, -0.4191005874775984, 20723. / 370656., 0.},
    {14, 5, -0.5470367600420012, 0.014589362666582032, 0.},
    {14, 6, -0.670468777932017, -0.010612705664941704, 0.001250277515678781},
    {15, 4, 0.11894436114207466, 33337. / 189189., 0.},
    {15, 5, -0.020168519020176922, 0.049600555197339365, 0.},
    {15, 6, 1.309213587926891, -0.2999857992501745, 0.020004440250860497},
    {16, 4, -0.1730141439953753, 11713. / 22176., 0.},
    {16, 5, -1.8598787273050426, 0.25227794970506684, 0.},
    {16, 6, 1.5038409846301928, -1.338879975568653, 0.10127247876998127},
    {17, 4, 1.1251294602654682, 154972. / 189189., 0.},
    {17, 5, -2.526252757555509, 0.5783403476662599, 0.},
    {17, 6, 6.219386619889917, -4.058212416583905, 0.32007104401376796},
    {18, 4, 1.1674823841175552, 1.6060810331643665, 0.},
    {18, 5, -8.03974835627666, 1.3718948493709684, 0.},
    {18, 6, 6.951424091591444, -9.365685783541718, 0.7814234472992382},
    {19, 4, 2.5867656736437215, 47753. / 21021., 0.},
    {19, 5, -14.719871717781357, 2.7980705647681527, 0.},
    {19, 6, 6.313182769619637, -18.073907939714612, 1.6203596603197004},
};

// The HM Taylor polynomial minus the basic one at x: the added terms.
double hm_minus_v1_taylor(int k, double x) {
  // Natural logarithm, so x must be positive.
  const double L = std::log(x);
  double d = 0.;
  // Sums the rows of mode k and gives 0 for a mode without rows. For k = 0 at x = 0.1, L = -2.3026
  // and the single row gives -0.5361 + 3.5921 + 0.6882 = 3.7442, times x^6, so about 3.74e-6.
  for (const HMAdd &a : kHMAdds)
    if (a.k == k) d += (a.a + a.b * L + a.c * L * L) * gsl_pow_int(x, a.j);
  return d;
}

// The HM Pade modes, the order through which each matches its Taylor
// polynomial, and two small x at which its difference is resolved above
// rounding. (5,2)'s leading difference changes sign near x = 0.025, so it is
// probed above that.
struct PadeMode {
  // The Pade form and the polynomial agree through x^order, so their difference should start at
  // x^(order + 1).
  int k, order;
  // x1 is twice x2 in each row; the ratio of the differences at the two points gives the measured
  // exponent.
  double x1, x2;
};
// Modes absent from this list are compared with their polynomial directly in
// HMTaylorModesAddOnlyTheirExtraTerms. A mode whose form changes between Taylor and Pade must
// therefore be added or removed here, or it is checked by the wrong test. k = 2 is the one entry
// of order 5, and k = 10 the one probed at larger x.
const PadeMode kPadeModes[] = {{0, 6, 0.02, 0.01},  {2, 5, 0.02, 0.01},  {3, 6, 0.02, 0.01},  {4, 6, 0.02, 0.01},
                               {5, 6, 0.02, 0.01},  {7, 6, 0.02, 0.01},  {10, 6, 0.08, 0.04}, {11, 6, 0.02, 0.01},
                               {12, 6, 0.02, 0.01}, {15, 6, 0.02, 0.01}, {16, 6, 0.02, 0.01}, {17, 6, 0.02, 0.01},
                               {18, 6, 0.02, 0.01}, {19, 6, 0.02, 0.01}};

// Linear search of kPadeModes, which keeps that table the single place where the split between
// Pade and Taylor modes is recorded.
bool is_pade_mode(int k) {
  for (const PadeMode &p : kPadeModes)
    if (p.k == k) return true;
  return false;
}

using FlmS = void (*)(EOB_WAV_FLM_S_ARGS);

// Ties a spin function to the nonspinning function that must be in eob_wav_flm when it runs. The
// pairing matters because the spin function builds on the rho_lm the slot supplies.
struct SpinVariant {
  const char *name;
  FlmS fn;
  eob_wav_flm_fn slot;
};
// SSLO and SSNLO build on the basic amplitudes and HM on its own. The names also steer spin_mode
// and the lookup of reference rows, so renaming one here changes which modes are expected to carry
// spin.
const SpinVariant kSpinVariants[] = {{"SSLO", eob_wav_flm_s_SSLO, eob_wav_flm_v1},
                                     {"SSNLO", eob_wav_flm_s_SSNLO, eob_wav_flm_v1},
                                     {"HM", eob_wav_flm_s_HM, eob_wav_flm_HM}};

// Relies on m being positive, since in C++ a negative odd number modulo 2 is -1. For the modes a
// spin variant rewrites, odd m means that the amplitude carries the mass difference X1 - X2, which
// the zero-spin and small-x tests use.
bool odd_m(int k) { return MINDEX[k] % 2 == 1; }

// Modes a spin variant rewrites.
bool spin_mode(int k, const std::string &variant) { return k <= 8 || (k == 13 && variant == "HM"); }

// Owns the parameters the library reads through EOBPars and puts both globals back afterwards, so
// a test may change the slot or the flags without affecting the next one.
class Amplitudes : public ::testing::Test {
 protected:
  // The old globals are saved before being replaced, and the flags are raised so that a test
  // calling an amplitude function directly also starts from recomputed coefficients.
  void SetUp() override {
    saved_pars_ = EOBPars;
    saved_flm_ = eob_wav_flm;
    EOBPars = &pars_;
    raise_flags();
  }
  // pars_ dies with the fixture, so EOBPars must stop pointing at it here. The slot is restored
  // too because fresh_s overwrites it.
  void TearDown() override {
    EOBPars = saved_pars_;
    eob_wav_flm = saved_flm_;
  }
  // Raises the whole array rather than one flag, so a helper need not know which flag a given
  // variant reads.
  void raise_flags() {
    for (int i = 0; i < NFIRSTCALL; i++) pars_.firstcall[i] = 1;
  }
  // A fresh run's amplitudes: the flags are raised first.
  void fresh(eob_wav_flm_fn fn, double x, double nu, double *rho, double *f) {
    // Without this the function would reuse coefficients kept from an earlier call, possibly at
    // another nu.
    raise_flags();
    fn(x, nu, rho, f);
  }
  // Spin counterpart of fresh: raises the flags, installs the variant's nonspinning function, then
  // evaluates. The slot stays installed until the next fresh_s or TearDown.
  void fresh_s(const SpinVariant &v, double x, double nu, double X1, double X2, double a1, double a2, double C_Q1,
               double C_Q2, int usetidal, double *rho, double *f) {
    raise_flags();
    // Must precede the call, since the spin function obtains rho_lm through this pointer.
    eob_wav_flm = v.slot;
    // The fifth and sixth arguments are held at 0 throughout these tests, so the spins enter only
    // through a1 and a2.
    v.fn(x, nu, X1, X2, 0., 0., a1, a2, C_Q1, C_Q2, usetidal, rho, f);
  }

  // Value-initialised, so no member starts with an indeterminate value; SetUp then raises the
  // flags.
  EOBParameters pars_{};
  EOBParameters *saved_pars_ = nullptr;
  eob_wav_flm_fn saved_flm_ = nullptr;
};

// ---------------------------------------------------------------------------
// Nonspinning amplitudes
// ---------------------------------------------------------------------------

TEST_F(Amplitudes, ReferenceValuesOfEveryMode) {
  for (const RhoCase &c : kRhoCases) {
    double rho[KMAX], f[KMAX];
    // Each row is a first call, which keeps the coefficients of the previous row's nu out of the
    // result.
    fresh(c.hm ? eob_wav_flm_HM : eob_wav_flm_v1, c.x, c.nu, rho, f);
    for (int k = 0; k < KMAX; k++) {
      SCOPED_TRACE("k = " + std::to_string(k) + (c.hm ? " HM" : " v1") + " x = " + std::to_string(c.x));
      // The tolerance is relative because the references range from about 0.02 to above 3 in size.
      // For the smallest, 0.0207, it allows only about 4e-16.
      EXPECT_NEAR(rho[k], c.rho[k], 2e-14 * std::fabs(c.rho[k]));
      // f = rho^l, keeping the sign of rho for odd l (some rho are negative at x = 0.8).
      const double fl = std::pow(c.rho[k], LINDEX[k]);
      // Compared with the power of the reference rho, not of the computed one, so f is checked
      // independently. The tolerance is wider than for rho because raising to the power l
      // multiplies a relative error by about l.
      EXPECT_NEAR(f[k], fl, 1e-13 * std::fabs(fl));
    }
  }
}

TEST_F(Amplitudes, SmallXGivesUnity) {
  for (eob_wav_flm_fn fn : {eob_wav_flm_v1, eob_wav_flm_HM}) {
    for (double nu : {0.25, 0.1, 1e-3}) {
      // At 1e-200 the square of x underflows to zero while log x is still finite, about -460, so
      // products of powers and logarithms must vanish without producing a NaN. The bound 3e-200 is
      // far below the spacing of doubles near 1, so there the result must equal 1 exactly.
      for (double x : {1e-4, 1e-8, 1e-12, 1e-200}) {
        double rho[KMAX], f[KMAX];
        fresh(fn, x, nu, rho, f);
        for (int k = 0; k < KMAX; k++) {
          SCOPED_TRACE("k = " + std::to_string(k) + " x = " + std::to_string(x));
          // rho_lm starts as 1 plus a term linear in x, so this bounds the size of the linear
          // coefficient by 3.
          EXPECT_LT(std::fabs(rho[k] - 1.), 3. * x);
          // (1 + e)^l is about 1 + l e for small e, hence the extra factor l.
          EXPECT_LT(std::fabs(f[k] - 1.), 3. * LINDEX[k] * x);
        }
      }
    }
  }
}

// Compares the two variants at the same x and nu. Where HM keeps a polynomial, the difference must
// be exactly the rows of kHMAdds, which also shows that the shared coefficients agree.
TEST_F(Amplitudes, HMTaylorModesAddOnlyTheirExtraTerms) {
  for (double nu : {0.25, 0.16}) {
    for (double x : {0.02, 0.1, 0.3}) {
      double rv1[KMAX], fv1[KMAX], rhm[KMAX], fhm[KMAX];
      fresh(eob_wav_flm_v1, x, nu, rv1, fv1);
      fresh(eob_wav_flm_HM, x, nu, rhm, fhm);
      for (int k = 0; k < KMAX; k++) {
        // For these modes the difference also contains the terms by which a Pade form departs from
        // its polynomial; PadeFormsMatchTheirTaylorPolynomials handles them.
        if (is_pade_mode(k)) continue;
        SCOPED_TRACE("k = " + std::to_string(k));
        // These modes have no added terms, so both variants must give the same bits, not merely
        // close values.
        if (k == 1 || LINDEX[k] >= 7) {
          EXPECT_EQ(rhm[k], rv1[k]);
          EXPECT_EQ(fhm[k], fv1[k]);
        } else {
          // Reached by k = 6, 8, 9, 13 and 14, the non-Pade modes that have rows. The tolerance is
          // absolute because subtracting two numbers near 1 leaves a rounding error of order 1e-16
          // however small the difference is.
          EXPECT_NEAR(rhm[k] - rv1[k], hm_minus_v1_taylor(k, x), 1e-15);
        }
      }
    }
  }
}

// The Pade forms differ from their Taylor polynomials at order x^(N+D+1);
// the coefficients' log x shifts the local exponent by a fraction.
TEST_F(Amplitudes, PadeFormsMatchTheirTaylorPolynomials) {
  const double nu = 0.2;
  // Returns how far the HM value lies from its own Taylor polynomial, which is rebuilt as the
  // basic value plus the rows of kHMAdds. Both calls go through fresh and so use the same nu.
  auto pade_minus_taylor = [&](int k, double x) {
    double rv1[KMAX], fv1[KMAX], rhm[KMAX], fhm[KMAX];
    fresh(eob_wav_flm_v1, x, nu, rv1, fv1);
    fresh(eob_wav_flm_HM, x, nu, rhm, fhm);
    return rhm[k] - (rv1[k] + hm_minus_v1_taylor(k, x));
  };
  for (const PadeMode &p : kPadeModes) {
    SCOPED_TRACE("k = " + std::to_string(p.k));
    const double d1 = pade_minus_taylor(p.k, p.x1);
    const double d2 = pade_minus_taylor(p.k, p.x2);
    // If the difference behaves as C x^n, then d1/d2 = (x1/x2)^n and the quotient of logarithms is
    // n. With x1/x2 = 2 and n = 7 the differences have ratio 128, and log 128 / log 2 = 7. The
    // absolute value drops the sign of C.
    const double exponent = std::log(std::fabs(d1 / d2)) / std::log(p.x1 / p.x2);
    // For order 6 this accepts 6.2 to 7.8. The width leaves room for the logarithms yet stays
    // below 1, so a clean exponent of 6, one order too low, is rejected.
    EXPECT_NEAR(exponent, p.order + 1, 0.8);
  }
}

// Pins down the caching: a call with the flag down uses the coefficients of the nu seen when the
// flag was last up, apart from a few terms evaluated from the current argument.
TEST_F(Amplitudes, CacheKeepsTheFirstCallsNu) {
  const double x = 0.1;
  for (eob_wav_flm_fn fn : {eob_wav_flm_v1, eob_wav_flm_HM}) {
    // Suffix A is a clean run at nu = 0.1, B a clean run at 0.25, S the stale call and R the call
    // after raising the flags again.
    double rA[KMAX], fA[KMAX], rB[KMAX], fB[KMAX], rS[KMAX], fS[KMAX], rR[KMAX], fR[KMAX];
    fresh(fn, x, 0.1, rA, fA);   // a run at nu = 0.1
    fresh(fn, x, 0.25, rB, fB);  // a run at nu = 0.25 ...
    fn(x, 0.1, rS, fS);          // ... called again with another nu: stale c1, c2
    for (int k = 0; k < KMAX; k++) {
      SCOPED_TRACE("k = " + std::to_string(k));
      if (k == 1 || k == 2 || k == 4) {
        // Only the nu terms of c3 follow the new nu.
        EXPECT_NE(rS[k], rB[k]);
        // Differs from the clean run at the same nu as well, because only part of the coefficients
        // followed the argument.
        EXPECT_NE(rS[k], rA[k]);
      } else {
        // The passed nu has no effect on these modes: the result equals that of the kept nu bit
        // for bit.
        EXPECT_EQ(rS[k], rB[k]);
      }
    }
    // (2,2) in the Taylor form: the difference is the change of c3 alone.
    auto c3nu = [](double n) {
      // Only the nu-dependent part of c3 is written out, since the constant part cancels in the
      // difference below.
      return -2.902228713904598 * n - 1.9301558466099282 * n * n + 0.2715020968103451 * n * n * n;
    };
    // c3nu(0.1) = -0.30925 and c3nu(0.25) = -0.84195, so with x^3 = 0.001 the stale value lies
    // about 5.327e-4 above the clean one. The same check serves both functions because k = 1 is
    // identical in them.
    EXPECT_NEAR(rS[1] - rB[1], (c3nu(0.1) - c3nu(0.25)) * x * x * x, 1e-15);
    // Raising the flag recomputes with the current nu.
    raise_flags();
    fn(x, 0.1, rR, fR);
    for (int k = 0; k < KMAX; k++) {
      // Equality with run A shows that nothing from nu = 0.25 survives a raised flag.
      EXPECT_EQ(rR[k], rA[k]);
      EXPECT_EQ(fR[k], fA[k]);
    }
  }
}

// Calls the functions directly instead of through fresh, which would raise the flags again before
// the second call and hide what the first one cleared. SetUp has already raised them.
TEST_F(Amplitudes, EachVariantClearsOnlyItsOwnFlag) {
  double rho[KMAX], f[KMAX];
  eob_wav_flm_v1(0.1, 0.2, rho, f);
  EXPECT_EQ(pars_.firstcall[FIRSTCALL_EOBWAVFLMV1], 0);
  EXPECT_EQ(pars_.firstcall[FIRSTCALL_EOBWAVFLMHM], 1);
  // A flag neither function uses must stay up, otherwise its real owner would skip its own
  // first-call work.
  EXPECT_EQ(pars_.firstcall[FIRSTCALL_EOBDYNSGS], 1);
  eob_wav_flm_HM(0.1, 0.2, rho, f);
  EXPECT_EQ(pars_.firstcall[FIRSTCALL_EOBWAVFLMHM], 0);
  EXPECT_EQ(pars_.firstcall[FIRSTCALL_EOBDYNSGS], 1);
}

// The caches are per thread: runs at different nu side by side give the
// serial results bit for bit.
TEST_F(Amplitudes, ThreadsKeepTheirOwnCaches) {
  // Two different mass ratios, so coefficients leaking from one thread to the other would change
  // the results.
  const double nus[2] = {0.25, 0.08};
  const double xs[3] = {0.05, 0.1, 0.2};
  double serial[2][3][KMAX], parallel[2][3][KMAX];
  // Evaluates one binary with a local parameter set. EOBPars must itself be per thread for this to
  // work, since both workers point it at their own pars.
  auto run = [&](int i, double(*out)[KMAX]) {
    EOBParameters pars{};
    // Matters for the serial calls, which run on the test's own thread and must hand the fixture's
    // pointer back before pars goes out of scope.
    EOBParameters *saved = EOBPars;
    EOBPars = &pars;
    // Repeating the work makes it likely that the two threads overlap, with one recomputing its
    // coefficients while the other is using its own.
    for (int n = 0; n < 200; n++) {
      // Raised once per repetition, so the first x recomputes the coefficients and the other two
      // reuse the kept ones; both paths are exercised.
      for (int j = 0; j < NFIRSTCALL; j++) pars.firstcall[j] = 1;
      for (int j = 0; j < 3; j++) {
        double rho[KMAX];
        // Only f is kept for the comparison.
        eob_wav_flm_HM(xs[j], nus[i], rho, out[j]);
      }
    }
    EOBPars = saved;
  };
  for (int i = 0; i < 2; i++) run(i, serial[i]);
  std::vector<std::thread> threads;
  // Each thread writes to its own half of parallel, so the outputs need no lock.
  for (int i = 0; i < 2; i++) threads.emplace_back(run, i, parallel[i]);
  // The results may be read only after the join, and destroying a thread that is still joinable
  // would terminate the program.
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < 2; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < KMAX; k++) EXPECT_EQ(parallel[i][j][k], serial[i][j][k]);
}

// ---------------------------------------------------------------------------
// Spin-dependent amplitudes
// ---------------------------------------------------------------------------

TEST_F(Amplitudes, SpinReferenceValues) {
  for (const SpinCase &c : kSpinCases) {
    const SpinVariant *v = nullptr;
    // Finds the function pair by comparing the text of the names, not the pointers.
    for (const SpinVariant &s : kSpinVariants)
      if (std::string(s.name) == c.variant) v = &s;
    // An assertion rather than an expectation, because v is dereferenced right below.
    ASSERT_NE(v, nullptr);
    double rho[KMAX], f[KMAX];
    fresh_s(*v, c.x, c.nu, c.X1, c.X2, c.a1, c.a2, c.C_Q1, c.C_Q2, c.usetidal, rho, f);
    for (int i = 0; i < 10; i++) {
      SCOPED_TRACE(std::string(c.variant) + " k = " + std::to_string(kSpinModes[i]) +
                   " usetidal = " + std::to_string(c.usetidal) + " X1 = " + std::to_string(c.X1));
      // Relative tolerance with a small absolute floor, which matters for nearly cancelling
      // entries such as the 0.00568 of k = 13 in the last HM row.
      EXPECT_NEAR(f[kSpinModes[i]], c.f[i], 1e-13 * std::fabs(c.f[i]) + 1e-16);
    }
  }
}

TEST_F(Amplitudes, ZeroSpinGivesNonspinningAmplitudes) {
  // The masses satisfy X1 + X2 = 1 and X1 X2 = nu, and X12 = 1/3 is the factor expected on the
  // rewritten odd-m modes.
  const double nu = 2. / 9., X1 = 2. / 3., X2 = 1. / 3., X12 = X1 - X2;
  for (const SpinVariant &v : kSpinVariants) {
    for (int usetidal : {0, 1}) {
      for (double x : {0.05, 0.2}) {
        double r0[KMAX], f0[KMAX], rs[KMAX], fs[KMAX];
        fresh(v.slot, x, nu, r0, f0);
        // The quadrupole constants differ from 1 on purpose: they multiply terms quadratic in the
        // spins, so they must drop out at zero spin even with usetidal set.
        fresh_s(v, x, nu, X1, X2, 0., 0., 2.5, 6., usetidal, rs, fs);
        for (int k = 0; k < KMAX; k++) {
          SCOPED_TRACE(std::string(v.name) + " k = " + std::to_string(k));
          EXPECT_EQ(rs[k], r0[k]);
          // Rewritten odd-m modes carry the mass difference inside f, so at zero spin they are X12
          // times the nonspinning value; the others reduce to it unchanged. The comparison allows
          // a few units in the last place for the multiplication.
          if (spin_mode(k, v.name) && odd_m(k))
            EXPECT_DOUBLE_EQ(fs[k], X12 * f0[k]);
          else
            EXPECT_DOUBLE_EQ(fs[k], f0[k]);
        }
      }
    }
  }
}

TEST_F(Amplitudes, SpinsLeaveTheOtherModesAlone) {
  const double nu = 0.16, X1 = 0.8, X2 = 0.2, x = 0.15;
  for (const SpinVariant &v : kSpinVariants) {
    double r0[KMAX], f0[KMAX], rs[KMAX], fs[KMAX];
    fresh(v.slot, x, nu, r0, f0);
    // Large unequal spins and quadrupole constants away from 1, so an unwanted spin term in
    // another mode would show up.
    fresh_s(v, x, nu, X1, X2, 0.7, -0.15, 3., 5., 1, rs, fs);
    for (int k = 0; k < KMAX; k++) {
      SCOPED_TRACE(std::string(v.name) + " k = " + std::to_string(k));
      EXPECT_EQ(rs[k], r0[k]);
      // Applies to k = 9 upward, except that k = 13 is exempt for HM, which rewrites it.
      if (!spin_mode(k, v.name)) EXPECT_EQ(fs[k], f0[k]);
    }
  }
}

// Exchanging two identical bodies changes nothing, while the rewritten odd-m modes change sign
// under that exchange, so they must vanish.
TEST_F(Amplitudes, EqualMassesEqualSpinsSilenceOddModes) {
  const double nu = 0.25, X = 0.5;
  for (const SpinVariant &v : kSpinVariants) {
    // Black holes, and bodies with equal quadrupole constants.
    for (auto [usetidal, cq] : {std::pair{0, 1.}, std::pair{1, 1.}, std::pair{1, 4.2}}) {
      double rho[KMAX], f[KMAX];
      fresh_s(v, 0.2, nu, X, X, 0.3, 0.3, cq, cq, usetidal, rho, f);
      for (int k = 0; k < KMAX; k++) {
        SCOPED_TRACE(std::string(v.name) + " k = " + std::to_string(k));
        // X1 - X2 and a1 - a2 are both zero here, so an expression holding their quotient would be
        // 0/0 and show up as a NaN.
        EXPECT_TRUE(std::isfinite(f[k]));
        // Exact zero is required, not a small number: each term must carry one of the two
        // vanishing differences.
        if (spin_mode(k, v.name) && odd_m(k)) EXPECT_EQ(f[k], 0.);
      }
    }
  }
}

// With equal masses the X1 - X2 part is gone, and what remains of the rewritten odd-m modes is
// proportional to a1 - a2.
TEST_F(Amplitudes, EqualMassesUnequalSpinsDriveOddModesByA12) {
  const double nu = 0.25, X = 0.5, x = 0.1, v = std::sqrt(x);
  const double a1 = 0.4, a2 = -0.1, a12 = a1 - a2;
  for (const SpinVariant &var : kSpinVariants) {
    double rho[KMAX], f[KMAX];
    fresh_s(var, x, nu, X, X, a1, a2, 1., 1., 0, rho, f);
    for (int k = 0; k < KMAX; k++) {
      SCOPED_TRACE(std::string(var.name) + " k = " + std::to_string(k));
      EXPECT_TRUE(std::isfinite(f[k]));
      if (spin_mode(k, var.name) && odd_m(k)) EXPECT_NE(f[k], 0.);
    }
    // Closed form for k = 0 with X1 = X2, where the final division by 4 is the factor nu = 0.25.
    // With a12 = 0.5 and v = 0.3162 the terms are -0.23717 and +0.08654, so f[0] is about
    // -0.15063. The other variants have further or different terms, hence the restriction to SSLO.
    if (std::string(var.name) == "SSLO")
      EXPECT_NEAR(f[0], -1.5 * a12 * v + (110. / 21. + (79. / 84.) / 4.) * a12 * v * v * v, 1e-15);
  }
}

TEST_F(Amplitudes, TidalFormsWithUnitQuadrupolesAreTheBlackHoleForms) {
  // Solves X1 + X2 = 1 and X1 X2 = nu for the heavier body first; nu = 0.2 gives X1 = 0.7236 and
  // X2 = 0.2764. The root needs nu no larger than 0.25.
  const double nu = 0.2, X1 = (1. + std::sqrt(1. - 4. * nu)) / 2., X2 = 1. - X1;
  for (const SpinVariant &v : kSpinVariants) {
    double r0[KMAX], f0[KMAX], r1[KMAX], f1[KMAX];
    fresh_s(v, 0.12, nu, X1, X2, 0.5, -0.2, 1., 1., 0, r0, f0);
    fresh_s(v, 0.12, nu, X1, X2, 0.5, -0.2, 1., 1., 1, r1, f1);
    for (int k = 0; k < KMAX; k++) {
      SCOPED_TRACE(std::string(v.name) + " k = " + std::to_string(k));
      // Agreement up to rounding is asked, not equal bits, because the two settings of usetidal
      // may evaluate the same expression differently.
      EXPECT_NEAR(f1[k], f0[k], 1e-15);
    }
  }
}

TEST_F(Amplitudes, SpinSmallXLimit) {
  const double nu = 0.16, X1 = 0.8, X2 = 0.2;
  for (const SpinVariant &v : kSpinVariants) {
    double rho[KMAX], f[KMAX];
    // The spin terms start at v = sqrt(x), here 1e-7, not at x = 1e-14, which is why the tolerance
    // below is far larger than x.
    fresh_s(v, 1e-14, nu, X1, X2, 0.6, 0.1, 2., 3., 1, rho, f);
    for (int k = 0; k < KMAX; k++) {
      SCOPED_TRACE(std::string(v.name) + " k = " + std::to_string(k));
      // Rewritten odd-m modes tend to X1 - X2 = 0.6, the rest to 1.
      const double limit = spin_mode(k, v.name) && odd_m(k) ? X1 - X2 : 1.;
      EXPECT_NEAR(f[k], limit, 1e-6);
    }
  }
}

TEST_F(Amplitudes, HMSpinAmplitudesUseTheSlot) {
  // Whatever the slot holds supplies rho_lm.
  double r0[KMAX], f0[KMAX], rs[KMAX], fs[KMAX];
  fresh(eob_wav_flm_v1, 0.1, 0.2, r0, f0);
  // Deliberately pairs the HM spin function with the basic slot, unlike kSpinVariants. If the
  // function called the HM amplitudes itself, modes with added terms would differ from r0.
  fresh_s({"HM", eob_wav_flm_s_HM, eob_wav_flm_v1}, 0.1, 0.2, 0.7236067977499789, 0.2763932022500211, 0.3, 0.1, 1., 1.,
          0, rs, fs);
  for (int k = 0; k < KMAX; k++) EXPECT_EQ(rs[k], r0[k]);
}

// The spin variants keep their x-independent factors for the last binary: a
// call right after another binary's gives bitwise a first call's, whichever
// argument differs.
TEST_F(Amplitudes, SpinVariantsKeptFactorsFollowEveryArgument) {
  const double x = 0.09;
  // The entries are treated as independent arguments: changing one at a time breaks relations such
  // as X1 + X2 = 1, which does not matter for a test of what is remembered.
  const double base[8] = {0.2, 0.72, 0.28, 0.36, -0.1, 3.1, 5.7, 1.};  // nu X1 X2 a1 a2 C_Q1 C_Q2 usetidal
  // Differs from base in each of the eight entries, so evaluating it displaces the factors kept
  // for base.
  const double other[8] = {0.16, 0.8, 0.2, -0.2, 0.3, 1., 1., 0.};
  for (const SpinVariant &v : kSpinVariants) {
    SCOPED_TRACE(v.name);
    // Unpacks the array in the order given above. It goes through fresh_s, so the flags are raised
    // each time and only the factors kept by the spin functions can carry over.
    auto eval = [&](const double *p, double *rho, double *f) {
      fresh_s(v, x, p[0], p[1], p[2], p[3], p[4], p[5], p[6], (int)p[7], rho, f);
    };
    for (int i = 0; i < 8; i++) {
      double changed[8];
      std::copy(base, base + 8, changed);
      // The last entry is a switch: 1.1 would be cast back to 1 and change nothing, so it is set
      // to 0. The others grow by a tenth, for example nu from 0.2 to 0.22.
      changed[i] = i == 7 ? 0. : 1.1 * base[i];
      double rho1[KMAX], f1[KMAX], rho2[KMAX], f2[KMAX];
      // First path: changed is evaluated after a binary that differs from it in several arguments,
      // so its factors are computed anew and serve as the reference.
      eval(other, rho1, f1);
      eval(changed, rho1, f1);
      // Second path: this call displaces the factors of changed, so that base is computed afresh
      // and becomes the remembered binary.
      eval(other, rho2, f2);
      eval(base, rho2, f2);
      // Now only argument i differs from the remembered binary. If the functions left that
      // argument out of their comparison, they would reuse the factors of base and f2 would depart
      // from f1.
      eval(changed, rho2, f2);
      // Compares the bytes of the whole array, which is stricter than ==, since it also tells 0
      // from -0.
      EXPECT_EQ(std::memcmp(f1, f2, sizeof f1), 0) << "argument " << i;
      EXPECT_EQ(std::memcmp(rho1, rho2, sizeof rho1), 0) << "argument " << i;
    }
  }
}

}  // namespace
