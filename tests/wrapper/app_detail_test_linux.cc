// The app window's detail request against the real services process, which is built for Linux
// only so far.
#include <gtest/gtest.h>

#include "platform/files.h"
#include "services_process.h"
#include "settings/settings.h"
#include "support/child.h"
#include "support/machine_fixture.h"
#include "window_test.h"
#include "wrapper/sdk_window.h"

namespace {

using testing_support::WindowTest;

// The app window asks for the app's detail: its name goes to the configuration (the quit question
// uses it; the window's labels keep the name they were made with) and its icon becomes the app
// picture.
TEST_F(WindowTest, TheAppWindowTakesTheAppsNameAndIconFromItsDetail) {
  testing_support::TempDir state;
  const std::string dir = state.path() + "/services";
  ASSERT_EQ(testing_support::RunProgram({testing_support::ServicesProgram(), "add-app", "--state",
                                         dir, "--pkg", "com.example.game", "--app-name",
                                         "Example Game", "--developer", "Example Studio"}),
            0);
  testing_support::ServicesProcess services(dir);
  ASSERT_TRUE(services.ok());
  tool::Settings settings;
  settings.app_detail = {services.https_base(), ""};
  settings.ca_file = services.ca_file();
  tool::UseSettings(settings);
  config().install_ui = 1;
  config().display_name = "";
  config().app_id = "com.example.game";
  auto window = MakeWindow<wrapper::SdkWindow>();
  tool::UseSettings(tool::Settings());

  EXPECT_EQ(config().display_name.value_or(""), "Example Game");
  EXPECT_EQ(Text(*window, "app_name_label"), "LumacorCorvane");
  auto* picture = window->PaintManager().FindControl("app_label");
  ASSERT_NE(picture, nullptr);
  const std::string icon = picture->GetBkImage();
  EXPECT_NE(icon.find("com.example.game.png"), std::string::npos) << icon;
  EXPECT_GT(platform::FileSize(icon).value_or(0), 0u) << icon;
}

}  // namespace
