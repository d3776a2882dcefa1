#include "publish/HealthPing.h"

#include <algorithm>
#include <utility>

#include "net/ShownUrl.h"
#include "net/WebFetch.h"

HealthPing::HealthPing(std::function<void(const std::string& why)> failed)
    : failed_(std::move(failed)) {}

HealthPing::~HealthPing() {
    cancel_ = true;
    if (thread_.joinable()) thread_.join();
}

void HealthPing::Success(const std::string& url, int timeoutSeconds) {
    Send(url, false, "", timeoutSeconds);
}

void HealthPing::Failure(const std::string& url, const std::string& text, int timeoutSeconds) {
    if (url.empty()) return;
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    Send(base + "/fail", true, text, timeoutSeconds);
}

void HealthPing::Send(const std::string& url, bool post, const std::string& body,
                      int timeoutSeconds) {
    if (url.empty() || busy_->exchange(true)) return;
    if (thread_.joinable()) thread_.join();
    WebRequest request;
    request.url = url;
    request.timeoutSeconds = std::clamp(timeoutSeconds, 1, kPingSeconds);
    request.noCache = true;
    request.cancel = &cancel_;
    thread_ = std::thread([request, post, body, busy = busy_, failed = failed_] {
        const WebAnswer answer = post ? PostWebPage(request, body) : FetchWebPage(request);
        if (!answer.ok && !answer.cancelled && failed)
            failed("the health ping to " + ShownUrl(request.url) + " failed: " + answer.error);
        *busy = false;
    });
}
