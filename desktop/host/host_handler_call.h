// One handler call of the host's script: `handler NAME TEXT` names the
// handler by its enumeration name and gives its request in protobuf's text
// form. The request goes through the binary form into Handlers::Call; what
// comes back is printed as lines: the result, the response (decoded for a
// few handlers, else in one line of text form) and the counts of the
// change set. Request() alone gives the binary request, for a call through
// a web view.
//
//   HostHandlerCall call(&schema);
//   std::vector<std::string> lines;
//   if (!call.Run(app->handlers(), "DATABASE_IS_DIRTY", "", &lines, &values, &ok, &error)) ...
//   // "handler DATABASE_IS_DIRTY: true", "  dirty: no", "  changes: empty"

#ifndef DESKTOP_HOST_HOST_HANDLER_CALL_H_
#define DESKTOP_HOST_HOST_HANDLER_CALL_H_

#include <map>
#include <string>
#include <vector>

#include "desktop/host/host_schema.h"
#include "handlers_enum.pb.h"

namespace syncer {

class Handlers;

namespace host {

class HostHandlerCall {
 public:
  // `schema` is not owned and must be loaded.
  explicit HostHandlerCall(HostSchema* schema) : schema_(schema) {}

  // Runs handler `name` on the request `text` on a background thread and
  // sets `lines`, `succeeded` to the handler's result and in `values` the
  // text fields of a successful response by name (for later lines of the
  // script). False with `error` set when the name has no handler method or
  // the text is no request of it; a handler that refuses the call is a
  // result ("handler STAR: refused"), not an error.
  bool Run(Handlers* handlers, const std::string& name, const std::string& text,
           std::vector<std::string>* lines, std::map<std::string, std::string>* values,
           bool* succeeded, std::string* error);

  // The handler named `name`, the name of its messages and `text` as its
  // request in the binary form; false with `error` set as for Run.
  bool Request(const std::string& name, const std::string& text, proto::handlers::Handler* id,
               std::string* messages, std::string* request, std::string* error);

  // The handler with the enumeration name `name` and the CamelCase name of
  // its messages; false when the name has no handler method.
  static bool Find(const std::string& name, proto::handlers::Handler* id, std::string* messages);

 private:
  // The response lines: decoded for the handlers that have their own form.
  void DescribeResponse(proto::handlers::Handler id, const std::string& messages,
                        const std::string& response, std::vector<std::string>* lines);

  HostSchema* const schema_;
};

}  // namespace host
}  // namespace syncer

#endif  // DESKTOP_HOST_HOST_HANDLER_CALL_H_
