// Runs a rival step of a test between an edit's read and its save: when
// the next local save of the store begins, `rival` starts on a thread of
// its own, and the save goes on once the rival finished or, when it is
// still waiting (for the store's lock the edit holds), after `patience`.
// An edit that holds the lock from its read to its save thus runs wholly
// before the rival; one that does not saves over what the rival wrote.
//
//   RaceBeforeSave race(database.storage(), [&] { ApplyNewerServerCopy(); });
//   handlers.RecordObjectVisit(...);   // the rival runs at its save
//   EXPECT_TRUE(race.Join());          // the rival ran and has finished
//
// Join (or the destructor) waits for the rival; the rival must not need
// anything the test thread does after its edit.

#ifndef TESTS_TESTING_RACE_BEFORE_SAVE_H_
#define TESTS_TESTING_RACE_BEFORE_SAVE_H_

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "syncer/core/store/storage.h"
#include "tests/testing/gate.h"

namespace syncer {
namespace testing {

class RaceBeforeSave {
 public:
  RaceBeforeSave(Storage* storage, std::function<void()> rival,
                 std::chrono::milliseconds patience = std::chrono::milliseconds(500))
      : storage_(storage), finished_(std::make_shared<Gate>()) {
    storage->set_before_save_for_testing(
        [this, rival = std::move(rival), patience, finished = finished_] {
          thread_ = std::thread([rival, finished] {
            rival();
            finished->Open();
          });
          finished->Wait(patience);
        });
  }
  ~RaceBeforeSave() { Join(); }
  RaceBeforeSave(const RaceBeforeSave&) = delete;
  RaceBeforeSave& operator=(const RaceBeforeSave&) = delete;

  // Waits for the rival and clears the hook when no save ran it; whether
  // the rival ran. Called on the thread that made the edit (or after it
  // was joined).
  bool Join() {
    storage_->set_before_save_for_testing(nullptr);
    if (!thread_.joinable()) return ran_;
    thread_.join();
    ran_ = true;
    return true;
  }

 private:
  Storage* const storage_;
  const std::shared_ptr<Gate> finished_;
  std::thread thread_;
  bool ran_ = false;
};

}  // namespace testing
}  // namespace syncer

#endif  // TESTS_TESTING_RACE_BEFORE_SAVE_H_
