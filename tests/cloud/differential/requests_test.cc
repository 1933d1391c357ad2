// Parts of requests that are checked or refused as a whole: field paths (how deep, which escapes)
// wherever a request names a field, the parts of a query this server does not serve, and
// documents of another project.
#include "twin.h"

namespace difftest {
namespace {

Value Vector(double x, double y) {
  return Map({{"__type__", Str("__vector__")}, {"value", Arr({Dbl(x), Dbl(y)})}});
}

class RequestsTest : public TwinTest {
 protected:
  // A path of `names` segments: "p0.p1...".
  static std::string Deep(int names) {
    std::string path;
    for (int i = 0; i < names; ++i) path += (i ? ".p" : "p") + std::to_string(i);
    return path;
  }

  std::string Status(Side& s, const fsv1::RunQueryRequest& req, std::string* message = nullptr) {
    auto ctx = s.Ctx();
    auto reader = s.stub->RunQuery(ctx.get(), req);
    fsv1::RunQueryResponse r;
    int documents = 0;
    while (reader->Read(&r)) documents += r.has_document();
    grpc::Status status = reader->Finish();
    if (message) *message = status.error_message();
    return status.ok() ? "OK " + std::to_string(documents) + " documents" : RenderStatus(status);
  }
};

// Every place a request names a field takes the same paths: at most 20 names, and in a quoted
// name the escapes \` and \\ alone. The emulator also takes \b, \t, \n, \f, \r, \', \" and \u
// (the escapes of Java strings), and a transform of a path of 21 names, which this server refuses (see
// cloud/README.md).
TEST_F(RequestsTest, FieldPaths) {
  Seed({Set("f/a", {{"n", Int(1)}})});
  struct Case {
    std::string what, path;
    bool emulator_takes = false;  // in every place
  };
  const std::vector<Case> cases = {
      {"20 names", Deep(20)},
      {"21 names", Deep(21)},
      {"a quoted name with \\`", "`a\\`b`"},
      {"a quoted name with \\\\", "`a\\\\b`"},
      {"a quoted name with \\x", "`\\x`"},
      {"a quoted name with \\.", "`a\\.b`"},
      {"a quoted name ending in \\", "`a\\`"},
      {"a quoted name with \\n", "`a\\nb`", true},
      {"a quoted name with \\t", "`a\\tb`", true},
      {"a quoted name with \\r", "`a\\rb`", true},
      {"a quoted name with \\b", "`a\\bb`", true},
      {"a quoted name with \\f", "`a\\fb`", true},
      {"a quoted name with \\'", "`a\\'b`", true},
      {"a quoted name with \\\"", "`a\\\"b`", true},
      {"a quoted name with \\u", "`a\\u0041b`", true},
  };
  auto code = [](const std::string& answer) { return answer.substr(0, answer.find(' ')); };
  for (const auto& c : cases) {
    auto check = [&](const std::string& where, const Op& op, bool emulator_takes) {
      if (emulator_takes)
        Documented(where + " of " + c.what, op, "INVALID_ARGUMENT");
      else
        Same(where + " of " + c.what, op);
    };
    check(
        "an update mask path",
        [&](Side& s) {
          return code(Commit(s, {Update("f/a", {{"n", Int(2)}}, {"n", c.path})}));
        },
        c.emulator_takes);
    check(
        "a transform path",
        [&](Side& s) {
          fsv1::Write w = Update("f/a", {}, {"n"});
          With(w, c.path, Increment(Int(1)));
          return code(Commit(s, {w}));
        },
        c.emulator_takes || c.path == Deep(21));
    check(
        "a read mask path", [&](Side& s) { return code(Get(s, Name("f/a"), std::vector{c.path})); },
        c.emulator_takes);
    check(
        "a filter path",
        [&](Side& s) {
          return code(RunQuery(s, MakeQuery("f", {{c.path, FF::EQUAL, Int(1)}})));
        },
        c.emulator_takes);
    check(
        "an order path",
        [&](Side& s) {
          return code(RunQuery(s, MakeQuery("f", {}, {{c.path, false}})));
        },
        c.emulator_takes);
  }
}

// A part of a query that this server does not serve is refused, naming it; it is never ignored.
TEST_F(RequestsTest, QueryPartsNotServed) {
  Seed({Set("v/a", {{"n", Int(1)}, {"e", Vector(1, 2)}}), Set("v/b", {{"n", Int(2)}, {"e", Vector(2, 3)}})});
  struct Case {
    std::string what, field;
    std::function<void(fsv1::RunQueryRequest*)> build;
  };
  const std::vector<Case> cases = {
      {"a vector search", "find_nearest",
       [](fsv1::RunQueryRequest* req) {
         auto* nearest = req->mutable_structured_query()->mutable_find_nearest();
         nearest->mutable_vector_field()->set_field_path("e");
         *nearest->mutable_query_vector() = Vector(1, 2);
         nearest->set_distance_measure(SQ::FindNearest::EUCLIDEAN);
         nearest->mutable_limit()->set_value(1);
       }},
      {"an explanation of the query", "explain_options",
       [](fsv1::RunQueryRequest* req) { req->mutable_explain_options()->set_analyze(true); }},
  };
  for (const auto& c : cases) {
    fsv1::RunQueryRequest req;
    req.set_parent(root_);
    req.mutable_structured_query()->add_from()->set_collection_id("v");
    c.build(&req);
    std::string message;
    Documented(
        c.what, [&](Side& s) { return Status(s, req, s.label == ours_.label ? &message : nullptr); },
        "UNIMPLEMENTED");
    EXPECT_NE(message.find(c.field), std::string::npos) << "the refusal names " << c.field << ": " << message;
  }
}

// A write to a document of another project is refused: this server serves one project, and a
// commit addresses one database (Write.update.name: "a document name in the database").
TEST_F(RequestsTest, DocumentsOfAnotherProject) {
  Documented(
      "a commit whose write names a document of another project",
      [&](Side& s) {
        fsv1::Write w = Set("x/a", {{"n", Int(1)}});
        w.mutable_update()->set_name("projects/another-project/databases/(default)/documents/x/a");
        return Commit(s, {w}).substr(0, 16);
      },
      "INVALID_ARGUMENT");
}

}  // namespace
}  // namespace difftest
