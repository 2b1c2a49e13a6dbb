// The FrontPanel boards on the bus, listed without opening any.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// Loads the FrontPanel library when needed and lists the board serial of
// every attached board in bus order. STATUS_OK, ERR_DLL_MISSING when the
// library cannot be loaded, ERR_NO_MEMORY when no device handle can be made.
// Prints nothing.
int32_t ListBoardSerials(std::vector<std::string> &serials);

}  // namespace orvane
