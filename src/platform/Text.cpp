#include "platform/Text.h"

std::string WithoutPassword(std::string text, const std::string& password) {
    if (password.empty()) return text;
    // The search goes on behind each "******", which may itself hold the password ("*").
    for (std::size_t at = text.find(password); at != std::string::npos;
         at = text.find(password, at + 6))
        text.replace(at, password.size(), "******");
    return text;
}
