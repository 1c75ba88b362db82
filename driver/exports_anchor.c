/* libquorvex_64 is built from the driver library; this file only gives the target a source. */
#include "driver/quorvex_api.h"
