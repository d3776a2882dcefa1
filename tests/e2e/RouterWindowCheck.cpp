// The window's side of router_e2e.sh, run by it inside the LAN's network namespace with the real
// lookups (the router's own answer, a real STUN server) on Qt's offscreen platform:
//   HAILPOST_ROUTER_SOURCE   the [Address] Source the window is given
//   HAILPOST_ROUTER_VERDICT  the sentence the window must show
// The address field goes orange with the sentence as its tooltip, and the status line says it.
#include <QColor>
#include <QPalette>
#include <cstdlib>
#include <string>

#include "support/window/FormFixture.h"

namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

class RouterWindowCheck : public FormTest {};

TEST_F(RouterWindowCheck, TheReachVerdictShowsInTheWindow) {
    const std::string source = Environment("HAILPOST_ROUTER_SOURCE");
    const std::string verdict = Environment("HAILPOST_ROUTER_VERDICT");
    ASSERT_FALSE(source.empty() || verdict.empty())
        << "run by router_e2e.sh, with HAILPOST_ROUTER_SOURCE and HAILPOST_ROUTER_VERDICT";
    WriteFile(kSettingsFileName,
              "[FTP]\r\nTimeout=5\r\n\r\n[Address]\r\nSource=" + source + "\r\n");
    TForm1& form = ShowForm();
    const std::string tip = verdict + ".";
    EXPECT_TRUE(
        WaitFor([&] { return form.Edit5->toolTip().toStdString().starts_with(tip); }, 20000))
        << "tooltip: " << form.Edit5->toolTip().toStdString() << "\nstatus: " << StatusWhole(form);
    EXPECT_EQ(form.Edit5->palette().color(QPalette::Base), QColor(0xFF, 0xE0, 0xA8));
    EXPECT_NE(StatusWhole(form).find(tip), std::string::npos) << StatusWhole(form);
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
