#pragma once
// Where a navigation of the window may go: the app's own pages load; a few well-known
// schemes go to the system's handler; everything else is refused, never loaded.
#include <string>
#include <string_view>

namespace vc::shell {

enum class Navigation { Load, OpenExternal, Refuse };

Navigation classify_navigation(std::string_view uri);

// Whether an address may be handed to the system's handler at all.
bool is_external_scheme(std::string_view uri);

// The scheme of `uri` in lower case (schemes are case-insensitive), empty when it has none.
std::string lower_scheme(std::string_view uri);

// Whether `uri` is a page of the app itself.
bool is_app_uri(std::string_view uri);

}  // namespace vc::shell
