// vantor: the pharmacist's desktop program. Opens the main window, runs the user-interface engine
// with the application module from the `data` folder beside the program, and returns 0 after the
// window is closed, 1 when the window or its view cannot be created. A start on data that a running
// program holds asks that program to show its window and returns 0, or 2 when it does not answer.
#include <QGuiApplication>
#include <string>
#include <vector>

#include <QDir>
#include <QStandardPaths>

#include "embedded_cloud.h"
#include "main_window.h"
#include "vantor/build_settings.h"

int main(int argc, char** argv) {
  // The module's arguments are the program's, after its path, as given (Qt removes the options
  // it understands from argv, so take them first).
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(QString::fromLocal8Bit(argv[i]).toStdString());
  std::vector<const char*> argumentPointers;
  for (const auto& argument : arguments) argumentPointers.push_back(argument.c_str());

  QGuiApplication::setOrganizationName(QString::fromUtf8(vantor::settings::kCompanyName));
  QGuiApplication::setApplicationName(QString::fromUtf8(vantor::settings::kProductName));
  QGuiApplication::setApplicationVersion(QString::fromUtf8(vantor::settings::kVersionText));
  QGuiApplication::setDesktopFileName(QStringLiteral("vantor"));

  // The per-user data folder, worked out here once: the engine hands it to the module and the
  // plug-ins, and the embedded local cloud keeps its data inside it.
  const QString dataFolder =
      QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
          .filePath(QGuiApplication::organizationName() + '/' + QGuiApplication::applicationName());
  const std::string dataFolderUtf8 = dataFolder.toStdString();

  QGuiApplication application(argc, argv);

  VantorEngineProperties project{};
  project.assets_path = "data/vantor_assets";
  project.icu_data_path = "data/icudtl.dat";
  project.module_path = "data/app.so";
  project.entrypoint_argc = static_cast<int>(argumentPointers.size());
  project.entrypoint_argv = argumentPointers.data();
  project.data_folder = dataFolderUtf8.c_str();

  // One program per user's data: a later start shows the running program's window and ends
  // before it reads or writes anything (the engine has said on standard error when the running
  // one does not answer).
  switch (VantorEngineClaimDataFolder(&project)) {
    case kVantorInstanceFirst:
      break;
    case kVantorInstanceHandedOver:
      return 0;
    case kVantorInstanceNotAnswered:
      return 2;
  }

  // The local cloud: whether it is wanted is found out at once, beside the window's start; a wanted
  // cloud loads and starts once the window shows. The window does not wait for it, the module's
  // backend calls do. It outlives the window: the program's last calls reach it while the window
  // closes.
  EmbeddedCloud cloud(dataFolder);

  int exitCode = 0;
  {
    MainWindow window(project);
    QObject::connect(&window, &QWindow::visibleChanged, [&cloud](bool visible) {
      if (visible) cloud.windowShown();
    });
    // The engine has said on standard error what went wrong.
    if (!window.create(QStringLiteral("vantor"), QPoint(10, 10), QSize(1280, 720), cloud.ready())) return 1;
    exitCode = application.exec() == 0 ? 0 : 1;
  }
  return exitCode;
}
