// The script's commands on web views: opening and closing them, the
// editor's messages into them, and the front end's pushes and answers.

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "api.pb.h"
#include "bridge.pb.h"
#include "desktop/host/host_failure.h"
#include "desktop/host/host_handler_call.h"
#include "desktop/host/host_script.h"
#include "google/protobuf/text_format.h"
#include "syncer.pb.h"
#include "syncer/core/base/timestamp.h"
#include "tests/testing/bridge_front_end.h"

namespace syncer {
namespace host {

namespace {

// `word` as a whole decimal number; false with `error` set otherwise.
bool Number(const std::string& word, int32_t* value, std::string* error) {
  // strtol stops at the first character it can't use, so "12x" leaves `end` on the x and is
  // refused, while "-7" and "+7" pass. The empty word needs its own test, since there `end`
  // already stands on the terminator.
  char* end = nullptr;
  const long number = std::strtol(word.c_str(), &end, 10);
  if (word.empty() || *end != '\0' || number < INT32_MIN || number > INT32_MAX) {
    *error = "not a number: " + word;
    return false;
  }
  *value = static_cast<int32_t>(number);
  return true;
}

// Two digits make one byte, high digit first and in either case: "0aFF" gives 0x0a and 0xff. Empty
// text is valid and gives no bytes, which is how `cmd N raw CODE` passes without its HEX word.
bool Hex(const std::string& text, std::string* bytes, std::string* error) {
  if (text.size() % 2 != 0) {
    *error = "odd number of hex digits";
    return false;
  }
  bytes->clear();
  for (size_t at = 0; at < text.size(); at += 2) {
    // Both characters are tested before std::stoi sees them, because stoi would take "+1" as a
    // number, stop quietly after the 1 of "1g" and throw on "zz". The cast keeps a negative char
    // out of isxdigit, where it is undefined.
    if (!std::isxdigit(static_cast<unsigned char>(text[at])) ||
        !std::isxdigit(static_cast<unsigned char>(text[at + 1]))) {
      *error = "not hex: " + text;
      return false;
    }
    bytes->push_back(static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16)));
  }
  return true;
}

// What follows the first `count` words of `rest`.
std::string After(const std::string& rest, const std::vector<std::string>& words, size_t count) {
  // Each search starts where the last word ended, so a repeated word is matched at its own place.
  // With `rest` "1 handler foo a: 1" and a count of 3, `at` ends at 13 and " a: 1" comes back,
  // inner spacing and leading blank untouched. The words must stand in `rest` in this order.
  size_t at = 0;
  for (size_t i = 0; i < count && i < words.size(); ++i) {
    at = rest.find(words[i], at) + words[i].size();
  }
  return at < rest.size() ? rest.substr(at) : std::string();
}

// Only these two lower-case spellings count: "True" or "1" is refused and `value` keeps what it
// had.
bool Boolean(const std::string& word, bool* value, std::string* error) {
  if (word != "true" && word != "false") {
    *error = "neither true nor false: " + word;
    return false;
  }
  *value = word == "true";
  return true;
}

// The start-up options of `view open N ...`: an object by id or by
// secret path, flags and the thread source.
struct ViewOptions {
  // These start out null, and null is distinct from the empty text: an option that isn't given
  // reaches HostView::Start as null.
  NativeBridge::NullableText object_id, secret_path, thread_source;
  bool signals = false, mole = false, copy_template = false;
};

// Reads `view open|close N ...` (`words` after "view"); false with `error`
// set when they are wrong.
bool ReadViewWords(const std::vector<std::string>& words, int32_t* number, ViewOptions* options,
                   std::string* error) {
  // The size test comes first, so that words[0] and words[1] exist for all that follows, including
  // the "view" handler. `close` takes the number and nothing else; options belong to `open`.
  if (words.size() < 2 || (words[0] != "open" && words[0] != "close") ||
      (words[0] == "close" && words.size() != 2)) {
    *error = "view needs open N [options] or close N";
    return false;
  }
  if (!Number(words[1], number, error)) return false;
  for (size_t at = 2; at < words.size(); ++at) {
    const std::string& word = words[at];
    // An option that needs a value but stands last matches none of the value branches and ends up
    // as "unexpected word": `open 1 object` is refused with "unexpected word: object".
    const bool has_value = at + 1 < words.size();
    if (word == "object" && has_value) {
      // The increment uses up the value, so the loop goes on with the next option. Whatever
      // follows is the value, even an option's name: `object mole` sets the id to "mole" and
      // leaves the flag alone. A repeated option overwrites the earlier one.
      options->object_id = words[++at];
    } else if (word == "secret-path" && has_value) {
      options->secret_path = words[++at];
    } else if (word == "thread-source" && has_value) {
      // "" gives the empty text, apart from no thread source at all.
      options->thread_source = words[++at] == "\"\"" ? std::string() : words[at];
    } else if (word == "signals") {
      options->signals = true;
    } else if (word == "mole") {
      options->mole = true;
    } else if (word == "copy-template") {
      options->copy_template = true;
    } else {
      *error = "unexpected word: " + word;
      return false;
    }
  }
  return true;
}

// Whether `words` (after "push") are one of the pushes; `error` says why
// not.
bool CheckPushWords(const std::vector<std::string>& words, std::string* error) {
  // The number serves the check alone and is dropped; the "push" handler reads it again from the
  // same words.
  int32_t number = 0;
  if (words.size() < 2 || !Number(words[0], &number, error)) {
    if (words.size() < 2) *error = "push needs N op|shortcut|focus-message|open-chat-mole ...";
    return false;
  }
  const std::string& kind = words[1];
  // The size tests stand before the Number calls, so that no word is read past the end. `1 op 5`
  // and `1 op 5 blocking` pass, `1 op 5 now` doesn't.
  if ((kind == "op" && (words.size() == 3 || (words.size() == 4 && words[3] == "blocking")) &&
       Number(words[2], &number, error)) ||
      (kind == "shortcut" && words.size() == 4 && Number(words[3], &number, error)) ||
      (kind == "focus-message" && words.size() == 3) ||
      (kind == "open-chat-mole" && (words.size() == 3 || words.size() == 4))) {
    return true;
  }
  // Number has already explained a bad number, and that message is kept: `1 op x` says "not a
  // number: x". The general text is for an unknown kind or a wrong count of words.
  if (error->empty()) *error = "bad push: " + kind;
  return false;
}

}  // namespace

bool HostScript::ReadLoadRequest(const std::string& text, LoadData::Request* request,
                                 std::string* why) {
  // The first complaint of the parser, with its column (1-based).
  class FirstError : public google::protobuf::io::ErrorCollector {
   public:
    explicit FirstError(std::string* why) : why_(why) {}
    void AddError(int, int column, const std::string& message) override {
      // Later complaints are dropped because `why_` is no longer empty. The parser counts columns
      // from 0, hence the added 1; its line number is not reported.
      if (why_->empty()) *why_ = "column " + std::to_string(column + 1) + ": " + message;
    }

   private:
    std::string* const why_;
  };
  // AddError writes only into an empty string, so text left from an earlier use would hide the
  // parser's complaint.
  why->clear();
  FirstError errors(why);
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&errors);
  if (parser.ParseFromString(text, request)) return true;
  if (why->empty()) *why = "it does not parse";
  return false;
}

// The view stays owned by `views_`: the pointer is good only until `view close` erases the entry.
// A malformed number and a number with no open view give different errors.
HostView* HostScript::FindView(const std::string& word, std::string* error) {
  int32_t number = 0;
  if (!Number(word, &number, error)) return nullptr;
  const auto view = views_.find(number);
  if (view == views_.end()) {
    *error = "no open view " + word;
    return nullptr;
  }
  return view->second.get();
}

// `least` counts the view's number too, and the test guards the read of words[0], so it must be at
// least 1.
HostView* HostScript::ViewOf(const std::vector<std::string>& words, size_t least,
                             const std::string& usage, std::string* error) {
  if (words.size() < least) {
    *error = usage;
    return nullptr;
  }
  return FindView(words[0], error);
}

void HostScript::AddViewCommands() {
  Add(
      "view",
      [this](const std::vector<std::string>& words, const std::string&, std::string* error) {
        int32_t number = 0;
        ViewOptions options;
        // The checker registered below has accepted these words, so the result isn't looked at.
        // They are read again because the checker's number and options were its own locals.
        ReadViewWords(words, &number, &options, error);
        if (words[0] == "close") {
          // Looking the view up first turns closing an unopened number into an error, where erase
          // alone would silently do nothing.
          if (FindView(words[1], error) == nullptr) return false;
          views_.erase(number);
          return true;
        }
        // This must come before the assignment to views_[number], which would otherwise destroy
        // the view already open under that number.
        if (views_.count(number) > 0) {
          *error = "view " + words[1] + " is open";
          return false;
        }
        // The schema is loaded before the view is built, since the view is handed a pointer to it.
        if (!LoadSchema(error)) return false;
        auto view = std::make_unique<HostView>(number, printer_, &schema_, front_end_);
        view->Open(bridge_);
        // A view without init options cannot start its editor: a refusal. The
        // view stays open for `view close`.
        if (!view->Start(options.object_id, options.secret_path, options.signals, options.mole,
                         options.copy_template, options.thread_source)) {
          // A refusal is a result of the command, so the handler still returns true; false with
          // `error` is for a command that could not be carried out.
          Refused("view open " + words[1], "no init options");
        }
        views_[number] = std::move(view);
        return true;
      },
      [](const std::vector<std::string>& words, const std::string&, std::string* error) {
        int32_t number = 0;
        ViewOptions options;
        return ReadViewWords(words, &number, &options, error);
      });

  Add("cmd", [this](const std::vector<std::string>& words, const std::string& rest,
                    std::string* error) {
    HostView* view = ViewOf(words, 2, "cmd needs N handler|load-data|send|raw ...", error);
    if (view == nullptr) return false;
    const std::string& kind = words[1];
    const std::string label = "cmd " + words[0] + " " + kind;
    if (kind == "raw") {
      int32_t code = 0;
      std::string bytes;
      // The count is settled first, so words[2] is there to read. A missing HEX word sends an
      // empty message with the code.
      if (words.size() > 4 || words.size() < 3 || !Number(words[2], &code, error) ||
          !Hex(words.size() == 4 ? words[3] : "", &bytes, error)) {
        if (error->empty()) *error = "cmd N raw needs CODE [HEX]";
        return false;
      }
      // The bytes go out without being parsed or given a request id, so `raw` can send what is no
      // valid message at all.
      view->Send(bytes, code, -1, "", timeout_seconds_);
      printer_->Print(label + ": sent");
      return true;
    }
    if (kind == "handler") {
      proto::handlers::Handler id;
      std::string messages, request;
      if (words.size() < 3) {
        *error = "cmd N handler needs NAME [TEXT]";
        return false;
      }
      HostHandlerCall call(&schema_);
      // A name or text that can't be made into a request is an error in the script and ends here,
      // before anything is sent to the view.
      if (!call.Request(words[2], After(rest, words, 3), &id, &messages, &request, error)) {
        return false;
      }
      proto::bridge::FromJsResponse answer;
      // Taken before the call, so that DescribeRefusal gets a time no later than the refusal it is
      // to describe.
      const int64_t since = timestamp();
      if (!view->CallHandler(id, request, messages, timeout_seconds_, &answer)) {
        Outcome(label, false, NoAnswer());
      } else if (!answer.has_call_handler() || !answer.call_handler().success()) {
        // An answer without a call_handler part counts as refused, just like one that reports no
        // success. An empty set of fields is kept, since a refusal has none to offer.
        KeepAnswer({});
        Refused(label);
        for (const std::string& line : DescribeRefusal(words[2], since)) {
          printer_->Print("  " + line);
        }
      } else {
        // The response's text fields, as a direct handler call keeps them.
        std::map<std::string, std::string> fields;
        std::string unused;
        // `messages`, filled in by Request, names the handler's message pair. A response whose
        // fields can't be read doesn't change the outcome: the complaint lands in `unused` and the
        // call still counts as a success.
        schema_.TextFields("proto.handlers." + messages + ".Response",
                           answer.call_handler().response_binary(), &fields, &unused);
        KeepAnswer(std::move(fields));
        Outcome(label, true);
      }
      return true;
    }
    if (kind == "load-data") {
      syncer::LoadData::Request request;
      std::string why;
      if (!ReadLoadRequest(After(rest, words, 2), &request, &why)) {
        *error = "no load request in text form: " + why;
        return false;
      }
      proto::bridge::FromJsResponse answer;
      const bool answered = view->LoadData(request, timeout_seconds_, &answer);
      // Any answer in time is a success here; what it contains is not examined.
      Outcome(label, answered, answered ? std::string() : NoAnswer());
      return true;
    }
    proto::bridge::FromJs message;
    const int32_t request_id = view->NextRequestId();
    message.set_request_id(request_id);
    if (kind == "send") {
      proto::bridge::FromJs::Op op;
      // OP is the enum value's name as the schema spells it, not its number.
      if (words.size() < 3 || !proto::bridge::FromJs::Op_Parse(words[2], &op)) {
        *error = words.size() < 3 ? "cmd N send needs OP [TEXT]" : "no command named " + words[2];
        return false;
      }
      std::string bytes;
      if (!schema_.TextToBinary("proto.bridge.FromJs", After(rest, words, 3), &bytes, error)) {
        return false;
      }
      // Parsing clears the message first, so the request id set above is lost. The partial forms
      // let a message through that lacks required fields.
      message.ParsePartialFromString(bytes);
      message.set_op(op);
      // Op and id are set after parsing so that they win over any the text gives, and the id
      // printed below is the one really sent.
      message.set_request_id(request_id);
      message.SerializePartialToString(&bytes);
      view->Send(bytes, op, -1, "", timeout_seconds_);
      printer_->Print(label + ": sent as request " + std::to_string(request_id));
      return true;
    }
    *error = "unknown cmd: " + kind;
    return false;
  });

  Add(
      "push",
      [this](const std::vector<std::string>& words, const std::string&, std::string* error) {
        HostView* view =
            ViewOf(words, 2, "push needs N op|shortcut|focus-message|open-chat-mole ...", error);
        if (view == nullptr) return false;
        NativeBridge* native = view->native();
        const std::string& kind = words[1];
        const std::string label = "push " + words[0] + " " + kind;
        // The words are checked (CheckPushWords): the kind says the push.
        int32_t number = 0;
        if (kind == "op") {
          Number(words[2], &number, error);
          bool sent = false;
          // `sent` is captured by reference and read right after, which relies on
          // OnBackgroundThread returning only once the call is done.
          testing::OnBackgroundThread(
              [&] { sent = native->InvokeOp("", number, words.size() == 4); });
          // The bridge takes every op the editor knows.
          Outcome(label, sent, sent ? std::string() : "the editor knows no op " + words[2]);
        } else if (kind == "shortcut") {
          Number(words[3], &number, error);
          testing::OnBackgroundThread([&] { native->InvokeJsKeyboardShortcut(words[2], number); });
          printer_->Print(label + ": sent");
        } else if (kind == "focus-message") {
          testing::OnBackgroundThread([&] { native->FocusMessage(words[2]); });
          printer_->Print(label + ": sent");
        } else {
          // A message id left out is passed as null, not as empty text.
          const NativeBridge::NullableText message_id =
              words.size() == 4 ? NativeBridge::NullableText(words[3]) : std::nullopt;
          testing::OnBackgroundThread([&] { native->OpenChatMole(words[2], message_id); });
          printer_->Print(label + ": sent");
        }
        return true;
      },
      [](const std::vector<std::string>& words, const std::string&, std::string* error) {
        return CheckPushWords(words, error);
      });

  Add("answer", [this](const std::vector<std::string>& words, const std::string&,
                       std::string* error) {
    HostView* view = ViewOf(words, 4, "answer needs N exported|printed|imported REQ ...", error);
    if (view == nullptr) return false;
    NativeBridge* native = view->native();
    int32_t request_id = 0;
    // REQ is read before the kind is looked at, so a bad number is reported even when the kind is
    // wrong too.
    if (!Number(words[2], &request_id, error)) return false;
    const std::string& kind = words[1];
    if ((kind == "exported" || kind == "printed") && words.size() == 4) {
      bool success = false;
      if (!Boolean(words[3], &success, error)) return false;
      testing::OnBackgroundThread([&] {
        if (kind == "exported") {
          native->ExportedToFile(request_id, success);
        } else {
          native->PrintedDocument(request_id, success);
        }
      });
    } else if (kind == "imported" && words.size() <= 5 &&
               (words.size() == 4 || words[4] == "error")) {
      // Stays null for the word "none". An empty file differs from that: it gives bytes that are
      // present but of length zero.
      std::optional<std::string> fetch_bytes;
      if (words[3] != "none") {
        const std::string path =
            !words[3].empty() && words[3][0] == '/' ? words[3] : base_dir_ + "/" + words[3];
        // A path that starts with a slash is used as it is, any other is taken from `base_dir_`. A
        // file that really is called none can be given as ./none.
        std::ifstream in(path, std::ios::binary);
        if (!in) {
          *error = "cannot read " + path;
          return false;
        }
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file in text form is sent in the binary form; any other as it is.
        proto::api::ImportFileResponse response;
        // `content` is replaced only when the whole file parses as text, so a binary response goes
        // on byte for byte.
        if (google::protobuf::TextFormat::ParseFromString(content, &response)) {
          response.SerializePartialToString(&content);
        }
        fetch_bytes = std::move(content);
      }
      // The branch's condition lets a fifth word be nothing but "error". It is independent of the
      // bytes: `1 imported 7 none error` passes null and true, and a file can be sent along with a
      // failure too.
      const bool failed = words.size() == 5;
      testing::OnBackgroundThread([&] { native->ImportedFile(request_id, fetch_bytes, failed); });
    } else {
      *error = "bad answer: " + kind;
      return false;
    }
    // This says only that the call was made; how the view took the answer is not checked.
    printer_->Print("answer " + words[0] + " " + kind + ": sent");
    return true;
  });
}

}  // namespace host
}  // namespace syncer
