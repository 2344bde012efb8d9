// The ids a script may name by kind and number instead of spelling them
// out: `$me` for the account's own user, `$company` for its company, and
// `$user.K`, `$thread.K`, `$document.K`, `$section.K` (the live, writable
// text sections of documents, those an edit can change), `$folder.K`,
// `$contact.K`, `$element.K` (element configurations) and `$workgroup.K`
// (K = 1, 2, ...) for the K-th of that kind in the account the loopback
// service was seeded with, the other users only.
//
//   HostAccountIds ids(bridge->user_id(), account);
//   std::string id;
//   if (ids.Find("thread.2", &id)) ...
//   for (const std::string& line : ids.Lines(3)) printer->Print(line);

#ifndef DESKTOP_HOST_HOST_ACCOUNT_IDS_H_
#define DESKTOP_HOST_HOST_ACCOUNT_IDS_H_

#include <map>
#include <string>
#include <vector>

#include "syncer.pb.h"

namespace syncer {
namespace host {

class HostAccountIds {
 public:
  // The ids of `account`'s objects that are not deleted, in its order;
  // `me` is left out of the users.
  HostAccountIds(std::string me, const Payload& account);

  // The id `name` ("me", "company", "thread.2") stands for; false when
  // there is none.
  bool Find(const std::string& name, std::string* id) const;

  // A line for the own user, one per kind with its first `per_kind` ids
  // ("$thread.1 Thr..., $thread.2 Thr... (of 240)", "no folder") and one for
  // the company ("$company Com...", "no company").
  std::vector<std::string> Lines(size_t per_kind) const;

 private:
  std::string me_;
  std::string company_;  // empty without a company
  // The ids by kind ("thread"), in the account's order.
  std::map<std::string, std::vector<std::string>> ids_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_ACCOUNT_IDS_H_
