/*
 * Builds paths from macros fixed at compile time and reads fixtures in binary mode, so their bytes
 * arrive unchanged.
 */
#include "support/fixtures.hpp"

#include <fstream>
#include <sstream>

namespace vc::testing {

std::string read_fixture(std::string_view relative_path) {
    std::ifstream in(std::string(VC_SOURCE_DIR) + "/tests/fixtures/" + std::string(relative_path),
                     std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string bin_dir() { return VC_BIN_DIR; }

}  // namespace vc::testing
