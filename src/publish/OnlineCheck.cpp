/*
 * Fetches the published page back and returns quietly only if its body equals the upload; a
 * cancel, a failed fetch and a different body each end in an exception.
 */
#include "publish/OnlineCheck.h"

#include "net/ShownUrl.h"
#include "net/TcpIpErrors.h"
#include "net/WebFetch.h"
#include "publish/Messages.h"
#include "upload/WorkerCall.h"

std::string CheckUrlProblem(const std::string& url) {
    return url.empty() ? "" : WebUrlProblem(url);
}

void CheckPageOnline(const std::string& url, const std::string& uploaded, int timeoutSeconds,
                     const std::atomic<bool>* cancel) {
    WebAnswer answer;
    // The job writes answer by reference and it is read right below, so this call must not return
    // before the fetch has ended.
    RunOffThread([&] {
        answer = FetchWebPage({url, timeoutSeconds, WebFamily::Any, true, cancel});
    });
    // Tested first, so that a cancelled fetch is not reported as a page that could not be fetched.
    if (answer.cancelled) throw ECancelled("Cancelled");
    // The failure's words and the advice name the URL without its password.
    const std::string shown = ShownUrl(url);
    if (!answer.ok)
        throw ENotOnline("The page was uploaded, but " + shown +
                             " could not be fetched to check it: " + answer.error,
                         shown, false);
    if (answer.body != uploaded)
        throw ENotOnline("The page was uploaded, but " + shown + " shows another page", shown,
                         true);
}
