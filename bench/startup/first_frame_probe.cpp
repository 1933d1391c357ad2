// Times one start of a program from outside: from exec until a top-level window with the given
// title is mapped on the X display, then, after a settling time, its resident memory. Prints one
// JSON line and ends the program.
//
//   startup_probe --title vantor [--settle-ms 4000] [--timeout-ms 30000] -- PROGRAM [ARGS...]
//
// The program inherits the environment (DISPLAY, HOME, QT_QUICK_BACKEND, ...). Waiting for the
// server's MapNotify costs nothing while the program starts, unlike polling the window tree.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string title;
  int settleMs = 4000;
  int timeoutMs = 30000;
  std::vector<char*> command;
};

bool parse(int argc, char** argv, Options& options) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) return false;
    if (arg == "--title") {
      options.title = argv[++i];
    } else if (arg == "--settle-ms") {
      options.settleMs = std::atoi(argv[++i]);
    } else if (arg == "--timeout-ms") {
      options.timeoutMs = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  for (; i < argc; ++i) options.command.push_back(argv[i]);
  options.command.push_back(nullptr);
  return !options.title.empty() && options.command.size() > 1;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr),
      &std::free);
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

std::string titleOf(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t netWmName,
                    xcb_atom_t utf8) {
  for (const auto& [property, type] :
       {std::pair{netWmName, utf8}, std::pair{xcb_atom_t(XCB_ATOM_WM_NAME), xcb_atom_t(XCB_ATOM_STRING)}}) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 1024),
                               nullptr),
        &std::free);
    if (reply && xcb_get_property_value_length(reply.get()) > 0) {
      return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                         xcb_get_property_value_length(reply.get()));
    }
  }
  return {};
}

// Resident and proportional set sizes in kB; zero when the process is gone.
std::pair<long, long> memoryOf(pid_t pid) {
  long rss = 0, pss = 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
  }
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(rollup, line);) {
    if (line.rfind("Pss:", 0) == 0) pss = std::atol(line.c_str() + 4);
  }
  return {rss, pss};
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: startup_probe --title T [--settle-ms N] [--timeout-ms N] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    std::fprintf(stderr, "startup_probe: cannot open the display\n");
    return 2;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t netWmName = atom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(connection, "UTF8_STRING");
  xcb_flush(connection);

  const auto start = Clock::now();
  // For a program that traces its own start: the moment it was started, on the same clock.
  const std::string startedAt =
      std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count());
  setenv("STARTUP_PROBE_EXEC_NS", startedAt.c_str(), 1);
  pid_t pid = 0;
  if (posix_spawnp(&pid, options.command[0], nullptr, nullptr, options.command.data(), environ) != 0) {
    std::fprintf(stderr, "startup_probe: cannot start %s\n", options.command[0]);
    return 2;
  }

  double mappedMs = -1;
  int exitStatus = -1;
  pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
  while (mappedMs < 0) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    if (waited > options.timeoutMs) break;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exitStatus = status;
      break;
    }
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      const auto now = Clock::now();
      if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (titleOf(connection, map->window, netWmName, utf8) == options.title) {
          mappedMs = std::chrono::duration<double, std::milli>(now - start).count();
        }
      }
      std::free(event);
      if (mappedMs >= 0) break;
    }
    if (mappedMs < 0) poll(&fd, 1, 20);
  }

  long rss = 0, pss = 0;
  if (mappedMs >= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.settleMs));
    std::tie(rss, pss) = memoryOf(pid);
  }
  // Ends the program; one that has not ended 10 s after SIGTERM is said to hang and is killed.
  bool hung = false;
  if (exitStatus < 0) {
    kill(pid, SIGTERM);
    const auto asked = Clock::now();
    while (waitpid(pid, &exitStatus, WNOHANG) == 0) {
      if (Clock::now() - asked > std::chrono::seconds(10)) {
        hung = true;
        kill(pid, SIGKILL);
        waitpid(pid, &exitStatus, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  xcb_disconnect(connection);
  std::printf("{\"mapped_ms\": %.1f, \"rss_mb\": %.1f, \"pss_mb\": %.1f, \"hung\": %s}\n", mappedMs,
              rss / 1024.0, pss / 1024.0, hung ? "true" : "false");
  return mappedMs >= 0 ? 0 : 1;
}
