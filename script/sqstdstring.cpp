#include "script/sqstdlib.h"
SQRESULT sqstd_register_stringlib(HSQUIRRELVM) { return SQ_OK; }
