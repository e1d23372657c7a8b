#pragma once

// A thread ended by pthread_exit (the interpreter ends threads that way while
// it shuts down) is unwound by force. A catch (...) on its way must let that
// unwinding go on, or the process aborts ("exception not rethrown"), so such
// a handler is preceded by
//
//   catch (const abi::__forced_unwind&) { throw; }
//
// The unwinding carries no object, so that clause binds its reference to
// null, which the null-pointer sanitizer reports although nothing reads it.
// Functions holding such a clause are marked VOSTREL_CATCHES_FORCED_UNWIND,
// which builds them without that one check (and keeps them out of line: once
// inlined, the clause would be checked as part of the caller); keep them
// small.

#include <cxxabi.h>

#if defined(__GNUC__)
#define VOSTREL_CATCHES_FORCED_UNWIND __attribute__((no_sanitize("null"), noinline))
#else
#define VOSTREL_CATCHES_FORCED_UNWIND
#endif
