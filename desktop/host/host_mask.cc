#include "desktop/host/host_mask.h"

#include <cctype>
#include <regex>
#include <utility>
#include <vector>

namespace syncer {
namespace host {

namespace {

struct Mask {
  std::regex pattern;
  const char* replacement;
};

const std::vector<Mask>& Masks() {
  static const std::vector<Mask>* const masks = new std::vector<Mask>{
      {std::regex("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"),
       "<guid>"},
      {std::regex("temp:[^\\s\"',;)\\]}]{1,200}"), "temp:<id>"},
      {std::regex("127\\.0\\.0\\.1:[0-9]+"), "127.0.0.1:<port>"},
      // Durations of the summary ("0.37 s") and time fields of decoded
      // messages ("created_usec: 1735..."), in text or in JSON form.
      {std::regex("\\b[0-9]+\\.[0-9]+ s\\b"), "<time>"},
      {std::regex("(\\w{0,64}(?:usec|msec|_time|timestamp|_date|_at)\"?): -?[0-9]+"), "$1: <time>"},
      // A log message's time and the version token of an element frame's
      // addresses (the time of the first frame).
      {std::regex("\\btime: -?[0-9]+"), "time: <time>"},
      // Where a log message was written: the build's paths, lines and the
      // compiler's spelling of the function.
      {std::regex("file: \"[^\"]{0,300}\" line: [0-9]+ function: \"[^\"]{0,400}\""), "<source>"},
      {std::regex("([?&]ver=)[0-9]+"), "$1<time>"},
      // The command line of a run's first log line: its paths follow where
      // the program was started from.
      {std::regex("(syncer_host [^ \"]{1,40} started \\(process )[0-9]{1,10}\\): [^\"]{0,2000}"),
       "$1<pid>): <command line>"},
      // What follows the download timing and the store's compactions.
      {std::regex("^(  replica: .*\\()[0-9]+ bytes\\)$"), "$1<n> bytes)"},
      {std::regex("[0-9]+ editor pushes \\([0-9]+ change sets\\)"),
       "<n> editor pushes (<n> change sets)"},
  };
  return *masks;
}

// The change sets the network pushes to the account and its views: their
// number and grouping follow the download timing.
const std::regex& NetworkPush() {
  static const std::regex* const push =
      new std::regex("^(push |view [0-9]+: ToJsMessage\\()UPDATE_FROM_NETWORK\\b");
  return *push;
}

bool IsPathChar(char c) {
  return c != '"' && c != '\'' && c != '(' && !std::isspace(static_cast<unsigned char>(c));
}

// std::regex recurses once per character a repetition takes, so every
// repetition above is bounded, and paths are found by hand.

// Replaces each path that ends in `marker` and six letters or digits (a
// temporary folder's name) by `replacement`. Scanned by hand rather than by
// a regular expression: std::regex recurses once per character of a
// repetition, and a long run of path characters (a base64 text) would
// overflow the stack.
std::string MaskFolders(const std::string& line, const std::string& marker,
                        const std::string& replacement) {
  std::string out;
  size_t copied = 0;
  for (size_t at = line.find(marker); at != std::string::npos; at = line.find(marker, at + 1)) {
    const size_t end = at + marker.size() + 6;
    if (end > line.size() || at < copied) continue;
    bool named = true;
    for (size_t i = at + marker.size(); i < end; ++i) {
      named = named && std::isalnum(static_cast<unsigned char>(line[i]));
    }
    if (!named) continue;
    size_t start = at;
    while (start > copied && IsPathChar(line[start - 1])) --start;
    out.append(line, copied, start - copied);
    out += replacement;
    copied = end;
  }
  return out + line.substr(copied);
}

}  // namespace

bool KeepLine(const std::string& line) { return !std::regex_search(line, NetworkPush()); }

std::string MaskLine(const std::string& line) {
  std::string masked = MaskFolders(line, "/syncer-host-", "<tmp>");
  masked = MaskFolders(masked, "/diagnostic-", "<tmp>/diagnostic");
  for (const Mask& mask : Masks())
    masked = std::regex_replace(masked, mask.pattern, mask.replacement);
  return masked;
}

MaskedStream::MaskedStream(std::ostream* out) : buffer_(out), stream_(&buffer_) {}

MaskedStream::~MaskedStream() {
  stream_.flush();
  buffer_.WritePending();
}

void MaskedStream::Buffer::WritePending() {
  if (line_.empty()) return;
  if (KeepLine(line_)) *out_ << MaskLine(line_);
  out_->flush();
  line_.clear();
}

MaskedStream::Buffer::int_type MaskedStream::Buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  if (ch != '\n') {
    line_ += ch;
    return c;
  }
  if (KeepLine(line_)) *out_ << MaskLine(line_) << '\n';
  line_.clear();
  return c;
}

int MaskedStream::Buffer::sync() {
  out_->flush();
  return 0;
}

}  // namespace host
}  // namespace syncer
