#include "script/sqstdlib.h"
SQRESULT sqstd_register_bloblib(HSQUIRRELVM) { return SQ_OK; }
