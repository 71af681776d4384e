// The one line that an exception nobody handled becomes, for main's last
// handler.
#pragma once

#include <exception>
#include <string>

namespace autocorrect {

// What went wrong, in words for the user (without the "autocorrect: "
// prefix): "out of memory" for std::bad_alloc, the message of the tool's own
// errors and of the library's, what() of any other standard exception, and
// "unexpected error" for anything else.
std::string UncaughtMessage(const std::exception_ptr& error);

} // namespace autocorrect
