#pragma once
// Which of the shell's own operations ("plugin:{family}|{operation}") the page may call. The
// application's commands need no grant; everything else must be in the granted set, come
// from window `main` and from a page of the app itself.
#include <span>
#include <string_view>

namespace vc::shell {

struct GrantedFamily {
    std::string_view family;
    std::span<const std::string_view> operations;
};

// The granted set, as data: 105 operations in 13 families, all for window `main`.
std::span<const GrantedFamily> granted_operations();

enum class Permission {
    AppCommand,  // not a shell operation: goes to the command dispatcher unchecked
    Granted,
    Refused,
};

Permission check_permission(std::string_view name, std::string_view window_label,
                            bool from_app_origin);

}  // namespace vc::shell
