// Resummed amplitudes of the factorized multipoles: rho_lm, f_lm = rho_lm^l
// (nonspinning, Taylor and Pade forms) and the spin-dependent f_lm.
// GSL's integer powers inline (the same products as its library functions).
#define HAVE_INLINE 1
#include <gsl/gsl_math.h>

#include <array>

#include "QuorvelinS.h"

namespace {

// The Euler logarithms E_m of one evaluation share a single log x (same
// sums as Eulerlog, so same bits).
constexpr double EulerGammaLog2 = EulerGamma_plus_log2;

// Columns c0..c5 of the basic variant, c0..c6 of the HM variant.
constexpr int NC_V1 = 6;
constexpr int NC_HM = 7;

// Resummed forms of the HM variant: the Taylor modes (those with
// x-dependent coefficients first) and the P^4_2 modes; (2,1) is P^5_1 and
// (3,1) is P^3_2.
constexpr int kHMTaylor[21] = {1, 6, 8, 9, 13, 14, 20, 22, 24, 26, 21, 23, 25, 27, 28, 29, 30, 31, 32, 33, 34};
// Together with (2,1) and (3,1) the two lists must name every mode index from 0 to 34 exactly
// once: 21 + 12 + 2 = 35. A mode left out of both would keep the default slot {0, 0} in kHMSlot
// and so write into the (2,1) coefficients.
constexpr int kHMPade42[12] = {3, 4, 5, 7, 10, 11, 12, 15, 16, 17, 18, 19};

// Each mode's form (0: P^5_1, 1: P^3_2, 2: P^4_2, 3: Taylor) and its lane in
// the table of that form.
struct HMSlot {
  int form, lane;
};
// Inverse of the two lists, built at compile time. Mode 8, for instance, is entry 2 of kHMTaylor,
// so its slot is {3, 2} and its c_j sits in taylor[j][2].
constexpr std::array<HMSlot, KMAX> kHMSlot = [] {
  std::array<HMSlot, KMAX> s{};
  s[0] = {0, 0};
  s[2] = {1, 0};
  for (int i = 0; i < 12; i++) s[kHMPade42[i]] = {2, i};
  for (int i = 0; i < 21; i++) s[kHMTaylor[i]] = {3, i};
  return s;
}();

// The coefficient tables, column by column: the modes of one resummed form
// are consecutive, so that the evaluation loops run over them as lanes, each
// mode with its own unchanged sequence of operations. The lanes past the
// last mode are padding (zero coefficients, results never read).
struct CoefsV1 {
  // The width 36 is the 35 modes rounded up to a multiple of four doubles, so each column fills a
  // whole number of 32-byte blocks and every column starts aligned, not just the first.
  alignas(32) double c[NC_V1][36];
  // The arguments run mode first, then power of x, while the storage runs the other way round; the
  // fill code can thus be written mode by mode.
  double &at(int k, int j) { return c[j][k]; }
};

// The 21 Taylor modes are padded to 24 lanes, and the 12 P^4_2 modes need no padding. The two
// single-mode forms are plain arrays over j, so that the Pade functions can take them as a pointer
// to c0.
struct CoefsHM {
  alignas(32) double taylor[NC_HM][24];
  alignas(32) double pade42[NC_HM][12];
  double pade51[NC_HM];  // (2,1)
  double pade32[NC_HM];  // (3,1)
  // Used only while the nu columns are filled, where the switch per access does not matter. The
  // evaluation loops index the arrays directly by lane.
  double &at(int k, int j) {
    const HMSlot s = kHMSlot[k];
    switch (s.form) {
      case 0:
        return pade51[j];
      case 1:
        return pade32[j];
      case 2:
        return pade42[j][s.lane];
      default:
        return taylor[j][s.lane];
    }
  }
};

// One table per variant; the nu-dependent columns live for a run.

// c0 = 1, the nu-dependent c1 and c2 of every mode and the constant c2 of
// l >= 4; everything else zero. Shared by both variants.
template <class Coefs>
void flm_nu_coefs(Coefs &c, double nu) {
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  const double nu4 = nu3 * nu;
  const double d13 = 1. - 3. * nu;
  const double d13sq = d13 * d13;
  const double d5 = 1. - 5. * nu + 5. * nu2;
  const double d43 = 1. - 4. * nu + 3. * nu2;
  // d7 and d4 are negative for small nu, which the signs of the numerators below take into
  // account. For 0 <= nu <= 1/4 no denominator reaches zero: at nu = 1/4, d13 = 0.25, d5 = 0.0625,
  // d43 = 0.1875, d4 = -0.0625 and d7 = -0.015625, so the l = 7 and l = 8 quotients there are the
  // most sensitive to rounding.
  const double d7 = 7. * nu3 - 14. * nu2 + 7. * nu - 1.;
  const double d4 = 4. * nu3 - 10. * nu2 + 6. * nu - 1.;

  // The reset is needed because the table outlives the call and the x-dependent code writes only
  // the entries that have a term. Whatever it skips, such as c3 of (7,2) or the padding lanes, has
  // to be zero from here on.
  c = Coefs{};
  // Mode k stands for (l,m) with k = l(l-1)/2 + m - 2, so (2,1) is 0, (4,1) is 5 and (8,8) is 34.
  // The loop stops at KMAX, so padding lanes keep c0 = 0.
  for (int k = 0; k < KMAX; k++) c.at(k, 0) = 1.;

  // (2,1)
  c.at(0, 1) = -59. / 56. + 23. / 84. * nu;
  c.at(0, 2) = -47009. / 56448. - 10993. / 14112. * nu + 617. / 4704. * nu2;
  // (2,2)
  c.at(1, 1) = -43. / 42. + 55. / 84. * nu;
  c.at(1, 2) = -20555. / 10584. - 33025. / 21168. * nu + 19583. / 42336. * nu2;
  // (3,1)
  c.at(2, 1) = -13. / 18. - 2. / 9. * nu;
  c.at(2, 2) = 101. / 7128. - 1685. / 1782. * nu - 829. / 1782. * nu2;
  // (3,2)
  c.at(3, 1) = (328. - 1115. * nu + 320. * nu2) / (270. * (3. * nu - 1.));
  c.at(3, 2) = (-1444528. + 8050045. * nu - 4725605. * nu2 - 20338960. * nu3 + 3085640. * nu4) / (1603800. * d13sq);
  // (3,3)
  c.at(4, 1) = -7. / 6. + 2. / 3. * nu;
  c.at(4, 2) = -6719. / 3960. - 1861. / 990. * nu + 149. / 330. * nu2;
  // (4,1)
  c.at(5, 1) = (602. - 1385. * nu + 288. * nu2) / (528. * (2. * nu - 1.));
  // From l = 4 on c2 is a plain number, except for (4,2) and (4,4), which still depend on nu.
  c.at(5, 2) = -0.36778992787515513;
  // (4,2)
  c.at(6, 1) = (1146. - 3530. * nu + 285. * nu2) / (1320. * (3. * nu - 1.));
  c.at(6, 2) =
      -(114859044. - 295834536. * nu - 1204388696. * nu2 + 3047981160. * nu3 + 379526805. * nu4) / (317116800. * d13sq);
  // (4,3)
  c.at(7, 1) = (222. - 547. * nu + 160. * nu2) / (176. * (2. * nu - 1.));
  c.at(7, 2) = -0.9783218202252293;
  // (4,4)
  c.at(8, 1) = (1614. - 5870. * nu + 2625. * nu2) / (1320. * (3. * nu - 1.));
  c.at(8, 2) = (-511573572. + 2338945704. * nu - 313857376. * nu2 - 6733146000. * nu3 + 1252563795. * nu4) /
               (317116800. * d13sq);
  // (5,1)
  c.at(9, 1) = (319. - 626. * nu + 8. * nu2) / (390. * (2. * nu - 1.));
  c.at(9, 2) = -31877. / 304200.;
  // (5,2)
  c.at(10, 1) = (-15828. + 84679. * nu - 104930. * nu2 + 21980. * nu3) / (13650. * d5);
  c.at(10, 2) = -0.4629337197600934;
  // (5,3)
  c.at(11, 1) = (375. - 850. * nu + 176. * nu2) / (390. * (2. * nu - 1.));
  c.at(11, 2) = -410833. / 709800.;
  // (5,4)
  c.at(12, 1) = (-17448. + 96019. * nu - 127610. * nu2 + 33320. * nu3) / (13650. * d5);
  c.at(12, 2) = -1.0442142414362194;
  // (5,5)
  c.at(13, 1) = (487. - 1298. * nu + 512. * nu2) / (390. * (2. * nu - 1.));
  c.at(13, 2) = -1.5749727622804546;
  // (6,1)
  c.at(14, 1) = (-161. + 694. * nu - 670. * nu2 + 124. * nu3) / (144. * d43);
  c.at(14, 2) = -0.29175486850885135;
  // (6,2)
  c.at(15, 1) = (-74. + 378. * nu - 413. * nu2 + 49. * nu3) / (84. * d5);
  c.at(15, 2) = -0.24797525070634313;
  // (6,3)
  c.at(16, 1) = (-169. + 742. * nu - 750. * nu2 + 156. * nu3) / (144. * d43);
  c.at(16, 2) = -0.5605554442947213;
  // (6,4)
  c.at(17, 1) = (-86. + 462. * nu - 581. * nu2 + 133. * nu3) / (84. * d5);
  c.at(17, 2) = -476887. / 659736.;
  // (6,5)
  c.at(18, 1) = (-185. + 838. * nu - 910. * nu2 + 220. * nu3) / (144. * d43);
  c.at(18, 2) = -1.0973940686333457;
  // (6,6)
  c.at(19, 1) = (-106. + 602. * nu - 861. * nu2 + 273. * nu3) / (84. * d5);
  c.at(19, 2) = -1025435. / 659736.;
  // (7,1)
  c.at(20, 1) = (-618. + 2518. * nu - 2083. * nu2 + 228. * nu3) / (714. * d43);
  c.at(20, 2) = -0.1508235111143767;
  // (7,2)
  c.at(21, 1) = (16832. - 123489. * nu + 273924. * nu2 - 190239. * nu3 + 32760. * nu4) / (14994. * d7);
  c.at(21, 2) = -0.351319484450667;
  // (7,3)
  c.at(22, 1) = (-666. + 2806. * nu - 2563. * nu2 + 420. * nu3) / (714. * d43);
  c.at(22, 2) = -0.37187416047628863;
  // (7,4)
  c.at(23, 1) = (17756. - 131805. * nu + 298872. * nu2 - 217959. * nu3 + 41076. * nu4) / (14994. * d7);
  c.at(23, 2) = -0.6473746896670599;
  // (7,5)
  c.at(24, 1) = (-762. + 3382. * nu - 3523. * nu2 + 804. * nu3) / (714. * d43);
  c.at(24, 2) = -0.8269193364414116;
  // (7,6)
  c.at(25, 1) = (2144. - 16185. * nu + 37828. * nu2 - 29351. * nu3 + 6104. * nu4) / (1666. * d7);
  c.at(25, 2) = -1.1403265020692532;
  // (7,7)
  c.at(26, 1) = (-906. + 4246. * nu - 4963. * nu2 + 1380. * nu3) / (714. * d43);
  c.at(26, 2) = -1.5418467934923434;
  // (8,1)
  c.at(27, 1) = (20022. - 126451. * nu + 236922. * nu2 - 138430. * nu3 + 21640. * nu4) / (18240. * d4);
  c.at(27, 2) = -0.26842133517043704;
  // (8,2)
  c.at(28, 1) = (2462. - 17598. * nu + 37119. * nu2 - 22845. * nu3 + 3063. * nu4) / (2736. * d7);
  c.at(28, 2) = -0.2261796441029474;
  // (8,3)
  c.at(29, 1) = (20598. - 131059. * nu + 249018. * nu2 - 149950. * nu3 + 24520. * nu4) / (18240. * d4);
  c.at(29, 2) = -0.4196774909106648;
  // (8,4)
  c.at(30, 1) = (2666. - 19434. * nu + 42627. * nu2 - 28965. * nu3 + 4899. * nu4) / (2736. * d7);
  c.at(30, 2) = -0.47652059150068155;
  // (8,5)
  c.at(31, 1) = (4350. - 28055. * nu + 54642. * nu2 - 34598. * nu3 + 6056. * nu4) / (3648. * d4);
  c.at(31, 2) = -0.7220789990670207;
  // (8,6)
  c.at(32, 1) = (1002. - 7498. * nu + 17269. * nu2 - 13055. * nu3 + 2653. * nu4) / (912. * d7);
  c.at(32, 2) = -376847. / 415872.;
  // (8,7)
  c.at(33, 1) = (23478. - 154099. * nu + 309498. * nu2 - 207550. * nu3 + 38920. * nu4) / (18240. * d4);
  c.at(33, 2) = -1.175404252991305;
  // (8,8)
  c.at(34, 1) = (3482. - 26778. * nu + 64659. * nu2 - 53445. * nu3 + 12243. * nu4) / (2736. * d7);
  c.at(34, 2) = -1.5337092502821381;
}

// The x-dependent coefficients, c_j = A + B E_m with E_m the Euler
// logarithm of order m (both variants), and c_j = A + B L (+ C L^2) with
// L = log x (the HM variant alone). A difference a - b E is written as
// a + (-b) E, which is the same operation.
struct EulerCoef {
  // k is the mode, j the power of x the coefficient multiplies, and m the index into Logm, which
  // equals the mode's own m.
  int k, j;
  double A, B;
  int m;
};
// Rows are found by their (k, j) pair, so their order is free, but a pair may appear only once. A
// row added or removed here also needs a matching change in the columns or single terms that
// consume it, or one of the compile-time checks below fails.
constexpr EulerCoef kEulerCoefs[] = {
    // (2,1)
    {0, 3, 2.9192806270460925, -(107. / 105.), 1},
    {0, 4, -1.28235780892213, 6313. / 5880., 1},
    {0, 5, -3.8466571723355227, 0.8486467106683944, 1},
    // (2,2)
    {1, 3, 12.736034731834051, -(428. / 105.), 2},
    {1, 4, -2.4172313935587004, 9202. / 2205., 2},
    {1, 5, -30.14143102836864, 439877. / 55566., 2},
    // (3,1)
    {2, 3, 1.9098284139598072, -(26. / 63.), 1},
    {2, 4, 0.5368150316615179, 169. / 567., 1},
    {2, 5, 1.4497991763035063, -(1313. / 224532.), 1},
    // (3,2)
    {3, 3, 6.220997955214429, -(104. / 63.), 2},
    {3, 4, -3.4527288879001268, 17056. / 8505., 2},
    // (3,3)
    {4, 3, 14.10891386831863, -(26. / 7.), 3},
    {4, 4, -6.723375314944128, 13. / 3., 3},
    {4, 5, -29.568699895427518, 87347. / 13860., 3},
    // (4,1)
    {5, 3, 0.6981550175535535, -(1571. / 6930.), 1},
    {5, 4, -0.7931524512893319, 67553. / 261360., 1},
    // (4,2)
    {6, 3, 3.8598071861190464, -(3142. / 3465.), 2},
    {6, 4, -0.6621921297263365, 300061. / 381150., 2},
    // (4,3)
    {7, 3, 8.519456157072423, -(1571. / 770.), 3},
    {7, 4, -5.353216984886716, 174381. / 67760., 3},
    // (4,4)
    {8, 3, 15.108111214795123, -(12568. / 3465.), 4},
    {8, 4, -8.857121657199649, 845198. / 190575., 4},
    // (5,1)
    {9, 3, 0.642701885362399, -(1546. / 10725.), 1},
    {9, 4, -0.07651588046467575, 22417. / 190125., 1},
    // (5,2)
    {10, 3, 2.354458371550237, -(6184. / 10725.), 2},
    // (5,3)
    {11, 3, 5.733973288504755, -(4638. / 3575.), 3},
    {11, 4, -1.9573287625526001, 2319. / 1859., 3},
    // (5,4)
    {12, 3, 10.252052781721588, -(24736. / 10725.), 4},
    // (5,5)
    {13, 3, 15.939827047208668, -(1546. / 429.), 5},
    {13, 4, -10.272578060123237, 376451. / 83655., 5},
    // (6,1)
    {14, 3, 0.21653486654395454, -(901. / 9009.), 1},
    // (6,2)
    {15, 3, 1.7942694138754138, -(3604. / 9009.), 2},
    // (6,3)
    {16, 3, 4.002558222882566, -(901. / 1001.), 3},
    // (6,4)
    {17, 3, 7.359388663371044, -(14416. / 9009.), 4},
    // (6,5)
    {18, 3, 11.623366217471297, -(22525. / 9009.), 5},
    // (6,6)
    {19, 3, 16.645950799433503, -(3604. / 1001.), 6},
    // (7,1)
    {20, 3, 0.2581280702019663, -(11948. / 162435.), 1},
    // (7,3)
    {22, 3, 3.0835293524055283, -(35844. / 54145.), 3},
    // (7,5)
    {24, 3, 8.750589067052443, -(59740. / 32487.), 5},
    // (7,7)
    {26, 3, 17.255875091408523, -(11948. / 3315.), 7},
};

struct LogCoef {
  // C is read only for rows with the quadratic flag set. These are the j = 6 rows; the j = 4 and j
  // = 5 rows are linear in L and carry C = 0 as a filler.
  int k, j;
  double A, B, C;
  bool quadratic;
};
// (2,2) and (3,1) have no row here. The c6 of (2,2) therefore stays zero, and (3,1) never needs
// one, since P^3_2 uses c0 to c5 only. No (k, j) pair may occur both here and among the Euler
// terms.
constexpr LogCoef kLogCoefs[] = {
    // (2,1)
    {0, 6, -0.5361453134743557, -1.5600367264240624, 11449. / 88200., true},
    // (3,2)
    {3, 5, -4.527041916522104, 0.7434273758553593, 0., false},
    {3, 6, 2.981937332103236, -4.174659406514164, 1352. / 3969., true},
    // (3,3)
    {4, 6, 4.243421536501654, -18.544715779075535, 169. / 98., true},
    // (4,1)
    {5, 5, -0.7387476952133781, 0.04168816570648404, 0., false},
    {5, 6, -0.6064347876689996, -0.07814851722217524, 0.006423857727970282, true},
    // (4,2)
    {6, 5, 0.06645231153714223, 0.1642172945446263, 0., false},
    {6, 6, 4.702094939698349, -1.4492579183627639, 0.10278172364752451, true},
    // (4,3)
    {7, 5, -6.009171404553495, 0.9980153114115813, 0., false},
    {7, 6, 4.946612919993593, -6.324527902445177, 0.5203324759655928, true},
    // (4,4)
    {8, 5, -14.633690582678764, 2.9256460798810267, 0., false},
    {8, 6, 5.370820281253527, -18.028080626090983, 1.6445075783603922, true},
    // (5,1)
    {9, 5, 0.21122562893780544, 0.007552668545567954, 0., false},
    {9, 6, 0.6954698480021734, -0.045868829656707945, 0.0025973734113594253, true},
    // (5,2)
    {10, 4, -0.3626116833872829, 0.3342993826686134, 0., false},
    {10, 5, -1.2210109278350054, 0.13346303603712903, 0., false},
    {10, 6, 0.3307525613092741, -0.5563049901981456, 0.041557974581750805, true},
    // (5,3)
    {11, 5, -1.2893903635541462, 0.3754516595830205, 0., false},
    {11, 6, 5.534516111977199, -2.7581826438099877, 0.21038724632011346, true},
    // (5,4)
    {12, 4, 0.9710490992022113, 1.474060052767745, 0., false},
    {12, 5, -7.1507394017332215, 1.204181047839922, 0., false},
    {12, 6, 6.158685718798627, -8.019325343664953, 0.6649275933080129, true},
    // (5,5)
    {13, 5, -14.6765788895478, 2.837887984248931, 0., false},
    {13, 6, 5.945650657963235, -17.987106103978597, 597529. / 368082., true},
    // (6,1)
    {14, 4, -0.4191005874775984, 20723. / 370656., 0., false},
    {14, 5, -0.5470367600420012, 0.014589362666582032, 0., false},
    {14, 6, -0.670468777932017, -0.010612705664941704, 0.001250277515678781, true},
    // (6,2)
    {15, 4, 0.11894436114207466, 33337. / 189189., 0., false},
    {15, 5, -0.020168519020176922, 0.049600555197339365, 0., false},
    {15, 6, 1.309213587926891, -0.2999857992501745, 0.020004440250860497, true},
    // (6,3)
    {16, 4, -0.1730141439953753, 11713. / 22176., 0., false},
    {16, 5, -1.8598787273050426, 0.25227794970506684, 0., false},
    {16, 6, 1.5038409846301928, -1.338879975568653, 0.10127247876998127, true},
    // (6,4)
    {17, 4, 1.1251294602654682, 154972. / 189189., 0., false},
    {17, 5, -2.526252757555509, 0.5783403476662599, 0., false},
    {17, 6, 6.219386619889917, -4.058212416583905, 0.32007104401376796, true},
    // (6,5)
    {18, 4, 1.1674823841175552, 1.6060810331643665, 0., false},
    {18, 5, -8.03974835627666, 1.3718948493709684, 0., false},
    {18, 6, 6.951424091591444, -9.365685783541718, 0.7814234472992382, true},
    // (6,6)
    {19, 4, 2.5867656736437215, 47753. / 21021., 0., false},
    {19, 5, -14.719871717781357, 2.7980705647681527, 0., false},
    {19, 6, 6.313182769619637, -18.073907939714612, 1.6203596603197004, true},
};

// A column of coefficients for the lanes [lane0, lane0 + N) of one form's
// table: lane i takes A + B t, with t = L for a log term and t = E_m for an
// Euler term (E_m = (gamma + log 2 + log m) + L/2, the sum in brackets a
// constant).
constexpr double euler_const(int m) { return EulerGammaLog2 + Logm[m]; }

template <int N>
struct LinearColumn {
  // K holds the constant part of E_m, worked out at compile time, so that an evaluation only has
  // to add L/2 to it.
  double A[N], B[N], K[N];
  double log[N];  // 1 for a log term (a double, so that the selection vectorises)
  // Lets eval_linear choose at compile time a loop without the per-lane selection when no lane
  // holds a log term.
  bool any_log;
};

template <int N>
struct QuadraticColumn {
  double A[N], B[N], C[N];
};

// These map a lane to its mode number and are passed to the column builders, so that one builder
// serves all three layouts. In the basic variant lane and mode coincide.
constexpr int mode_v1(int lane) { return lane; }
constexpr int mode_hm_taylor(int lane) { return kHMTaylor[lane]; }
constexpr int mode_hm_pade42(int lane) { return kHMPade42[lane]; }

// Built from the tables at compile time: every lane needs exactly one term.
template <int N>
constexpr LinearColumn<N> linear_column(int j, int lane0, int (*mode_of)(int), bool with_log) {
  // The columns are constexpr objects, so reaching the throw below is a compile error and not a
  // runtime exception. It triggers for a lane without a term as well as for one with two, for
  // example the same (k, j) in both tables.
  LinearColumn<N> c{};
  for (int i = 0; i < N; i++) {
    const int k = mode_of(lane0 + i);
    int found = 0;
    for (const EulerCoef &e : kEulerCoefs)
      if (e.k == k && e.j == j) {
        c.A[i] = e.A, c.B[i] = e.B, c.K[i] = euler_const(e.m), c.log[i] = 0.;
        found++;
      }
    // Without with_log the log rows are ignored, so a lane whose coefficient exists only as a log
    // term does not compile. This keeps HM-only coefficients out of the basic variant.
    if (with_log)
      for (const LogCoef &e : kLogCoefs)
        if (e.k == k && e.j == j && !e.quadratic) {
          // K is not used in a log lane; it is set to zero only to give the entry a defined value.
          c.A[i] = e.A, c.B[i] = e.B, c.K[i] = 0., c.log[i] = 1., c.any_log = true;
          found++;
        }
    if (found != 1) throw "a lane of a linear column without exactly one term";
  }
  return c;
}

template <int N>
constexpr QuadraticColumn<N> quadratic_column(int j, int lane0, int (*mode_of)(int)) {
  QuadraticColumn<N> c{};
  for (int i = 0; i < N; i++) {
    // lane0 shifts the lane to look up, not the place of the result: entry 0 of the column belongs
    // to lane lane0, and the caller must offset the output pointer by the same amount.
    const int k = mode_of(lane0 + i);
    int found = 0;
    for (const LogCoef &e : kLogCoefs)
      if (e.k == k && e.j == j && e.quadratic) {
        c.A[i] = e.A, c.B[i] = e.B, c.C[i] = e.C;
        found++;
      }
    if (found != 1) throw "a lane of a quadratic column without exactly one term";
  }
  return c;
}

// Called only to initialise constexpr variables, so asking for a (k, j) that has no row stops the
// build at the throw.
constexpr EulerCoef euler_coef(int k, int j) {
  for (const EulerCoef &e : kEulerCoefs)
    if (e.k == k && e.j == j) return e;
  throw "no such Euler term";
}

constexpr LogCoef log_coef(int k, int j) {
  for (const LogCoef &e : kLogCoefs)
    if (e.k == k && e.j == j) return e;
  throw "no such log term";
}

template <const auto &c>
QV_INLINE void eval_linear(double *__restrict out, double L, double halfL) {
  // The column is a template argument by reference, which makes its contents compile-time
  // constants; it must therefore be a constexpr object with static storage. N follows from the
  // array size, so for the ten-lane kV1c4 it is 80 / 8 = 10.
  constexpr int N = sizeof c.A / sizeof c.A[0];
  if constexpr (c.any_log) {
    // Both alternatives are cheap and free of side effects, so the choice can be made as a blend
    // across lanes: L for a log lane, K + L/2 for an Euler lane.
    for (int i = 0; i < N; i++) out[i] = c.A[i] + c.B[i] * (c.log[i] != 0. ? L : c.K[i] + halfL);
  } else {
    (void)L;
    for (int i = 0; i < N; i++) out[i] = c.A[i] + c.B[i] * (c.K[i] + halfL);
  }
}

template <int N>
QV_INLINE void eval_quadratic(double *__restrict out, const QuadraticColumn<N> &c, double L, double L2) {
  // The caller passes L2 so that the square is formed once for both HM quadratic columns and the
  // single (2,1) term. out must not overlap the column, as __restrict promises.
  for (int i = 0; i < N; i++) out[i] = c.A[i] + c.B[i] * L + c.C[i] * L2;
}

template <int k, int j>
QV_INLINE double euler_term(double halfL) {
  // Single-term counterpart of eval_linear with the same order of operations. For (2,1) and j = 3
  // at x = 1, L = 0 and E_1 = gamma + log 2 = 1.27036, giving 2.91928 - 1.01905 * 1.27036 =
  // 1.62472.
  constexpr EulerCoef e = euler_coef(k, j);
  constexpr double K = euler_const(e.m);
  return e.A + e.B * (K + halfL);
}

// The nu terms that c3 of (2,2), (3,1) and (3,3) add after their Euler term.
QV_INLINE void c3_nu_terms(double nu, double *c3_22, double *c3_31, double *c3_33) {
  // The three pointers are read and then updated in place, so each must already hold the Euler
  // value of the current x. Because that value is rewritten on every evaluation, the nu terms do
  // not pile up from call to call.
  const double nu2 = nu * nu;
  const double nu3 = nu2 * nu;
  *c3_22 = *c3_22 - 2.902228713904598 * nu - 1.9301558466099282 * nu2 + 0.2715020968103451 * nu3;
  *c3_31 = *c3_31 - 2.5392962422372443 * nu + 174535. / 75816. * nu2 - 0.5813492634480288 * nu3;
  *c3_33 = *c3_33 - 2.9238579082803917 * nu - 274621. / 154440. * nu2 + 12011. / 46332. * nu3;
}

// The basic variant: c3 of l <= 6 and c4 of (2,1)..(5,1) in columns, the
// rest one by one.
constexpr auto kV1c3 = linear_column<21>(3, 0, mode_v1, false);
// Ten lanes is the longest possible run from mode 0: mode 10, (5,2), has no Euler term for c4, so
// the linear_column check would reject an eleventh lane.
constexpr auto kV1c4 = linear_column<10>(4, 0, mode_v1, false);

QV_INLINE void v1_x_coefs(CoefsV1 &c, double nu, double L) {
  const double halfL = 0.5 * L;
  eval_linear<kV1c3>(c.c[3], L, halfL);
  eval_linear<kV1c4>(c.c[4], L, halfL);
  // In l = 7 only the odd-m modes have a c3 term. The even-m ones in between stay at the zero set
  // by flm_nu_coefs, which is why these entries cannot join the column.
  c.c[3][22] = euler_term<22, 3>(halfL);
  c.c[3][24] = euler_term<24, 3>(halfL);
  c.c[3][26] = euler_term<26, 3>(halfL);
  c.c[4][11] = euler_term<11, 4>(halfL);
  c.c[4][13] = euler_term<13, 4>(halfL);
  // c5 exists in this variant for (2,1), (2,2), (3,1) and (3,3) only; mode 3, (3,2), is skipped
  // and keeps zero.
  c.c[5][0] = euler_term<0, 5>(halfL);
  c.c[5][1] = euler_term<1, 5>(halfL);
  c.c[5][2] = euler_term<2, 5>(halfL);
  c.c[5][4] = euler_term<4, 5>(halfL);
  // Must come after eval_linear has written column 3, since that call would overwrite the nu
  // terms.
  c3_nu_terms(nu, &c.c[3][1], &c.c[3][2], &c.c[3][4]);
}

// The HM variant: the Taylor lanes are ordered so that the modes with
// x-dependent c3..c6 come first; the P^4_2 modes have all four.
constexpr auto kHMTc3 = linear_column<10>(3, 0, mode_hm_taylor, true);
// Only Taylor lanes 0 to 5, the modes 1, 6, 8, 9, 13 and 14, have c4 and c5 terms. Lanes 6 to 9,
// the odd-m modes of l = 7, stop at c3, and the lanes after them have no x-dependent coefficient
// at all.
constexpr auto kHMTc4 = linear_column<6>(4, 0, mode_hm_taylor, true);
constexpr auto kHMTc5 = linear_column<6>(5, 0, mode_hm_taylor, true);
// Starts at lane 1 because lane 0 is (2,2), which has no c6 term.
constexpr auto kHMTc6 = quadratic_column<5>(6, 1, mode_hm_taylor);
constexpr auto kHMPc3 = linear_column<12>(3, 0, mode_hm_pade42, true);
constexpr auto kHMPc4 = linear_column<12>(4, 0, mode_hm_pade42, true);
constexpr auto kHMPc5 = linear_column<12>(5, 0, mode_hm_pade42, true);
constexpr auto kHMPc6 = quadratic_column<12>(6, 0, mode_hm_pade42);

QV_INLINE void hm_x_coefs(CoefsHM &c, double nu, double L) {
  const double halfL = 0.5 * L;
  const double L2 = L * L;
  eval_linear<kHMTc3>(c.taylor[3], L, halfL);
  eval_linear<kHMTc4>(c.taylor[4], L, halfL);
  eval_linear<kHMTc5>(c.taylor[5], L, halfL);
  // The + 1 matches the first lane of kHMTc6, so entry 0 of that column lands in lane 1. Changing
  // one without the other would give every mode its neighbour's c6.
  eval_quadratic(c.taylor[6] + 1, kHMTc6, L, L2);
  eval_linear<kHMPc3>(c.pade42[3], L, halfL);
  eval_linear<kHMPc4>(c.pade42[4], L, halfL);
  eval_linear<kHMPc5>(c.pade42[5], L, halfL);
  eval_quadratic(c.pade42[6], kHMPc6, L, L2);
  // (2,1), P^5_1
  c.pade51[3] = euler_term<0, 3>(halfL);
  c.pade51[4] = euler_term<0, 4>(halfL);
  c.pade51[5] = euler_term<0, 5>(halfL);
  // constexpr, so the row is looked up at compile time and only the polynomial in L is left to
  // evaluate.
  constexpr LogCoef q21 = log_coef(0, 6);
  c.pade51[6] = q21.A + q21.B * L + q21.C * L2;
  // (3,1), P^3_2
  c.pade32[3] = euler_term<2, 3>(halfL);
  c.pade32[4] = euler_term<2, 4>(halfL);
  c.pade32[5] = euler_term<2, 5>(halfL);
  // The three modes live in three different forms here: (2,2) in Taylor lane 0, (3,1) in the P^3_2
  // array and (3,3) in P^4_2 lane 1. Looking the lanes up in kHMSlot keeps this right if the lists
  // are reordered. As in the basic variant, column 3 must be written first.
  c3_nu_terms(nu, &c.taylor[3][kHMSlot[1].lane], &c.pade32[3], &c.pade42[3][kHMSlot[4].lane]);
}

// Each table entry is used by exactly one of the assignments above (the
// columns check their own lanes): the Euler terms 9 one by one in the basic
// variant, the Euler and log terms 7 one by one in the HM variant.
constexpr bool v1_covers_every_term() {
  int n = 0;
  // The conditions repeat the extents of kV1c3 and kV1c4 and have to change with them. At present
  // 21 + 10 terms are in columns, and with the 9 single ones that makes the 40 rows of the table.
  for (const EulerCoef &e : kEulerCoefs) n += (e.j == 3 && e.k <= 20) || (e.j == 4 && e.k <= 9);
  return n + 9 == (int)(sizeof kEulerCoefs / sizeof kEulerCoefs[0]);
}
static_assert(v1_covers_every_term());

constexpr bool hm_covers_every_term() {
  int n = 0;
  // Mirrors the extents of the HM columns: 12 * 4 = 48 terms in P^4_2 lanes and 10 + 6 + 6 + 5 =
  // 27 in Taylor lanes. With the 7 single ones this gives 82, the 40 Euler rows plus the 42 log
  // rows.
  auto in_columns = [](int k, int j) {
    const HMSlot s = kHMSlot[k];
    if (s.form == 2) return j >= 3;
    if (s.form == 3)
      return (j == 3 && s.lane < 10) || ((j == 4 || j == 5) && s.lane < 6) || (j == 6 && s.lane >= 1 && s.lane < 6);
    // (2,1) and (3,1) belong to no column; their terms are the 7 added by hand below, four for
    // (2,1) and three for (3,1).
    return false;
  };
  for (const EulerCoef &e : kEulerCoefs) n += in_columns(e.k, e.j);
  for (const LogCoef &e : kLogCoefs) n += in_columns(e.k, e.j);
  return n + 7 == (int)(sizeof kEulerCoefs / sizeof kEulerCoefs[0] + sizeof kLogCoefs / sizeof kLogCoefs[0]);
}
static_assert(hm_covers_every_term());

// f_lm = rho_lm^l for all modes, mode blocks of equal l in turn. The products
// are those of gsl_pow_int's repeated squaring (same bits), written out so
// that the per-mode loops carry no branches.
QV_INLINE void flm_from_rho(const double *rholm, double *flm) {
  // The index ranges follow from the mode numbering: l = 2 is 0 to 1, l = 3 is 2 to 4, l = 4 is 5
  // to 8, and so on. Floating-point products are not associative, so regrouping the factors in
  // these loops can change the last bits of the result.
  for (int k = 0; k <= 1; k++) flm[k] = rholm[k] * rholm[k];
  for (int k = 2; k <= 4; k++) flm[k] = rholm[k] * (rholm[k] * rholm[k]);
  for (int k = 5; k <= 8; k++) {
    const double r2 = rholm[k] * rholm[k];
    flm[k] = r2 * r2;
  }
  for (int k = 9; k <= 13; k++) {
    const double r2 = rholm[k] * rholm[k];
    flm[k] = rholm[k] * (r2 * r2);
  }
  for (int k = 14; k <= 19; k++) {
    const double r2 = rholm[k] * rholm[k];
    flm[k] = r2 * (r2 * r2);
  }
  for (int k = 20; k <= 26; k++) {
    const double r2 = rholm[k] * rholm[k];
    // Seven is 1 + 2 + 4, and repeated squaring collects the factors from the lowest bit up: first
    // rho * rho^2, then times rho^4.
    flm[k] = (rholm[k] * r2) * (r2 * r2);
  }
  for (int k = 27; k < KMAX; k++) {
    const double r2 = rholm[k] * rholm[k];
    const double r4 = r2 * r2;
    flm[k] = r4 * r4;
  }
}

// Pade approximant P^N_2 of c0 + c1 x + ... + c_{N+2} x^{N+2}, written with
// the denominator multiplied through by the determinant of its linear
// system (so no intermediate division); xp[j] = x^j.
QV_INLINE double pade_N2(const double *c, int N, const double *xp) {
  // The q_i make the x^(N+1) and x^(N+2) terms of the series times q0 + q1 x + q2 x^2 vanish. With
  // c[N-1..N+2] = 2, 3, 2, 1 they are 5, -4, 1, and indeed 5*2 - 4*3 + 1*2 = 0 and 5*1 - 4*2 + 1*3
  // = 0. They must not all be zero: a mode whose c3 to c6 vanish would end in 0/0 here, so it has
  // to stay in Taylor form.
  const double q0 = c[N] * c[N] - c[N - 1] * c[N + 1];
  const double q1 = c[N - 1] * c[N + 2] - c[N] * c[N + 1];
  const double q2 = c[N + 1] * c[N + 1] - c[N] * c[N + 2];
  double num = q0 * c[0];
  // The x^1 term stands outside the loop because it has no q2 part; including it would read c[-1].
  num += (q0 * c[1] + q1 * c[0]) * xp[1];
  for (int j = 2; j <= N; j++) num += (q0 * c[j] + q1 * c[j - 1] + q2 * c[j - 2]) * xp[j];
  const double den = q0 + q1 * xp[1] + q2 * xp[2];
  return num / den;
}

// Pade approximant P^5_1 of c0 + ... + c6 x^6 (c0 = 1), closed form.
QV_INLINE double pade_51(const double *c, const double *xp) {
  // The approximant is scaled by c5, so the denominator is c5 - c6 x and the numerator coefficient
  // of x^j is c_j c5 - c_(j-1) c6. For j = 6 this is c6 c5 - c5 c6 = 0, which is why the sum ends
  // at x^5. c0 = 1 is built into the first two terms, so c[0] is never read.
  const double num = c[5] + (c[1] * c[5] - c[6]) * xp[1] + (c[2] * c[5] - c[1] * c[6]) * xp[2] +
                     (c[3] * c[5] - c[2] * c[6]) * xp[3] + (c[4] * c[5] - c[3] * c[6]) * xp[4] +
                     (c[5] * c[5] - c[4] * c[6]) * xp[5];
  return num / (c[5] - c[6] * xp[1]);
}

// The HM amplitudes from a log x the caller has already taken.
QV_KERNEL void flm_HM_with_log(double x, double nu, double L, double *rholm, double *flm) {
  CoefsHM &c = thread_cache<CoefsHM>();
  // The nu columns are refilled only while this flag is up, and taking the branch clears it. A
  // change of nu therefore has to come with the flag raised again, otherwise the old columns stay
  // in use. Each variant has its own flag because each has its own table.
  if (EOBPars->firstcall[FIRSTCALL_EOBWAVFLMHM]) {
    EOBPars->firstcall[FIRSTCALL_EOBWAVFLMHM] = 0;
    flm_nu_coefs(c, nu);
  }

  // Runs on every call, since these coefficients change with x; it must follow the block above,
  // whose reset clears columns 3 to 6.
  hm_x_coefs(c, nu, L);

  double xp[7];
  xp[0] = 1.;
  // Goes up to x^6, the highest power in the Taylor sums. The Pade forms need at most x^5.
  for (int j = 1; j < 7; j++) xp[j] = xp[j - 1] * x;

  rholm[0] = pade_51(c.pade51, xp);
  // N = 3, so the last coefficient read is c[5]; pade32[6] stays zero and unused.
  rholm[2] = pade_N2(c.pade32, 3, xp);

  // P^4_2 as pade_N2 with N = 4, lane by lane.
  double rho_p[12];
  {
    const double(*cp)[12] = c.pade42;
    for (int i = 0; i < 12; i++) {
      const double c0 = cp[0][i], c1 = cp[1][i], c2 = cp[2][i], c3 = cp[3][i], c4 = cp[4][i], c5 = cp[5][i],
                   c6 = cp[6][i];
      // Must keep the same operations in the same order as pade_N2, with its loop over j unrolled.
      // A change to one belongs in the other too.
      const double q0 = c4 * c4 - c3 * c5;
      const double q1 = c3 * c6 - c4 * c5;
      const double q2 = c5 * c5 - c4 * c6;
      double num = q0 * c0;
      num += (q0 * c1 + q1 * c0) * xp[1];
      num += (q0 * c2 + q1 * c1 + q2 * c0) * xp[2];
      num += (q0 * c3 + q1 * c2 + q2 * c1) * xp[3];
      num += (q0 * c4 + q1 * c3 + q2 * c2) * xp[4];
      const double den = q0 + q1 * xp[1] + q2 * xp[2];
      rho_p[i] = num / den;
    }
  }
  double rho_t[24];
  {
    const double(*ct)[24] = c.taylor;
    // All 24 lanes are summed to keep the trip count a multiple of four. The three padding lanes
    // have only zero coefficients and are not copied out below.
    for (int i = 0; i < 24; i++)
      rho_t[i] = ct[0][i] + ct[1][i] * xp[1] + ct[2][i] * xp[2] + ct[3][i] * xp[3] + ct[4][i] * xp[4] +
                 ct[5][i] * xp[5] + ct[6][i] * xp[6];
  }
#pragma GCC unroll 12
  // Scatters the lanes back to mode order: lane 0 goes to rholm[3], lane 4 to rholm[10]. The index
  // list makes this loop unsuitable for plain vector stores, so it is kept apart from the
  // arithmetic above.
  for (int i = 0; i < 12; i++) rholm[kHMPade42[i]] = rho_p[i];
#pragma GCC unroll 21
  for (int i = 0; i < 21; i++) rholm[kHMTaylor[i]] = rho_t[i];
  // Needs all 35 entries of rholm, which are complete only now: one from P^5_1, one from P^3_2, 12
  // from P^4_2 and 21 from the Taylor forms.
  flm_from_rho(rholm, flm);
}

// Spin-spin combinations; with tides the bodies' quadrupole constants enter.
struct SpinSpin {
  // S2, S21, S31 and S33 are multiplied by v^4 where they are used, S22 by v^6. S2 enters rho_22
  // in all spin variants, whereas the leading-order one leaves the other four out.
  double S2, S21, S22, S31, S33;
};

QV_INLINE SpinSpin spin_spin_terms(double nu, double X12, double a1, double a2, double C_Q1, double C_Q2, int usetidal) {
  const double a0 = a1 + a2;
  const double a12 = a1 - a2;
  const double a1sq = a1 * a1;
  const double a2sq = a2 * a2;
  const double a0sq = a0 * a0;
  SpinSpin s;
  // With C_Q1 = C_Q2 = 1 this branch equals the other one up to rounding, which is a handy check
  // after an edit: in S21, -19/8 - 1 = -27/8 and -9/8 + 3/2 = 3/8. The other branch ignores both
  // constants.
  if (usetidal) {
    const double CQa1 = C_Q1 * a1sq;
    const double CQa2 = C_Q2 * a2sq;
    s.S2 = 0.5 * (CQa1 + 2. * a1 * a2 + CQa2);
    s.S21 = -19. / 8. * (a1sq - a2sq) - (CQa1 - CQa2) +
            X12 * (-9. / 8. * (a1sq + a2sq) + 1.5 * (CQa1 + CQa2) + 5. / 4. * a1 * a2);
    s.S22 = (383. / 252. * nu - 85. / 63.) * a1 * a2 + (-2. / 3. - 5. / 18. * nu) * (a1sq + a2sq) +
            (27. / 56. * nu + 1. / 7.) * (CQa1 + CQa2) + 2. / 9. * X12 * (a1sq - a2sq) +
            55. / 84. * X12 * (CQa1 - CQa2);
    s.S31 = -4. * (CQa1 - CQa2) + 3. * X12 * (a1 * a2 + 0.5 * (CQa1 + CQa2));
    s.S33 = 3. * X12 * (a1 * a2 + 0.5 * (CQa1 + CQa2));
  } else {
    s.S2 = 0.5 * a0sq;
    s.S21 = -27. / 8. * (a1sq - a2sq) + X12 * (3. / 8. * (a1sq + a2sq) + 5. / 4. * a1 * a2);
    s.S22 = (442. * X12 * a0 * a12 + (243. * nu - 302.) * a0sq + 2. * (19. - 70. * nu) * a12 * a12) / 504.;
    s.S31 = -4. * (a1sq - a2sq) + 1.5 * X12 * a0sq;
    s.S33 = 1.5 * X12 * a0sq;
  }
  return s;
}

// The x-independent factors of the spin-dependent amplitudes, each exactly
// the left operand of its product or quotient in the formulas of the
// variants below, for the binary of the last call.
struct SpinAmplitudeFactors {
  // Holds the arguments the factors were computed for, and is written after them.
  ArgumentKey<8> key;
  double X12, a0, a12;
  SpinSpin ss;
  // Spin-orbit pieces shared by the variants.
  double so22_3, so22_5, g41_num, g41_den, rho32, rho42, rho44;
  // The leading- and next-to-leading-order spin-spin variants.
  double ss21_v, ss21_3, ss31_3, ss33_3;
  // The HM variant.
  double d21_3, d21_4, d21_5, d21p_3, d21p_1, d21p_4, hm21_v, hm22_7;
  double d31_3, d31_4, d31_5, hm31_3, hm31_0, hm31_1, hm31_x, hm32_3, hm32_5;
  double d33_3, d33_4, d33_5, hm33_3, hm33_0, hm33_x;
  double j41_v, j41_den, j41_a12, hm42_5, hm42_7, hm44_5, hm44_7, d55_3, d55_4, hm55_3;
};

void spin_amplitude_factors_compute(double nu, double X1, double X2, double a1, double a2, double C_Q1, double C_Q2,
                                    int usetidal, SpinAmplitudeFactors *f) {
  // X12 is zero for equal masses. It is therefore never divided by, and the odd-m amplitudes carry
  // it as a factor on their nonspinning part.
  const double X12 = X1 - X2;
  const double a0 = a1 + a2;
  const double a12 = a1 - a2;
  const double a0sq = a0 * a0;
  const double nu2 = nu * nu;
  const double d13 = 1. - 3. * nu;
  f->X12 = X12;
  f->a0 = a0;
  f->a12 = a12;
  f->ss = spin_spin_terms(nu, X12, a1, a2, C_Q1, C_Q2, usetidal);

  f->so22_3 = -0.5 * a0 - 1. / 6. * X12 * a12;
  f->so22_5 = -(52. / 63. + 19. / 504. * nu) * a0 - (50. / 63. + 209. / 504. * nu) * X12 * a12;
  f->g41_num = 5. * a12 * (1. - 2. * nu) - 5. * X12 * a0;
  // Numerator and denominator stay separate because the formula multiplies by v before dividing;
  // folding them into one factor could change the last bits. The denominator is -4 (1 - 2 nu),
  // which is -2 at nu = 1/4.
  f->g41_den = 8. * nu - 4.;
  f->rho32 = (a0 - X12 * a12) / (3. * d13);
  f->rho42 = -1. / 30. * a0 - (19. - 39. * nu) / (30. * d13) * X12 * a12;
  f->rho44 = -19. / 30. * a0 - (1. - 21. * nu) / (30. * d13) * X12 * a12;

  f->ss21_v = 1.5 * a12;
  f->ss21_3 = (110. / 21. + 79. / 84. * nu) * a12 - 13. / 84. * X12 * a0;
  f->ss31_3 = (-9. / 4. + 6.5 * nu) * a12 + 0.25 * X12 * a0;
  f->ss33_3 = (-0.25 + 2.5 * nu) * a12 - 1.75 * X12 * a0;

  // Several of these factors are stored without the sign they carry in the formula. d21_4, d21p_3,
  // hm21_v, d31_3, d31_4, hm31_1, hm32_5, d33_4, hm44_5 and d55_4 are subtracted at the point of
  // use, so a sign has to be checked there as well.
  f->d21_3 = 13. / 84. * a0;
  f->d21_4 = 0.125 * (a1 + 3. * a2) * (3. * a1 + a2);
  f->d21_5 = (2.0840419501133787 - 1.8059807256235827 * nu) * a0;
  f->d21p_3 = 9. / 4. * a0;
  f->d21p_1 = 1.3849206349206349 + 74. / 63. * nu;
  f->d21p_4 = 2.0776329050138576 + 2.8179957168052407 * nu + 1.4791824137062233 * nu2 - 0.5 * a0sq;
  f->hm21_v = 1.5 * a12;
  f->hm22_7 = (7. / 12. * a0 - 0.25 * X12 * a12) * a0sq;
  f->d31_3 = 0.25 * a0;
  f->d31_4 = 1.5 * a0sq;
  f->d31_5 = (13. - 449. * nu) / 36. * a0;
  f->hm31_3 = 0.25 * a12;
  f->hm31_0 = 26. * nu - 9.;
  f->hm31_1 = 16. * a0;
  f->hm31_x = (9. - 95. * nu + 66. * nu2) / 9.;
  f->hm32_3 = ((1793. / 1620. - 427. / 162. * nu - 607. / 324. * nu2) * X12 * a12 -
               (1433. / 1620. - 553. / 162. * nu + 797. / 324. * nu2) * a0) /
              (d13 * d13);
  f->hm32_5 = 2571199. / 1924560. * a0 + 1844993. / 1924560. * X12 * a12;
  f->d33_3 = 1.75 * a0;
  f->d33_4 = 1.5 * a0sq;
  f->d33_5 = (211. - 127. * nu) / 60. * a0;
  f->hm33_3 = 0.25 * a12;
  f->hm33_0 = 10. * nu - 1.;
  f->hm33_x = (182. * nu2 + 671. * nu - 169.) / 15.;
  f->j41_v = 1.25 * a0;
  f->j41_den = 2. * nu - 1.;
  f->j41_a12 = 1.25 * a12;
  f->hm42_5 = -219. / 550. * a0 + 92. / 275. * X12 * a12;
  f->hm42_7 = -1.245162901492447 * a0 + 0.6414503261889626 * X12 * a12;
  f->hm44_5 = 199. / 550. * a0 + 491. / 550. * X12 * a12;
  f->hm44_7 = 1.9942241584173401 * a0 + 0.012143034995307722 * X12 * a12;
  f->d55_3 = 10. / 3. * a0;
  f->d55_4 = 2.5 * a0sq;
  // Vanishes with nu and with a12. At nu = 1/4 it is 10 * 0.25 * 0.25 / (3 * 0.5) = 0.4167 times
  // a12.
  f->hm55_3 = 10. * nu * (1. - 3. * nu) / (3. * (1. - 2. * nu)) * a12;
}

const SpinAmplitudeFactors &spin_factors(double nu, double X1, double X2, double a1, double a2, double C_Q1,
                                         double C_Q2, int usetidal) {
  SpinAmplitudeFactors &f = thread_cache<SpinAmplitudeFactors>();
  // The key must list every argument that spin_amplitude_factors_compute depends on, with usetidal
  // converted to fit the array. An input missing here would leave old factors in use after it
  // changes.
  const double key[8] = {nu, X1, X2, a1, a2, C_Q1, C_Q2, (double)usetidal};
  if (!f.key.matches(key)) {
    spin_amplitude_factors_compute(nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal, &f);
    f.key.store(key);
  }
  // The reference points into the cached object, so a later call for another binary that uses the
  // same object overwrites what it refers to.
  return f;
}

// Spin-orbit pieces shared by the variants.
struct SpinOrbit {
  double rho22SO, g41, rho32S, rho42S, rho44S;
};

QV_INLINE SpinOrbit spin_orbit_terms(const SpinAmplitudeFactors &f, double v, double v3, double v5) {
  SpinOrbit s;
  // The powers of v passed in must belong to the same x: v = sqrt(x), v3 = v^3, v5 = v^5. rho32S
  // goes with v, rho42S and rho44S with v^3.
  s.rho22SO = f.so22_3 * v3 + f.so22_5 * v5;
  s.g41 = f.g41_num * v / f.g41_den;
  s.rho32S = f.rho32 * v;
  s.rho42S = f.rho42 * v3;
  s.rho44S = f.rho44 * v3;
  return s;
}

// Leading-order (NLO = false) and next-to-leading-order spin-spin tables.
template <bool NLO>
QV_INLINE void flm_s_SS(double x, double nu, double X1, double X2, double a1, double a2, double C_Q1, double C_Q2,
                        int usetidal, double *rholm, double *flm) {
  // Goes first because it fills rholm and flm for all modes, and the spin code reads rholm. Only
  // flm[0] to flm[8] are replaced below; the modes from (5,1) up keep their nonspinning f, and
  // rholm itself is left without spin terms.
  eob_wav_flm(x, nu, rholm, flm);

  const SpinAmplitudeFactors &f = spin_factors(nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal);
  const double X12 = f.X12;
  const double v = std::sqrt(x);
  const double v3 = v * x;
  const double v4 = x * x;
  const double v5 = v4 * v;
  const double v6 = v4 * x;

  const SpinSpin &ss = f.ss;
  const SpinOrbit so = spin_orbit_terms(f, v, v3, v5);

  // (2,1)
  flm[0] = X12 * gsl_pow_2(rholm[0]) - f.ss21_v * v + f.ss21_3 * v3;
  if constexpr (NLO) flm[0] += ss.S21 * v4;
  // (2,2)
  double rho22 = rholm[1] + so.rho22SO + ss.S2 * v4;
  if constexpr (NLO) rho22 += ss.S22 * v6;
  // For even m the spin terms are added to rho and then raised to the power l, unlike the odd-m
  // modes, where they are added to f.
  flm[1] = gsl_pow_2(rho22);
  // (3,1)
  flm[2] = X12 * gsl_pow_3(rholm[2]) + f.ss31_3 * v3;
  if constexpr (NLO) flm[2] += ss.S31 * v4;
  // (3,2)
  flm[3] = gsl_pow_3(rholm[3] + so.rho32S);
  // (3,3)
  flm[4] = X12 * gsl_pow_3(rholm[4]) + f.ss33_3 * v3;
  if constexpr (NLO) flm[4] += ss.S33 * v4;
  // (4,1)..(4,4)
  flm[5] = X12 * gsl_pow_4(rholm[5]) + so.g41;
  flm[6] = gsl_pow_4(rholm[6] + so.rho42S);
  flm[7] = X12 * gsl_pow_4(rholm[7]) + so.g41;
  flm[8] = gsl_pow_4(rholm[8] + so.rho44S);
}

}  // namespace

QV_KERNEL void eob_wav_flm_v1(double x, double nu, double *rholm, double *flm) {
  CoefsV1 &c = thread_cache<CoefsV1>();
  if (EOBPars->firstcall[FIRSTCALL_EOBWAVFLMV1]) {
    EOBPars->firstcall[FIRSTCALL_EOBWAVFLMV1] = 0;
    flm_nu_coefs(c, nu);
  }

  // Needs x > 0, as the logarithm enters nearly every c3 and higher coefficient.
  v1_x_coefs(c, nu, std::log(x));

  const double x2 = x * x;
  const double x3 = x2 * x;
  const double x4 = x3 * x;
  const double x5 = x4 * x;
  // Local buffer of the padded width: the sum below writes 36 lanes, one more than there are
  // modes, and must not run past the end of rholm.
  double rho[36];
  const double(*cc)[36] = c.c;
  for (int k = 0; k < 36; k++)
    rho[k] = cc[0][k] + cc[1][k] * x + cc[2][k] * x2 + cc[3][k] * x3 + cc[4][k] * x4 + cc[5][k] * x5;
  for (int k = 0; k < KMAX; k++) rholm[k] = rho[k];
  flm_from_rho(rholm, flm);
}

QV_KERNEL void eob_wav_flm_HM(double x, double nu, double *rholm, double *flm) {
  flm_HM_with_log(x, nu, std::log(x), rholm, flm);
}

void eob_wav_flm_s_SSLO(double x, double nu, double X1, double X2, double chi1, double chi2, double a1, double a2,
                        double C_Q1, double C_Q2, int usetidal, double *rholm, double *flm) {
  (void)chi1;
  (void)chi2;
  // false drops S21, S22, S31 and S33, leaving S2 in (2,2) as the only spin-spin term. The spins
  // enter through a1 and a2 alone.
  flm_s_SS<false>(x, nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal, rholm, flm);
}

QV_KERNEL void eob_wav_flm_s_SSNLO(double x, double nu, double X1, double X2, double chi1, double chi2, double a1, double a2,
                         double C_Q1, double C_Q2, int usetidal, double *rholm, double *flm) {
  (void)chi1;
  (void)chi2;
  flm_s_SS<true>(x, nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal, rholm, flm);
}

QV_KERNEL void eob_wav_flm_s_HM(double x, double nu, double X1, double X2, double chi1, double chi2, double a1, double a2,
                      double C_Q1, double C_Q2, int usetidal, double *rholm, double *flm) {
  (void)chi1;
  (void)chi2;
  // Taken here because it is needed twice, by the HM amplitudes and by the v^9 term of (4,2)
  // below.
  const double L = std::log(x);
  // When the slot holds the HM amplitudes, hand them this log x.
  if (eob_wav_flm == eob_wav_flm_HM)
    flm_HM_with_log(x, nu, L, rholm, flm);
  else
    eob_wav_flm(x, nu, rholm, flm);

  // From here on flm is overwritten for modes 0 to 8 and 13; (5,1) to (5,4) and everything from l
  // = 6 up keep the nonspinning values just computed.
  const SpinAmplitudeFactors &f = spin_factors(nu, X1, X2, a1, a2, C_Q1, C_Q2, usetidal);
  const double X12 = f.X12;
  const double v = std::sqrt(x);
  const double v3 = v * x;
  const double v4 = x * x;
  const double v5 = v4 * v;
  const double v6 = v4 * x;
  const double v7 = v6 * v;
  // Used by (4,2) alone, whose term of this order also carries log x and so cannot be folded into
  // the cached factors.
  const double v9 = v7 * x;

  const SpinSpin &ss = f.ss;
  const SpinOrbit so = spin_orbit_terms(f, v, v3, v5);

  // (2,1)
  const double D21 = 1. + f.d21_3 * v3 - f.d21_4 * v4 + f.d21_5 * v5;
  const double D21p = 1. - f.d21p_3 * v3 + f.d21p_1 * x + f.d21p_4 * v4;
  flm[0] = gsl_pow_2(rholm[0]) * (X12 / D21 - f.hm21_v * v / D21p);

  // (2,2)
  flm[1] = gsl_pow_2(rholm[1] + so.rho22SO + ss.S2 * v4 + ss.S22 * v6 + f.hm22_7 * v7);

  // (3,1)
  flm[2] = gsl_pow_3(rholm[2]) * (X12 / (1. - f.d31_3 * v3 - f.d31_4 * v4 + f.d31_5 * v5) +
                                  f.hm31_3 * v3 * (f.hm31_0 - f.hm31_1 * v + f.hm31_x * x));

  // (3,2)
  flm[3] = gsl_pow_3(rholm[3] + so.rho32S + f.hm32_3 * v3 - f.hm32_5 * v5);

  // (3,3)
  flm[4] = gsl_pow_3(rholm[4]) *
           (X12 / (1. + f.d33_3 * v3 - f.d33_4 * v4 + f.d33_5 * v5) + f.hm33_3 * v3 * (f.hm33_0 + f.hm33_x * x));

  // (4,1), (4,3)
  const double J = X12 * (1. - f.j41_v * v / f.j41_den) - f.j41_a12 * v;
  // Multiplied out, J is X12 + so.g41, the same spin-orbit term as in the spin-spin variants.
  // There g41 is added to X12 rho^4, whereas here it is also scaled by rho^4, so the two results
  // differ at higher orders in v.
  flm[5] = gsl_pow_4(rholm[5]) * J;
  flm[7] = gsl_pow_4(rholm[7]) * J;

  // (4,2)
  flm[6] = gsl_pow_4(
      rholm[6] + so.rho42S + f.hm42_5 * v5 + f.hm42_7 * v7 -
      ((1.3519220653268411 - 10697. / 103950. * L) * X12 * f.a12 + (2.610507662240481 + 17581. / 103950. * L) * f.a0) *
          v9);

  // (4,4)
  flm[8] = gsl_pow_4(rholm[8] + so.rho44S - f.hm44_5 * v5 + f.hm44_7 * v7);

  // (5,5)
  flm[13] = gsl_pow_5(rholm[13]) * (X12 / (1. + f.d55_3 * v3 - f.d55_4 * v4) + f.hm55_3 * v3);
}
