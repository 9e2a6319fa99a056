/*
 * Sorts addresses by comparing text: first against the app's origin, then by scheme against a
 * fixed list. classify_navigation refuses whatever neither test accepts, so a new scheme stays
 * blocked until it is listed.
 */
#include "shell/navigation.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "shell/shell.hpp"

namespace vc::shell {

std::string lower_scheme(std::string_view uri) {
    const auto colon = uri.find(':');
    if (colon == std::string_view::npos) return {};
    std::string s(uri.substr(0, colon));
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

bool is_app_uri(std::string_view uri) {
    const std::string origin(kAppOrigin);
    if (uri.substr(0, origin.size()) != origin) return false;
    // The origin must end here or be followed by a slash, or a longer host that merely begins with
    // it would pass.
    return uri.size() == origin.size() || uri[origin.size()] == '/';
}

// "mailto:" alone fails: its 7 characters are not more than 6 + 1.
bool is_external_scheme(std::string_view uri) {
    static constexpr std::array<std::string_view, 5> kSchemes{"http", "https", "mailto", "tel",
                                                              "rdp"};
    const std::string scheme = lower_scheme(uri);
    if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end()) return false;
    // Nothing after the scheme is not an address.
    return uri.size() > scheme.size() + 1;
}

Navigation classify_navigation(std::string_view uri) {
    if (is_app_uri(uri)) return Navigation::Load;
    // The blank document WebKit starts from.
    if (uri == "about:blank") return Navigation::Load;
    if (is_external_scheme(uri)) return Navigation::OpenExternal;
    return Navigation::Refuse;
}

}  // namespace vc::shell
