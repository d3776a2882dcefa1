// Small text helpers every layer shares.
#pragma once

#include <string>

// text with every occurrence of password (when it is not empty) as "******", the way the FTP
// client traces PASS: for texts a server made, which might repeat the password.
std::string WithoutPassword(std::string text, const std::string& password);
