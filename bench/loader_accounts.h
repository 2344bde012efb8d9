// The two generated accounts of the editor data-load benchmarks, the
// loader's heaviest answers: a thread screen (one thread with 2,000
// sections, a spreadsheet whose cells are kept apart from the document and
// 5,000 messages) and an inbox over 10,000 threads whose rows picture the
// people of their latest messages.

#ifndef BENCH_LOADER_ACCOUNTS_H_
#define BENCH_LOADER_ACCOUNTS_H_

#include "syncer.pb.h"
#include "tests/testing/account_generator.h"

namespace syncer {
namespace bench {

inline void FillThreadScreenAccount(testing::AccountGenerator* generator, Payload* payload) {
  testing::AccountSize size;
  size.threads = 1;
  size.messages = 5000;
  size.sections = 2000;
  size.spreadsheets = 1;
  size.spreadsheet_rows = 150;
  size.spreadsheet_cols = 8;
  size.min_members_per_thread = 6;
  size.max_members_per_thread = 6;
  size.like_percent = 10;
  size.file_percent = 5;
  size.users = 40;
  size.contacts = 20;
  size.folders = 5;
  size.element_configs = 4;
  generator->Fill(size, payload);
  for (Document& document : *payload->mutable_documents()) document.set_has_10x_format(true);
}

inline void FillInboxAccount(testing::AccountGenerator* generator, Payload* payload) {
  testing::AccountSize size;
  size.threads = 10000;
  size.chat_percent = 30;
  size.messages = 30000;
  size.sections = 12000;
  size.min_members_per_thread = 2;
  size.max_members_per_thread = 5;
  size.like_percent = 10;
  size.file_percent = 5;
  size.users = 300;
  size.contacts = 150;
  size.folders = 40;
  generator->Fill(size, payload);
  for (int i = 0; i < payload->threads_size(); ++i) {
    auto* pictured =
        payload->mutable_threads(i)->mutable_inbox_record()->mutable_snippet_picture_user_ids();
    for (int p = 0; p < 3; ++p) {
      *pictured->Add() = payload->users(1 + (i * 7 + p * 13) % (payload->users_size() - 1)).id();
    }
  }
}

}  // namespace bench
}  // namespace syncer

#endif  // BENCH_LOADER_ACCOUNTS_H_
