// Readable one-line forms of what the core hands the front end, for the
// stand-in host's printed lines: editor pushes by op name with the counts
// of what they carry, and the counts of any message's repeated fields.
//
//   DescribePush(text)  // "UPDATE_FROM_NETWORK: data.threads 2, data.sections 5"
//   Nullable(std::nullopt)  // "null"
//   HideSecrets(&line)      // secret_path: "<secret>"

#ifndef DESKTOP_HOST_HOST_DECODE_H_
#define DESKTOP_HOST_HOST_DECODE_H_

#include <optional>
#include <string>

#include "google/protobuf/message.h"

namespace syncer {
namespace host {

// `text` in double quotes, as the printed lines show texts.
std::string Quoted(const std::string& text);
// Quoted(`text`), or null for none.
std::string Nullable(const std::optional<std::string>& text);

// "name N" for every non-empty repeated field of `message`, and of the
// messages in its singular message fields (as "field.name N"), joined by
// ", "; "empty" when there are none.
std::string CountFields(const google::protobuf::Message& message);

// Replaces in `line` every secret path a printed line can carry, the
// value of a text-form `secret_path: "..."` field and the word after a
// script's `secret-path`, by <secret>: a secret path opens its object to
// whoever holds it, and the output may be shared.
void HideSecrets(std::string* line);

// An editor push as the front end gets it (a base64 call text): its op
// name and, for a change set, the counts of its parts. Names a text it
// cannot decode as such.
std::string DescribePush(const std::string& text);

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_DECODE_H_
