// The editor's searches: search-as-you-type over the autocomplete index,
// with the company members and CRM records that only the server knows
// added; the match finder over a text; the folders an object may be moved
// into, best first; and the server's full-text search. None writes to the
// replica. The index takes its own lock for each operation; no lock is held
// while the server is called.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api.pb.h"
#include "autocomplete.pb.h"
#include "folders_common.pb.h"
#include "syncer.pb.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/app/handlers/handlers_util.h"
#include "syncer/app/net/api.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/autocomplete/autocomplete.h"
#include "syncer/core/base/id.h"
#include "syncer/core/database/database.h"
#include "syncer/core/store/local_indexes.h"
#include "syncer/core/store/storage.h"

namespace syncer {

namespace {

using proto::autocomplete::Results;
using proto::folders::FolderEnum;

// What moves a personal or trash folder ahead of every standard one.
constexpr double kPinnedFolderBonus = 100000.0;

// The object ids of every entry of every group of `results`.
std::set<std::string> EntryIds(const Results& results) {
  std::set<std::string> ids;
  for (const auto& group : results.results()) {
    for (const auto& entry : group.entries()) ids.insert(entry.id());
  }
  return ids;
}

// Appends to `group` an entry for the server's `fragment`, without score,
// matches or features.
void AddServerEntry(const proto::fragments::Fragment& fragment, proto::autocomplete::Type type,
                    const std::string& text, const std::string& object_id,
                    proto::autocomplete::Type object_type, Results::Result* group) {
  auto* entry = group->add_entries();
  entry->set_id(fragment.id());
  entry->set_type(type);
  entry->set_text_7(text);
  entry->set_text_8(object_id);
  entry->set_thread_type(object_type);
  *entry->mutable_fragment() = fragment;
}

// Appends to `group` the server's results that `known` does not hold: the
// company members with a user and the CRM records.
void AddServerEntries(const proto::api::SearchAutocompleteResponse& answer,
                      const std::set<std::string>& known, Results::Result* group) {
  for (const proto::fragments::Fragment& fragment : answer.results()) {
    if (fragment.has_company_member() && fragment.company_member().has_user_id()) {
      const auto& member = fragment.company_member();
      if (known.count(fragment.id()) != 0 || known.count(member.user_id()) != 0) continue;
      AddServerEntry(fragment, proto::autocomplete::FRAGMENT_THREAD, member.name(),
                     member.user_id(), proto::autocomplete::COMPANY_MEMBER, group);
    } else if (fragment.has_vantorelle_record()) {
      const auto& record = fragment.vantorelle_record();
      if (known.count(record.id()) != 0) continue;
      AddServerEntry(fragment, proto::autocomplete::VANTORELLE_RECORD, record.name(), record.id(),
                     proto::autocomplete::VANTORELLE_RECORD, group);
    }
  }
}

// Whether `candidate` is `moved` or lies inside it. A stored path lists the
// ids from the top-level folder down, so the moved folder's id among its
// elements tells; ids are compared whole, since one id may be part of
// another's text. A folder made here has no path before the server saves
// it, so one without a path is tested through its parent chain instead,
// which ends at a folder seen before (server data may hold a cycle).
bool IsInsideFolder(Storage* storage, const Folder& candidate, const std::string& moved_id) {
  if (candidate.id() == moved_id) return true;
  if (!candidate.full_path().empty()) {
    const std::string& path = candidate.full_path();
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(',', start);
      if (end == std::string::npos) end = path.size();
      if (path.compare(start, end - start, moved_id) == 0) return true;
      start = end + 1;
    }
    return false;
  }
  std::set<std::string> visited{candidate.id()};
  Folder folder;
  std::string parent_id = candidate.parent_id();
  while (visited.insert(parent_id).second) {
    if (parent_id == moved_id) return true;
    if (!ReadOfKind(storage, parent_id, &folder, true)) return false;
    if (folder.id() == moved_id) return true;
    parent_id = folder.parent_id();
  }
  return false;
}

}  // namespace

bool Handlers::SearchAutocomplete(const proto::handlers::SearchAutocomplete_Request& request,
                                  proto::handlers::SearchAutocomplete_Response* response,
                                  Changes*) {
  Autocomplete* autocomplete = database_->local_indexes()->autocomplete();
  const int32_t limit = request.has_num_results() ? request.num_results() : -1;
  const uint32_t mask = static_cast<uint32_t>(request.types());
  if (!request.has_local_results()) {
    const std::vector<int32_t> match_types(request.match_types().begin(),
                                           request.match_types().end());
    autocomplete->Search(request.query(), response->mutable_results(), mask, limit,
                         &request.thread_query(), &match_types);
  }
  if (!request.search_server() ||
      (mask & (Autocomplete::COMPANY_MEMBER | Autocomplete::VANTORELLE_RECORD)) == 0) {
    return true;
  }
  const std::set<std::string> known =
      EntryIds(request.has_local_results() ? request.local_results() : response->results());

  proto::api::SearchAutocompleteRequest server_request;
  server_request.set_query(request.query());
  server_request.set_types(request.types());
  server_request.set_num_results(limit);
  server_request.set_vantorelle_org_id(request.vantorelle_org_id());
  // A failed call leaves the server's group empty; the local answer stands.
  proto::api::SearchAutocompleteResponse answer;
  if (application_ != nullptr &&
      !application_->api()->SearchAutocomplete(server_request, &answer)) {
    answer.Clear();
  }
  auto* group = response->mutable_results()->add_results();
  group->set_type(proto::autocomplete::FRAGMENT_THREAD);
  AddServerEntries(answer, known, group);
  return true;
}

bool Handlers::AutocompleteFindMatches(
    const proto::handlers::AutocompleteFindMatches_Request& request,
    proto::handlers::AutocompleteFindMatches_Response* response, Changes*) {
  database_->local_indexes()->autocomplete()->FindMatches(request.text(), response,
                                                          static_cast<uint32_t>(request.types()));
  return true;
}

bool Handlers::GetMoveTargetFolders(const proto::handlers::GetMoveTargetFolders_Request& request,
                                    proto::handlers::GetMoveTargetFolders_Response* response,
                                    Changes*) {
  Storage* storage = database_->storage();
  Folder moved;
  const bool folder_move = IsIdOfKind(request.object_id(), proto::id::FOLDER);
  if (folder_move) {
    if (!ReadOfKind(storage, request.object_id(), &moved, true)) return false;
    if (moved.folder_class() != FolderEnum::STANDARD) return true;
  }
  const bool private_only =
      folder_move && (!moved.workgroup_id().empty() || moved.direct_workgroup_ids_size() > 0);

  Results results;
  database_->local_indexes()->autocomplete()->Search("", &results, Autocomplete::FOLDER, -1,
                                                     nullptr, nullptr);
  std::vector<std::pair<double, std::string>> candidates;
  if (results.results_size() > 0) {
    Folder folder;
    for (const auto& entry : results.results(0).entries()) {
      if (entry.id() == request.current_folder_id()) continue;
      if (!IsIdOfKind(entry.id(), proto::id::FOLDER) ||
          !database_->LoadObject(entry.id(), &folder, true) || folder.inaccessible()) {
        continue;
      }
      if (folder_move &&
          (IsInsideFolder(storage, folder, moved.id()) || moved.parent_id() == folder.id() ||
           (private_only && folder.folder_type() != FolderEnum::PRIVATE))) {
        continue;
      }
      double score = static_cast<double>(folder.updated_usec()) / 1e16 + folder.affinity();
      switch (folder.folder_class()) {
        case FolderEnum::STANDARD:
          break;
        case FolderEnum::PERSONAL:
        case FolderEnum::TRASH:
          score += kPinnedFolderBonus;
          break;
        default:
          continue;
      }
      if (score > 0) candidates.emplace_back(score, folder.id());
    }
  }
  // Best first; of two equal scores the greater id first.
  std::sort(candidates.begin(), candidates.end(),
            [](const std::pair<double, std::string>& a, const std::pair<double, std::string>& b) {
              return a.first != b.first ? a.first > b.first : a.second > b.second;
            });
  for (auto& candidate : candidates) response->add_folder_ids(std::move(candidate.second));
  return true;
}

bool Handlers::FullTextSearch(const proto::handlers::FullTextSearch_Request& request,
                              proto::handlers::FullTextSearch_Response* response, Changes*) {
  if (application_ == nullptr) return false;
  proto::api::SearchRequest server_request;
  server_request.set_query(request.query());
  if (request.has_num_results()) server_request.set_num_results(request.num_results());
  if (request.has_num_results_per_thread()) {
    server_request.set_num_results_per_thread(request.num_results_per_thread());
  }
  if (request.has_order()) server_request.set_order(request.order());
  if (request.has_snippets()) server_request.set_snippets(request.snippets());
  if (request.has_overall_order()) server_request.set_overall_order(request.overall_order());
  if (request.has_search_session_id()) {
    server_request.set_search_session_id(request.search_session_id());
  }
  if (request.has_thread_query()) *server_request.mutable_thread_query() = request.thread_query();
  if (request.has_show_feature_vectors()) {
    server_request.set_show_feature_vectors(request.show_feature_vectors());
  }
  if (request.has_index_name()) server_request.set_index_name(request.index_name());
  server_request.set_allow_company_guest_threads(true);

  proto::api::SearchResponse answer;
  if (!application_->api()->Search(server_request, &answer)) return false;
  for (const auto& hit : answer.hits()) {
    auto* out = response->add_hits();
    out->set_id(hit.id());
    out->set_snippet_rtml(hit.snippet_rtml());
    for (const auto& nested : hit.hits()) out->add_hit_ids(nested.id());
    *out->mutable_hit_tokens() = hit.hit_tokens();
    if (hit.has_fallback_title()) out->set_fallback_title(hit.fallback_title());
    out->set_score(hit.score());
    for (const auto& feature : hit.feature_vector()) {
      auto* ranking = out->add_feature_vector();
      ranking->set_ranking_feature(feature.ranking_feature());
      ranking->set_value(feature.value());
    }
    if (hit.has_created_usec()) out->set_created_usec(hit.created_usec());
    if (hit.has_self_last_opened_seconds()) {
      out->set_self_last_opened_seconds(hit.self_last_opened_seconds());
    }
    if (hit.has_secret_path()) out->set_secret_path(hit.secret_path());
    *out->mutable_author_name_highlights() = hit.author_name_highlights();
    *out->mutable_modifier_name_highlights() = hit.modifier_name_highlights();
    *out->mutable_modifier_ids() = hit.modifier_ids();
  }
  response->set_full_text_search_id(answer.full_text_search_id());
  response->set_total_results(answer.total_results());
  *response->mutable_people_suggestions() = answer.people_suggestions();
  *response->mutable_date_opened_suggestions() = answer.date_opened_suggestions();
  return true;
}

}  // namespace syncer
