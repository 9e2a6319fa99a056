/*
 * Keeps a text in one heap buffer owned by a single object and zeroes it before freeing. Copying
 * allocates a second buffer, while moving hands over the pointer and leaves the source empty.
 * Assignment and destruction both release the old buffer through clear(). Empty text is stored as
 * a null pointer with size 0, so data() can return null.
 */
#include "secrets/secret_string.hpp"

#include <cstring>
#include <new>

#include <string.h>  // explicit_bzero

namespace vc {
namespace {

// A NUL follows the text so C interfaces can take data() as it is.
char* copy_of(std::string_view text) {
    if (text.empty()) return nullptr;
    char* p = new char[text.size() + 1];
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    return p;
}

}  // namespace

SecretString::SecretString(std::string_view text) : data_(copy_of(text)), size_(text.size()) {}

SecretString::SecretString(const SecretString& other)
    : data_(copy_of(other.view())), size_(other.size_) {}

SecretString::SecretString(SecretString&& other) noexcept : data_(other.data_), size_(other.size_) {
    // Without this reset both objects would free the same buffer.
    other.data_ = nullptr;
    other.size_ = 0;
}

SecretString& SecretString::operator=(const SecretString& other) {
    if (this != &other) {
        char* fresh = copy_of(other.view());  // may throw: keep the old text intact until then
        clear();
        data_ = fresh;
        size_ = other.size_;
    }
    return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
    if (this != &other) {
        clear();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

SecretString::~SecretString() {
    clear();
}

void SecretString::clear() noexcept {
    if (data_) {
        // The extra byte is the closing NUL from copy_of().
        explicit_bzero(data_, size_ + 1);
        delete[] data_;
    }
    data_ = nullptr;
    size_ = 0;
}

}  // namespace vc
