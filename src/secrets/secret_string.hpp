#pragma once
// A text that overwrites its memory with zeros when released. Every copy of a password or
// passphrase in the backend lives in one of these.
#include <cstddef>
#include <string_view>

namespace vc {

class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view text);
    SecretString(const SecretString& other);
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(const SecretString& other);
    SecretString& operator=(SecretString&& other) noexcept;
    ~SecretString();

    std::string_view view() const noexcept { return {data_, size_}; }
    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    void clear() noexcept;  // wipes now

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace vc
