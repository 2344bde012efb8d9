/*
 * Runs a handler chosen by name and turns the outcome into printable lines. Run gets the id, the
 * message name and the binary request from Request, makes the call on a background thread, then
 * reports the result, the reasons for a refusal or the response, and the change set's counts. The
 * message name found by Find ties the steps together, as it selects the schema's request and
 * response types.
 */
#include "desktop/host/host_handler_call.h"

#include <utility>

#include "desktop/host/host_decode.h"
#include "desktop/host/host_failure.h"
#include "desktop/host/host_run.h"
#include "google/protobuf/stubs/strutil.h"
#include "handlers.pb.h"
#include "syncer/app/handlers/handler_list.h"
#include "syncer/app/handlers/handlers.h"
#include "syncer/core/base/modp_b64.h"
#include "syncer/core/base/timestamp.h"
#include "syncer/core/store/changes.h"

namespace syncer {
namespace host {

namespace {

// The loaded objects per kind, the indexes with their entries and the
// follow-up request of a data load.
void DescribeLoadData(const syncer::LoadData::Response& loaded, std::vector<std::string>* lines) {
  // The loader answers without the flag; a "no" would be none of its.
  if (loaded.has_success()) {
    lines->push_back(std::string("  success: ") + (loaded.success() ? "yes" : "no"));
  }
  lines->push_back("  objects: " + CountFields(loaded.objects()));
  std::string indexes;
  for (const auto& index : loaded.indexes()) {
    // Two indexes "a" with 20 entries and "b" with 3 become "a 20, b 3".
    indexes +=
        (indexes.empty() ? "" : ", ") + index.name() + " " + std::to_string(index.entries_size());
  }
  lines->push_back("  indexes: " + (indexes.empty() ? std::string("none") : indexes));
  if (loaded.parcels_size() > 0) {
    lines->push_back("  parcels: " + std::to_string(loaded.parcels_size()));
  }
  for (const auto& failure : loaded.failures()) {
    lines->push_back("  failure: " +
                     syncer::LoadData::Response::Failure::Reason_Name(failure.reason()));
  }
  lines->push_back("  follow-up: " + (loaded.has_followup_request()
                                          ? loaded.followup_request().ShortDebugString()
                                          : std::string("none")));
}

// The report is the editor's string form of a payload: the base64 of its
// bytes in double quotes.
void DescribeReport(const std::string& report, std::vector<std::string>* lines) {
  std::string bytes = report;
  // Quotes are removed only as a pair. The size check keeps a lone quote from passing as both
  // ends, where size minus 2 would wrap around.
  if (bytes.size() >= 2 && bytes.front() == '"' && bytes.back() == '"') {
    bytes = bytes.substr(1, bytes.size() - 2);
  }
  // Base64 gives at most three bytes for four characters, so the text's own size is room enough.
  // The unused tail is cut off before parsing: 8 characters without padding fill 6 bytes, and the
  // last 2 are dropped.
  std::string decoded(bytes.size(), '\0');
  const int size = modp_b64_decode(decoded.data(), bytes.data(), bytes.size());
  Payload payload;
  if (size < 0 || !payload.ParsePartialFromString(decoded.substr(0, size))) {
    lines->push_back("  report: (not a payload)");
    return;
  }
  lines->push_back("  report: " + CountFields(payload));
}

}  // namespace

bool HostHandlerCall::Find(const std::string& name, proto::handlers::Handler* id,
                           std::string* messages) {
// The handler list expands this once per entry into a comparison with the id's spelling. For
// "DATABASE_IS_DIRTY" it sets the enumeration value and the name "DatabaseIsDirty". Without a
// match, neither output is touched.
#define SYNCER_HOST_CASE(ID, NAME) \
  if (name == #ID) {               \
    *id = proto::handlers::ID;     \
    *messages = #NAME;             \
    return true;                   \
  }
  SYNCER_HANDLER_LIST(SYNCER_HOST_CASE)
#undef SYNCER_HOST_CASE
  return false;
}

bool HostHandlerCall::Request(const std::string& name, const std::string& text,
                              proto::handlers::Handler* id, std::string* messages,
                              std::string* request, std::string* error) {
  // The name comes first because the request's type depends on it. When the name is known but the
  // text is not valid, `id` and `messages` are already set although the result is false.
  if (!Find(name, id, messages)) {
    *error = "no handler named " + name;
    return false;
  }
  return schema_->TextToBinary("proto.handlers." + *messages + ".Request", text, request, error);
}

bool HostHandlerCall::Run(Handlers* handlers, const std::string& name, const std::string& text,
                          std::vector<std::string>* lines,
                          std::map<std::string, std::string>* values, bool* succeeded,
                          std::string* error) {
  proto::handlers::Handler id;
  std::string messages, request;
  // Leaving here touches none of `lines`, `values` and `succeeded`; only `error` tells what
  // happened.
  if (!Request(name, text, &id, &messages, &request, error)) return false;
  Changes changes(Changes::SOURCE_LOCAL);
  std::string response;
  bool result = false;
  // Taken before the call, so that DescribeRefusal finds what the handler logged while it ran.
  const int64_t since = timestamp();
  // With pblite off the response is in the binary form, which the parsing in DescribeResponse
  // relies on.
  const bool in_time = OnBackgroundThread(
      [&] { result = handlers->Call(id, request, &response, &changes, /*pblite=*/false); });
  lines->clear();
  *succeeded = result && in_time;
  if (!in_time) {
    // Cut short: not the handler's refusal.
    lines->push_back("handler " + name + ": FAILED: " + CutShort("the call", 0));
    // True means only that the call was started; the caller has to look at `succeeded`. The
    // response and the changes are not read after a call that was cut short.
    return true;
  }
  lines->push_back("handler " + name + ": " + (result ? "true" : "refused"));
  if (!result) {
    for (const std::string& line : DescribeRefusal(name, since)) lines->push_back("  " + line);
  }
  if (result) {
    DescribeResponse(id, messages, response, lines);
    // A response whose fields cannot be listed does not turn a successful call into a failure, so
    // this error is dropped.
    std::string unused;
    schema_->TextFields("proto.handlers." + messages + ".Response", response, values, &unused);
  }
  // Reported for a refused call too, as its changes are counted whatever the result.
  ChangesData data;
  changes.SerializeForJs(&data);
  lines->push_back("  changes: " + CountFields(data));
  return true;
}

// A case returns once it has printed its own form. If the bytes do not parse, it breaks out to the
// general text form below, which prints either the response or the schema's error. The partial
// parse accepts messages that lack required fields.
void HostHandlerCall::DescribeResponse(proto::handlers::Handler id, const std::string& messages,
                                       const std::string& response,
                                       std::vector<std::string>* lines) {
  switch (id) {
    case proto::handlers::LOAD_DATA: {
      proto::handlers::LoadData_Response loaded;
      if (loaded.ParsePartialFromString(response)) {
        DescribeLoadData(loaded.load_data_response(), lines);
        return;
      }
      break;
    }
    case proto::handlers::LOAD_LOG_MESSAGES: {
      proto::handlers::LoadLogMessages_Response log;
      if (log.ParsePartialFromString(response)) {
        lines->push_back("  messages: " + std::to_string(log.messages_size()));
        // Escaped: a logged text may hold line breaks.
        for (const LogMessage& message : log.messages()) {
          // A line looks like "    INFO [a.cc:12] text".
          lines->push_back("    " + LogMessage_Level_Name(message.level()) + " [" + message.file() +
                           ":" + std::to_string(message.line()) + "] " +
                           google::protobuf::CEscape(message.message()));
        }
        return;
      }
      break;
    }
    case proto::handlers::DATABASE_IS_DIRTY: {
      proto::handlers::DatabaseIsDirty_Response dirty;
      if (dirty.ParsePartialFromString(response)) {
        lines->push_back(std::string("  dirty: ") + (dirty.dirty() ? "yes" : "no"));
        return;
      }
      break;
    }
    case proto::handlers::GET_EDITOR_DIAGNOSTIC_REPORT: {
      proto::handlers::GetEditorDiagnosticReport_Response report;
      if (report.ParsePartialFromString(response)) {
        DescribeReport(report.report(), lines);
        return;
      }
      break;
    }
    default:
      break;
  }
  std::string text, error;
  if (schema_->BinaryToText("proto.handlers." + messages + ".Response", response, &text, &error)) {
    // A response with no field set has an empty text form, so a word stands in for it.
    lines->push_back("  response: " + (text.empty() ? std::string("(empty)") : text));
  } else {
    lines->push_back("  response: " + error);
  }
}

}  // namespace host
}  // namespace syncer
