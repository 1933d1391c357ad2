// Queries: every operator with ordinary, null and NaN operands, orders, limits, the four
// cursors, collection groups, projections, and what the service refuses.
#include <cmath>
#include <limits>

#include "twin.h"

namespace difftest {
namespace {

using SQ = fsv1::StructuredQuery;
using UF = SQ::UnaryFilter;

class QueriesTest : public TwinTest {
 protected:
  void SetUp() override {
    TwinTest::SetUp();
    if (IsSkipped()) return;
    const double nan = std::nan("");
    Seed({
        Set("q/a_null", {{"v", Null()}, {"w", Int(1)}}),
        Set("q/b_false", {{"v", Bool(false)}, {"w", Int(2)}}),
        Set("q/c_nan", {{"v", Dbl(nan)}, {"w", Int(3)}}),
        Set("q/d_neginf", {{"v", Dbl(-std::numeric_limits<double>::infinity())}, {"w", Int(4)}}),
        Set("q/e_int_1", {{"v", Int(1)}, {"w", Int(5)}, {"a", Arr({Int(1), Str("x")})}}),
        Set("q/f_dbl_1", {{"v", Dbl(1)}, {"w", Int(1)}, {"a", Arr({Dbl(1), Null()})}}),
        Set("q/g_dbl_1_5", {{"v", Dbl(1.5)}, {"w", Int(2)}, {"a", Arr({Dbl(nan)})}}),
        Set("q/h_int_2", {{"v", Int(2)}, {"w", Int(3)}, {"a", Arr({})}}),
        Set("q/i_minus_zero", {{"v", Dbl(-0.0)}, {"w", Int(4)}, {"a", Arr({Int(0)})}}),
        Set("q/j_zero", {{"v", Int(0)}, {"w", Int(5)}, {"a", Str("not an array")}}),
        Set("q/k_time", {{"v", Time(1000, 5000)}, {"w", Int(1)}}),
        Set("q/l_str_B", {{"v", Str("B")}, {"w", Int(2)}, {"a", Arr({Map({{"k", Int(1)}})})}}),
        Set("q/m_str_a", {{"v", Str("a")}, {"w", Int(3)}}),
        Set("q/n_bytes", {{"v", Bytes(std::string("\x01\x02", 2))}, {"w", Int(4)}}),
        Set("q/o_ref", {{"v", Ref("q/a_null")}, {"w", Int(5)}}),
        Set("q/p_geo", {{"v", Geo(1, 2)}, {"w", Int(1)}}),
        Set("q/q_array", {{"v", Arr({Int(1)})}, {"w", Int(2)}}),
        Set("q/r_map",
            {{"v", Map({{"a", Int(1)}})}, {"w", Int(3)}, {"m", Map({{"x", Int(1)}, {"y", Int(2)}})}}),
        Set("q/s_missing", {{"w", Int(4)}}),
        Set("q/10", {{"v", Int(10)}, {"w", Int(5)}}),
        Set("q/9", {{"v", Int(9)}, {"w", Int(1)}}),
        Set("q/a_null/sub/x", {{"v", Int(1)}}),
        Set("other/q/sub/y", {{"v", Int(2)}}),
        Set("q/e_int_1/q/z", {{"v", Int(3)}}),
    });
  }

  std::string Run(Side& s, const SQ& q, const std::string& parent = "") { return RunQuery(s, q, parent); }

  static SQ::Filter Field(const std::string& field, FF::Operator op, const Value& v) {
    SQ::Filter f;
    f.mutable_field_filter()->mutable_field()->set_field_path(field);
    f.mutable_field_filter()->set_op(op);
    *f.mutable_field_filter()->mutable_value() = v;
    return f;
  }
  static SQ::Filter Unary(const std::string& field, UF::Operator op) {
    SQ::Filter f;
    f.mutable_unary_filter()->mutable_field()->set_field_path(field);
    f.mutable_unary_filter()->set_op(op);
    return f;
  }
  static SQ::Filter Composite(SQ::CompositeFilter::Operator op, std::vector<SQ::Filter> filters) {
    SQ::Filter f;
    f.mutable_composite_filter()->set_op(op);
    for (auto& c : filters) *f.mutable_composite_filter()->add_filters() = std::move(c);
    return f;
  }
  // A query on "q" with a filter and orders ("-v" is descending).
  static SQ Query(std::optional<SQ::Filter> where, std::vector<std::string> orders = {}, int limit = -1) {
    SQ q;
    q.add_from()->set_collection_id("q");
    if (where) *q.mutable_where() = *where;
    for (const auto& o : orders) {
      auto* order = q.add_order_by();
      order->mutable_field()->set_field_path(o[0] == '-' ? o.substr(1) : o);
      order->set_direction(o[0] == '-' ? SQ::DESCENDING : SQ::ASCENDING);
    }
    if (limit >= 0) q.mutable_limit()->set_value(limit);
    return q;
  }
  static Value Values(int n, int from = 100) {
    Value v;
    for (int i = 0; i < n; ++i) v.mutable_array_value()->add_values()->set_integer_value(from + i);
    return v;
  }
};

TEST_F(QueriesTest, Operators) {
  const double nan = std::nan("");
  const std::vector<std::pair<std::string, SQ::Filter>> cases = {
      {"v < 2", Field("v", FF::LESS_THAN, Int(2))},
      {"v <= 1.0", Field("v", FF::LESS_THAN_OR_EQUAL, Dbl(1))},
      {"v > 1", Field("v", FF::GREATER_THAN, Int(1))},
      {"v >= -inf", Field("v", FF::GREATER_THAN_OR_EQUAL, Dbl(-std::numeric_limits<double>::infinity()))},
      {"v == 1", Field("v", FF::EQUAL, Int(1))},
      {"v == 0", Field("v", FF::EQUAL, Int(0))},
      {"v == -0.0", Field("v", FF::EQUAL, Dbl(-0.0))},
      {"v != 1", Field("v", FF::NOT_EQUAL, Int(1))},
      {"v < \"b\"", Field("v", FF::LESS_THAN, Str("b"))},
      {"v > time", Field("v", FF::GREATER_THAN, Time(1000, 0))},
      {"v >= null", Field("v", FF::GREATER_THAN_OR_EQUAL, Null())},
      {"v < NaN", Field("v", FF::LESS_THAN, Dbl(nan))},
      {"v <= NaN", Field("v", FF::LESS_THAN_OR_EQUAL, Dbl(nan))},
      {"v == null", Field("v", FF::EQUAL, Null())},
      {"v != null", Field("v", FF::NOT_EQUAL, Null())},
      {"v == NaN", Field("v", FF::EQUAL, Dbl(nan))},
      {"v != NaN", Field("v", FF::NOT_EQUAL, Dbl(nan))},
      {"v is null", Unary("v", UF::IS_NULL)},
      {"v is NaN", Unary("v", UF::IS_NAN)},
      {"v is not null", Unary("v", UF::IS_NOT_NULL)},
      {"v is not NaN", Unary("v", UF::IS_NOT_NAN)},
      {"v in [1, \"a\"]", Field("v", FF::IN, Arr({Int(1), Str("a")}))},
      {"v in [null]", Field("v", FF::IN, Arr({Null()}))},
      {"v in [NaN]", Field("v", FF::IN, Arr({Dbl(nan)}))},
      {"v in [null, 2]", Field("v", FF::IN, Arr({Null(), Int(2)}))},
      {"v in [NaN, 2]", Field("v", FF::IN, Arr({Dbl(nan), Int(2)}))},
      {"v in [[1]]", Field("v", FF::IN, Arr({Arr({Int(1)})}))},
      {"v in []", Field("v", FF::IN, Arr({}))},
      {"v in 1", Field("v", FF::IN, Int(1))},
      {"v in 30 values", Field("v", FF::IN, Values(30))},
      {"v in 31 values", Field("v", FF::IN, Values(31))},
      {"v not-in [1]", Field("v", FF::NOT_IN, Arr({Int(1)}))},
      {"v not-in [null]", Field("v", FF::NOT_IN, Arr({Null()}))},
      {"v not-in [NaN]", Field("v", FF::NOT_IN, Arr({Dbl(nan)}))},
      {"v not-in [null, 1]", Field("v", FF::NOT_IN, Arr({Null(), Int(1)}))},
      {"v not-in 10 values", Field("v", FF::NOT_IN, Values(10))},
      {"v not-in 11 values", Field("v", FF::NOT_IN, Values(11))},
      {"a array-contains 1", Field("a", FF::ARRAY_CONTAINS, Int(1))},
      {"a array-contains 0.0", Field("a", FF::ARRAY_CONTAINS, Dbl(0))},
      {"a array-contains null", Field("a", FF::ARRAY_CONTAINS, Null())},
      {"a array-contains NaN", Field("a", FF::ARRAY_CONTAINS, Dbl(nan))},
      {"a array-contains [1]", Field("a", FF::ARRAY_CONTAINS, Arr({Int(1)}))},
      {"a array-contains map", Field("a", FF::ARRAY_CONTAINS, Map({{"k", Dbl(1)}}))},
      {"a array-contains-any [\"x\", 0]", Field("a", FF::ARRAY_CONTAINS_ANY, Arr({Str("x"), Int(0)}))},
      {"a array-contains-any [null]", Field("a", FF::ARRAY_CONTAINS_ANY, Arr({Null()}))},
      {"a array-contains-any [NaN]", Field("a", FF::ARRAY_CONTAINS_ANY, Arr({Dbl(nan)}))},
      {"a array-contains-any 31 values", Field("a", FF::ARRAY_CONTAINS_ANY, Values(31))},
      {"v == 1 and w == 5",
       Composite(SQ::CompositeFilter::AND, {Field("v", FF::EQUAL, Int(1)), Field("w", FF::EQUAL, Int(5))})},
      {"v == 1 or w == 4",
       Composite(SQ::CompositeFilter::OR, {Field("v", FF::EQUAL, Int(1)), Field("w", FF::EQUAL, Int(4))})},
      {"v > 0 and w < 3", Composite(SQ::CompositeFilter::AND, {Field("v", FF::GREATER_THAN, Int(0)),
                                                               Field("w", FF::LESS_THAN, Int(3))})},
      {"v != 1 and v not-in [2]",
       Composite(SQ::CompositeFilter::AND,
                 {Field("v", FF::NOT_EQUAL, Int(1)), Field("v", FF::NOT_IN, Arr({Int(2)}))})},
      {"v != 1 and w != 2", Composite(SQ::CompositeFilter::AND, {Field("v", FF::NOT_EQUAL, Int(1)),
                                                                 Field("w", FF::NOT_EQUAL, Int(2))})},
      {"v not-in [1] and w in [1]",
       Composite(SQ::CompositeFilter::AND,
                 {Field("v", FF::NOT_IN, Arr({Int(1)})), Field("w", FF::IN, Arr({Int(1)}))})},
      {"v in [1] and w in [1, 5]",
       Composite(SQ::CompositeFilter::AND,
                 {Field("v", FF::IN, Arr({Int(1)})), Field("w", FF::IN, Arr({Int(1), Int(5)}))})},
      {"a array-contains-any twice",
       Composite(SQ::CompositeFilter::AND, {Field("a", FF::ARRAY_CONTAINS_ANY, Arr({Int(1)})),
                                            Field("a", FF::ARRAY_CONTAINS_ANY, Arr({Str("x")}))})},
      {"a array-contains-any and not-in",
       Composite(SQ::CompositeFilter::AND,
                 {Field("a", FF::ARRAY_CONTAINS_ANY, Arr({Int(1)})), Field("v", FF::NOT_IN, Arr({Int(2)}))})},
      {"array-contains and array-contains-any",
       Composite(SQ::CompositeFilter::AND, {Field("a", FF::ARRAY_CONTAINS, Int(1)),
                                            Field("a", FF::ARRAY_CONTAINS_ANY, Arr({Str("x")}))})},
      {"the same array-contains twice",
       Composite(SQ::CompositeFilter::AND,
                 {Field("a", FF::ARRAY_CONTAINS, Int(1)), Field("a", FF::ARRAY_CONTAINS, Int(1))})},
      {"array-contains in two branches of an or",
       Composite(SQ::CompositeFilter::OR,
                 {Field("a", FF::ARRAY_CONTAINS, Int(1)), Field("a", FF::ARRAY_CONTAINS, Str("x"))})},
      {"!= and is not null",
       Composite(SQ::CompositeFilter::AND, {Field("v", FF::NOT_EQUAL, Int(1)), Unary("w", UF::IS_NOT_NULL)})},
      {"in and or", Composite(SQ::CompositeFilter::OR,
                              {Field("v", FF::IN, Arr({Int(1), Int(2)})), Field("w", FF::EQUAL, Int(4))})},
      {"unset filter", SQ::Filter()},
  };
  for (const auto& [what, filter] : cases) Same(what, [&](Side& s) { return Run(s, Query(filter)); });
  // A composite filter needs at least one filter: the emulator takes an empty one.
  Documented(
      "empty and", [&](Side& s) { return Run(s, Query(Composite(SQ::CompositeFilter::AND, {}))); },
      "INVALID_ARGUMENT");
}

TEST_F(QueriesTest, Orders) {
  const std::vector<std::pair<std::string, SQ>> cases = {
      {"order by v", Query({}, {"v"})},
      {"order by v descending", Query({}, {"-v"})},
      {"order by __name__", Query({}, {"__name__"})},
      {"order by w, then __name__ descending", Query({}, {"w", "-__name__"})},
      {"order by w descending, then v", Query({}, {"-w", "v"})},
      {"the same field ordered twice", Query({}, {"v", "-v"})},
      {"the same field ordered twice, same way", Query({}, {"w", "w"})},
      {"an inequality with an order on __name__ only", Query(Field("v", FF::GREATER_THAN, Int(0)), {"__name__"})},
      {"an inequality with an order on another field", Query(Field("v", FF::GREATER_THAN, Int(0)), {"w"})},
      {"!= with an order on another field", Query(Field("v", FF::NOT_EQUAL, Int(1)), {"-w"})},
      {"an inequality, descending order on it", Query(Field("v", FF::GREATER_THAN, Int(0)), {"-v"})},
      {"key equality with another inequality",
       Query(Composite(SQ::CompositeFilter::AND,
                       {Field("__name__", FF::EQUAL, Ref("q/h_int_2")), Field("v", FF::GREATER_THAN, Int(1))}))},
      {"key inequality", Query(Field("__name__", FF::GREATER_THAN, Ref("q/k_time")))},
      {"key in", Query(Field("__name__", FF::IN, Arr({Ref("q/9"), Ref("q/10"), Ref("other/x")})))},
      {"key not-in", Query(Field("__name__", FF::NOT_IN, Arr({Ref("q/9"), Ref("q/10")})), {}, 3)},
      {"key compared with a string", Query(Field("__name__", FF::EQUAL, Str("q/9")))},
      {"key in another collection", Query(Field("__name__", FF::GREATER_THAN, Ref("other/q")))},
      {"key of a collection", Query(Field("__name__", FF::GREATER_THAN, Ref("q")))},
      {"order by a missing field", Query({}, {"nothing"})},
      {"order by a nested field", Query({}, {"m.x"})},
      {"limit 3", Query({}, {"-w"}, 3)},
      {"limit 0", Query({}, {}, 0)},
      {"limit -1",
       [] {
         SQ q = Query({});
         q.mutable_limit()->set_value(-1);
         return q;
       }()},
      {"offset 4, limit 2",
       [] {
         SQ q = Query({}, {"w"}, 2);
         q.set_offset(4);
         return q;
       }()},
  };
  for (const auto& [what, q] : cases) Same(what, [&](Side& s) { return Run(s, q); });
  // Firestore orders by name both ways; the emulator refuses to scan names backwards.
  Documented(
      "order by __name__ descending", [&](Side& s) { return Run(s, Query({}, {"-__name__"})); },
      "OK ~/q/s_missing ~/q/r_map ~/q/q_array ~/q/p_geo ~/q/o_ref ~/q/n_bytes ~/q/m_str_a ~/q/l_str_B "
      "~/q/k_time ~/q/j_zero ~/q/i_minus_zero ~/q/h_int_2 ~/q/g_dbl_1_5 ~/q/f_dbl_1 ~/q/e_int_1 "
      "~/q/d_neginf ~/q/c_nan ~/q/b_false ~/q/a_null ~/q/9 ~/q/10");
  Documented(
      "key inequality descending",
      [&](Side& s) { return Run(s, Query(Field("__name__", FF::LESS_THAN, Ref("q/c_nan")), {"-__name__"})); },
      "OK ~/q/b_false ~/q/a_null ~/q/9 ~/q/10");
}

TEST_F(QueriesTest, Cursors) {
  auto cursor = [](std::vector<Value> values, bool before) {
    fsv1::Cursor c;
    for (auto& v : values) *c.add_values() = std::move(v);
    c.set_before(before);
    return c;
  };
  struct Case {
    std::string what;
    std::vector<std::string> orders;
    std::optional<fsv1::Cursor> start, end;
    int limit = -1;
  };
  const std::vector<Case> cases = {
      {"start at 1", {"v"}, cursor({Int(1)}, true), {}},
      {"start after 1", {"v"}, cursor({Int(1)}, false), {}},
      {"end at 1.5", {"v"}, {}, cursor({Dbl(1.5)}, false)},
      {"end before 1.5", {"v"}, {}, cursor({Dbl(1.5)}, true)},
      {"start at \"a\" descending", {"-v"}, cursor({Str("a")}, true), {}},
      {"start after a document", {"v", "__name__"}, cursor({Int(1), Ref("q/e_int_1")}, false), {}},
      {"start at a document", {"v", "__name__"}, cursor({Dbl(1), Ref("q/f_dbl_1")}, true), {}},
      {"end before a document, descending",
       {"-v", "-__name__"},
       {},
       cursor({Int(1), Ref("q/e_int_1")}, true)},
      {"end at a document", {"w", "__name__"}, {}, cursor({Int(2), Ref("q/g_dbl_1_5")}, false)},
      {"a document's values with the implicit name order",
       {"v"},
       cursor({Int(1), Ref("q/e_int_1")}, false),
       {}},
      {"between two cursors", {"w"}, cursor({Int(2)}, true), cursor({Int(3)}, false)},
      {"start at NaN", {"v"}, cursor({Dbl(std::nan(""))}, true), {}},
      {"start after null", {"v"}, cursor({Null()}, false), {}, 4},
      {"start after a name", {"__name__"}, cursor({Ref("q/h_int_2")}, false), {}},
      {"start after a name that is a string", {"__name__"}, cursor({Str("q/h_int_2")}, false), {}},
      {"start after a name in another collection", {"__name__"}, cursor({Ref("other/x")}, false), {}},
      {"a cursor without an order", {}, cursor({Ref("q/h_int_2")}, false), {}},
      {"more values than orders", {"w", "__name__"}, cursor({Int(2), Ref("q/b_false"), Int(1)}, false), {}},
      // limitToLast(3) on orderBy("w").endBefore(b_false): the orders reversed, the end cursor
      // turned into a start cursor.
      {"limit to last, as the Node SDK sends it",
       {"-w", "-__name__"},
       cursor({Int(2), Ref("q/b_false")}, false),
       {},
       3},
  };
  for (const auto& c : cases) {
    SQ q = Query({}, c.orders, c.limit);
    if (c.start) *q.mutable_start_at() = *c.start;
    if (c.end) *q.mutable_end_at() = *c.end;
    Same(c.what, [&](Side& s) { return Run(s, q); });
  }
}

TEST_F(QueriesTest, CollectionGroupsAndParents) {
  auto group = [](const std::string& id) {
    SQ q;
    q.add_from()->set_collection_id(id);
    q.mutable_from(0)->set_all_descendants(true);
    return q;
  };
  Same("group sub", [&](Side& s) { return Run(s, group("sub")); });
  Same("group q", [&](Side& s) { return Run(s, group("q"), ""); });
  Same("group q under q/e_int_1", [&](Side& s) { return Run(s, group("q"), Name("q/e_int_1")); });
  Same("group sub under other", [&](Side& s) { return Run(s, group("sub"), Name("other/q")); });
  Same("group q ordered by v descending", [&](Side& s) {
    SQ q = group("q");
    auto* o = q.add_order_by();
    o->mutable_field()->set_field_path("v");
    o->set_direction(SQ::DESCENDING);
    q.mutable_limit()->set_value(4);
    return Run(s, q);
  });
  Same("group with a name filter", [&](Side& s) {
    SQ q = group("sub");
    *q.mutable_where() = Field("__name__", FF::GREATER_THAN_OR_EQUAL, Ref("q/a_null/sub/x"));
    return Run(s, q);
  });
  // The API takes any document as the parent of a collection group query; the emulator refuses
  // one that filters on __name__ or asks for one of several values.
  Documented(
      "group q under q/e_int_1, from a name on",
      [&](Side& s) {
        SQ q = group("q");
        *q.mutable_where() = Field("__name__", FF::GREATER_THAN_OR_EQUAL, Ref("q/e_int_1/q/z"));
        return Run(s, q, Name("q/e_int_1"));
      },
      "OK ~/q/e_int_1/q/z");
  Documented(
      "group q under q/e_int_1, v in [3, 4]",
      [&](Side& s) {
        SQ q = group("q");
        *q.mutable_where() = Field("v", FF::IN, Arr({Int(3), Int(4)}));
        return Run(s, q, Name("q/e_int_1"));
      },
      "OK ~/q/e_int_1/q/z");
  Same("sub-collection", [&](Side& s) {
    SQ q;
    q.add_from()->set_collection_id("sub");
    return Run(s, q, Name("q/a_null"));
  });
  Same("a collection as parent", [&](Side& s) { return Run(s, Query({}), Name("q")); });
  Same("a missing parent document", [&](Side& s) { return Run(s, Query({}), Name("nothing/here")); });
  Same("every collection", [&](Side& s) {
    SQ q;
    return Run(s, q);
  });
  Same("every collection under a document", [&](Side& s) {
    SQ q;
    return Run(s, q, Name("q/a_null"));
  });
  Same("every collection at any depth under a document", [&](Side& s) {
    SQ q;
    q.add_from()->set_all_descendants(true);
    return Run(s, q, Name("q/e_int_1"));
  });
  Same("every collection at any depth, filtered", [&](Side& s) {
    SQ q;
    q.add_from()->set_all_descendants(true);
    *q.mutable_where() = Field("v", FF::GREATER_THAN, Int(1));
    return Run(s, q);
  });
  Same("two collections", [&](Side& s) {
    SQ q = Query({});
    q.add_from()->set_collection_id("other");
    return Run(s, q);
  });
}

TEST_F(QueriesTest, Projections) {
  auto select = [](std::vector<std::string> fields) {
    SQ q = Query({}, {"w"}, 4);
    q.mutable_select();
    for (const auto& f : fields) q.mutable_select()->add_fields()->set_field_path(f);
    return q;
  };
  Same("select v", [&](Side& s) { return Run(s, select({"v"})); });
  Same("select nothing", [&](Side& s) { return Run(s, select({})); });
  Same("select __name__", [&](Side& s) { return Run(s, select({"__name__"})); });
  Same("select m.x and m", [&](Side& s) { return Run(s, select({"m.x", "m"})); });
  Same("select a missing field", [&](Side& s) { return Run(s, select({"nothing"})); });
  Same("select v twice", [&](Side& s) { return Run(s, select({"v", "v"})); });
  Same("select a bad path", [&](Side& s) { return Run(s, select({"a..b"})); });
  Same("get with a mask", [&](Side& s) {
    return Get(s, Name("q/r_map"), std::vector<std::string>{"m.y", "v"});
  });
  Same("get with an empty mask",
       [&](Side& s) { return Get(s, Name("q/r_map"), std::vector<std::string>{}); });
  Same("get with a bad mask",
       [&](Side& s) { return Get(s, Name("q/r_map"), std::vector<std::string>{"`"}); });
}

// Time stamps are stored to the microsecond; an operand with nanoseconds is compared as it
// stands, except in a list (in, not-in, array-contains-any).
TEST_F(QueriesTest, TimeStampsWithNanoseconds) {
  Seed({Set("t/a", {{"t", Time(1000, 5000)}, {"a", Arr({Time(1000, 5000)})}}),
        Set("t/b", {{"t", Time(1000, 6000)}, {"a", Arr({Time(1000, 6000)})}})});
  const Value v = Time(1000, 5001);
  const std::vector<std::tuple<std::string, std::string, FF::Operator, Value>> cases = {
      {"==", "t", FF::EQUAL, v},
      {"in", "t", FF::IN, Arr({v})},
      {"in, with another value", "t", FF::IN, Arr({v, Int(1)})},
      {"not-in", "t", FF::NOT_IN, Arr({v})},
      {"array-contains", "a", FF::ARRAY_CONTAINS, v},
      {"array-contains-any", "a", FF::ARRAY_CONTAINS_ANY, Arr({v})},
      {"<", "t", FF::LESS_THAN, v},
      {">=", "t", FF::GREATER_THAN_OR_EQUAL, v},
      {"!=", "t", FF::NOT_EQUAL, v},
  };
  for (const auto& [what, field, op, value] : cases) {
    SQ q;
    q.add_from()->set_collection_id("t");
    *q.mutable_where() = Field(field, op, value);
    Same(what + " a time with nanoseconds", [&](Side& s) { return RunQuery(s, q); });
  }
  Same("a cursor at a time with nanoseconds", [&](Side& s) {
    SQ q = MakeQuery("t", {}, {{"t", false}});
    *q.mutable_start_at()->add_values() = v;
    q.mutable_start_at()->set_before(true);
    return RunQuery(s, q);
  });
}

TEST_F(QueriesTest, LongStrings) {
  const std::string common(1500, 's');
  Seed({Set("long/a", {{"s", Str(common + std::string(100, 'b'))}}),
        Set("long/b", {{"s", Str(common + std::string(100, 'a'))}}), Set("long/c", {{"s", Str(common)}}),
        Set("long/d", {{"s", Str(common.substr(1) + "t")}})});
  SQ q;
  q.add_from()->set_collection_id("long");
  auto order = [&](bool desc) {
    SQ o = q;
    o.add_order_by()->mutable_field()->set_field_path("s");
    o.mutable_order_by(0)->set_direction(desc ? SQ::DESCENDING : SQ::ASCENDING);
    return o;
  };
  Same("1,600-byte strings ordered", [&](Side& s) { return RunQuery(s, order(false)); });
  Same("1,600-byte strings ordered descending", [&](Side& s) { return RunQuery(s, order(true)); });
  for (auto op : {FF::EQUAL, FF::GREATER_THAN, FF::LESS_THAN, FF::NOT_EQUAL}) {
    SQ f = q;
    *f.mutable_where() = Field("s", op, Str(common + std::string(100, 'a')));
    Same("1,600-byte string compared, operator " + std::to_string(op),
         [&](Side& s) { return RunQuery(s, f); });
    *f.mutable_where() = Field("s", op, Str(common));
    Same("1,500-byte string compared, operator " + std::to_string(op),
         [&](Side& s) { return RunQuery(s, f); });
  }
}

}  // namespace
}  // namespace difftest
