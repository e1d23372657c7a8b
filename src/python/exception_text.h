#pragma once

#include "python/python.h"

#include <string>

namespace vostrel {

// Consumes the pending Python exception and returns it as
// "{qualified type name}: {str(exception)}". Afterwards no exception is set
// and nothing of it (traceback, chain) is kept. GIL held; an exception must
// be pending.
std::string take_exception_text();

}  // namespace vostrel
