// Work done on a thread of its own while the window's thread goes on
// handling its messages, so that a slow disk never freezes a window.
#pragma once

#include <functional>

// Returns once work is done. Keys reach the dialog that is active as the
// dialog manager gives them. When the system gives no thread, the work is
// done here, the window waiting.
void RunOffThread(const std::function<void()>& work);

// Handles the messages waiting on this thread, as a modal loop does.
void PumpMessages();
