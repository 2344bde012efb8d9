// The editor bridge schema (lite runtime): commands, answers and pushes in the
// binary form, the checking and the partial parse, enumeration fields with
// numbers outside their enumeration, defaults, and the pblite form.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "autocomplete.pb.h"
#include "bridge.pb.h"
#include "parts.pb.h"
#include "syncer.pb.h"

namespace {

using proto::bridge::CellReference;
using proto::bridge::FromJs;
using proto::bridge::FromJsResponse;
using proto::bridge::ToJs;

// Writes the low seven bits first and sets the high bit on each byte that has a successor. For 300
// the loop emits 0xac (300 & 0x7f = 0x2c, plus 0x80), shifts the value down to 2, and the last
// line emits 0x02. Zero skips the loop and still gives one byte.
void PutVarint(uint64_t value, std::string* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

// Bytes of a varint field.
std::string Varint(int number, uint64_t value) {
  std::string out;
  // The tag is the field number shifted by three, with wire type 0 in the low bits. Varint(1, 62)
  // therefore yields 0x08 0x3e.
  PutVarint(static_cast<uint64_t>(number) << 3, &out);
  PutVarint(value, &out);
  return out;
}

// Bytes of a length-delimited field.
std::string Bytes(int number, const std::string& payload) {
  std::string out;
  // Wire type 2 announces a length, which counts payload bytes and not the tag. Field numbers from
  // 16 up need a longer tag: for field 42 it is 338, written as 0xd2 0x02, which is why the tag
  // goes through PutVarint too.
  PutVarint((static_cast<uint64_t>(number) << 3) | 2, &out);
  PutVarint(payload.size(), &out);
  return out + payload;
}

// op and request_id of a command, the two required fields of every FromJs.
std::string Envelope(int op, int request_id) {
  return Varint(1, op) + Varint(2, request_id);
}

TEST(BridgeSchemaTest, CommandRoundTripsInBinary) {
  FromJs command;
  command.set_op(FromJs::OPEN_LINK);
  command.set_request_id(7);
  command.mutable_open_link()->set_url("https://example.com/a");
  const std::string bytes = command.SerializeAsString();

  FromJs read;
  ASSERT_TRUE(read.ParseFromString(bytes));
  EXPECT_EQ(FromJs::OPEN_LINK, read.op());
  EXPECT_EQ(7, read.request_id());
  EXPECT_EQ("https://example.com/a", read.open_link().url());
  EXPECT_EQ(bytes, read.SerializeAsString());
}

TEST(BridgeSchemaTest, SignOutWithoutDataIsFourBytes) {
  FromJs command;
  command.set_op(FromJs::SIGN_OUT);
  command.set_request_id(0);
  // request_id was set explicitly, so its zero is written although it carries no more than the
  // value zero. The explicit length 4 is needed because the literal contains a zero byte, at which
  // the one-argument string constructor would stop.
  EXPECT_EQ(std::string("\x08\x3e\x10\x00", 4), command.SerializeAsString());
}

// The checking parse fails when a required field of the message or of any
// message it carries is missing; the partial parse takes the same bytes.
TEST(BridgeSchemaTest, CheckingParseNeedsEveryRequiredField) {
  const std::string axis = Bytes(1, "r") + Bytes(2, "c") + Varint(3, 1);
  // A complete cell reference, with the same axis used for fields 4 and 5. The failing row further
  // down rebuilds it by hand and leaves out field 5, so the missing axis is its only difference.
  const std::string cell = Bytes(1, "a") + Bytes(2, "b") + Varint(3, 3) + Bytes(4, axis) +
                           Bytes(5, axis) + Bytes(6, "x") + Bytes(7, "y") + Bytes(8, "z") +
                           Varint(9, 1);
  const std::string ui_command = Bytes(1, "copy") + Bytes(2, "Copy") + Varint(3, 4);
  struct Case {
    const char* what;
    std::string bytes;
    bool complete;
  };
  // Apart from the first, third and fourth rows, each row starts with a full Envelope, so a
  // failure there can only come from the nested part. In the rows with a part, the op number
  // equals the field number of that part, such as 13 for the undo state. An empty payload, as in
  // the link row, still makes the part present and so makes its required url count.
  const std::vector<Case> cases = {
      {"empty message", "", false},
      {"op and request id", Envelope(62, 1), true},
      {"no request id", Varint(1, 62), false},
      {"no op", Varint(2, 1), false},
      {"undo and redo state", Envelope(13, 1) + Bytes(13, Varint(1, 1) + Varint(2, 0)), true},
      {"redo state missing", Envelope(13, 1) + Bytes(13, Varint(1, 1)), false},
      {"link without url", Envelope(42, 1) + Bytes(42, ""), false},
      {"complete cell reference", Envelope(19, 1) + Bytes(19, Bytes(1, cell) + Bytes(2, "t")), true},
      {"cell reference without its second axis",
       Envelope(19, 1) + Bytes(19, Bytes(1, Bytes(1, "a") + Bytes(2, "b") + Varint(3, 3) +
                                              Bytes(4, axis) + Bytes(6, "x") + Bytes(7, "y") +
                                              Bytes(8, "z") + Varint(9, 1)) +
                                   Bytes(2, "t")),
       false},
      {"nested menu commands complete",
       Envelope(23, 1) + Bytes(23, Bytes(1, ui_command + Bytes(4, ui_command))), true},
      {"nested menu command without number",
       Envelope(23, 1) + Bytes(23, Bytes(1, ui_command + Bytes(4, Bytes(1, "a") + Bytes(2, "b")))),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FromJs checked;
    EXPECT_EQ(c.complete, checked.ParseFromString(c.bytes));
    FromJs partial;
    EXPECT_TRUE(partial.ParsePartialFromString(c.bytes));
    // The partial parse accepts every row, and IsInitialized then has to give the same verdict as
    // the checking parse did, down through the nested messages.
    EXPECT_EQ(c.complete, partial.IsInitialized());
  }
}

TEST(BridgeSchemaTest, AnswerWithoutPartIsComplete) {
  FromJsResponse answer;
  EXPECT_TRUE(answer.IsInitialized());
  EXPECT_TRUE(answer.ParseFromString(""));
  // Calling the mutable accessor is enough to make the part present, even though nothing is set in
  // it. From then on its missing required fields make the whole answer incomplete.
  answer.mutable_run_modal_dialog();
  EXPECT_FALSE(answer.IsInitialized());
}

// A number outside an enumeration leaves the field unset: a required field is
// then missing, an optional one reads its default.
TEST(BridgeSchemaTest, EnumerationFieldDropsUndeclaredNumbers) {
  for (int op : {5, 37, 105, 150}) {
    SCOPED_TRACE(op);
    const std::string bytes = Envelope(op, 3);
    FromJs checked;
    // The bytes do contain field 1, so the failure shows that a dropped number counts as a missing
    // one. 150 also covers an op that takes two varint bytes, 0x96 0x01.
    EXPECT_FALSE(checked.ParseFromString(bytes));
    FromJs partial;
    ASSERT_TRUE(partial.ParsePartialFromString(bytes));
    EXPECT_FALSE(partial.has_op());
    // Reading op() without has_op() gives a valid looking OP_10 here, so code that accepts partial
    // messages has to test presence before it dispatches on op.
    EXPECT_EQ(FromJs::OP_10, partial.op());
    EXPECT_EQ(3, partial.request_id());
  }

  FromJs export_command;
  // The parse succeeds in spite of file type 4, because file_type is optional: the field is left
  // unset and reads PDF.
  ASSERT_TRUE(export_command.ParseFromString(Envelope(95, 1) + Bytes(95, Varint(3, 4))));
  EXPECT_FALSE(export_command.export_to_file().has_file_type());
  EXPECT_EQ(proto::bridge::PDF, export_command.export_to_file().file_type());

  ToJs push;
  EXPECT_FALSE(push.ParseFromString(Varint(1, 141)));
  // The same object can be reused after the failed parse, since ParseFromString clears the message
  // before it reads.
  ASSERT_TRUE(push.ParseFromString(Varint(1, 146)));
  EXPECT_EQ(146, push.op());

  // Section kind 14 is no value: the cell reference loses its required field 3.
  const std::string axis = Bytes(1, "r") + Bytes(2, "c") + Varint(3, 0);
  CellReference cell;
  EXPECT_FALSE(cell.ParseFromString(Bytes(1, "a") + Bytes(2, "b") + Varint(3, 14) +
                                    Bytes(4, axis) + Bytes(5, axis) + Bytes(6, "x") +
                                    Bytes(7, "y") + Bytes(8, "z") + Varint(9, 1)));
  EXPECT_FALSE(cell.has_section_type());

  // Elements of a repeated enumeration field are dropped one by one, in the
  // tagged and in the packed form; kinds 2 and 3 are no values.
  const std::string tagged = Varint(1, 1) + Varint(1, 2) + Varint(1, 4) + Varint(2, 5);
  // The packed form puts the values 1, 3 and 4 behind one tag and one length, whereas the tagged
  // form repeats the tag for each of 1, 2 and 4. In both, the middle value is dropped and the
  // other two keep their order, so one set of expectations serves both.
  const std::string packed = Bytes(1, std::string("\x01\x03\x04", 3)) + Varint(2, 5);
  for (const std::string& bytes : {tagged, packed}) {
    FromJs::MiniAppTypesDidChange types;
    ASSERT_TRUE(types.ParseFromString(bytes));
    ASSERT_EQ(2, types.mini_app_modes_size());
    EXPECT_EQ(proto::threads::MiniAppMode::SPREADSHEET, types.mini_app_modes(0));
    EXPECT_EQ(proto::threads::MiniAppMode::ELEMENT, types.mini_app_modes(1));
  }
}

TEST(BridgeSchemaTest, DefaultsOfUnsetFields) {
  EXPECT_EQ(FromJs::OP_10, FromJs().op());
  EXPECT_EQ(ToJs::SET_ENVIRONMENT, ToJs().op());
  // These two flags read true on a message nobody has touched, so false has to be set explicitly
  // to reach the other side.
  EXPECT_TRUE(FromJs::SpreadsheetInsertText().flag_3());
  EXPECT_TRUE(FromJs::AnnotationOpenUpdateTabContinuation().flag_18());
  EXPECT_EQ(proto::autocomplete::TYPE_1, proto::autocomplete::Results::Result().type());
  EXPECT_EQ(proto::autocomplete::TYPE_1, proto::autocomplete::Results::Result::Entry().type());
  EXPECT_EQ(proto::autocomplete::Match::MATCH_TYPE_1, proto::autocomplete::Match().type());
}

TEST(BridgeSchemaTest, KeyboardModifiersAreABitSet) {
  ToJs push;
  push.set_op(ToJs::INVOKE_KEYBOARD_SHORTCUT);
  push.mutable_invoke_keyboard_shortcut()->set_key("K");
  // The field is a plain unsigned number and not an enumeration field, so a combination that is no
  // declared value passes through intact. SHIFT and CTRL together give 9, which is the sum checked
  // after the parse.
  push.mutable_invoke_keyboard_shortcut()->set_modifiers(ToJs::InvokeKeyboardShortcut::SHIFT |
                                                         ToJs::InvokeKeyboardShortcut::CTRL);
  ToJs read;
  ASSERT_TRUE(read.ParseFromString(push.SerializeAsString()));
  EXPECT_EQ(9u, read.invoke_keyboard_shortcut().modifiers());
}

// A push with a change set: ids, index changes, temporary ids and presence
// data travel whole.
ToJs ChangesPush() {
  ToJs push;
  push.set_op(ToJs::UPDATE_FROM_NETWORK);
  // The mutable and add accessors return pointers into push, which owns the whole tree. They are
  // used only while the message is being filled, and the message itself is returned by value.
  syncer::ChangesData* changes = push.mutable_update_from_network()->mutable_changes();
  changes->add_ids("thread-1");
  changes->add_ids("message-2");
  syncer::ChangesData::Index* index = changes->add_indexes();
  index->set_index_id("inbox");
  syncer::ChangesData::Index::ChangedEntry* entry = index->add_changed_entries();
  entry->set_id("thread-1");
  entry->set_sort_value("0001ff");
  syncer::ChangesData::TempId* temp = changes->add_temp_ids();
  temp->set_temp_id("temp:abc");
  temp->set_real_id("real-abc");
  changes->set_unread_count_changed(true);
  syncer::LinkedAccountData* linked = changes->mutable_data()->add_linked_account_data();
  linked->set_user_id("user-1");
  // This value does not fit in 32 bits, so the round trip would expose a field that had been
  // narrowed.
  linked->set_data_usec(1700000000000000);
  linked->set_unseen_signals_count(3);
  return push;
}

TEST(BridgeSchemaTest, ChangeSetPushRoundTripsInBinary) {
  const ToJs push = ChangesPush();
  const std::string bytes = push.SerializeAsString();
  ToJs read;
  ASSERT_TRUE(read.ParseFromString(bytes));
  ASSERT_TRUE(read.has_update_from_network());
  const syncer::ChangesData& changes = read.update_from_network().changes();
  ASSERT_EQ(2, changes.ids_size());
  EXPECT_EQ("message-2", changes.ids(1));
  EXPECT_EQ("0001ff", changes.indexes(0).changed_entries(0).sort_value());
  EXPECT_EQ("real-abc", changes.temp_ids(0).real_id());
  EXPECT_EQ(1700000000000000, changes.data().linked_account_data(0).data_usec());
  EXPECT_EQ(bytes, read.SerializeAsString());
}

// Fills several parts under a single op, which works because the parts are separate fields and op
// does not select among them. The result is deliberately incomplete: the nested menu command gets
// text_1 alone, without the number it requires, so callers have to use the partial forms of
// serializing and parsing.
FromJs HandlerCall() {
  FromJs command;
  command.set_op(FromJs::CALL_HANDLER);
  command.set_request_id(41);
  command.mutable_call_handler()->set_handler(static_cast<proto::handlers::Handler>(1));
  // The pblite form carries bytes as text, so these stay valid UTF-8.
  command.mutable_call_handler()->set_request_binary(std::string("\x0a\x00\x05hello", 8));
  FromJs::AutocompleteShowResults* shown = command.mutable_autocomplete_show_results();
  shown->set_text_1("ali");
  // The fractions 0.5 and 2.25 are exact in binary, so writing them as text and reading them back
  // cannot lose digits.
  shown->set_value_3(0.5);
  proto::autocomplete::Results::Result::Entry* result =
      shown->mutable_results()->add_results()->add_entries();
  result->set_id("user-1");
  result->set_score(2.25);
  result->set_type(proto::autocomplete::USER);
  result->mutable_features()->set_is_user(1.0f);
  proto::autocomplete::Match* match = result->add_matches();
  match->set_type(proto::autocomplete::Match::MATCH_TYPE_2);
  match->set_text("alice");
  proto::parts::UiCommand* menu = command.mutable_spreadsheet_commands_did_change()->add_commands();
  menu->set_text_1("copy");
  menu->set_text_2("Copy");
  menu->set_number_3(4);
  menu->add_nested_commands()->set_text_1("copy-link");
  return command;
}

TEST(BridgeSchemaTest, CommandRoundTripsInPbLite) {
  const FromJs command = HandlerCall();
  std::string text;
  ASSERT_TRUE(command.SerializePartialToPbLiteString(&text));
  FromJs read;
  ASSERT_TRUE(read.ParsePartialFromPbLiteString(text));
  EXPECT_EQ(FromJs::CALL_HANDLER, read.op());
  EXPECT_EQ(41, read.request_id());
  EXPECT_EQ(std::string("\x0a\x00\x05hello", 8), read.call_handler().request_binary());
  EXPECT_EQ("alice", read.autocomplete_show_results().results().results(0).entries(0)
                         .matches(0).text());
  // Comparing the binary form catches any field that the text form lost. Writing the text a second
  // time then shows that reading and writing settle on the same text.
  EXPECT_EQ(command.SerializePartialAsString(), read.SerializePartialAsString());
  std::string again;
  ASSERT_TRUE(read.SerializePartialToPbLiteString(&again));
  EXPECT_EQ(text, again);
}

// |count| times "null,".
std::string Nulls(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "null,";
  return text;
}

// Array index = field number; booleans are written 1 and 0.
TEST(BridgeSchemaTest, CommandInPbLiteIsIndexedByFieldNumber) {
  FromJs command;
  command.set_op(FromJs::OPEN_LINK);
  command.set_request_id(7);
  command.mutable_local_history_state_change()->set_can_undo(true);
  command.mutable_local_history_state_change()->set_can_redo(false);
  command.mutable_open_link()->set_url("u");
  // Position 0 is null because no field has number 0. After op and request_id come ten nulls for
  // fields 3 to 12, then the history state at 13, then 28 nulls for fields 14 to 41, and the link
  // at 42, where the array ends. can_redo was set to false and is written 0, while an unset field
  // would be null.
  const std::string expected =
      "[null,42,7," + Nulls(10) + "[null,1,0]," + Nulls(28) + "[null,\"u\"]]";
  std::string text;
  ASSERT_TRUE(command.SerializePartialToPbLiteString(&text));
  EXPECT_EQ(expected, text);

  FromJs read;
  ASSERT_TRUE(read.ParsePartialFromPbLiteString(text));
  EXPECT_EQ(command.SerializeAsString(), read.SerializeAsString());
  // The top level has to be an array; an object keyed by field names is refused.
  EXPECT_FALSE(read.ParsePartialFromPbLiteString("{\"op\":42}"));
}

TEST(BridgeSchemaTest, NestingBeyondTheLimitFailsTheParse) {
  // A menu command holding |depth| levels of nested commands.
  auto nested = [](int depth) {
    // The message is built from the inside out: each turn wraps the bytes so far as field 4 of a
    // new command. Every level carries its three required fields, so depth is the only thing that
    // varies, and depth 0 is a single command.
    const std::string command = Bytes(1, "a") + Bytes(2, "b") + Varint(3, 0);
    std::string bytes = command;
    for (int i = 0; i < depth; ++i) bytes = command + Bytes(4, bytes);
    return bytes;
  };
  proto::parts::UiCommand shallow;
  EXPECT_TRUE(shallow.ParseFromString(nested(50)));
  proto::parts::UiCommand deep;
  // The partial parse rules out missing fields as the cause, which leaves the nesting. Protobuf's
  // default recursion limit is 100 levels, so 50 passes and 150 does not.
  EXPECT_FALSE(deep.ParsePartialFromString(nested(150)));
}

}  // namespace
