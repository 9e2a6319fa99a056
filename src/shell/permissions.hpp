#pragma once
// What a page may call. Only pages of the app itself may call anything. The application's
// commands need no grant beyond that; the shell's own operations ("plugin:{family}|{operation}")
// must be in the granted set and come from window `main`.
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
    AppCommand,  // not a shell operation, from an app page: goes to the command dispatcher
    Granted,
    Refused,
};

Permission check_permission(std::string_view name, std::string_view window_label,
                            bool from_app_origin);

}  // namespace vc::shell
