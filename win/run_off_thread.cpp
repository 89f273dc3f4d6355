#include "win/run_off_thread.h"

#include <windows.h>

#include <atomic>
#include <optional>
#include <thread>

#include "survey/platform/thread_start.h"

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Left for the loop that owns the thread.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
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
}
