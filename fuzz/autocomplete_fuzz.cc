// Drives the autocomplete normal form, tokenizer, search and match finder
// over arbitrary bytes and checks that
//  - the normal form of any text is valid UTF-8 (normalising it again never
//    fails) and every token is non-empty and holds no blank,
//  - a text indexed as an entry and then removed is not found by its first
//    token,
//  - searching and match finding with the text as query end normally.
// The first input byte picks the search mask and the match types.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/log.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

// Keeps the conversion errors of invalid input off standard error.
class SilentChannel : public syncer::Log::Channel {
 public:
  void AddMessage(const syncer::LogMessage&) override {}
};

syncer::Autocomplete* Index() {
  static syncer::Autocomplete* index = [] {
    syncer::Log::instance()->AddChannel(std::make_shared<SilentChannel>());
    auto* ac = new syncer::Autocomplete(proto::rollouts::RolloutState(), "me");
    syncer::Thread thread;
    thread.set_id("xyzAAthread");
    thread.mutable_inbox_record()->set_effective_title("Fuzzy Plans for Émile");
    thread.set_author_id("u1");
    auto* phrase = thread.mutable_search_data()->add_phrases();
    phrase->set_phrase("fuzzy results");
    phrase->set_score(0.5);
    ac->AddThread(thread, false);
    syncer::Lock lock(ac->mutex());
    ac->AddValue(syncer::Autocomplete::USER, "u1", "Ada Lovelace", false, "Ada", 2);
    return ac;
  }();
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t options = data[0];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  syncer::Autocomplete* index = Index();

  const std::string normal_form = syncer::NormalizeString(text);
  Check(normal_form.empty() || !syncer::NormalizeString(normal_form).empty());
  std::vector<std::string> tokens;
  syncer::Autocomplete::ForEachToken(text, [&](const std::string& token) {
    Check(!token.empty() && token.find(' ') == std::string::npos);
    tokens.push_back(token);
  });

  {
    syncer::Lock lock(index->mutex());
    index->AddValue(syncer::Autocomplete::FOLDER, "fuzz-entry", text, false, "", 0);
  }
  index->Remove(std::set<std::string>{"fuzz-entry"});
  if (!tokens.empty()) {
    proto::autocomplete::Results results;
    index->Search(tokens[0], &results, syncer::Autocomplete::FOLDER, 0, nullptr, nullptr);
    for (const auto& group : results.results()) {
      for (const auto& entry : group.entries()) Check(entry.id() != "fuzz-entry");
    }
  }

  uint32_t mask = (options & 1) ? ~0u : syncer::Autocomplete::USER | syncer::Autocomplete::DOCUMENT;
  std::vector<int32_t> match_types = {options % 5 - 1};
  proto::autocomplete::Results results;
  index->Search(text, &results, mask, options % 4, nullptr, (options & 2) ? &match_types : nullptr);
  Check(results.results_size() <= 1);
  proto::handlers::AutocompleteFindMatches_Response matches;
  index->FindMatches(text, &matches, mask);
  return 0;
}
