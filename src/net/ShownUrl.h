// URLs as the program shows them: a password written into a URL's user-info
// ("http://admin:secret@router/status") is sent with the request but never reaches a text the
// user, a trace, the journal or the history sees.
#pragma once

#include <string>

// What a URL's password becomes in ShownUrl's text.
inline constexpr const char* kUrlPasswordMask = "***";

// url with the password of its user-info as kUrlPasswordMask: "http://admin:***@router/status".
// The user-info is what stands between the first "://" and the last "@" before the host's end
// (the first "/", "?" or "#" after the "://", or the text's end); its password is what follows
// its first ":". A URL without a password ("http://admin@router/", "http://router/") and a text
// without "://" are given back as they are. For every text that shows, traces, logs or writes a
// URL (the request itself takes the URL as written).
std::string ShownUrl(const std::string& url);

// text, which a library or a server made about url and may quote it, with every occurrence of
// url's password (as written, and with its %-escapes decoded) as kUrlPasswordMask; text as it is
// when url holds no password.
std::string WithoutUrlPassword(std::string text, const std::string& url);
