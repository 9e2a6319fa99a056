#pragma once
// Recorded outputs and other test inputs kept under tests/fixtures/, and where the build puts its
// executables.
#include <string>
#include <string_view>

namespace vc::testing {

// The whole content of tests/fixtures/{relative_path}; empty when the file is missing.
std::string read_fixture(std::string_view relative_path);

// The build's bin/ directory (the console, its helpers, the test executables).
std::string bin_dir();

}  // namespace vc::testing
