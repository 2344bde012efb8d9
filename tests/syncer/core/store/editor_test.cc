// The JavaScript call texts that carry messages to the editor, and position
// paths of document sections.

#include "syncer/core/store/editor.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "bridge.pb.h"
#include "syncer/core/base/modp_b64.h"

namespace syncer {
namespace {

// The bytes 08 46 b2 04 07 0a 05 0a 03 "abc": op 70 and a change set with
// one id.
proto::bridge::ToJs UpdateFromNetwork() {
  proto::bridge::ToJs to_js;
  to_js.set_op(proto::bridge::ToJs::UPDATE_FROM_NETWORK);
  to_js.mutable_update_from_network()->mutable_changes()->add_ids("abc");
  return to_js;
}

// The bytes b2 05 02 08 01: a successful handler call.
proto::bridge::FromJsResponse HandlerAnswer() {
  proto::bridge::FromJsResponse response;
  response.mutable_call_handler()->set_success(true);
  return response;
}

// What the host hands the front end: the call text in base64.
std::string HostText(std::string js) {
  modp_b64_encode(js);
  return js;
}

TEST(EditorTest, PushCallText) {
  std::string js = "replaced";
  ASSERT_TRUE(Editor::GetJavaScriptBinary(UpdateFromNetwork(), &js));
  EXPECT_EQ("platform.native.bridge.handleToJsMessageBinary(\"CEayBAcKBQoDYWJj\")", js);
  EXPECT_EQ(
      "cGxhdGZvcm0ubmF0aXZlLmJyaWRnZS5oYW5kbGVUb0pzTWVzc2FnZUJpbmFyeSgiQ0VheUJBY0tCUW9EWVdKaiIp",
      HostText(js));
}

TEST(EditorTest, PushOfAnEmptyMessageWithItsRequiredFieldUnset) {
  // op is required; the text is written all the same.
  std::string js;
  ASSERT_TRUE(Editor::GetJavaScriptBinary(proto::bridge::ToJs(), &js));
  EXPECT_EQ("platform.native.bridge.handleToJsMessageBinary(\"\")", js);
  EXPECT_EQ("cGxhdGZvcm0ubmF0aXZlLmJyaWRnZS5oYW5kbGVUb0pzTWVzc2FnZUJpbmFyeSgiIik=", HostText(js));
}

TEST(EditorTest, AnswerCallTexts) {
  struct Case {
    int32_t request_id;
    const char* js;
    const char* host_text;
  };
  const Case cases[] = {
      {-7, "platform.native.bridge.invokeResponseCallbackBinary(-7,\"sgUCCAE=\")",
       "cGxhdGZvcm0ubmF0aXZlLmJyaWRnZS5pbnZva2VSZXNwb25zZUNhbGxiYWNrQmluYXJ5KC03LCJzZ1VDQ0FFPSIp"},
      {0, "platform.native.bridge.invokeResponseCallbackBinary(0,\"sgUCCAE=\")",
       "cGxhdGZvcm0ubmF0aXZlLmJyaWRnZS5pbnZva2VSZXNwb25zZUNhbGxiYWNrQmluYXJ5KDAsInNnVUNDQUU9Iik="},
      {12345, "platform.native.bridge.invokeResponseCallbackBinary(12345,\"sgUCCAE=\")",
       "cGxhdGZvcm0ubmF0aXZlLmJyaWRnZS5pbnZva2VSZXNwb25zZUNhbGxiYWNrQmluYXJ5KDEyMzQ1LCJzZ1VDQ0FFPSI"
       "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_id);
    std::string js;
    ASSERT_TRUE(Editor::GetJavaScriptBinary(c.request_id, HandlerAnswer(), &js));
    EXPECT_EQ(c.js, js);
    EXPECT_EQ(c.host_text, HostText(js));
  }
}

TEST(EditorTest, OutputBinaryQuotesTheBase64) {
  // A full-runtime message whose id field makes 2, 3 and 4 bytes.
  struct Case {
    const char* id;
    const char* quoted;
  };
  const Case cases[] = {{"", "\"CgA=\""}, {"x", "\"CgF4\""}, {"xy", "\"CgJ4eQ==\""}};
  for (const Case& c : cases) {
    Thread thread;
    thread.set_id(c.id);
    std::ostringstream out;
    out << "before ";
    ASSERT_TRUE(Editor::OutputBinary(thread, &out));
    EXPECT_EQ(std::string("before ") + c.quoted, out.str());
  }
}

// A table of sections named by their ids, each at position "p" + id, with
// the given parent ids.
class PositionPathTest : public ::testing::Test {
 protected:
  const Section* Add(const std::string& id, std::initializer_list<const char*> parents = {}) {
    Section& section = owned_[id];
    section.set_id(id);
    section.set_position("p" + id);
    for (const char* parent : parents) section.mutable_parents()->add_ids(parent);
    table_[id] = &section;
    return &section;
  }

  std::string Path(const std::string& id) { return Editor::GetPositionPath(table_.at(id), table_); }

  std::map<std::string, Section> owned_;
  std::map<std::string, const Section*> table_;
};

TEST_F(PositionPathTest, WithoutParents) {
  EXPECT_EQ("", Editor::GetPositionPath(nullptr, table_));
  Add("A");
  EXPECT_EQ("pA", Path("A"));
  Section no_position;
  no_position.mutable_parents();  // present, but without ids
  EXPECT_EQ("", Editor::GetPositionPath(&no_position, table_));
}

TEST_F(PositionPathTest, FirstParentsLeadUpwards) {
  Add("X");
  Add("A", {"X"});
  Add("B");
  Add("C");
  Add("S", {"A", "B", "C"});
  EXPECT_EQ("pX-pA-pB-pC-pS", Path("S"));
  // A section outside the table is walked the same way.
  Section edited;
  edited.set_position("new");
  edited.mutable_parents()->add_ids("A");
  EXPECT_EQ("pX-pA-new", Editor::GetPositionPath(&edited, table_));
}

TEST_F(PositionPathTest, MissingParents) {
  Add("A");
  Add("C");
  // A missing later id leaves no gap; a missing first id ends the walk after
  // the later ids.
  Add("S", {"A", "missing", "C"});
  Add("T", {"missing", "C"});
  EXPECT_EQ("pA-pC-pS", Path("S"));
  EXPECT_EQ("pC-pT", Path("T"));
}

TEST_F(PositionPathTest, ParentCyclesEndTheWalk) {
  // The walk stops where a first parent comes round again: every section of
  // the loop appears once, outermost the last one reached.
  Add("A", {"B", "E"});
  Add("B", {"A"});
  Add("E");
  Add("S", {"A"});
  EXPECT_EQ("pB-pE-pA-pS", Path("S"));
  EXPECT_EQ("pB-pE-pA", Path("A"));

  Add("Self", {"Self"});
  EXPECT_EQ("pSelf", Path("Self"));
  Add("P", {"Q"});
  Add("Q", {"P"});
  EXPECT_EQ("pQ-pP", Path("P"));
}

}  // namespace
}  // namespace syncer
