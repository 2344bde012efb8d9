/*
 * Checks the codec between handler messages and their bytes, in binary and in pblite, the text
 * form chosen by a flag. Messages are written by SerializeHandlerResponse and read back with
 * protobuf's own parsers or ParseHandlerRequest, so each side is checked against an independent
 * one. The last test covers the escaping and shortening of request bytes for the log.
 */
#include "syncer/app/handlers/handler_codec.h"

#include <gtest/gtest.h>

#include <string>

#include "handlers.pb.h"

namespace syncer {
namespace {

using proto::handlers::UpdateMagicPaste_Response;

// A response that carries a section whose layout names a layer section
// without its required id, as a copied stored or server object may.
UpdateMagicPaste_Response WithIncompleteSection() {
  // The added layer section stays empty, and that alone leaves the whole response uninitialized,
  // since protobuf checks required fields through nested messages.
  UpdateMagicPaste_Response response;
  Section* section = response.mutable_section();
  section->set_id("temp:Qsection");
  section->mutable_content()->mutable_slide()->mutable_layout_grid()->add_layers()->add_sections();
  return response;
}

TEST(HandlerCodecTest, ResponsesSerializeWithoutTheirRequiredFields) {
  const UpdateMagicPaste_Response incomplete = WithIncompleteSection();
  ASSERT_FALSE(incomplete.IsInitialized());
  for (bool pblite : {false, true}) {
    SCOPED_TRACE(pblite ? "pblite" : "binary");
    std::string bytes;
    ASSERT_TRUE(SerializeHandlerResponse(incomplete, pblite, &bytes));
    // The partial parsers are needed here: the ordinary ones report failure when a required field
    // is missing, even if the bytes are well formed.
    UpdateMagicPaste_Response parsed;
    ASSERT_TRUE(pblite ? parsed.ParsePartialFromPbLiteString(bytes)
                       : parsed.ParsePartialFromString(bytes));
    EXPECT_EQ(parsed.section().id(), "temp:Qsection");
  }
  // A complete message gives the bytes of the checking writer.
  UpdateMagicPaste_Response complete = incomplete;
  // Filling in the one missing id makes the message complete, so the checking writer accepts it
  // and its bytes can serve as the reference.
  complete.mutable_section()
      ->mutable_content()
      ->mutable_slide()
      ->mutable_layout_grid()
      ->mutable_layers(0)
      ->mutable_sections(0)
      ->set_section_id("temp:Qother");
  std::string partial, checked;
  ASSERT_TRUE(SerializeHandlerResponse(complete, false, &partial));
  ASSERT_TRUE(complete.SerializeToString(&checked));
  EXPECT_EQ(partial, checked);
}

TEST(HandlerCodecTest, PbLiteRefusesStringsThatAreNoUtf8) {
  UpdateMagicPaste_Response response;
  // The byte e9 opens a three-byte UTF-8 sequence, but the string ends there, so it is malformed.
  response.add_indication_data()->set_doc_title(std::string("caf\xe9", 4));
  std::string bytes;
  EXPECT_FALSE(SerializeHandlerResponse(response, true, &bytes));
  // The binary form carries any bytes.
  bytes.clear();
  ASSERT_TRUE(SerializeHandlerResponse(response, false, &bytes));
  UpdateMagicPaste_Response parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.indication_data(0).doc_title(), std::string("caf\xe9", 4));
}

TEST(HandlerCodecTest, MessagesWithoutATextFormTravelInBinary) {
  static_assert(!HasPbLiteForm<proto::handlers::SaveDeviceContacts_Request>::value, "");
  static_assert(!HasPbLiteForm<proto::handlers::MarkRootIdsSafeToOpen_Response>::value, "");
  static_assert(HasPbLiteForm<proto::handlers::IsSafeToOpen_Request>::value, "");
  proto::handlers::SaveDeviceContacts_Request request;
  request.add_contacts()->set_name("Ann");
  std::string binary;
  ASSERT_TRUE(request.SerializeToString(&binary));
  proto::handlers::SaveDeviceContacts_Request parsed;
  // Although pblite is asked for, a type without that form is read as binary; the writer below
  // must fall back the same way.
  ASSERT_TRUE(ParseHandlerRequest(binary, /*pblite=*/true, &parsed));
  EXPECT_EQ(parsed.contacts(0).name(), "Ann");
  std::string written;
  ASSERT_TRUE(SerializeHandlerResponse(parsed, /*pblite=*/true, &written));
  EXPECT_EQ(written, binary);
}

TEST(HandlerCodecTest, LoggedBytesStayOnOneLine) {
  struct Case {
    std::string bytes;
    std::string logged;
  };
  // The string starting with a zero byte needs its explicit length 5, or it would be built empty.
  // The last case is one byte over the limit: with a limit of 256 it keeps 256 characters and
  // reports the full 257, so changing the constant means changing that text.
  const Case cases[] = {
      {"", ""},
      {"plain [\"text\", 1]", "plain [\"text\", 1]"},
      {"a\nb\rc\td\\e", "a\\nb\\rc\\td\\\\e"},
      {std::string("\0\x01\x7f\x80\xff", 5), "\\x00\\x01\\x7f\\x80\\xff"},
      {std::string(kLoggedRequestBytes, 'x'), std::string(kLoggedRequestBytes, 'x')},
      {std::string(kLoggedRequestBytes + 1, 'x'),
       std::string(kLoggedRequestBytes, 'x') + "... (257 bytes)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoggedRequestBytes(c.bytes), c.logged);
  }
}

}  // namespace
}  // namespace syncer
