// Values as stored and read back, with their kinds and ranges: numbers, time stamps, bytes,
// references, geo points, vectors, nesting and sizes; document and field names.
#include <cmath>
#include <limits>

#include "twin.h"

namespace difftest {
namespace {

class ValuesTest : public TwinTest {
 protected:
  // Stores {v: value} in its own document and reads it back.
  std::string StoreAndRead(Side& s, const std::string& id, const Value& v) {
    std::string answer = Commit(s, {Set("values/" + id, {{"v", v}})});
    return answer + "\n  read " + Get(s, Name("values/" + id));
  }
};

Value Vector(std::vector<Value> items) {
  return Map({{"__type__", Str("__vector__")}, {"value", Arr(std::move(items))}});
}

TEST_F(ValuesTest, EveryKindRoundTrips) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<std::string, Value>> cases = {
      {"null", Null()},
      {"true", Bool(true)},
      {"int_min", Int(std::numeric_limits<int64_t>::min())},
      {"int_max", Int(std::numeric_limits<int64_t>::max())},
      {"minus_zero", Dbl(-0.0)},
      {"nan", Dbl(std::nan(""))},
      {"inf", Dbl(inf)},
      {"minus_inf", Dbl(-inf)},
      {"subnormal", Dbl(4.9e-324)},
      {"double_max", Dbl(std::numeric_limits<double>::max())},
      {"integral_double", Dbl(3.0)},
      {"time_nanos", Time(1700000000, 123456789)},
      {"time_micros", Time(1700000000, 123456000)},
      {"time_first", Time(-62135596800, 0)},
      {"time_last", Time(253402300799, 999999999)},
      {"time_before_first", Time(-62135596801, 999999999)},
      {"time_after_last", Time(253402300800, 0)},
      {"time_negative_nanos", Time(0, -1)},
      {"string_nul", Str(std::string("a\0b", 3))},
      {"string_arabic", Str("الكل")},
      {"bytes_all", Bytes([] {
         std::string b;
         for (int i = 0; i < 256; ++i) b.push_back(static_cast<char>(i));
         return b;
       }())},
      {"bytes_empty", Bytes("")},
      {"ref", Ref("a/b")},
      {"ref_deep", Ref("a/b/c/d")},
      {"ref_collection", Ref("a")},
      {"ref_root", Value()},
      {"geo", Geo(-90, 180)},
      {"geo_lat_out", Geo(90.5, 0)},
      {"geo_lng_out", Geo(0, -180.5)},
      {"geo_nan", Geo(std::nan(""), 0)},
      {"empty_array", Arr({})},
      {"empty_map", Map({})},
      {"array_in_array", Arr({Arr({Int(1)})})},
      {"map_in_array", Arr({Map({{"a", Arr({Int(1)})}})})},
      {"unset", Value()},
      {"vector", Vector({Dbl(1), Dbl(2.5)})},
      {"vector_ints", Vector({Int(1), Int(2)})},
      {"vector_empty", Vector({})},
      {"vector_mixed", Vector({Dbl(1), Str("x")})},
  };
  for (const auto& [id, v] : cases) {
    Value value = v;
    if (id == "ref_root") value.set_reference_value(root_);
    Same(id, [&](Side& s) { return StoreAndRead(s, id, value); });
  }
}

TEST_F(ValuesTest, ReferencesOutsideTheDatabase) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"other_project", "projects/another-project/databases/(default)/documents/a/b"},
      {"other_database", "projects/" + project_ + "/databases/other/documents/a/b"},
      {"not_a_name", "a/b"},
  };
  for (const auto& [id, name] : cases) {
    Value v;
    v.set_reference_value(name);
    Same(id, [&](Side& s) { return StoreAndRead(s, id, v); });
  }
}

}  // namespace
}  // namespace difftest

namespace difftest {
namespace {

// {a: {a: ... {a: 1}}} with `maps` maps around the number.
Value Nested(int maps) {
  Value v = Int(1);
  for (int i = 0; i < maps; ++i) v = Map({{"a", v}});
  return v;
}

TEST_F(ValuesTest, NestingDepth) {
  for (int maps : {18, 19, 20, 21}) {
    Same("maps nested " + std::to_string(maps),
         [&](Side& s) { return StoreAndRead(s, "maps" + std::to_string(maps), Nested(maps)); });
    Same("arrays of maps nested " + std::to_string(maps), [&](Side& s) {
      Value v = Int(1);
      for (int i = 0; i < maps; ++i) v = i % 2 ? Arr({v}) : Map({{"a", v}});
      return StoreAndRead(s, "mixed" + std::to_string(maps), v);
    });
  }
}

TEST_F(ValuesTest, DocumentIds) {
  const std::vector<std::string> ids = {"__x__",
                                        "__id1__",
                                        "__id-1__",
                                        "__idx__",
                                        "__id0__",
                                        "__id007__",
                                        "__id+5__",
                                        "__id9223372036854775807__",
                                        "__id9223372036854775808__",
                                        "__",
                                        "___",
                                        "_____",
                                        "_a_",
                                        "a.b",
                                        ".",
                                        "..",
                                        "...",
                                        "123",
                                        "0",
                                        "-1",
                                        "1e3",
                                        " ",
                                        "a b",
                                        "الكل",
                                        "a\tb",
                                        std::string(1500, 'x'),
                                        std::string(1501, 'x')};
  auto store = [&](const std::string& id) {
    return [&, id](Side& s) {
      std::string answer = Commit(s, {Set("ids/" + id, {{"n", Int(1)}})});
      return answer + "\n  read " + Get(s, Name("ids/" + id));
    };
  };
  for (const auto& id : ids) Same("id \"" + id.substr(0, 20) + "\"", store(id));
  // Integer ids first, by their value; then the others by their bytes.
  Same("ids in order", [&](Side& s) { return RunQuery(s, MakeQuery("ids", {}, {{"__name__", false}})); });
  Same("integer ids compared", [&](Side& s) {
    return RunQuery(s, MakeQuery("ids", {{"__name__", FF::GREATER_THAN, Ref("ids/__id-1__")}}, {}, 3));
  });
  // Ids may not match __.*__: the emulator takes "____".
  Documented("id \"____\"", store("____"), "INVALID_ARGUMENT\n  read INVALID_ARGUMENT");
  for (const auto& coll : {"__x__", "a.b", "123", "__", "__id5__"})
    Same(std::string("collection id ") + coll,
         [&](Side& s) { return Commit(s, {Set(std::string(coll) + "/d", {})}); });
}

TEST_F(ValuesTest, SubCollectionDepth) {
  for (int levels : {99, 100, 101}) {
    std::string path;
    for (int i = 0; i < levels; ++i) path += (i ? "/c/d" : "c/d") + std::to_string(i);
    Same("collections nested " + std::to_string(levels), [&](Side& s) {
      std::string answer = Commit(s, {Set(path, {{"n", Int(levels)}})});
      return answer + "\n  read " + Get(s, Name(path));
    });
  }
}

TEST_F(ValuesTest, FieldNames) {
  const std::vector<std::string> names = {"__x__",
                                          "__",
                                          "_____",
                                          "__a",
                                          "a__",
                                          "a.b",
                                          "`a`",
                                          "a`b",
                                          "a\\b",
                                          " ",
                                          "الكل",
                                          std::string(1500, 'f'),
                                          std::string(1501, 'f')};
  for (size_t i = 0; i < names.size(); ++i)
    Same("field name \"" + names[i].substr(0, 20) + "\"", [&](Side& s) {
      return StoreAndRead(s, "field" + std::to_string(i), Map({{names[i], Int(1)}}));
    });
  // Field names may not match __.*__: the emulator takes "____".
  Documented(
      "field name \"____\"",
      [&](Side& s) {
        return StoreAndRead(s, "field____", Map({{"____", Int(1)}}));
      },
      "INVALID_ARGUMENT\n  read NOT_FOUND");
  Same("empty field name", [&](Side& s) { return Commit(s, {Set("fields/empty", {{"", Int(1)}})}); });
  Same("empty nested field name", [&](Side& s) { return StoreAndRead(s, "empty", Map({{"", Int(1)}})); });
}

}  // namespace
}  // namespace difftest
