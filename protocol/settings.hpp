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

    // What the terminal pane can draw: a font of 9 to 24 px and at most 100,000 lines kept; 0
    // stands for the default (13 px, 10,000 lines) in both.
    static constexpr std::uint32_t kMinTerminalFontSize = 9;
    static constexpr std::uint32_t kMaxTerminalFontSize = 24;
    static constexpr std::uint32_t kMaxTerminalScrollback = 100000;

    static AppSettings defaults() { return AppSettings{}; }
    void serialize(std::string& out) const;
    std::string serialize() const;
    // The record of a command's arguments; a terminal font size or scrollback the pane cannot
    // draw is refused like any other invalid value.
    static Result<AppSettings> from_command(std::string_view command, std::string_view key,
                                            const nlohmann::json& args);
    // Reads the stored text; messages end in " at line {line} column {column}". A field the
    // text lacks (a row stored before the field existed) keeps its default, and a terminal font
    // size or scrollback outside what the pane draws is read as the nearest bound.
    static Result<AppSettings> deserialize(std::string_view text);
    bool operator==(const AppSettings&) const = default;
};

}  // namespace vc
