// Call stack of the calling thread through Boost.Stacktrace. The backend is
// chosen by the build: libbacktrace (function, file and line), or the
// header-only default (function names where the loader knows them, and
// addresses).
#include <Vornak/Exception.h>

#include <boost/stacktrace.hpp>

#include <sstream>

namespace Vornak {

std::string GetCallStack()
{
    // Skip this function's own frame: the stack starts at the caller.
    const boost::stacktrace::stacktrace trace(1, static_cast<std::size_t>(-1));
    std::ostringstream out;
    std::size_t index = 0;
    for (const boost::stacktrace::frame& frame : trace) {
        out << '#' << index++ << ' ';
        const std::string name = frame.name();
        if (name.empty())
            out << frame.address();
        else
            out << name;
        const std::string file = frame.source_file();
        if (!file.empty())
            out << " at " << file << ':' << frame.source_line();
        out << '\n';
    }
    return out.str();
}

} // namespace Vornak
