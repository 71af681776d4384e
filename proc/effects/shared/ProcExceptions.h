// Exceptions of the processing library.
//
// The library throws only EffectException, always through
// boost::throw_exception, so the object in flight is
// boost::wrapexcept<EffectException>. Its boost::exception part carries the
// description (Vornak::ErrorDescription), the call stack at the throw
// (Vornak::ErrorCallStack) and the throw location (file, line, function,
// column). what() does not carry the description.
#pragma once

#include <proc/effects/shared/ProcExport.h>

#include <Vornak/Exception.h>

namespace Vornak::Proc {

class VORNAK_PROC_EXCEPTION_API ProcException : public virtual Vornak::Exception { };

class VORNAK_PROC_EXCEPTION_API EffectException : public virtual ProcException { };

} // namespace Vornak::Proc
