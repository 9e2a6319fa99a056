#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "util/result.hpp"

namespace vc {

struct AppSettings {
    std::string theme = "system";
    std::string density = "comfortable";
    std::uint32_t font_size = 13;
    bool skip_launch_animation = false;
    bool reduce_motion = false;
    bool prewarm_pinned_servers = true;
    std::string terminal_font = "JetBrains Mono";
    std::uint32_t terminal_font_size = 13;
    std::uint32_t terminal_scrollback = 10000;
    bool terminal_safety_mode = true;
    std::uint32_t metrics_refresh_interval_ms = 2000;
    std::uint32_t metrics_retention_days = 30;

    static AppSettings defaults() { return AppSettings{}; }
    void serialize(std::string& out) const;
    std::string serialize() const;
    static Result<AppSettings> from_command(std::string_view command, std::string_view key,
                                            const nlohmann::json& args);
    // Reads the stored text; messages end in " at line {line} column {column}".
    static Result<AppSettings> deserialize(std::string_view text);
    bool operator==(const AppSettings&) const = default;
};

}  // namespace vc
