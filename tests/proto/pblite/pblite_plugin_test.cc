// protoc-gen-pblite on schemas of its own: which messages get methods,
// lite-runtime files, and the schemas it refuses at generation time.

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "pblite_plugin_paths.h"

namespace syncer {
namespace {

// Each test gets its own temporary directory, which holds the schemas it writes and everything
// protoc generates from them. The usual order is WriteSchema, Generate, then ReadOutput or a look
// at |output_|.
class PbLitePluginTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/pblite_plugin_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
  }

  void TearDown() override {
    const std::string command = "rm -rf '" + dir_ + "'";
    EXPECT_EQ(0, std::system(command.c_str()));
  }

  void WriteSchema(const std::string& name, const std::string& body) {
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // protoc opens it. The syntax line is already supplied; |body| starts with the package.
    std::ofstream(dir_ + "/" + name) << "syntax = \"proto2\";\n" << body;
  }

  // Runs protoc with --cpp_out and the plugin on |name|; returns whether it
  // succeeded and leaves its messages in |output_|.
  bool Generate(const std::string& name) {
    // The first include path resolves js_gen.proto, the second the test's own schema. Both
    // generators run in one protoc call with the same output directory because the plugin adds to
    // the generated header through insertion points. Protoc reports errors on stderr, which 2>&1
    // sends into the pipe.
    const std::string command = std::string(SYNCER_PROTOC_PATH) + " -I" +
                                SYNCER_PROTO_SOURCE_DIR + " -I'" + dir_ + "' --cpp_out='" +
                                dir_ + "' --plugin=protoc-gen-pblite=" +
                                SYNCER_PBLITE_PLUGIN_PATH + " --pblite_out='" + dir_ +
                                "' '" + dir_ + "/" + name + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    output_.clear();
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output_.append(buffer, n);
    // pclose returns a wait status, not an exit code. A protoc killed by a signal therefore counts
    // as a failure too.
    const int status = pclose(pipe);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // A file that cannot be opened gives an empty string, so a test for absent text should come with
  // one for text that must be present.
  std::string ReadOutput(const std::string& name) {
    std::ifstream file(dir_ + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string dir_;
  std::string output_;
};

TEST_F(PbLitePluginTest, MethodsForEveryMessageButOmittedOnes) {
  // Left.Inner may use Kept, since an omitted message needs nothing from the types of its fields.
  // The reverse, a kept message with an omitted field type, is refused.
  WriteSchema("kinds.proto",
              "package t;\n"
              "import \"js_gen.proto\";\n"
              "option optimize_for = LITE_RUNTIME;\n"
              "message Kept { message Inner { optional int32 a = 1; } optional Inner inner = 1; }\n"
              "message Left {\n"
              "  option (.js_gen.omit_message) = true;\n"
              "  message Inner { optional Kept kept = 1; }\n"
              "  optional Inner inner = 1;\n"
              "}\n");
  ASSERT_TRUE(Generate("kinds.proto")) << output_;
  const std::string source = ReadOutput("kinds.pblite.cc");
  EXPECT_NE(std::string::npos, source.find("bool t::Kept::MergePartialFromPbLiteStream("));
  EXPECT_NE(std::string::npos, source.find("bool t::Kept_Inner::MergePartialFromPbLiteStream("));
  // This prefix also matches t::Left_Inner, so it covers the message nested in the omitted one.
  EXPECT_EQ(std::string::npos, source.find("t::Left"));
  // Lite-runtime classes get the declarations through the insertion points.
  const std::string header = ReadOutput("kinds.pb.h");
  EXPECT_NE(std::string::npos, header.find("MessageLite"));
  EXPECT_NE(std::string::npos, header.find("bool SerializePartialToPbLiteStream("));
}

TEST_F(PbLitePluginTest, FileWithoutMethodsGetsAnEmptySource) {
  WriteSchema("enums.proto", "package t;\nenum E { A = 0; }\n");
  ASSERT_TRUE(Generate("enums.proto")) << output_;
  EXPECT_NE(std::string::npos, ReadOutput("enums.pblite.cc").find("None of the file's messages"));
}

struct RefusedSchema {
  const char* name;
  const char* body;
  const char* error;
};

TEST_F(PbLitePluginTest, RefusesWhatCannotBeWritten) {
  // The second schema shows that the option extends to nested messages: Inner does not set it, yet
  // has no methods because Left does.
  const RefusedSchema schemas[] = {
      {"omitted_field_type.proto",
       "package t;\nimport \"js_gen.proto\";\n"
       "message Left { option (.js_gen.omit_message) = true; optional int32 a = 1; }\n"
       "message Kept { optional Left left = 3; }\n",
       "field t.Kept.left of pblite message t.Kept has the type t.Left, which has no "
       "pblite methods"},
      {"nested_in_omitted.proto",
       "package t;\nimport \"js_gen.proto\";\n"
       "message Left { option (.js_gen.omit_message) = true; message Inner {} }\n"
       "message Kept { repeated Left.Inner inner = 1; }\n",
       "has the type t.Left.Inner, which has no pblite methods"},
      {"map_field.proto", "package t;\nmessage Kept { map<string, int32> m = 1; }\n",
       "field t.Kept.m of pblite message t.Kept is a map field"},
  };
  for (const RefusedSchema& schema : schemas) {
    SCOPED_TRACE(schema.name);
    WriteSchema(schema.name, schema.body);
    EXPECT_FALSE(Generate(schema.name));
    // A mistyped schema or a plugin that does not start would also make Generate fail, so the
    // message has to match as well.
    EXPECT_NE(std::string::npos, output_.find(schema.error)) << output_;
  }
}

}  // namespace
}  // namespace syncer
