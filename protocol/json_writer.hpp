#pragma once
// The one JSON writer: appends compact JSON straight into a text buffer, no value tree.
// Every record writer of the system is built from these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/time.hpp"

namespace vc::json {

void write_string(std::string& out, std::string_view text);
void write_bool(std::string& out, bool v);
void write_u64(std::string& out, std::uint64_t v);
void write_i64(std::string& out, std::int64_t v);
void write_f32(std::string& out, float v);  // shortest round-trip form; null when not finite
void write_time(std::string& out, const Timestamp& t);
void write_null(std::string& out);

// A double in the form the readers' error messages quote it ("22.5", "1.0", "1e20"): shortest
// round-trip digits, plain for decimal exponents -5 to 15, else "1.5e-6" / "1e20".
void append_f64_message_form(std::string& out, double v);

// Writes `{"k":v,...}` field by field. Usage:
//   ObjectWriter o(out); o.key("id"); write_string(out, id); o.key("port"); ...; o.end();
class ObjectWriter {
public:
    explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
    void key(std::string_view name);
    void end() { out_.push_back('}'); }

private:
    std::string& out_;
    bool first_ = true;
};

// Overloads so record writers and generic list writers can call one name.
inline void write_value(std::string& out, std::string_view v) {
    write_string(out, v);
}
inline void write_value(std::string& out, const std::string& v) {
    write_string(out, v);
}
inline void write_value(std::string& out, const char* v) {
    write_string(out, v);
}
inline void write_value(std::string& out, bool v) {
    write_bool(out, v);
}
inline void write_value(std::string& out, std::uint16_t v) {
    write_u64(out, v);
}
inline void write_value(std::string& out, std::uint32_t v) {
    write_u64(out, v);
}
inline void write_value(std::string& out, std::uint64_t v) {
    write_u64(out, v);
}
inline void write_value(std::string& out, std::int32_t v) {
    write_i64(out, v);
}
inline void write_value(std::string& out, std::int64_t v) {
    write_i64(out, v);
}
inline void write_value(std::string& out, float v) {
    write_f32(out, v);
}
inline void write_value(std::string& out, const Timestamp& v) {
    write_time(out, v);
}

template <class T>
auto write_value(std::string& out, const T& record) -> decltype(record.serialize(out)) {
    record.serialize(out);
}

template <class T>
void write_value(std::string& out, const std::optional<T>& v) {
    if (v) {
        write_value(out, *v);
    } else {
        write_null(out);
    }
}

template <class T>
void write_value(std::string& out, const std::vector<T>& list) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : list) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, item);
    }
    out.push_back(']');
}

// Convenience: the whole JSON text of one value.
template <class T>
std::string to_json(const T& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace vc::json
