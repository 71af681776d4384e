// Foundation exception library of the host application (stand-in).
//
// Every exception of the host's libraries derives from Vornak::Exception.
// Information travels as boost::error_info attached to the boost::exception
// part; what() is deliberately left as std::exception's.
#pragma once

#include <Vornak/HostExport.h>

#include <boost/exception/exception.hpp>
#include <boost/exception/info.hpp>

#include <exception>
#include <string>

namespace Vornak {

class VORNAK_HOST_API Exception : public virtual std::exception, public virtual boost::exception {
public:
    Exception() = default;
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = default;
    ~Exception() override;
};

// Tags naming the two items attached to every thrown host exception.
struct TagDescription { };
struct TagCallStack { };

using ErrorDescription = boost::error_info<TagDescription, std::string>;
using ErrorCallStack = boost::error_info<TagCallStack, std::string>;

// A readable call stack of the calling thread, one frame per line, innermost
// first. Never throws anything but std::bad_alloc.
VORNAK_HOST_API std::string GetCallStack();

} // namespace Vornak
