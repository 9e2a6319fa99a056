/*
 * Tables of inputs and verdicts for the shell's two gatekeeping decisions: whether a page may call
 * a command, given its window and whether it is one of the app's own pages, and what becomes of a
 * URI it navigates to. The checks inside the loops are non-fatal, so one run reports each wrong
 * row instead of stopping at the first. A separate count pins the size of the grant list.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/navigation.hpp"
#include "shell/permissions.hpp"

namespace vc::shell {
namespace {

TEST(Permissions, GrantedSetHas105DistinctOperations) {
    std::set<std::string> names;
    std::size_t count = 0;
    for (const auto& f : granted_operations()) {
        for (auto op : f.operations) {
            // The key joins family and operation, so one operation name under two families counts
            // twice, while a pair listed again leaves the set smaller than the count.
            names.insert(std::string(f.family) + "|" + std::string(op));
            ++count;
        }
    }
    EXPECT_EQ(count, 105u);
    // With 104 operations and one of them repeated the count would still be 105; the set would
    // hold 104 and fail here.
    EXPECT_EQ(names.size(), count);
}

// The lower-case prefix plugin: matters: Plugin:event|listen is taken as an application command,
// for which the window may be any of those listed but the origin must be the app's. Behind the
// prefix, window, origin and exact name must all fit, so plugin:EVENT|listen is refused.
TEST(Permissions, Decisions) {
    const struct {
        std::string_view name;
        std::string_view window;
        bool app_origin;
        Permission expected;
    } cases[] = {
        // The application's own commands need no grant, for the app's own pages only.
        {"ping", "main", true, Permission::AppCommand},
        {"get_servers", "other", true, Permission::AppCommand},
        {"Plugin:event|listen", "main", true, Permission::AppCommand},
        {"ping", "main", false, Permission::Refused},
        {"get_servers", "main", false, Permission::Refused},
        {"store_secret", "other", false, Permission::Refused},
        // Granted operations, from window main and the app's own pages only.
        {"plugin:event|listen", "main", true, Permission::Granted},
        {"plugin:event|unlisten", "main", true, Permission::Granted},
        {"plugin:shell|open", "main", true, Permission::Granted},
        {"plugin:fs|read_text_file", "main", true, Permission::Granted},
        {"plugin:dialog|save", "main", true, Permission::Granted},
        {"plugin:window|title", "main", true, Permission::Granted},
        {"plugin:event|listen", "settings", true, Permission::Refused},
        {"plugin:event|listen", "main", false, Permission::Refused},
        // Writing files, running programs, clipboard and notifications are not granted.
        {"plugin:fs|write_file", "main", true, Permission::Refused},
        {"plugin:fs|write_text_file", "main", true, Permission::Refused},
        {"plugin:fs|remove", "main", true, Permission::Refused},
        {"plugin:fs|rename", "main", true, Permission::Refused},
        {"plugin:shell|execute", "main", true, Permission::Refused},
        {"plugin:shell|spawn", "main", true, Permission::Refused},
        {"plugin:clipboard-manager|write_text", "main", true, Permission::Refused},
        {"plugin:notification|notify", "main", true, Permission::Refused},
        // Malformed names.
        {"plugin:", "main", true, Permission::Refused},
        {"plugin:event", "main", true, Permission::Refused},
        {"plugin:event|", "main", true, Permission::Refused},
        {"plugin:|listen", "main", true, Permission::Refused},
        {"plugin:event|listen ", "main", true, Permission::Refused},
        {"plugin:EVENT|listen", "main", true, Permission::Refused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_permission(c.name, c.window, c.app_origin), c.expected)
            << c.name << " from " << c.window << (c.app_origin ? " (app)" : " (remote)");
    }
}

TEST(Navigation, Classification) {
    const struct {
        std::string_view uri;
        Navigation expected;
    } cases[] = {
        {"vc://localhost/index.html", Navigation::Load},
        {"vc://localhost/", Navigation::Load},
        {"vc://localhost", Navigation::Load},
        {"about:blank", Navigation::Load},
        {"vc://localhost.evil/index.html", Navigation::Refuse},
        {"vc://other/index.html", Navigation::Refuse},
        {"https://example.org/docs", Navigation::OpenExternal},
        {"HTTP://example.org/", Navigation::OpenExternal},
        {"mailto:ops@example.org", Navigation::OpenExternal},
        {"tel:+15550100", Navigation::OpenExternal},
        {"rdp://full%20address=s:10.0.0.5", Navigation::OpenExternal},
        {"https:", Navigation::Refuse},
        {"file:///etc/passwd", Navigation::Refuse},
        {"javascript:alert(1)", Navigation::Refuse},
        {"ftp://example.org/", Navigation::Refuse},
        {"smb://host/share", Navigation::Refuse},
        {"", Navigation::Refuse},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_navigation(c.uri), c.expected) << c.uri;
}

}  // namespace
}  // namespace vc::shell
