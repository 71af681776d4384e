#include <Vornak/Exception.h>

namespace Vornak {

// Out of line so that the type information lives in this library only.
Exception::~Exception() = default;

} // namespace Vornak
