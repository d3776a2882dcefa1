// The check that a published page is what people see: the page fetched back from where the site
// serves it ([Publish] VerifyUrl) and compared, byte for byte, with what was uploaded.
#pragma once

#include <atomic>
#include <string>

// The status line's text while the check runs.
inline constexpr const char* kCheckingOnlineText = "Checking the page online...";

// Why url cannot be where the page is checked ([Publish] VerifyUrl): "" for the empty URL (no
// check) and for an http or https one; otherwise what is wrong with it, in words.
std::string CheckUrlProblem(const std::string& url);

// Fetches url (asking caches on the way not to answer from their copy, within timeoutSeconds, on
// a worker thread while the calling thread dispatches its events when it runs an event loop) and
// compares its body with uploaded. Returns when they are the same. Throws ENotOnline
// (publish/Messages.h) when the URL shows another page or cannot be fetched, naming it as
// ShownUrl shows it (without a password it holds), and ECancelled when cancel became true
// meanwhile.
void CheckPageOnline(const std::string& url, const std::string& uploaded, int timeoutSeconds,
                     const std::atomic<bool>* cancel);
