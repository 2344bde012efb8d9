// The check of a whole script before its first command runs: every
// command's name and words, every handler name, the text of every handler
// and load request, the views the lines name and the account's ids, where
// they hold no `$` value.

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/host/host_handler_call.h"
#include "desktop/host/host_script.h"

namespace syncer {
namespace host {

namespace {

// One word of a line and where it starts (0-based).
struct Word {
  std::string text;
  size_t at = 0;
};

std::vector<Word> SplitWords(const std::string& line) {
  std::vector<Word> words;
  for (size_t at = line.find_first_not_of(" \t"); at != std::string::npos;) {
    const size_t end = line.find_first_of(" \t", at);
    words.push_back({line.substr(at, end == std::string::npos ? end : end - at), at});
    at = end == std::string::npos ? end : line.find_first_not_of(" \t", end);
  }
  return words;
}

std::string Where(int number, size_t column) {
  return "line " + std::to_string(number) + ", column " + std::to_string(column) + ": ";
}

// The column (1-based) of the first of `words` that `why` names ("unexpected
// word: objekt"), else of the first word after the command's.
size_t ColumnOf(const std::vector<Word>& words, const std::string& why) {
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& text = words[i].text;
    if (why.size() >= text.size() &&
        why.compare(why.size() - text.size(), text.size(), text) == 0) {
      return words[i].at + 1;
    }
  }
  return words.size() > 1 ? words[1].at + 1 : words[0].at + 1;
}

// The view number a line names: `view open|close N`, `cmd N`, `push N`,
// `answer N`; -1 when it names none or not as a number.
long ViewNumber(const std::vector<Word>& words, size_t* index) {
  const std::string& command = words[0].text;
  *index = command == "view" ? 2 : 1;
  if ((command != "view" && command != "cmd" && command != "push" && command != "answer") ||
      words.size() <= *index) {
    return -1;
  }
  const std::string& word = words[*index].text;
  char* end = nullptr;
  const long number = std::strtol(word.c_str(), &end, 10);
  return word.empty() || *end != '\0' ? -1 : number;
}

}  // namespace

bool HostScript::CheckText(const std::string& type, const std::string& line, size_t text_at,
                           int number, std::string* error) {
  const std::string text = line.substr(text_at);
  std::string why;
  if (type == "load") {
    LoadData::Request request;
    if (ReadLoadRequest(text, &request, &why)) return true;
  } else {
    if (!LoadSchema(error)) return false;
    std::string bytes;
    if (schema_.TextToBinary(type, text, &bytes, &why)) return true;
  }
  // The parser counts columns in the request's text; the line's count
  // from its start, as typed.
  static const std::regex kColumn("column ([0-9]+): ");
  std::smatch match;
  size_t column = line.size() + 1;
  if (std::regex_search(why, match, kColumn)) {
    column = text_at + std::strtoul(match[1].str().c_str(), nullptr, 10);
    why = match.prefix().str() + match.suffix().str();
  }
  *error = Where(number, column) + why;
  return false;
}

bool HostScript::Check(const std::vector<std::string>& lines, std::string* error) {
  // The views opened by the lines so far; unknown once one is opened by a
  // `$` value.
  std::set<long> opened;
  bool views_known = true;
  for (size_t index = 0; index < lines.size(); ++index) {
    const int number = static_cast<int>(index) + 1;
    const std::string& line = lines[index];
    const std::vector<Word> words = SplitWords(line);
    if (words.empty() || words[0].text.find('$') != std::string::npos) continue;
    const std::string& command = words[0].text;
    if (commands_.count(command) == 0) {
      *error = Where(number, words[0].at + 1) + "unknown command: " + command;
      return false;
    }
    // The account's ids the line names, known with the loopback service.
    bool values = false;
    for (size_t at = line.find('$'); at != std::string::npos; at = line.find('$', at)) {
      if (at + 1 < line.size() && line[at + 1] == '$') {
        at += 2;
        continue;
      }
      values = true;
      const size_t end = ValueNameEnd(line, at);
      const std::string name = line.substr(at + 1, end - at - 1);
      std::string id;
      // Only the account's names hold a dot: `set` cannot make them.
      if (name.find('.') != std::string::npos && AccountIds() != nullptr &&
          !AccountIds()->Find(name, &id)) {
        *error = Where(number, at + 1) + "no value for $" + name + ": the account has no such one";
        return false;
      }
      at = end;
    }
    size_t view_index = 0;
    const long view = ViewNumber(words, &view_index);
    if (command == "view" && words.size() > 1 && words[1].text == "open") {
      if (view < 0) views_known = false;
      opened.insert(view);
    } else if (view >= 0 && views_known && opened.count(view) == 0) {
      *error = Where(number, words[view_index].at + 1) + "no line before opens view " +
               words[view_index].text;
      return false;
    }
    // A handler's name, also in a line with `$` values.
    size_t name_index = 0;
    if (command == "handler" && words.size() >= 2) {
      name_index = 1;
    } else if (command == "cmd" && words.size() >= 4 && words[2].text == "handler") {
      name_index = 3;
    }
    std::string messages;
    if (name_index > 0 && words[name_index].text.find('$') == std::string::npos) {
      const Word& name = words[name_index];
      proto::handlers::Handler id;
      if (!HostHandlerCall::Find(name.text, &id, &messages)) {
        *error = Where(number, name.at + 1) + "no handler named " + name.text;
        return false;
      }
    }
    // Words and texts with a `$` value are read as the line runs.
    if (values) continue;
    const auto check = checks_.find(command);
    if (check != checks_.end()) {
      std::istringstream split(line);
      std::vector<std::string> args;
      for (std::string word; split >> word;) args.push_back(word);
      args.erase(args.begin());
      std::string why;
      if (!check->second(args, line.substr(words[0].at + command.size()), &why)) {
        *error = Where(number, ColumnOf(words, why)) + why;
        return false;
      }
    }
    if (command == "cmd" && words.size() >= 3 && words[2].text == "load-data" &&
        !CheckText("load", line, words[2].at + words[2].text.size(), number, error)) {
      return false;
    }
    if (!messages.empty() &&
        !CheckText("proto.handlers." + messages + ".Request", line,
                   words[name_index].at + words[name_index].text.size(), number, error)) {
      return false;
    }
  }
  return true;
}

}  // namespace host
}  // namespace syncer
