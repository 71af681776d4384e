// The one way the library raises an EffectException.
#pragma once

#include <source_location>

namespace Vornak::Proc::Internal {

// Throws boost::wrapexcept<EffectException> carrying description, the call
// stack of this thread and the throw location: the file, line and column of
// the call, with function as the function name. function and description are
// the site's fixed texts.
[[noreturn]] void ThrowEffectException(const char* function, const char* description,
                                       const std::source_location& site = std::source_location::current());

} // namespace Vornak::Proc::Internal
