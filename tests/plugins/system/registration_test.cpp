// The four plug-in libraries registered on a real engine, and found by the module by name.
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "future_wait.h"
#include "plugin_registrant.h"
#include "vantor/engine.h"
#include "vantor/file_picker/file_picker.h"
#include "vantor/geolocator/geolocator.h"
#include "vantor/local_auth/local_auth.h"
#include "vantor/module.h"
#include "vantor/plugin_registrar.h"
#include "vantor/url_launcher/url_launcher.h"

namespace {

class PluginRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QDir root(dir_.path());
    ASSERT_TRUE(root.mkpath("data/assets"));
    QFile icu(root.filePath("data/icudtl.dat"));
    ASSERT_TRUE(icu.open(QIODevice::WriteOnly));
    icu.close();

    assets_ = root.filePath("data/assets").toStdString();
    icuData_ = root.filePath("data/icudtl.dat").toStdString();
    VantorEngineProperties properties{assets_.c_str(), icuData_.c_str(), TEST_MODULE_PATH, nullptr, 0,
                                      nullptr};
    VantorEngineRef engine = VantorEngineCreate(&properties);
    ASSERT_NE(engine, nullptr);
    FilePickerPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "file_picker"));
    GeolocatorPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "geolocator"));
    LocalAuthPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "local_auth"));
    UrlLauncherPluginRegisterWithRegistrar(VantorEngineGetPluginRegistrar(engine, "url_launcher"));
    controller_ = VantorViewControllerCreate(200, 100, engine);
    ASSERT_NE(controller_, nullptr);

    module_.setFileName(TEST_MODULE_PATH);
    ASSERT_TRUE(module_.load()) << module_.errorString().toStdString();
    auto** host = reinterpret_cast<vantor::engine::ModuleHost**>(module_.resolve("plugins_system_test_host"));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([host] { return *host != nullptr; }, 5000)) << "the module's entry never ran";
    host_ = *host;
  }

  void TearDown() override {
    // Releases the plug-ins' interfaces.
    if (controller_) VantorViewControllerDestroy(controller_);
  }

  QTemporaryDir dir_;
  std::string assets_;
  std::string icuData_;
  VantorViewControllerRef controller_ = nullptr;
  QLibrary module_;
  vantor::engine::ModuleHost* host_ = nullptr;
};

TEST_F(PluginRegistration, TheModuleFindsEachSystemPluginByNameAndInterface) {
  using vantor::engine::plugin;
  auto* picker = plugin<vantor::file_picker::FilePicker>(*host_, "file_picker");
  auto* geolocator = plugin<vantor::geolocator::Geolocator>(*host_, "geolocator");
  auto* localAuth = plugin<vantor::local_auth::LocalAuth>(*host_, "local_auth");
  auto* launcher = plugin<vantor::url_launcher::UrlLauncher>(*host_, "url_launcher");
  ASSERT_NE(picker, nullptr);
  ASSERT_NE(geolocator, nullptr);
  ASSERT_NE(localAuth, nullptr);
  ASSERT_NE(launcher, nullptr);

  // A module built against another interface finds nothing under the name.
  EXPECT_EQ(plugin<vantor::geolocator::Geolocator>(*host_, "url_launcher"), nullptr);
  EXPECT_EQ(plugin<vantor::url_launcher::UrlLauncher>(*host_, "file_picker"), nullptr);

  // The published pointers are the interfaces themselves: calls through them work.
  EXPECT_FALSE(localAuth->isDeviceSupported().result());
  auto refused = launcher->canLaunch(QUrl("file:///etc/passwd"));
  ASSERT_TRUE(waitFor(refused));
  EXPECT_FALSE(refused.result());
  auto camera = picker->pickImage(vantor::file_picker::ImageSource::Camera, {1600, 1600, 72});
  ASSERT_TRUE(waitFor(camera));
  auto failure = failureOf<vantor::file_picker::FilePickerError>(camera);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code(), vantor::file_picker::FilePickerError::Code::CameraUnavailable);
}

// Work posted to the UI thread runs once, or is released when the engine goes first, and the
// module and the plug-ins find the data folder the host handed the engine.
TEST_F(PluginRegistration, PostedTasksRunOrAreReleasedAndTheDataFolderIsHandedDown) {
  const QDir root(dir_.path());
  const std::string folder = root.filePath("per-user").toStdString();
  VantorEngineProperties properties{assets_.c_str(), icuData_.c_str(), TEST_MODULE_PATH, nullptr, 0, nullptr,
                                    folder.c_str()};
  VantorEngineRef engine = VantorEngineCreate(&properties);
  ASSERT_NE(engine, nullptr);
  VantorPluginRegistrarRef registrar = VantorEngineGetPluginRegistrar(engine, "url_launcher");
  EXPECT_EQ(std::string(VantorPluginRegistrarDataFolder(registrar)), folder);

  struct Counts {
    int ran = 0;
    int released = 0;
  } counts;
  const auto run = [](void* data) { ++static_cast<Counts*>(data)->ran; };
  const auto release = [](void* data) { ++static_cast<Counts*>(data)->released; };
  VantorPluginRegistrarPostTask(registrar, run, release, &counts);
  ASSERT_TRUE(QTest::qWaitFor([&] { return counts.ran == 1; }, 5000));
  EXPECT_EQ(counts.released, 0);

  // Still queued when the engine goes: released, never run.
  VantorPluginRegistrarPostTask(registrar, run, release, &counts);
  VantorEngineDestroy(engine);
  QCoreApplication::processEvents();
  EXPECT_EQ(counts.ran, 1);
  EXPECT_EQ(counts.released, 1);
}

}  // namespace
