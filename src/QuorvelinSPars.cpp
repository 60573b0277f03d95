// Placeholder definitions: each is replaced by its implementation as the area lands.
#include "QuorvelinS.h"

#pragma GCC diagnostic ignored "-Wunused-parameter"

void EOBParameters_alloc(EOBParameters **eobp) { errorexit(__FILE__, __LINE__, "EOBParameters_alloc is not available yet"); }
void EOBParameters_free(EOBParameters *eobp) { errorexit(__FILE__, __LINE__, "EOBParameters_free is not available yet"); }
void EOBParameters_defaults(int choose, EOBParameters *eobp) { errorexit(__FILE__, __LINE__, "EOBParameters_defaults is not available yet"); }
void EOBParameters_validate(const EOBParameters *eobp) { errorexit(__FILE__, __LINE__, "EOBParameters_validate is not available yet"); }
void par_db_init(void) { errorexit(__FILE__, __LINE__, "par_db_init is not available yet"); }
void par_db_free(void) { errorexit(__FILE__, __LINE__, "par_db_free is not available yet"); }
void par_add_i(const char *key, int val) { errorexit(__FILE__, __LINE__, "par_add_i is not available yet"); }
void par_add_b(const char *key, int val) { errorexit(__FILE__, __LINE__, "par_add_b is not available yet"); }
void par_add_d(const char *key, double val) { errorexit(__FILE__, __LINE__, "par_add_d is not available yet"); }
void par_add_s(const char *key, const char *val) { errorexit(__FILE__, __LINE__, "par_add_s is not available yet"); }
void par_add_arrayi(const char *key, const int *a, int size) { errorexit(__FILE__, __LINE__, "par_add_arrayi is not available yet"); }
void par_add_arrayd(const char *key, const double *a, int size) { errorexit(__FILE__, __LINE__, "par_add_arrayd is not available yet"); }
int par_get_i(const char *key) { errorexit(__FILE__, __LINE__, "par_get_i is not available yet"); }
int par_get_b(const char *key) { errorexit(__FILE__, __LINE__, "par_get_b is not available yet"); }
double par_get_d(const char *key) { errorexit(__FILE__, __LINE__, "par_get_d is not available yet"); }
const char *par_get_s(const char *key) { errorexit(__FILE__, __LINE__, "par_get_s is not available yet"); }
int *par_get_arrayi(const char *key, int *n) { errorexit(__FILE__, __LINE__, "par_get_arrayi is not available yet"); }
double *par_get_arrayd(const char *key, int *n) { errorexit(__FILE__, __LINE__, "par_get_arrayd is not available yet"); }
void par_set_i(const char *key, int val) { errorexit(__FILE__, __LINE__, "par_set_i is not available yet"); }
void par_set_b(const char *key, int val) { errorexit(__FILE__, __LINE__, "par_set_b is not available yet"); }
void par_set_d(const char *key, double val) { errorexit(__FILE__, __LINE__, "par_set_d is not available yet"); }
void par_set_s(const char *key, const char *val) { errorexit(__FILE__, __LINE__, "par_set_s is not available yet"); }
void par_set_arrayi(const char *key, const int *array, int n) { errorexit(__FILE__, __LINE__, "par_set_arrayi is not available yet"); }
void par_set_arrayd(const char *key, const double *array, int n) { errorexit(__FILE__, __LINE__, "par_set_arrayd is not available yet"); }
void par_file_parse(const char *fname) { errorexit(__FILE__, __LINE__, "par_file_parse is not available yet"); }
void par_file_parse_merge(const char *fname) { errorexit(__FILE__, __LINE__, "par_file_parse_merge is not available yet"); }
void par_db_screen(int pr) { errorexit(__FILE__, __LINE__, "par_db_screen is not available yet"); }
void par_db_write_file(const char *name) { errorexit(__FILE__, __LINE__, "par_db_write_file is not available yet"); }
void par_db_from_EOBPar(EOBParameters *eobp) { errorexit(__FILE__, __LINE__, "par_db_from_EOBPar is not available yet"); }
void EOBParameters_set_from_db(EOBParameters *eobp) { errorexit(__FILE__, __LINE__, "EOBParameters_set_from_db is not available yet"); }
void par_db_default(void) { errorexit(__FILE__, __LINE__, "par_db_default is not available yet"); }
void par_db_default_fromfile(void) { errorexit(__FILE__, __LINE__, "par_db_default_fromfile is not available yet"); }
void eob_set_params(int default_choice, int firstcall) { errorexit(__FILE__, __LINE__, "eob_set_params is not available yet"); }
void eob_set_params_old(char *s, int n) { errorexit(__FILE__, __LINE__, "eob_set_params_old is not available yet"); }

thread_local EOBParameters *EOBPars = nullptr;
thread_local eob_wav_hlm_fn eob_wav_hlm = nullptr;
thread_local eob_wav_hlmNewt_fn eob_wav_hlmNewt = nullptr;
thread_local eob_wav_flm_fn eob_wav_flm = nullptr;
thread_local eob_wav_flm_s_fn eob_wav_flm_s = nullptr;
thread_local eob_wav_deltalm_fn eob_wav_deltalm = nullptr;
thread_local eob_wav_hlmNQC_find_a1a2a3_mrg_fn eob_wav_hlmNQC_find_a1a2a3_mrg = nullptr;
thread_local eob_wav_ringdown_fn eob_wav_ringdown = nullptr;
thread_local eob_dyn_s_get_rc_fn eob_dyn_s_get_rc = nullptr;
