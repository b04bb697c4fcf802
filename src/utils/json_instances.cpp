/*
 * Expands the header's macro with an empty prefix, which turns its extern declarations into the
 * instantiations themselves.
 */
#include "utils/json_instances.h"

TW_JSON_INSTANCES()
