// AnswerArena: a protobuf arena for a handler's answer whose first block
// is an array of its own, on the caller's stack. It is for the answers that
// hold many small messages and strings, such as the search box's (about a
// hundred for ten results): made on the heap, each of them is a block the
// allocator hands out, and right after an idle spell each such block is a
// wait for memory before the next can be asked for. A first block of a
// kilobyte or more asked for right after the start would make the
// allocator merge the many small blocks the start let go first; the array
// asks for none. An answer larger than the array goes on in heap blocks.
//
//   AnswerArena arena;
//   auto* response = arena.Create<proto::handlers::SearchAutocomplete_Response>();
//
// The messages made live as long as the AnswerArena, which is neither
// copied nor moved.

#ifndef SYNCER_APP_HANDLERS_ANSWER_ARENA_H_
#define SYNCER_APP_HANDLERS_ANSWER_ARENA_H_

#include <cstddef>

#include <google/protobuf/arena.h>

namespace syncer {

class AnswerArena {
 public:
  // Room for the search box's answer of ten results with their matches.
  static constexpr size_t kFirstBlock = 8192;

  AnswerArena() : arena_(Options(first_block_)) {}
  AnswerArena(const AnswerArena&) = delete;
  AnswerArena& operator=(const AnswerArena&) = delete;

  template <typename Message>
  Message* Create() {
    return google::protobuf::Arena::CreateMessage<Message>(&arena_);
  }

 private:
  static google::protobuf::ArenaOptions Options(char* first_block) {
    google::protobuf::ArenaOptions options;
    options.initial_block = first_block;
    options.initial_block_size = kFirstBlock;
    return options;
  }

  alignas(std::max_align_t) char first_block_[kFirstBlock];
  google::protobuf::Arena arena_;
};

}  // namespace syncer

#endif  // SYNCER_APP_HANDLERS_ANSWER_ARENA_H_
