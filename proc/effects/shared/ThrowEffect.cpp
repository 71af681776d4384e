#include <proc/effects/shared/ThrowEffect.h>

#include <proc/effects/shared/ProcExceptions.h>

#include <boost/assert/source_location.hpp>
#include <boost/throw_exception.hpp>

#include <string>

namespace Vornak::Proc::Internal {

void ThrowEffectException(const char* function, const char* description, const std::source_location& site)
{
    const boost::source_location location(site.file_name(), site.line(), function, site.column());
    EffectException exception;
    exception << Vornak::ErrorDescription(std::string(description));
    // Taken after the description is attached and before anything is thrown.
    exception << Vornak::ErrorCallStack(Vornak::GetCallStack());
    boost::throw_exception(exception, location);
}

} // namespace Vornak::Proc::Internal
