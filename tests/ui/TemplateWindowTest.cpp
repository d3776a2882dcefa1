// A page template and a JSON twin through the window, with the test uploader behind the upload
// seam: the Hailpost and FTP OFFLINE buttons upload the golden pages of the template and the twin
// beside them; a template that cannot be used is refused in the error box before anything is
// saved or sent; the Options dialog keeps the template's path and the twin's name, its Preview
// shows what --render would print, and its OK refuses a template a publish would refuse.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <iterator>
#include <string>

#include "support/TestUploader.h"
#include "support/window/FormFixture.h"

namespace {

const std::string kName = "Jo <&\"> Zo\xc3\xab \xe2\x98\x83";
const std::string kGoldenWhen = "4 Jan 2027 23:00:00 2027-01-04T23:00:00+01:00";

std::string Golden(const std::string& name) {
    std::ifstream in(std::string(HAILPOST_PAGE_GOLDEN_DIR) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The golden page with the instant page states (its "<p>DATE TIME UPDATED</p>" line).
std::string GoldenAsStated(const std::string& golden, const std::string& page) {
    const std::string before = "\r\n<p>";
    const std::size_t at = page.rfind(before);
    const std::size_t end = page.find("</p>", at);
    if (at == std::string::npos || end == std::string::npos) return "no instant in: " + page;
    std::string expected = Golden(golden);
    expected.replace(expected.find(kGoldenWhen), kGoldenWhen.size(),
                     page.substr(at + before.size(), end - at - before.size()));
    return expected;
}

class TemplateWindowTest : public FormTest {
  protected:
    void SetUp() override {
        FormTest::SetUp();
        script_ = TestUploader::NewScript();
        plugged_ = TestUploader::Plug(script_);
        WriteFile("page.mustache", Golden("template_every_key.mustache"));
        WriteFile(kSettingsFileName, kSettings);
    }

    TForm1& ShowFilledForm() {
        TForm1& w = ShowForm();
        w.Timer1->stop();  // no address lookup: the address field holds what the test typed
        w.Edit5->setText("198.51.100.7");
        w.Edit6->setText(QString::fromUtf8(kName));
        w.Edit7->setText("www/");
        w.Edit1->setText("myip.htm");
        w.Edit8->setText("ABCDEF");
        w.Edit2->setText("ftp.example.com");
        w.Edit3->setText("jo");
        w.Edit4->setText("pw");
        return w;
    }

    static void Ok(OptionsDialog& d) { Controls(d).Buttons->button(QDialogButtonBox::Ok)->click(); }

    const std::string kSettings =
        "[Page]\r\nTemplate=page.mustache\r\nJson=myip.json\r\n\r\n[FTP]\r\nServer=ftp.example."
        "com\r\n";
    TestUploader::Script script_;
    std::unique_ptr<UploaderFactoryOverride> plugged_;
};

}  // namespace

TEST_F(TemplateWindowTest, TheButtonsUploadTheTemplatesPagesAndTheTwin) {
    TForm1& w = ShowFilledForm();
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    std::string page = ReadFile("myip.htm");
    EXPECT_EQ(page, GoldenAsStated("template_ipv4.htm", page));
    EXPECT_EQ(script_->Calls(),
              (std::vector<std::string>{"Connect ftp.example.com:0 jo", "Store www/myip.htm",
                                        "Store www/myip.json", "Disconnect"}));
    QJsonObject twin =
        QJsonDocument::fromJson(QByteArray::fromStdString(script_->Stored())).object();
    EXPECT_EQ(twin.value("state").toString(), "online");
    EXPECT_EQ(twin.value("ipv4").toString(), "198.51.100.7");
    EXPECT_EQ(twin.value("name").toString(), QString::fromUtf8(kName));

    QTest::mouseClick(w.Button3, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    page = ReadFile("myip.htm");
    EXPECT_EQ(page, GoldenAsStated("template_offline.htm", page));
    twin = QJsonDocument::fromJson(QByteArray::fromStdString(script_->Stored())).object();
    EXPECT_EQ(twin.value("state").toString(), "offline");
    EXPECT_TRUE(twin.value("ipv4").isNull());
    EXPECT_EQ(ReadFile("myip.json"), script_->Stored());
}

TEST_F(TemplateWindowTest, AnUnusableTemplateIsRefusedInTheBoxBeforeAnythingIsSavedOrSent) {
    TForm1& w = ShowFilledForm();
    WriteFile("page.mustache", "<p>{{{ipv4}}}</p>");
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_NE(boxes_[0].text.toStdString().find("puts ipv4 into the page unescaped"),
              std::string::npos)
        << boxes_[0].text.toStdString();
    EXPECT_EQ(ReadFile(kSettingsFileName), kSettings);
    EXPECT_FALSE(FileExists("myip.htm"));
    EXPECT_TRUE(script_->Calls().empty());
}

TEST_F(TemplateWindowTest, TheOptionsDialogKeepsTheTemplateAndTheTwinAndPreviewsThePage) {
    TForm1& w = ShowFilledForm();
    ASSERT_TRUE(WithOptions(w, [&](OptionsDialog& d) {
        const OptionsDialogControls c = Controls(d);
        EXPECT_EQ(c.PageTemplate->text(), "page.mustache");
        EXPECT_EQ(c.JsonPage->text(), "myip.json");
        ASSERT_TRUE(c.Preview->isEnabled());
        c.Preview->click();
        // What --render would print: the page of the fields and the address they show.
        const std::string shown = d.PreviewText().toStdString();
        EXPECT_EQ(shown, GoldenAsStated("template_ipv4.htm", shown));
        const auto* box = d.findChild<QPlainTextEdit*>("pagePreview");
        ASSERT_NE(box, nullptr);
        // The box shows its lines (without the CRs of CR LF).
        std::string lines = shown;
        std::erase(lines, '\r');
        EXPECT_EQ(box->toPlainText().toStdString(), lines);
        // A template a publish would refuse keeps the dialog open, saying why.
        c.PageTemplate->setText("missing.mustache");
        Ok(d);
        EXPECT_TRUE(d.isVisible());
        EXPECT_NE(c.PageTemplateError->text().toStdString().find("does not exist"),
                  std::string::npos);
        c.PageTemplate->clear();
        c.JsonPage->setText("twin.json");
        Ok(d);
        EXPECT_FALSE(d.isVisible());
    }));
    EXPECT_EQ(ReadFile(kSettingsFileName),
              "[Page]\r\nTemplate=\r\nJson=twin.json\r\n\r\n[FTP]\r\nServer=ftp.example.com\r\n");
    EXPECT_EQ(TForm1TestAccess::Options(w).jsonPage, "twin.json");
    // Without a template, the built-in page.
    QTest::mouseClick(w.Button1, Qt::LeftButton);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_NE(ReadFile("myip.htm").find("<br><b>Current IP: 198.51.100.7</b>"), std::string::npos);
    EXPECT_EQ(script_->Calls().at(2), "Store www/twin.json");
}
