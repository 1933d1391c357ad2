// Query semantics over RunQuery: Firestore's cross-type order, missing fields, filters,
// "in", composite AND, order and limit.
#include <cmath>
#include <limits>

#include "support.h"

namespace cloudtest {
namespace {

using FF = fsv1::StructuredQuery::FieldFilter;

class QueryTest : public CloudTest {
 protected:
  void SetUp() override {
    CloudTest::SetUp();
    // One document per value, named so that the expected order reads a..z.
    std::vector<fsv1::Write> writes = {
        Set("things/a_null", {{"v", Null()}}),
        Set("things/b_false", {{"v", Bool(false)}}),
        Set("things/c_true", {{"v", Bool(true)}}),
        Set("things/d_nan", {{"v", Dbl(std::nan(""))}}),
        Set("things/e_neginf", {{"v", Dbl(-std::numeric_limits<double>::infinity())}}),
        Set("things/f_int_minus2", {{"v", Int(-2)}}),
        Set("things/g_dbl_1_5", {{"v", Dbl(1.5)}}),
        Set("things/h_int_2", {{"v", Int(2)}}),
        Set("things/i_time", {{"v", Time(1000, 5)}}),
        Set("things/j_time_later", {{"v", Time(1000, 6)}}),
        Set("things/k_str_B", {{"v", Str("B")}}),
        Set("things/l_str_a", {{"v", Str("a")}}),
        Set("things/m_str_arabic", {{"v", Str("الكل")}}),
        Set("things/n_bytes", {{"v", Bytes(std::string("\x01\x02", 2))}}),
        Set("things/o_ref", {{"v", Ref("a/b")}}),
        Set("things/p_geo", {{"v", Geo(1, 2)}}),
        Set("things/q_array_short", {{"v", Arr({Int(1)})}}),
        Set("things/r_array_long", {{"v", Arr({Int(1), Int(0)})}}),
        Set("things/s_map", {{"v", Map({{"a", Int(1)}})}}),
        Set("things/t_map_b", {{"v", Map({{"b", Int(0)}})}}),
        Set("things/z_missing", {{"other", Int(1)}}),
    };
    ASSERT_TRUE(Commit(writes).ok());

    ASSERT_TRUE(Commit({
        Set("orders/o1", {{"status", Str("pending")}, {"gov", Str("واسط")}, {"opaque", Bool(true)}, {"created_at", Int(1)}}),
        Set("orders/o2", {{"status", Str("pending")}, {"gov", Str("الكل")}, {"opaque", Bool(true)}, {"created_at", Int(2)}}),
        Set("orders/o3", {{"status", Str("pending")}, {"gov", Str("بغداد")}, {"opaque", Bool(true)}, {"created_at", Int(3)}}),
        Set("orders/o4", {{"status", Str("dispensed")}, {"gov", Str("واسط")}, {"opaque", Bool(true)}, {"created_at", Int(4)}}),
        Set("orders/o5", {{"status", Str("pending")}, {"gov", Str("واسط")}, {"opaque", Bool(false)}, {"created_at", Int(5)}}),
        Set("orders/o6", {{"status", Str("pending")}, {"gov", Str("واسط")}, {"opaque", Bool(true)}}),  // no created_at
        Set("orders/o7", {{"status", Str("pending")}, {"gov", Str("واسط")}, {"opaque", Bool(true)}, {"created_at", Dbl(6.5)}}),
        Set("orders/o1/private/contact", {{"status", Str("pending")}}),  // a sub-collection: not in "orders"
    }).ok());
  }
};

TEST_F(QueryTest, CrossTypeOrderAscendingAndDescending) {
  std::vector<std::string> expected = {"a_null", "b_false", "c_true", "d_nan", "e_neginf", "f_int_minus2",
                                       "g_dbl_1_5", "h_int_2", "i_time", "j_time_later", "k_str_B", "l_str_a",
                                       "m_str_arabic", "n_bytes", "o_ref", "p_geo", "q_array_short",
                                       "r_array_long", "s_map", "t_map_b"};
  EXPECT_EQ(Ids(MakeQuery("things", {}, {{"v", false}})), expected);  // z_missing is left out
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(Ids(MakeQuery("things", {}, {{"v", true}})), expected);
  // Without an order: every document, by name.
  EXPECT_EQ(Ids(MakeQuery("things", {})).size(), 21u);
}

struct Case {
  const char* label;
  std::vector<Where> where;
  std::vector<std::pair<std::string, bool>> order;
  int limit;
  std::vector<std::string> expected;
};

TEST_F(QueryTest, FilterTable) {
  const std::vector<Case> cases = {
      {"equal", {{"status", FF::EQUAL, Str("dispensed")}}, {}, -1, {"o4"}},
      {"equal bool", {{"opaque", FF::EQUAL, Bool(false)}}, {}, -1, {"o5"}},
      {"int equals double", {{"created_at", FF::EQUAL, Dbl(2.0)}}, {}, -1, {"o2"}},
      {"in", {{"gov", FF::IN, Arr({Str("بغداد"), Str("الكل")})}}, {}, -1, {"o2", "o3"}},
      {"feed query",
       {{"status", FF::EQUAL, Str("pending")}, {"opaque", FF::EQUAL, Bool(true)},
        {"gov", FF::IN, Arr({Str("واسط"), Str("الكل")})}},
       {{"created_at", true}},
       -1,
       {"o7", "o2", "o1"}},  // o6 lacks created_at, o5 is not opaque
      {"feed query limit 2",
       {{"status", FF::EQUAL, Str("pending")}, {"opaque", FF::EQUAL, Bool(true)},
        {"gov", FF::IN, Arr({Str("واسط"), Str("الكل")})}},
       {{"created_at", true}},
       2,
       {"o7", "o2"}},
      {"limit 0", {}, {}, 0, {}},
      {"order asc", {{"status", FF::EQUAL, Str("pending")}}, {{"created_at", false}}, -1, {"o1", "o2", "o3", "o5", "o7"}},
      {"greater than, numbers only", {{"created_at", FF::GREATER_THAN, Int(3)}}, {}, -1, {"o4", "o5", "o7"}},
      {"not in", {{"status", FF::NOT_IN, Arr({Str("pending")})}}, {}, -1, {"o4"}},
      {"not equal", {{"gov", FF::NOT_EQUAL, Str("واسط")}}, {}, -1, {"o2", "o3"}},  // ordered by gov (UTF-8 bytes), then name
      {"no match", {{"status", FF::EQUAL, Str("nothing")}}, {}, -1, {}},
      {"type mismatch", {{"status", FF::EQUAL, Int(1)}}, {}, -1, {}},
  };
  for (const auto& c : cases) {
    grpc::Status s;
    EXPECT_EQ(Ids(MakeQuery("orders", c.where, c.order, c.limit), &s), c.expected) << c.label;
    EXPECT_TRUE(s.ok()) << c.label << ": " << s.error_message();
  }
}

TEST_F(QueryTest, TypeFiltersAndArrays) {
  ASSERT_TRUE(Commit({Set("lists/a", {{"ids", Arr({Str("p1"), Str("p2")})}}), Set("lists/b", {{"ids", Str("p1")}}),
                      Set("lists/c", {{"ids", Arr({})}})})
                  .ok());
  EXPECT_EQ(Ids(MakeQuery("lists", {{"ids", FF::ARRAY_CONTAINS, Str("p1")}})), std::vector<std::string>{"a"});
  EXPECT_EQ(Ids(MakeQuery("lists", {{"ids", FF::ARRAY_CONTAINS_ANY, Arr({Str("x"), Str("p2")})}})),
            std::vector<std::string>{"a"});
  EXPECT_EQ(Ids(MakeQuery("things", {{"v", FF::LESS_THAN, Str("b")}})), (std::vector<std::string>{"k_str_B", "l_str_a"}));
}

TEST_F(QueryTest, SubCollectionAndGroup) {
  EXPECT_EQ(Ids(MakeQuery("private", {}), nullptr, Name("orders/o1")), std::vector<std::string>{"contact"});
  auto group = MakeQuery("private", {});
  group.mutable_from(0)->set_all_descendants(true);
  EXPECT_EQ(Ids(group), std::vector<std::string>{"contact"});
}

TEST_F(QueryTest, BadQueries) {
  grpc::Status s;
  Ids(MakeQuery("orders", {{"status", FF::IN, Str("pending")}}), &s);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  Ids(MakeQuery("orders", {{"a..b", FF::EQUAL, Int(1)}}), &s);
  EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  Ids(MakeQuery("orders", {}), &s, "projects/vantor-local/databases/other/documents");
  EXPECT_EQ(s.error_code(), grpc::StatusCode::NOT_FOUND);
  Ids(MakeQuery("orders", {}), &s, kRoot + "/orders");  // a collection is no parent
  EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  Ids(MakeQuery("orders", {}), &s, "garbage");
  EXPECT_EQ(s.error_code(), grpc::StatusCode::INVALID_ARGUMENT);
  // The server still serves.
  EXPECT_EQ(Ids(MakeQuery("orders", {{"status", FF::EQUAL, Str("dispensed")}})), std::vector<std::string>{"o4"});
}

}  // namespace
}  // namespace cloudtest
