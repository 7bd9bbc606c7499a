#pragma once
// Threads that may not be had: at the process's thread limit, the work that
// a second thread would share is done by the one at hand.

#include <system_error>
#include <thread>
#include <utility>

namespace tarnwick {

// Runs f on a thread of its own. The thread returned is not joinable when
// none could be had; f then did not run.
template <class F>
std::thread startThread(F&& f) {
  try {
    return std::thread(std::forward<F>(f));
  } catch (const std::system_error&) {
    return std::thread();
  }
}

}  // namespace tarnwick
