#pragma once
// Column splitting for the listings the remote tools print (systemctl, ls): lines at LF (a CR
// before it dropped), columns at runs of Unicode white space, no column ever empty.
#include <string>
#include <string_view>
#include <vector>

namespace vc::commands {

std::vector<std::string_view> split_lines(std::string_view text);
std::vector<std::string_view> split_columns(std::string_view line);

// The columns from `first` on, joined with one space each; empty when there are none.
std::string join_columns(const std::vector<std::string_view>& columns, std::size_t first);

}  // namespace vc::commands
