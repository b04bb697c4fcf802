#include "service/osexec/exit_output.h"

// The record is header-only; this unit gives the module's library its first object file.
namespace tw::service::osexec {}
