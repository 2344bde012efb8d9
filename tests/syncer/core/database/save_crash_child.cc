// The child process of the save-path crash test: opens the account store in
// the given folder and, until it is killed, makes local edits and runs save
// cycles against a fake server answer. Every edit the store acknowledged is
// printed as "E <id> <value>" (the id it was made under, the value of its
// edited field) before the next step starts.
//
//   save_crash_child <store directory> <run number> <seed>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "api.pb.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/changes.h"
#include "syncer/core/store/storage.h"

namespace {

const char kUser[] = "UsrAEAAbcde";
const char kApi[] = "https://api.syncer.internal/";
const char kThreadOfMessages[] = "aaaAAmsgthr";

struct Child {
  syncer::Database database;
  std::mt19937 random;
  int run = 0;
  int counter = 0;
  // Ids made in this run: threads (temporary or real) and messages.
  std::vector<std::string> threads;
  std::vector<std::string> messages;

  // An 11-character server id of the kind character `kind`, unique over
  // runs.
  std::string RealId(char kind) {
    char tail[16];
    std::snprintf(tail, sizeof(tail), "%06x", run * 4096 + (counter++ % 4096));
    return std::string("aaaA") + kind + tail;
  }
  std::string Value(int step) { return "r" + std::to_string(run) + "s" + std::to_string(step); }
  bool Chance(int percent) { return static_cast<int>(random() % 100) < percent; }

  void Acknowledge(const std::string& id, const std::string& value) {
    std::printf("E %s %s\n", id.c_str(), value.c_str());
    std::fflush(stdout);
  }

  void EditThread(int step) {
    syncer::Thread thread;
    std::string id;
    const bool created = threads.empty() || Chance(40);
    if (created) {
      id = Chance(70) ? "temp:Ar" + std::to_string(run) + "t" + std::to_string(counter++)
                      : RealId('A');
      thread.set_id(id);
    } else {
      id = threads[random() % threads.size()];
      // Follows a temporary id that a save answer replaced.
      if (!database.storage()->Read(id, &thread, /*follow_temp_id=*/true)) return;
    }
    thread.set_title(Value(step));
    thread.add_dirty(syncer::Thread::kTitleFieldNumber);
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    if (!database.SaveObject(thread, &changes)) return;
    if (created) threads.push_back(id);
    Acknowledge(id, thread.title());
  }

  void EditMessage(int step) {
    syncer::Message message;
    std::string id;
    const bool created = messages.empty() || Chance(40);
    if (created) {
      id = RealId('D');
      message.set_id(id);
      message.set_thread_id(kThreadOfMessages);
      message.set_root_id(kThreadOfMessages);
      message.set_created_usec(step);
    } else {
      id = messages[random() % messages.size()];
      if (!database.storage()->Read(id, &message, false)) return;
    }
    message.set_version_after(Value(step));
    message.add_dirty(syncer::Message::kVersionAfterFieldNumber);
    syncer::Changes changes(syncer::Changes::SOURCE_LOCAL);
    if (!database.SaveObject(message, &changes)) return;
    if (created) messages.push_back(id);
    Acknowledge(id, message.version_after());
  }

  // The server's answer: every sent object one sequence on, new threads
  // under real ids; now and then an object is left out.
  void SaveCycle() {
    proto::api::SavePayloadsRequest request;
    syncer::Changes changes(syncer::Changes::SOURCE_NETWORK);
    if (!database.FillSavePayloadsRequest(&request, &changes)) return;
    if (Chance(15)) {
      database.UnclaimDirtyObjects();
      return;
    }
    proto::api::SyncerResponse response;
    syncer::Payload* answer = response.mutable_payloads();
    for (const syncer::Thread& sent : request.payloads().threads()) {
      if (Chance(10)) continue;
      syncer::Thread* returned = answer->add_threads();
      *returned = sent;
      returned->clear_dirty();
      returned->clear_pending();
      returned->set_sequence(sent.sequence() + 1);
      if (syncer::ID::IsTempId(sent.id())) {
        returned->set_temp_id(sent.id());
        returned->set_id(RealId('A'));
      }
    }
    for (const syncer::Message& sent : request.payloads().messages()) {
      if (Chance(10)) continue;
      syncer::Message* returned = answer->add_messages();
      *returned = sent;
      returned->clear_dirty();
      returned->clear_pending();
      returned->set_sequence(sent.sequence() + 1);
    }
    database.ApplySavePayloadsResponse(request, response, &changes);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <directory> <run> <seed>\n", argv[0]);
    return 2;
  }
  Child child;
  child.run = std::atoi(argv[2]);
  child.random.seed(static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10)));
  if (!child.database.Open(kUser, argv[1], kApi, false, true, false, nullptr, nullptr)) {
    std::printf("OPEN FAILED\n");
    return 1;
  }
  std::printf("OPEN\n");
  std::fflush(stdout);
  for (int step = 0; step < 2000; ++step) {
    const int choice = static_cast<int>(child.random() % 100);
    if (choice < 35) {
      child.EditThread(step);
    } else if (choice < 60) {
      child.EditMessage(step);
    } else {
      child.SaveCycle();
    }
  }
  return 0;
}
