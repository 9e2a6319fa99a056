/*
 * Appends events to one list under a mutex and wakes waiting tests, which then search the tab's
 * text again. Readers get copies, so later events do not alter what they hold.
 */
#include "support/recording_emitter.hpp"

namespace vc::test {

void RecordingEmitter::emit(const TerminalOutputEvent& event) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
    }
    changed_.notify_all();
}

std::vector<TerminalOutputEvent> RecordingEmitter::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<TerminalOutputEvent> RecordingEmitter::events_for(std::string_view tab_id) const {
    std::lock_guard lock(mutex_);
    std::vector<TerminalOutputEvent> out;
    for (const auto& e : events_) {
        if (e.tab_id == tab_id) out.push_back(e);
    }
    return out;
}

std::string RecordingEmitter::text(std::string_view tab_id) const {
    std::string out;
    // events_for takes the lock itself; holding the non-recursive mutex here would deadlock.
    for (const auto& e : events_for(tab_id)) out += e.data;
    return out;
}

int count_of(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return 0;
    int n = 0;
    // The search resumes after the whole match, so overlaps are not counted: "aa" occurs once in
    // "aaa".
    for (auto pos = haystack.find(needle); pos != std::string_view::npos;
         pos = haystack.find(needle, pos + needle.size())) {
        ++n;
    }
    return n;
}

bool RecordingEmitter::wait_for(std::string_view tab_id, std::string_view needle, int count,
                                std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
        // Joined before searching, so a needle split across two events is still found.
        std::string all;
        for (const auto& e : events_) {
            if (e.tab_id == tab_id) all += e.data;
        }
        return count_of(all, needle) >= count;
    });
}

}  // namespace vc::test
