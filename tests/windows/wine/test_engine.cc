// A stand-in for the engine library on Windows, for the host's tests: it implements the
// engine's flat C interface with a plain child window and writes what the host asks of it, one
// line per event, to the file named by VANTOR_TEST_LOG. The test sets its behaviour through the
// environment:
//   VANTOR_TEST_DPI=<n>              the DPI reported for every monitor (default 96)
//   VANTOR_TEST_FAIL_VIEW=1          the view controller cannot be created
//   VANTOR_TEST_NO_FRAME=1           the view never produces a frame
//   VANTOR_TEST_CLOSE_AFTER_PAINT=1  the top-level window is closed after the view's first paint
//   VANTOR_TEST_HANDLE_MESSAGE=<n>   top-level message n is handled by the view, with result 0x5A17
//   VANTOR_TEST_INSTANCE=<role>      what claiming the data folder finds: `handed-over` (a running
//                                    program showed its window) or `not-answered`; else this run
//                                    is the first
//   VANTOR_TEST_SHOW_REQUEST_AFTER_PAINT=1
//                                    after the view's first paint the top-level window is
//                                    minimised, then a later start's request to show it arrives,
//                                    then the window is closed
//
// Engines, controllers and views are never freed: a destroyed one is only marked, so that a
// later call on it is written to the log as "USE-AFTER-DESTROY <function>" for the tests to find.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hex.h"
#include "vantor/engine.h"
#include "vantor/plugin_registrar.h"

struct VantorPluginRegistrarState {
  std::string name;
};

struct VantorViewState {
  HWND window = nullptr;
};

struct VantorEngineState {
  bool destroyed = false;
  VantorVoidCallback next_frame_callback = nullptr;
  void* next_frame_user_data = nullptr;
  bool frame_produced = false;
  std::vector<VantorPluginRegistrarState*> registrars;
};

struct VantorViewControllerState {
  bool destroyed = false;
  VantorEngineState* engine = nullptr;
  VantorViewState view;
  bool painted = false;
};

namespace {

VantorVoidCallback g_show_window_callback = nullptr;
void* g_show_window_user_data = nullptr;

constexpr wchar_t kViewClassName[] = L"VANTOR_TEST_ENGINE_VIEW";
constexpr wchar_t kParkingClassName[] = L"VANTOR_TEST_ENGINE_PARKING";
constexpr UINT kLoopCheckMessage = WM_APP + 1;
constexpr UINT kRenderFrameMessage = WM_APP + 2;
constexpr intptr_t kHandledMessageResult = 0x5A17;

std::wstring Environment(const wchar_t* name) {
  wchar_t buffer[1024];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 1024);
  if (length == 0 || length >= 1024) return {};
  return std::wstring(buffer, length);
}

bool Flag(const wchar_t* name) { return Environment(name) == L"1"; }

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                         nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

void Log(const std::string& line) {
  const std::wstring path = Environment(L"VANTOR_TEST_LOG");
  if (path.empty()) return;
  if (FILE* file = _wfopen(path.c_str(), L"ab")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

bool CheckAlive(bool destroyed, const char* function) {
  if (destroyed) Log(std::string("USE-AFTER-DESTROY ") + function);
  return !destroyed;
}

std::string Visible(HWND window) { return IsWindowVisible(window) ? "1" : "0"; }

std::string WindowTitle(HWND window) {
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);
  return Utf8(title);
}

std::string RectText(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  char text[96];
  std::snprintf(text, sizeof(text), "%ld %ld %ld %ld", rect.left, rect.top, rect.right - rect.left,
                rect.bottom - rect.top);
  return text;
}

VantorViewControllerState* ControllerOf(HWND window) {
  return reinterpret_cast<VantorViewControllerState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void ProduceFrame(VantorViewControllerState* controller) {
  VantorEngineState* engine = controller->engine;
  if (engine->frame_produced || Flag(L"VANTOR_TEST_NO_FRAME")) return;
  engine->frame_produced = true;
  HWND root = GetAncestor(controller->view.window, GA_ROOT);
  Log("frame root-visible=" + Visible(root) + " rect=" + RectText(root));
  VantorVoidCallback callback = engine->next_frame_callback;
  void* user_data = engine->next_frame_user_data;
  engine->next_frame_callback = nullptr;
  if (callback != nullptr) callback(user_data);
  Log("frame-shown root-visible=" + Visible(root));
}

LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  VantorViewControllerState* controller = ControllerOf(window);
  if (controller == nullptr || controller->destroyed) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case kLoopCheckMessage:
      Log("loop-running");
      return 0;
    case kRenderFrameMessage:
      ProduceFrame(controller);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      HBRUSH brush = CreateSolidBrush(RGB(0x12, 0x7a, 0x6a));
      FillRect(dc, &paint.rcPaint, brush);
      DeleteObject(brush);
      EndPaint(window, &paint);
      if (!controller->painted) {
        controller->painted = true;
        HWND root = GetAncestor(window, GA_ROOT);
        Log("paint root-visible=" + Visible(root) + " title=" + WindowTitle(root));
        if (Flag(L"VANTOR_TEST_SHOW_REQUEST_AFTER_PAINT")) {
          ShowWindow(root, SW_MINIMIZE);
          Log("minimised root-iconic=" + std::to_string(IsIconic(root) ? 1 : 0));
          if (g_show_window_callback != nullptr) g_show_window_callback(g_show_window_user_data);
          Log("show-request root-iconic=" + std::to_string(IsIconic(root) ? 1 : 0) + " root-visible=" +
              Visible(root) + " foreground=" + (GetForegroundWindow() == root ? "1" : "0"));
          PostMessageW(root, WM_CLOSE, 0, 0);
        }
        if (Flag(L"VANTOR_TEST_CLOSE_AFTER_PAINT")) PostMessageW(root, WM_CLOSE, 0, 0);
      }
      return 0;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Views are created as children of a hidden window of the engine's own until the host makes
// them its content.
HWND ParkingWindow() {
  static HWND parking = [] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kParkingClassName;
    RegisterClassW(&window_class);

    WNDCLASSW view_class{};
    view_class.lpfnWndProc = ViewProcedure;
    view_class.hInstance = GetModuleHandleW(nullptr);
    view_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view_class.lpszClassName = kViewClassName;
    RegisterClassW(&view_class);

    return CreateWindowExW(0, kParkingClassName, L"", WS_OVERLAPPED, 0, 0, 1, 1, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  }();
  return parking;
}

}  // namespace

extern "C" {

VantorEngineRef VantorEngineCreate(const VantorEngineProperties* properties) {
  const std::wstring paths[] = {properties->assets_path, properties->icu_data_path, properties->module_path};
  for (const std::wstring& path : paths) {
    // Paths are used as given: a relative one would resolve against the working directory.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
      std::fprintf(stderr, "Cannot find %s\n", Utf8(path).c_str());
      std::fflush(stderr);
      Log("engine-create-failed missing=" + Utf8(path));
      return nullptr;
    }
  }
  Log("engine-create assets=" + Utf8(paths[0]) + " icu=" + Utf8(paths[1]) + " module=" + Utf8(paths[2]) +
      " entrypoint=" + (properties->entrypoint ? properties->entrypoint : "-") +
      " argc=" + std::to_string(properties->entrypoint_argc));
  for (int i = 0; i < properties->entrypoint_argc; ++i) {
    Log("arg " + std::to_string(i) + " " + Hex(properties->entrypoint_argv[i]));
  }
  return new VantorEngineState();
}

bool VantorEngineDestroy(VantorEngineRef engine) {
  if (!CheckAlive(engine->destroyed, "VantorEngineDestroy")) return false;
  engine->destroyed = true;
  Log("engine-destroy");
  return true;
}

VantorPluginRegistrarRef VantorEngineGetPluginRegistrar(VantorEngineRef engine, const char* plugin_name) {
  CheckAlive(engine->destroyed, "VantorEngineGetPluginRegistrar");
  Log(std::string("registrar ") + plugin_name);
  auto* registrar = new VantorPluginRegistrarState{plugin_name};
  engine->registrars.push_back(registrar);
  return registrar;
}

void VantorEngineSetNextFrameCallback(VantorEngineRef engine, VantorVoidCallback callback, void* user_data) {
  if (!CheckAlive(engine->destroyed, "VantorEngineSetNextFrameCallback")) return;
  engine->next_frame_callback = callback;
  engine->next_frame_user_data = user_data;
}

void VantorEngineReloadSystemFonts(VantorEngineRef engine) {
  if (!CheckAlive(engine->destroyed, "VantorEngineReloadSystemFonts")) return;
  Log("reload-fonts");
}

VantorViewControllerRef VantorViewControllerCreate(int width, int height, VantorEngineRef engine) {
  if (!CheckAlive(engine->destroyed, "VantorViewControllerCreate")) return nullptr;
  if (Flag(L"VANTOR_TEST_FAIL_VIEW")) {
    // The controller takes the engine over, also when it cannot start it.
    engine->destroyed = true;
    std::fputs("Failed to create view controller.\n", stderr);
    std::fflush(stderr);
    Log("controller-create-failed");
    return nullptr;
  }
  auto* controller = new VantorViewControllerState();
  controller->engine = engine;
  controller->view.window =
      CreateWindowExW(0, kViewClassName, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width, height,
                      ParkingWindow(), nullptr, GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(controller->view.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(controller));
  Log("controller-create " + std::to_string(width) + " " + std::to_string(height));
  // Written once the host's message loop dispatches messages.
  PostMessageW(controller->view.window, kLoopCheckMessage, 0, 0);
  return controller;
}

void VantorViewControllerDestroy(VantorViewControllerRef controller) {
  if (!CheckAlive(controller->destroyed, "VantorViewControllerDestroy")) return;
  controller->destroyed = true;
  controller->engine->destroyed = true;
  DestroyWindow(controller->view.window);
  Log("controller-destroy");
}

VantorEngineRef VantorViewControllerGetEngine(VantorViewControllerRef controller) {
  CheckAlive(controller->destroyed, "VantorViewControllerGetEngine");
  return controller->engine;
}

VantorViewRef VantorViewControllerGetView(VantorViewControllerRef controller) {
  CheckAlive(controller->destroyed, "VantorViewControllerGetView");
  return &controller->view;
}

void VantorViewControllerForceRedraw(VantorViewControllerRef controller) {
  if (!CheckAlive(controller->destroyed, "VantorViewControllerForceRedraw")) return;
  // The frame is produced asynchronously, as a real renderer would, once messages flow.
  PostMessageW(controller->view.window, kRenderFrameMessage, 0, 0);
  InvalidateRect(controller->view.window, nullptr, FALSE);
}

bool VantorViewControllerHandleTopLevelWindowMessage(VantorViewControllerRef controller,
                                                     const VantorWindowMessage* message, intptr_t* result) {
  if (!CheckAlive(controller->destroyed, "VantorViewControllerHandleTopLevelWindowMessage")) return false;
  char line[64];
  std::snprintf(line, sizeof(line), "top-level-message 0x%04x", static_cast<unsigned>(message->message));
  Log(line);
  const std::wstring handled = Environment(L"VANTOR_TEST_HANDLE_MESSAGE");
  if (!handled.empty() && std::wcstoul(handled.c_str(), nullptr, 0) == message->message) {
    *result = kHandledMessageResult;
    return true;
  }
  return false;
}

VantorNativeWindow VantorViewGetNativeWindow(VantorViewRef view) { return view->window; }

unsigned int VantorGetDpiForMonitor(VantorMonitor monitor) {
  Log(std::string("dpi-query monitor=") + (monitor != nullptr ? "set" : "null"));
  const std::wstring dpi = Environment(L"VANTOR_TEST_DPI");
  return dpi.empty() ? 96u : static_cast<unsigned int>(std::wcstoul(dpi.c_str(), nullptr, 10));
}

void VantorEngineResyncOutputStreams(void) { Log("resync-output-streams"); }

VantorInstanceRole VantorEngineClaimDataFolder(const VantorEngineProperties* properties) {
  const std::wstring role = Environment(L"VANTOR_TEST_INSTANCE");
  Log("claim-data-folder module=" + Utf8(properties->module_path) +
      " role=" + (role.empty() ? "first" : Utf8(role)));
  if (role == L"handed-over") return kVantorInstanceHandedOver;
  if (role == L"not-answered") {
    std::fputs("another vantor runs on this data and did not answer\n", stderr);
    std::fflush(stderr);
    return kVantorInstanceNotAnswered;
  }
  return kVantorInstanceFirst;
}

void VantorEngineSetShowWindowCallback(VantorVoidCallback callback, void* user_data) {
  Log(callback != nullptr ? "show-callback set" : "show-callback cleared");
  g_show_window_callback = callback;
  g_show_window_user_data = user_data;
}

void VantorPluginRegistrarPublish(VantorPluginRegistrarRef registrar, const char* interface_id, void* /*instance*/,
                                  VantorVoidCallback /*release*/) {
  Log("publish " + registrar->name + " " + interface_id);
}

void VantorPluginRegistrarPostTask(VantorPluginRegistrarRef /*registrar*/, VantorVoidCallback task,
                                   VantorVoidCallback /*release*/, void* user_data) {
  task(user_data);
}

const char* VantorPluginRegistrarDataFolder(VantorPluginRegistrarRef /*registrar*/) { return "."; }

}  // extern "C"
