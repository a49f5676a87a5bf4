// The app-detail request against the real services process, which answers from its state and
// serves the app's icon.
#include "requests/app_detail.h"

#include <gtest/gtest.h>

#include <memory>

#include <nlohmann/json.hpp>

#include "http/curl_http.h"
#include "platform/files.h"
#include "platform/machine.h"
#include "services_process.h"
#include "support/tool_fixture.h"

namespace tool {
namespace {

using nlohmann::json;

// The fixture runs its own services process on a fresh state folder that already holds one record,
// com.example.game. Each test then reaches that process through the settings applied in SetUp.
class AppDetailRequest : public testing_support::ToolTest {
 protected:
  void SetUp() override {
    ToolTest::SetUp();
    state_ = std::make_unique<testing_support::TempDir>();
    std::string dir = state_->path() + "/services";
    std::string out;
    // The demo's way of adding an app: a record and a generated icon.
    ASSERT_EQ(testing_support::RunProgram({testing_support::ServicesProgram(), "add-app", "--state",
                                           dir, "--pkg", "com.example.game", "--app-name",
                                           "Example Game", "--developer", "Example Studio"},
                                          &out),
              0);
    services_ = std::make_unique<testing_support::ServicesProcess>(dir);
    ASSERT_TRUE(services_->ok());
    // The first base is the running service. The second points elsewhere, so a request sent there
    // would not show up in RequestCount().
    settings.app_detail = {services_->https_base(), "http://127.0.0.1:9"};
    settings.ca_file = services_->ca_file();
    Apply();
  }
  void TearDown() override {
    // The process object goes first because its state directory lies inside the temporary folder
    // that state_ owns.
    services_.reset();
    state_.reset();
    ToolTest::TearDown();
  }

  // Adds or replaces one record, keeping the rest of services.json.
  void SetRecord(const std::string& package, const json& record) {
    // With no services.json to read, this starts from an empty object, and the subscripts below
    // create the missing levels.
    json config = json::parse(
        platform::ReadWholeFile(platform::ToWindowsPath(services_->state_dir() + "/services.json"))
            .value_or("{}"));
    config["app_details"][package] = record;
    services_->WriteConfig(config);
  }

  size_t RequestCount() const {
    size_t count = 0;
    // The comparison adds 0 or 1. Only an exact path match counts, so icon downloads do not
    // disturb the totals.
    for (const json& line : services_->Requests()) count += line["path"] == kAppDetailPath;
    return count;
  }

  std::unique_ptr<testing_support::TempDir> state_;
  std::unique_ptr<testing_support::ServicesProcess> services_;
};

TEST_F(AppDetailRequest, AnswerIsKeptForTheProcess) {
  auto detail = GetAppDetail("com.example.game");
  ASSERT_TRUE(detail);
  std::string icon = services_->https_base() + "/files/com.example.game.png";
  EXPECT_EQ(*detail, (AppDetail{"com.example.game", "Example Game", icon, icon, "Example Studio"}));
  auto requests = services_->Requests();
  ASSERT_EQ(RequestCount(), 1u);
  // `requests` was copied before the icon download below, so back() is still the app-detail
  // request.
  json body = json::parse(requests.back()["body"].get<std::string>());
  EXPECT_EQ(body["pkg_name"], "com.example.game");
  EXPECT_TRUE(body["env_info"].is_object());

  // The icon the record names is there, a PNG.
  std::string icon_path = "C:\\icon.png";
  EXPECT_EQ(CurlDownload(icon, icon_path).http_code, 200);
  // These are the eight signature bytes of a PNG. A failed download gives an empty string here,
  // which fails the comparison.
  EXPECT_EQ(platform::ReadWholeFile(icon_path).value_or("").substr(0, 8), "\x89PNG\r\n\x1a\n");

  // Later calls are answered from the cache, even when the service changed its mind.
  SetRecord("com.example.game", {{"pkg_name", "x"}});
  EXPECT_EQ(GetAppDetail("com.example.game"), detail);
  EXPECT_EQ(RequestCount(), 1u);
}

TEST_F(AppDetailRequest, FailuresAreNotCached) {
  const json good = {{"pkg_name", "com.example.quiet"},
                     {"app_name", "Quiet"},
                     {"icon", "https://h/i.png"},
                     {"downloader_icon", "https://h/d.png"}};
  json numbered = good;
  // A number where text is required makes the whole answer unusable, although the other keys are
  // fine.
  numbered["icon"] = 5;
  SetRecord("com.example.quiet", numbered);
  EXPECT_FALSE(GetAppDetail("com.example.quiet"));
  EXPECT_FALSE(GetAppDetail("com.example.unknown"));  // "apps" without the package
  // Both failed calls reached the service, one request each.
  EXPECT_EQ(RequestCount(), 2u);

  SetRecord("com.example.quiet", good);  // no "developer": absent
  auto detail = GetAppDetail("com.example.quiet");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->developer, std::nullopt);
  // The third request shows that the earlier failure for this same package was not remembered.
  EXPECT_EQ(RequestCount(), 3u);
}

TEST(AppDetailAnswer, RequiredKeysAndTypes) {
  const std::string record = R"("pkg_name":"p","app_name":"A","icon":"i","downloader_icon":"d")";
  auto wrap = [](const std::string& entry) {
    // The entry is filed under package "p", which is why asking for "q" below finds nothing.
    return R"({"code":0,"msg":"SUCCESS","data":{"apps":{"p":{)" + entry + "}}}}";
  };
  EXPECT_TRUE(ParseAppDetailAnswer(wrap(record), "p"));
  EXPECT_EQ(ParseAppDetailAnswer(wrap(record + R"(,"developer":"D")"), "p")->developer, "D");
  // "developer" may be absent, but when present it must be text. A wrong type refuses the answer
  // instead of counting as absent.
  EXPECT_FALSE(ParseAppDetailAnswer(wrap(record + R"(,"developer":1)"), "p"));
  EXPECT_FALSE(ParseAppDetailAnswer(wrap(R"("pkg_name":"p","app_name":"A","icon":"i")"), "p"));
  EXPECT_FALSE(ParseAppDetailAnswer(wrap(record), "q"));
  EXPECT_FALSE(ParseAppDetailAnswer(R"({"data":{"apps":[]}})", "p"));
  EXPECT_FALSE(ParseAppDetailAnswer("not json", "p"));
}

}  // namespace
}  // namespace tool
