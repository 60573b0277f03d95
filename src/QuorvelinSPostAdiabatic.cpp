// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

int eob_dyn_Npostadiabatic(Dynamics *dyn, const double r0) { errorexit(__FILE__, __LINE__, "eob_dyn_Npostadiabatic is not available yet"); }
