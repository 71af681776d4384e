// The one way the library raises an EffectException.
#pragma once

#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

// The column of the calling expression, when used as a default argument.
// clang has a builtin for it; g++ 12 has it only through std::source_location.
#if defined(__has_builtin)
#if __has_builtin(__builtin_COLUMN)
#define VORNAK_CALLER_COLUMN() __builtin_COLUMN()
#endif
#endif
#if !defined(VORNAK_CALLER_COLUMN) && defined(__cpp_lib_source_location)
#define VORNAK_CALLER_COLUMN() static_cast<int>(std::source_location::current().column())
#endif
#if !defined(VORNAK_CALLER_COLUMN)
#define VORNAK_CALLER_COLUMN() 0
#endif

namespace Vornak::Proc::Internal {

// Throws boost::wrapexcept<EffectException> carrying description, the call
// stack of this thread and the throw location: the file, line and column of
// the call, with function as the function name. function and description are
// the site's fixed texts; the location defaults to the caller's.
[[noreturn]] void ThrowEffectException(const char* function, const char* description,
    const char* file = __builtin_FILE(), int line = __builtin_LINE(), int column = VORNAK_CALLER_COLUMN());

} // namespace Vornak::Proc::Internal
