#include "run/Uncaught.h"

#include "base/Frame.h"
#include "correct/Options.h"

#include <Vornak/Exception.h>

#include <boost/exception/get_error_info.hpp>

#include <new>
#include <system_error>

namespace autocorrect {

std::string UncaughtMessage(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const FormatError& e) {
        return e.message;
    } catch (const UsageError& e) {
        return e.message;
    } catch (const Vornak::Exception& e) {
        const std::string* description = boost::get_error_info<Vornak::ErrorDescription>(e);
        return description ? *description : "processing failed";
    } catch (const std::system_error& e) {
        if (e.code() == std::errc::resource_unavailable_try_again)
            return std::string("cannot start a thread: ") + e.what()
                + " (a limit on processes, as ulimit -u sets, leaves too few)";
        return e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unexpected error";
    }
}

} // namespace autocorrect
