// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

double eob_dyn_r0_Kepler(double f0) { errorexit(__FILE__, __LINE__, "eob_dyn_r0_Kepler is not available yet"); }
double eob_dyn_r0_eob(double f0, Dynamics *dyn) { errorexit(__FILE__, __LINE__, "eob_dyn_r0_eob is not available yet"); }
void eob_dyn_ic(double r0, Dynamics *dyn, double y_init[]) { errorexit(__FILE__, __LINE__, "eob_dyn_ic is not available yet"); }
void eob_dyn_ic_s(double r0, Dynamics *dyn, double y_init[]) { errorexit(__FILE__, __LINE__, "eob_dyn_ic_s is not available yet"); }
double eob_dyn_DHeff0(double x, void *params) { errorexit(__FILE__, __LINE__, "eob_dyn_DHeff0 is not available yet"); }
double eob_dyn_bisecHeff0_s(double nu, double chi1, double chi2, double X1, double X2, double c3, double pph, double rorb, double A, double dA, double rc, double drc_dr, double ak2, double S, double Ss) { errorexit(__FILE__, __LINE__, "eob_dyn_bisecHeff0_s is not available yet"); }
double eob_dyn_Omegaorb0(double r, void *params) { errorexit(__FILE__, __LINE__, "eob_dyn_Omegaorb0 is not available yet"); }
double eob_dyn_bisecOmegaorb0(Dynamics *dyn, double omg_orb0, double r0_kepl) { errorexit(__FILE__, __LINE__, "eob_dyn_bisecOmegaorb0 is not available yet"); }
