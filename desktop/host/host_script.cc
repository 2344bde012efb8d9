#include "desktop/host/host_script.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

#include "api.pb.h"
#include "desktop/host/host_endpoints.h"
#include "desktop/host/host_failure.h"
#include "desktop/host/host_handler_call.h"
#include "desktop/host/host_run.h"
#include "desktop/host/host_signals.h"
#include "google/protobuf/io/tokenizer.h"
#include "google/protobuf/text_format.h"
#include "syncer/app/runtime/application.h"
#include "syncer/core/base/timestamp.h"

namespace syncer {
namespace host {

namespace {

// Whether every word is one of `allowed`; `error` names the first that is
// not.
bool OnlyWords(const std::vector<std::string>& words, const std::set<std::string>& allowed,
               std::string* error) {
  for (const std::string& word : words) {
    if (allowed.count(word) == 0) {
      *error = "unexpected word: " + word;
      return false;
    }
  }
  return true;
}

// A check that takes only the words of `allowed`, each at most once.
std::function<bool(const std::vector<std::string>&, const std::string&, std::string*)> Words(
    std::set<std::string> allowed) {
  return [allowed = std::move(allowed)](const std::vector<std::string>& words, const std::string&,
                                        std::string* error) {
    return OnlyWords(words, allowed, error);
  };
}

// Drops the text parser's complaints: a binary frame is not text.
class QuietErrors : public google::protobuf::io::ErrorCollector {
 public:
  void AddError(int, int, const std::string&) override {}
};

// A name starts with a lower-case letter or '_' and goes on with those and
// digits; `set`, `let` and `$name` read the same names.
bool IsNameStart(char c) { return std::islower(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// The length of the name at the start of `text` (0 when none).
size_t NameLength(const std::string& text, size_t at) {
  if (at >= text.size() || !IsNameStart(text[at])) return 0;
  size_t end = at + 1;
  while (end < text.size() && IsNameChar(text[end])) ++end;
  return end - at;
}

// Whether `$word` reads as the name `word`.
bool IsName(const std::string& word) { return !word.empty() && NameLength(word, 0) == word.size(); }

// Whether `word` is a name; `error` says it is not.
bool CheckName(const std::string& word, std::string* error) {
  if (IsName(word)) return true;
  *error = "not a name: " + word;
  return false;
}

// The fields of an answer that hold a secret path.
bool IsSecretField(const std::string& name) { return name == "secret_path"; }

// `line` without its comment: a '#' at the start or after a blank, outside
// double and single quotes (where a backslash escapes the next character),
// as the text form quotes. A quote opens a quoted text only where a word
// may start: an apostrophe inside a word (O'Brien) is part of it.
std::string WithoutComment(const std::string& line) {
  char quote = 0;  // the open quote's character
  for (size_t at = 0; at < line.size(); ++at) {
    const char c = line[at];
    if (quote != 0) {
      if (c == '\\') {
        ++at;
      } else if (c == quote) {
        quote = 0;
      }
    } else if ((c == '"' || c == '\'') &&
               (at == 0 ||
                !(std::isalnum(static_cast<unsigned char>(line[at - 1])) || line[at - 1] == '_'))) {
      quote = c;
    } else if (c == '#' && (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t')) {
      const size_t end = line.find_last_not_of(" \t", at == 0 ? 0 : at - 1);
      return at == 0 || end == std::string::npos ? std::string() : line.substr(0, end + 1);
    }
  }
  return line;
}

// The value of `set` in `text` (after the name, blanks around it): one
// word, or one double-quoted text whose backslashes escape the next
// character. False when it is neither.
bool SetValue(const std::string& text, std::string* value) {
  const size_t begin = text.find_first_not_of(" \t");
  const size_t last = text.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  const std::string given = text.substr(begin, last - begin + 1);
  if (given[0] != '"') {
    *value = given;
    return given.find_first_of(" \t") == std::string::npos;
  }
  value->clear();
  for (size_t at = 1; at < given.size(); ++at) {
    if (given[at] == '"') return at + 1 == given.size();
    if (given[at] == '\\' && at + 1 < given.size()) ++at;
    *value += given[at];
  }
  return false;  // no closing quote
}

// How many ids of each kind `ids` lists.
constexpr size_t kIdsPerKind = 3;

bool Has(const std::vector<std::string>& words, const std::string& word) {
  for (const std::string& each : words) {
    if (each == word) return true;
  }
  return false;
}

}  // namespace

std::string HostScript::Position(int last) {
  return last == 0 ? std::string("before its first line") : "after line " + std::to_string(last);
}

HostScript::HostScript(ApplicationBridge* bridge, HostFrontEnd* front_end, HostPrinter* printer,
                       std::string base_dir, double timeout_seconds)
    : bridge_(bridge),
      front_end_(front_end),
      printer_(printer),
      base_dir_(std::move(base_dir)),
      timeout_seconds_(timeout_seconds) {
  Add(
      "start",
      [this](const std::vector<std::string>& words, const std::string&, std::string*) {
        const bool background = Has(words, "background");
        const int64_t since = timestamp();
        const bool in_time = OnBackgroundThread([&] {
          if (background) {
            bridge_->StartBackgroundUpdating();
          } else {
            bridge_->StartUpdating(true);
          }
        });
        // The inbox update runs within StartUpdating: its failure is the
        // start's, and `wait-sync` reports it again. Updating runs all the
        // same, to be stopped.
        sync_failure_.clear();
        if (!in_time) {
          sync_failure_ = CutShort("the inbox update", timeout_seconds_);
        } else if (!background) {
          sync_failure_ = DescribeSyncFailure(bridge_, since);
        }
        updating_ = true;
        saving_ = true;
        started_ = true;
        if (!sync_failure_.empty()) {
          Outcome("start", false, sync_failure_);
          return true;
        }
        printer_->Print(background ? "start: updating in the background" : "start: updating");
        return true;
      },
      Words({"background"}));
  AddWait("wait-sync", [this](std::string* failure) {
    // Without a start nothing would be fetched: the wait would find the
    // empty queues of an account that never synced.
    if (!started_) {
      *failure = "updating was never started";
      return false;
    }
    if (!sync_failure_.empty()) {
      *failure = sync_failure_;
      return false;
    }
    return WaitForSync(bridge_, *front_end_, timeout_seconds_, Deadline(timeout_seconds_), failure);
  });
  AddWait("wait-saved", [this](std::string* failure) {
    // The wait asks through a view of its own, whose lines go nowhere.
    if (!LoadSchema(failure)) return false;
    std::ostream nowhere(nullptr);
    HostPrinter quiet(&nowhere);
    HostView view(0, &quiet, &schema_, nullptr, false);
    view.Open(bridge_);
    // Without the save loop nothing would save what is left.
    const std::string not_saving = saving_    ? std::string()
                                   : started_ ? "updating is stopped"
                                              : "updating was never started";
    const bool saved = WaitForSave(&view, *front_end_, timeout_seconds_, not_saving, failure);
    view.Close();
    return saved;
  });
  Add("frame",
      [this](const std::vector<std::string>& words, const std::string&, std::string* error) {
        if (words.empty() || words.size() > 2 || (words.size() == 2 && words[1] != "notify")) {
          *error = "frame needs FILE [notify]";
          return false;
        }
        std::string frame;
        if (!ReadFrame(words[0], &frame, error)) return false;
        bool applied = false;
        const bool in_time = OnBackgroundThread(
            [&] { applied = bridge_->UpdateFromWebsocket(frame, words.size() == 2); });
        Outcome("frame", applied && in_time, in_time ? std::string() : CutShort("the call", 0));
        return true;
      });
  Add(
      "serve",
      [this](const std::vector<std::string>& words, const std::string&, std::string* error) {
        const std::string path = PathOf(words[1]);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
          *error = "cannot read " + path;
          return false;
        }
        testing::Reply reply;
        reply.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const std::string endpoint = testing::FakeService::EndpointPath(words[0]);
        // The answer is used by the call after those already asked for and
        // the answers queued before it.
        int& used_at = served_[words[0]];
        used_at = std::max(used_at, RequestsTo(endpoint)) + 1;
        service_->QueueReply(endpoint, reply);
        printer_->Print("serve: queued");
        return true;
      },
      [this](const std::vector<std::string>& words, const std::string&, std::string* error) {
        if (words.size() != 2) {
          *error = "serve needs ENDPOINT FILE";
          return false;
        }
        if (service_ == nullptr) {
          *error = "serve needs the loopback service";
          return false;
        }
        if (!IsApiEndpoint(words[0])) {
          *error = "no endpoint named " + words[0];
          return false;
        }
        return true;
      });
  Add(
      "inbox",
      [this](const std::vector<std::string>&, const std::string&, std::string*) {
        bool updated = false;
        const int64_t since = timestamp();
        const bool in_time = OnBackgroundThread([&] { updated = bridge_->UpdateInbox(); });
        std::string cause;
        if (!in_time) {
          updated = false;
          cause = CutShort("the call", timeout_seconds_);
        } else if (!updated) {
          cause = DescribeServerFailure(since);
          if (cause.empty()) cause = "see the log";
        }
        sync_failure_ = updated ? std::string() : "the inbox update failed: " + cause;
        Outcome("inbox", updated, cause);
        return true;
      },
      Words({}));
  Add(
      "disconnect",
      [this](const std::vector<std::string>&, const std::string&, std::string*) {
        if (!OnBackgroundThread([&] { bridge_->WebsocketDisconnected(); })) {
          Outcome("disconnect", false, CutShort("the call", 0));
          return true;
        }
        printer_->Print("disconnect: done");
        return true;
      },
      Words({}));
  Add(
      "stop",
      [this](const std::vector<std::string>& words, const std::string&, std::string*) {
        const bool in_time = OnBackgroundThread([&] {
          bridge_->StopUpdating(Has(words, "keep-saving"), Has(words, "keep-background"));
        });
        updating_ = false;
        saving_ = Has(words, "keep-saving");
        if (!in_time) {
          Outcome("stop", false, CutShort("the call", 0));
          return true;
        }
        printer_->Print("stop: stopped");
        ReportUnusedAnswers("stop");
        return true;
      },
      Words({"keep-saving", "keep-background"}));
  Add("handler",
      [this](const std::vector<std::string>& words, const std::string& rest, std::string* error) {
        if (words.empty()) {
          *error = "handler needs NAME [TEXT]";
          return false;
        }
        if (!LoadSchema(error)) return false;
        // The request's text is the line after the name.
        const size_t name_end = rest.find(words[0]) + words[0].size();
        std::vector<std::string> lines;
        HostHandlerCall call(&schema_);
        std::map<std::string, std::string> answer;
        bool succeeded = false;
        if (!call.Run(bridge_->application()->handlers(), words[0], rest.substr(name_end), &lines,
                      &answer, &succeeded, error)) {
          return false;
        }
        // A refused call leaves no answer for `let`.
        if (!succeeded) CountFailure();
        KeepAnswer(std::move(answer));
        for (std::string& line : lines) printer_->Print(std::move(line));
        return true;
      });
  Add(
      "set",
      [this](const std::vector<std::string>& words, const std::string& rest, std::string*) {
        std::string value;
        SetValue(rest.substr(rest.find(words[0]) + words[0].size()), &value);
        values_[words[0]] = value;
        if (secret_names_.count(words[0]) > 0) printer_->HideValue(value);
        printer_->Print("set: ok");
        return true;
      },
      [](const std::vector<std::string>& words, const std::string& rest, std::string* error) {
        std::string value;
        if (words.size() < 2 ||
            !SetValue(rest.substr(rest.find(words[0]) + words[0].size()), &value)) {
          *error = "set needs NAME VALUE (one word or one double-quoted text)";
          return false;
        }
        return CheckName(words[0], error);
      });
  Add(
      "let",
      [this](const std::vector<std::string>& words, const std::string&, std::string* error) {
        const auto field = last_answer_.find(words[1]);
        if (field == last_answer_.end()) {
          *error = "the last answer has no text field " + words[1];
          return false;
        }
        values_[words[0]] = field->second;
        if (IsSecretField(words[1]) || secret_names_.count(words[0]) > 0) {
          secret_names_.insert(words[0]);
          printer_->HideValue(field->second);
        }
        printer_->Print("let: ok");
        return true;
      },
      [](const std::vector<std::string>& words, const std::string&, std::string* error) {
        if (words.size() != 2) {
          *error = "let needs NAME FIELD";
          return false;
        }
        return CheckName(words[0], error);
      });
  Add(
      "ids",
      [this](const std::vector<std::string>&, const std::string&, std::string* error) {
        const HostAccountIds* ids = AccountIds();
        if (ids == nullptr) {
          *error = "ids needs the loopback service";
          return false;
        }
        for (const std::string& line : ids->Lines(kIdsPerKind)) printer_->Print("ids: " + line);
        return true;
      },
      Words({}));
  AddViewCommands();
  AddQueryCommands();
  Add(
      "quit",
      [this](const std::vector<std::string>&, const std::string&, std::string*) {
        quit_ = true;
        return true;
      },
      Words({}));
}

HostScript::~HostScript() {
  // Views go before the application bridge's account does, in their
  // numbers' order.
  for (auto& [number, view] : views_) view.reset();
  views_.clear();
}

bool HostScript::LoadSchema(std::string* error) {
  if (!schema_loaded_ && !schema_.Load(HostSchema::DefaultFolder(), error)) return false;
  schema_loaded_ = true;
  return true;
}

void HostScript::Add(const std::string& name, Command command, Command check) {
  commands_[name] = std::move(command);
  if (check) checks_[name] = std::move(check);
}

void HostScript::AddWait(const std::string& name, std::function<bool(std::string* failure)> wait) {
  Add(
      name,
      [this, name, wait](const std::vector<std::string>&, const std::string&, std::string*) {
        std::string failure;
        const bool done = wait(&failure);
        Outcome(name, done, failure);
        return true;
      },
      Words({}));
}

void HostScript::CountFailure() {
  if (failures_++ == 0) first_failure_line_ = line_;
}

void HostScript::Outcome(const std::string& name, bool ok, const std::string& cause) {
  if (ok) {
    printer_->Print(name + ": ok");
    return;
  }
  CountFailure();
  printer_->Print(name + ": FAILED" + (cause.empty() ? std::string() : ": " + cause));
}

std::string HostScript::NoAnswer() const {
  std::ostringstream text;
  text << "no answer within " << timeout_seconds_ << " s";
  return text.str();
}

void HostScript::Refused(const std::string& name, const std::string& why) {
  CountFailure();
  printer_->Print(name + ": refused" + (why.empty() ? std::string() : ", " + why));
}

int HostScript::RequestsTo(const std::string& path) const {
  int count = 0;
  for (const testing::RecordedRequest& request : service_->Requests()) {
    count += request.path == path;
  }
  return count;
}

void HostScript::ReportUnusedAnswers(const std::string& name) {
  if (service_ == nullptr) return;
  for (auto& [endpoint, used_at] : served_) {
    const int unused = used_at - RequestsTo(testing::FakeService::EndpointPath(endpoint));
    if (unused <= 0) continue;
    CountFailure();
    printer_->Print(name + ": " + std::to_string(unused) + " served answer" +
                    (unused == 1 ? " of " : "s of ") + endpoint + " never asked for");
    // Reported once.
    used_at -= unused;
  }
}

std::string HostScript::PathOf(const std::string& file) const {
  return !file.empty() && file[0] == '/' ? file : base_dir_ + "/" + file;
}

bool HostScript::ReadFrame(const std::string& file, std::string* frame, std::string* error) const {
  const std::string path = PathOf(file);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  proto::api::SyncerResponse response;
  // A file that is not text is tried in the binary form next.
  QuietErrors quiet;
  google::protobuf::TextFormat::Parser parser;
  parser.RecordErrorsTo(&quiet);
  if (!parser.ParseFromString(content, &response) && !response.ParseFromString(content)) {
    *error = path + " holds no sync response, in text or binary form";
    return false;
  }
  return response.SerializePartialToString(frame);
}

const HostAccountIds* HostScript::AccountIds() {
  if (account_ids_ == nullptr && service_ != nullptr) {
    Payload account;
    if (service_->SeededAccount(&account)) {
      account_ids_ = std::make_unique<HostAccountIds>(bridge_->user_id(), account);
    }
  }
  return account_ids_.get();
}

void HostScript::KeepAnswer(std::map<std::string, std::string> fields) {
  for (const auto& [name, value] : fields) {
    values_[name] = value;
    if (IsSecretField(name)) secret_names_.insert(name);
    if (secret_names_.count(name) > 0) printer_->HideValue(value);
  }
  last_answer_ = std::move(fields);
}

void HostScript::FindSecretNames(const std::vector<std::string>& lines) {
  static const char kWord[] = "secret-path ";
  for (const std::string& line : lines) {
    for (size_t at = line.find(kWord); at != std::string::npos; at = line.find(kWord, at + 1)) {
      const size_t start = at + sizeof(kWord) - 1;
      if (start < line.size() && line[start] == '$') {
        const size_t length = NameLength(line, start + 1);
        if (length > 0) secret_names_.insert(line.substr(start + 1, length));
        continue;
      }
      // A path given as it is: hidden wherever it appears.
      const size_t end = line.find_first_of(" \t", start);
      const std::string path = line.substr(start, end == std::string::npos ? end : end - start);
      if (!path.empty()) printer_->HideValue(path);
    }
  }
}

size_t HostScript::ValueNameEnd(const std::string& line, size_t at) {
  size_t end = at + 1 + NameLength(line, at + 1);
  // A number after a dot names one of a kind: "$thread.2".
  if (end > at + 1 && end + 1 < line.size() && line[end] == '.' &&
      std::isdigit(static_cast<unsigned char>(line[end + 1]))) {
    ++end;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
  }
  return end;
}

bool HostScript::Substitute(std::string* line, std::string* echo, bool* secret,
                            std::string* error) {
  std::string out;
  echo->clear();
  *secret = false;
  for (size_t at = 0; at < line->size();) {
    if ((*line)[at] != '$') {
      out += (*line)[at];
      *echo += (*line)[at++];
      continue;
    }
    if (at + 1 < line->size() && (*line)[at + 1] == '$') {
      out += '$';
      *echo += '$';
      at += 2;
      continue;
    }
    const size_t end = ValueNameEnd(*line, at);
    const std::string name = line->substr(at + 1, end - at - 1);
    std::string value;
    const auto kept = values_.find(name);
    if (kept != values_.end()) {
      value = kept->second;
    } else {
      const bool account_name =
          name == "me" || name == "company" || name.find('.') != std::string::npos;
      const HostAccountIds* ids = account_name ? AccountIds() : nullptr;
      if (ids == nullptr || !ids->Find(name, &value)) {
        *error = name.empty() ? std::string("a $ that starts no name (write $$ for $)")
                              : "no value for $" + name;
        if (account_name && ids == nullptr) {
          *error += ": the account's ids are known only with the loopback service";
        }
        return false;
      }
    }
    const bool hidden = secret_names_.count(name) > 0;
    *secret = *secret || hidden;
    out += value;
    *echo += hidden ? std::string("<secret>") : value;
    at = end;
  }
  *line = std::move(out);
  return true;
}

bool HostScript::Run(std::istream& script, std::string* error) {
  std::vector<std::string> lines;
  for (std::string line; std::getline(script, line);) {
    // A byte order mark before the first line and the carriage returns of
    // CRLF lines are no part of the commands.
    if (lines.empty() && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(WithoutComment(line));
  }
  FindSecretNames(lines);
  // A line that cannot run is found before the first one runs.
  if (!Check(lines, error)) return false;
  int last = 0;  // the last line that ran
  for (int number = 1; !quit_; ++number) {
    // A signal or a sign-out ends the script here, on the main loop,
    // between lines.
    if (HostSignals::Received() != 0) {
      interrupted_after_ = last;
      printer_->Print(HostSignals::Name(HostSignals::Received()) + ": the script ends " +
                      Position(last));
      break;
    }
    if (front_end_->sign_out_requested()) {
      signed_out_after_ = last;
      printer_->Print("sign-out requested: the script ends " + Position(last));
      break;
    }
    if (number > static_cast<int>(lines.size())) break;
    std::string line = lines[number - 1];
    std::string why, echo;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    bool secret = false;
    if (!Substitute(&line, &echo, &secret, &why)) {
      // The line as typed: it names no value, secret or not.
      printer_->Print("> " + lines[number - 1]);
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    std::istringstream split(line);
    std::vector<std::string> words;
    for (std::string word; split >> word;) words.push_back(word);
    if (words.empty()) continue;
    // A value set from a secret one, or set to be one, stays secret.
    if (words[0] == "set" && words.size() >= 3 && (secret || secret_names_.count(words[1]) > 0)) {
      secret_names_.insert(words[1]);
      echo = "set " + words[1] + " <secret>";
    }
    printer_->Print("> " + echo);
    line_ = number;
    const auto command = commands_.find(words[0]);
    const auto check = checks_.find(words[0]);
    const std::vector<std::string> args(words.begin() + 1, words.end());
    const std::string rest = line.substr(line.find(words[0]) + words[0].size());
    if (command == commands_.end()) {
      why = "unknown command: " + words[0];
    } else if ((check == checks_.end() || check->second(args, rest, &why)) &&
               command->second(args, rest, &why)) {
      printer_->Flush();
      last = number;
      continue;
    }
    *error = "line " + std::to_string(number) + ": " + why;
    return false;
  }
  return true;
}

}  // namespace host
}  // namespace syncer
