// The engine's host-side interface: a flat C API through which a desktop host creates the
// user-interface engine, embeds its view and registers plug-ins. The Linux engine is built on
// Qt Quick; a Windows build implements the same functions.
#ifndef VANTOR_ENGINE_H_
#define VANTOR_ENGINE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(_WIN32)
#if defined(VANTOR_ENGINE_IMPLEMENTATION)
#define VANTOR_ENGINE_EXPORT __declspec(dllexport)
#else
#define VANTOR_ENGINE_EXPORT __declspec(dllimport)
#endif
#else
#define VANTOR_ENGINE_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Paths are UTF-16 on Windows (as the system hands them out) and UTF-8 elsewhere.
#if defined(_WIN32)
typedef wchar_t VantorPathChar;
typedef HWND VantorNativeWindow;
typedef HMONITOR VantorMonitor;
#else
typedef char VantorPathChar;
typedef void* VantorNativeWindow;  // a QWindow* on Linux
typedef void* VantorMonitor;       // a QScreen* on Linux; null means the primary screen
#endif

typedef struct VantorEngineState* VantorEngineRef;
typedef struct VantorViewControllerState* VantorViewControllerRef;
typedef struct VantorViewState* VantorViewRef;
typedef struct VantorPluginRegistrarState* VantorPluginRegistrarRef;

typedef void (*VantorVoidCallback)(void* user_data);

// What the engine loads. Relative paths are resolved against the folder of the running
// program, never against the working directory.
typedef struct {
  const VantorPathChar* assets_path;    // the asset folder inside `data`
  const VantorPathChar* icu_data_path;  // data/icudtl.dat
  const VantorPathChar* module_path;    // data/app.so, the application module
  const char* entrypoint;               // null: the module's default entry
  int entrypoint_argc;                  // arguments handed to the module's entry, UTF-8
  const char** entrypoint_argv;
  // The per-user data folder (UTF-8) that the module and the plug-ins keep their files in, as
  // the host worked it out; null: the engine works it out from the application's company and
  // product names.
  const char* data_folder;
} VantorEngineProperties;

// A top-level window message offered to the view before the host handles it.
typedef struct {
  VantorNativeWindow window;
  uint32_t message;
  uintptr_t wparam;
  intptr_t lparam;
} VantorWindowMessage;

// Creates an engine; returns null (with a line on standard error) when one of the three
// paths does not exist. The engine runs nothing until a view controller is created for it.
VANTOR_ENGINE_EXPORT VantorEngineRef VantorEngineCreate(const VantorEngineProperties* properties);

// Destroys an engine that no view controller owns.
VANTOR_ENGINE_EXPORT bool VantorEngineDestroy(VantorEngineRef engine);

// The registrar through which the plug-in called `plugin_name` registers with the engine.
VANTOR_ENGINE_EXPORT VantorPluginRegistrarRef VantorEngineGetPluginRegistrar(VantorEngineRef engine,
                                                                             const char* plugin_name);

// Calls `callback` once, on the UI thread, when the view has its first frame ready.
VANTOR_ENGINE_EXPORT void VantorEngineSetNextFrameCallback(VantorEngineRef engine,
                                                           VantorVoidCallback callback,
                                                           void* user_data);

VANTOR_ENGINE_EXPORT void VantorEngineReloadSystemFonts(VantorEngineRef engine);

// Holds the application module's backend calls: a host that starts the backend the module talks
// to beside the window (rather than before it) calls this before it creates the view controller,
// and VantorEngineReleaseBackend once that backend serves or has failed to start. The module's
// calls wait until then and are made in their order; after a failed start they fail as they
// would with no backend. Both on the UI thread; releasing an engine that is not held does nothing.
VANTOR_ENGINE_EXPORT void VantorEngineHoldBackend(VantorEngineRef engine);
VANTOR_ENGINE_EXPORT void VantorEngineReleaseBackend(VantorEngineRef engine);

// Creates the view controller, which takes the engine over (also when it fails: the engine is
// destroyed with it), starts it (loads the application
// module and schedules its entry on the UI thread) and creates its view of the given size in
// physical pixels. Returns null, after writing "Failed to create view controller." to standard
// error, when the engine cannot be started.
VANTOR_ENGINE_EXPORT VantorViewControllerRef VantorViewControllerCreate(int width, int height,
                                                                        VantorEngineRef engine);

// Destroys the view and the engine; the application module ends here.
VANTOR_ENGINE_EXPORT void VantorViewControllerDestroy(VantorViewControllerRef controller);

VANTOR_ENGINE_EXPORT VantorEngineRef VantorViewControllerGetEngine(VantorViewControllerRef controller);
VANTOR_ENGINE_EXPORT VantorViewRef VantorViewControllerGetView(VantorViewControllerRef controller);
VANTOR_ENGINE_EXPORT void VantorViewControllerForceRedraw(VantorViewControllerRef controller);

// Offers a top-level window message to the view. Returns true, with the result in `*result`,
// when the view handled it.
VANTOR_ENGINE_EXPORT bool VantorViewControllerHandleTopLevelWindowMessage(VantorViewControllerRef controller,
                                                                          const VantorWindowMessage* message,
                                                                          intptr_t* result);

VANTOR_ENGINE_EXPORT VantorNativeWindow VantorViewGetNativeWindow(VantorViewRef view);

// The DPI of a monitor (96 is a scale factor of 1).
VANTOR_ENGINE_EXPORT unsigned int VantorGetDpiForMonitor(VantorMonitor monitor);

// One run of the program per user's data folder. What a start is, once it has claimed the
// folder.
typedef enum {
  // This run holds the data folder until the process ends: it goes on.
  kVantorInstanceFirst = 0,
  // A program running on the same data folder was asked to show its window and did: this run
  // ends, with exit code 0, having touched nothing.
  kVantorInstanceHandedOver = 1,
  // A program running on the same data folder did not answer within a few seconds (it hangs):
  // this run has said so in one line on standard error and ends with a non-zero exit code.
  kVantorInstanceNotAnswered = 2,
} VantorInstanceRole;

// Claims the per-user data folder (`properties->data_folder`, or the folder VantorEngineCreate
// would work out) for this run, before anything in it is read or written: a lock file in the
// folder marks the program that holds it, and a local socket named from the folder lets a later
// start ask that program to show its window. A lock left by a program that ended without letting
// go of it (killed, a power cut) is taken over. Call it once, on the UI thread, after the
// application object exists and before the engine is created. Waits at most a few seconds.
VANTOR_ENGINE_EXPORT VantorInstanceRole VantorEngineClaimDataFolder(const VantorEngineProperties* properties);

// Sets what the first run does when a later start asks it to show its window: `callback` is
// called on the UI thread, and the later start ends once it has returned. The window shows
// itself raised, restored when minimised, brought to the front as far as the desktop allows.
// Null while there is no window to show (before it exists, and from the moment it closes): a
// later start then waits for this run to end and takes the folder over.
VANTOR_ENGINE_EXPORT void VantorEngineSetShowWindowCallback(VantorVoidCallback callback, void* user_data);

// Lets the engine pick up standard streams that were re-bound after a console was attached.
VANTOR_ENGINE_EXPORT void VantorEngineResyncOutputStreams(void);

#ifdef __cplusplus
}
#endif

#endif  // VANTOR_ENGINE_H_
