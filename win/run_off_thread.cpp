#include "win/run_off_thread.h"

#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>

#include "survey/platform/thread_start.h"

namespace {

// A quit taken from the queue here, for the loop that owns the thread.
std::optional<int> g_quit;

}  // namespace

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Kept, not posted again at once, which would wake this loop forever;
      // the work may still wait on this thread for an answer.
      g_quit = static_cast<int>(message.wParam);
      continue;
    }
    const HWND active = GetActiveWindow();
    if (active != nullptr && IsDialogMessageW(active, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void RunOffThread(const std::function<void()>& work) {
  const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::optional<std::thread> worker;
  if (done != nullptr) {
    worker = hueward::TryStartThread([&] {
      work();
      SetEvent(done);
    });
  }
  if (!worker) {
    if (done != nullptr) CloseHandle(done);
    work();
    return;
  }
  // Messages are handled as they come, and sent ones too, by which the work
  // may ask this thread for an answer.
  for (;;) {
    const DWORD woken = MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0) break;
    PumpMessages();
  }
  worker->join();
  CloseHandle(done);
  if (g_quit) {
    PostQuitMessage(*g_quit);
    g_quit.reset();
  }
}
