/*
 * Attaches a description and a call stack to an EffectException, then lets Boost add the location
 * and throw it wrapped.
 */
#include <proc/effects/shared/ThrowEffect.h>

#include <proc/effects/shared/ProcExceptions.h>

#include <boost/assert/source_location.hpp>
#include <boost/throw_exception.hpp>

#include <string>

namespace Vornak::Proc::Internal {

void ThrowEffectException(const char* function, const char* description, const char* file, int line, int column)
{
    // Boost wants the function name third, after file and line, unlike the parameter order here.
    const boost::source_location location(
        file, static_cast<boost::uint_least32_t>(line), function, static_cast<boost::uint_least32_t>(column));
    EffectException exception;
    exception << Vornak::ErrorDescription(std::string(description));
    // Taken after the description is attached and before anything is thrown.
    exception << Vornak::ErrorCallStack(Vornak::GetCallStack());
    boost::throw_exception(exception, location);
}

} // namespace Vornak::Proc::Internal
