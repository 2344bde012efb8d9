// BackgroundFree: deletes an object on a thread of its own, so that the
// caller need not wait while a large tree of small blocks (the objects a
// start loaded, say) goes back to the allocator. Freeing a million-object
// payload takes 100 ms and more; the start hands it over here instead and
// returns.
//
// One free runs at a time: a second Free first waits for the one before.
// The destructor waits for the free in progress. Not thread-safe; the
// owner calls it from one thread at a time.

#ifndef SYNCER_CORE_BASE_BACKGROUND_FREE_H_
#define SYNCER_CORE_BASE_BACKGROUND_FREE_H_

#include <memory>
#include <thread>

namespace syncer {

class BackgroundFree {
 public:
  BackgroundFree() = default;
  BackgroundFree(const BackgroundFree&) = delete;
  BackgroundFree& operator=(const BackgroundFree&) = delete;
  ~BackgroundFree() { Wait(); }

  // Deletes `object` on a new thread; on the calling thread when no thread
  // can be started (whatever the failure: the object is never left).
  template <typename T>
  void Free(std::unique_ptr<T> object) {
    if (!object) return;
    Wait();
    T* owned = object.release();
    try {
      thread_ = std::thread([owned] { delete owned; });
    } catch (...) {  // std::system_error, or std::bad_alloc for its state
      delete owned;
    }
  }

  // Returns once the free in progress, if any, has ended.
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace syncer

#endif  // SYNCER_CORE_BASE_BACKGROUND_FREE_H_
