/*
 * Builds lists of object ids by kind from an account payload, once, in the constructor; every
 * later answer comes from those lists. Find resolves a script's name to an id, and Lines prints
 * the first ids of each kind with the names that reach them. Both number from 1 in the payload's
 * order, so a name printed by Lines can be handed to Find. Nothing here changes the lists
 * afterwards, so the numbers stay stable for the object's lifetime.
 */
#include "desktop/host/host_account_ids.h"

#include <cstdlib>
#include <utility>

namespace syncer {
namespace host {

namespace {

// The kinds in the order Lines lists them.
const char* const kKinds[] = {"user",    "thread",  "document",  "section",
                              "folder",  "contact", "element",   "workgroup"};

// An empty `except` excludes no real object, only one whose own id is empty.
template <typename Objects>
std::vector<std::string> IdsOf(const Objects& objects, const std::string& except) {
  std::vector<std::string> ids;
  for (const auto& object : objects) {
    if (!object.deleted() && object.id() != except) ids.push_back(object.id());
  }
  return ids;
}

// The sections an edit can change: the live, writable text sections of the
// documents.
std::vector<std::string> EditableSectionIds(const Payload& account) {
  std::vector<std::string> ids;
  for (const Section& section : account.sections()) {
    if (!section.deleted() && !section.read_only() && !section.document_id().empty() &&
        section.type() == proto::section::Section::TEXT_TYPE) {
      ids.push_back(section.id());
    }
  }
  return ids;
}

}  // namespace

// The keys set here must cover kKinds: Lines reads them with at(), which throws on a missing key.
// The body uses me_ because `me` has already been moved from.
HostAccountIds::HostAccountIds(std::string me, const Payload& account) : me_(std::move(me)) {
  ids_["user"] = IdsOf(account.users(), me_);
  ids_["thread"] = IdsOf(account.threads(), "");
  ids_["document"] = IdsOf(account.documents(), "");
  ids_["section"] = EditableSectionIds(account);
  ids_["folder"] = IdsOf(account.folders(), "");
  ids_["contact"] = IdsOf(account.contacts(), "");
  ids_["element"] = IdsOf(account.element_configs(), "");
  ids_["workgroup"] = IdsOf(account.workgroups(), "");
  const std::vector<std::string> companies = IdsOf(account.companies(), "");
  if (!companies.empty()) company_ = companies[0];
}

bool HostAccountIds::Find(const std::string& name, std::string* id) const {
  if (name == "me") {
    *id = me_;
    return true;
  }
  if (name == "company") {
    *id = company_;
    // Without a company `*id` is still overwritten, with an empty string; the failures below leave
    // it untouched.
    return !company_.empty();
  }
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return false;
  const auto kind = ids_.find(name.substr(0, dot));
  const std::string digits = name.substr(dot + 1);
  // At most nine digits keeps the value below 2^32, so strtoul cannot overflow. "thread.2" gives
  // number 2 and index 1, while "thread.0" and "thread.-1" are refused.
  if (kind == ids_.end() || digits.empty() || digits.size() > 9 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const size_t number = std::strtoul(digits.c_str(), nullptr, 10);
  if (number == 0 || number > kind->second.size()) return false;
  *id = kind->second[number - 1];
  return true;
}

std::vector<std::string> HostAccountIds::Lines(size_t per_kind) const {
  std::vector<std::string> lines = {"$me " + me_};
  for (const char* kind : kKinds) {
    const std::vector<std::string>& ids = ids_.at(kind);
    std::string line;
    for (size_t i = 0; i < ids.size() && i < per_kind; ++i) {
      if (i > 0) line += ", ";
      line += "$" + std::string(kind) + "." + std::to_string(i + 1) + " " + ids[i];
    }
    // The total counts the whole list, not just the ids printed.
    lines.push_back(ids.empty() ? std::string("no ") + kind
                                : line + " (of " + std::to_string(ids.size()) + ")");
  }
  lines.push_back(company_.empty() ? "no company" : "$company " + company_);
  return lines;
}

}  // namespace host
}  // namespace syncer
