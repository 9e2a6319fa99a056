/*
 * Reads the load-average line by token position and the memory lines by key. Both readers start
 * from zeros and fill in what they can read, so short or damaged text gives partial results, not
 * an error.
 */
#include "collector/proc.hpp"

#include "collector/text.hpp"

namespace vc {

using collector::LineReader;
using collector::TokenReader;

// Stops at the first missing token and keeps what was read: "0.52 0.58" leaves the third load and
// the process total at 0.
LoadAvg ProcParser::parse_loadavg(std::string_view text) {
    LoadAvg out;
    TokenReader tokens(text);
    std::string_view tok;
    float* loads[] = {&out.load_1m, &out.load_5m, &out.load_15m};
    for (float* load : loads) {
        if (!tokens.next(tok)) return out;
        *load = collector::parse_f32(tok).value_or(0.0f);
    }
    if (!tokens.next(tok)) return out;
    // "running/total": only the total is wanted.
    std::size_t slash = tok.rfind('/');
    // "2/345" becomes "345"; a token without a slash is parsed whole.
    if (slash != std::string_view::npos) tok.remove_prefix(slash + 1);
    out.process_total = collector::parse_u32(tok).value_or(0);
    return out;
}

MemInfo ProcParser::parse_meminfo(std::string_view text) {
    std::uint64_t mem_total = 0, mem_available = 0, swap_total = 0, swap_free = 0;
    LineReader lines(text);
    std::string_view line;
    while (lines.next(line)) {
        TokenReader tokens(line);
        std::string_view key, value;
        if (!tokens.next(key)) continue;
        // Points at the total this line sets; a repeated key overwrites the earlier value.
        std::uint64_t* slot = nullptr;
        if (key == "MemTotal:") {
            slot = &mem_total;
        } else if (key == "MemAvailable:") {
            slot = &mem_available;
        } else if (key == "SwapTotal:") {
            slot = &swap_total;
        } else if (key == "SwapFree:") {
            slot = &swap_free;
        } else {
            continue;
        }
        *slot = tokens.next(value) ? collector::parse_u64(value).value_or(0) : 0;
    }
    MemInfo out;
    out.mem_total = collector::kib_to_bytes(mem_total);
    // The values are unsigned, so a larger available amount would wrap around; it gives 0 instead.
    // A missing MemAvailable counts as 0, which makes used equal to total.
    out.mem_used =
        mem_available > mem_total ? 0 : collector::kib_to_bytes(mem_total - mem_available);
    out.swap_total = collector::kib_to_bytes(swap_total);
    out.swap_used = swap_free > swap_total ? 0 : collector::kib_to_bytes(swap_total - swap_free);
    return out;
}

}  // namespace vc
