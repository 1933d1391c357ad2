// Commits: masks, preconditions, transforms, several writes to one document, batch sizes.
// Each case writes a document of its own, so one difference cannot spill into the next case.
#include <cmath>
#include <limits>

#include "twin.h"

namespace difftest {
namespace {

class WritesTest : public TwinTest {
 protected:
  // Commits `writes`, then reads every document they name (once each, in order).
  std::string CommitAndRead(Side& s, const std::vector<fsv1::Write>& writes) {
    std::string answer = Commit(s, writes);
    std::vector<std::string> names;
    for (const auto& w : writes) {
      std::string n = w.has_update()    ? w.update().name()
                      : w.has_delete_() ? w.delete_()
                                        : w.transform().document();
      if (std::find(names.begin(), names.end(), n) == names.end()) names.push_back(n);
    }
    for (const auto& n : names) answer += "\n  read " + Get(s, n);
    return answer;
  }
  // Stores `start` at `path` (nothing when it is empty), then commits `w` and reads.
  std::string From(Side& s, const std::string& path, const std::optional<Fields>& start,
                   const std::vector<fsv1::Write>& writes) {
    std::string answer = start ? Commit(s, {Set(path, *start)}) + "\n" : "";
    return answer + CommitAndRead(s, writes);
  }
  fsv1::Write Transform(const std::string& path, std::vector<std::pair<std::string, FT>> transforms) const {
    fsv1::Write w;
    w.mutable_transform()->set_document(Name(path));
    for (auto& [field, t] : transforms) {
      t.set_field_path(field);
      *w.mutable_transform()->add_field_transforms() = t;
    }
    return w;
  }
  fsv1::Write Masked(const std::string& path, const Fields& fields,
                     const std::vector<std::string>& mask) const {
    fsv1::Write w = Set(path, fields);
    w.mutable_update_mask();
    for (const auto& m : mask) w.mutable_update_mask()->add_field_paths(m);
    return w;
  }
  // An update of no field but `field`'s transform.
  fsv1::Write TransformOf(const std::string& path, const std::string& field, const FT& t) const {
    fsv1::Write w = Update(path, {}, {"other"});
    return With(w, field, t);
  }
};

TEST_F(WritesTest, Masks) {
  const Fields start = {{"a", Int(1)}, {"b", Map({{"x", Int(1)}, {"y", Int(2)}})}, {"c", Int(3)}};
  struct Case {
    std::string what;
    Fields fields;
    std::vector<std::string> mask;
  };
  const std::vector<Case> cases = {
      {"a field of the mask missing from the update deletes it", {{"a", Int(9)}}, {"a", "c"}},
      {"a nested path", {{"b", Map({{"x", Int(5)}})}}, {"b.x"}},
      {"a nested path under a missing map", {{"n", Map({{"m", Int(1)}})}}, {"n.m"}},
      {"a nested path through a number", {{"a", Map({{"z", Int(1)}})}}, {"a.z"}},
      {"fields outside the mask are ignored", {{"a", Int(7)}, {"zzz", Int(1)}}, {"a"}},
      {"an empty field name outside the mask", {{"a", Int(8)}, {"", Int(1)}}, {"a"}},
      {"an empty field name inside a map of the mask", {{"b", Map({{"", Int(1)}})}}, {"b"}},
      {"a reserved field name outside the mask", {{"a", Int(8)}, {"__r__", Int(1)}}, {"a"}},
      {"a reserved field name in the mask", {{"a", Int(8)}}, {"__r__"}},
      {"a reserved field name in a nested mask path", {{"a", Int(8)}}, {"a.__r__"}},
      {"an empty mask", {{"a", Int(6)}}, {}},
      {"__name__ in the mask", {{"a", Int(5)}}, {"__name__"}},
      {"__name__ in the mask and the fields", {{"__name__", Int(5)}}, {"__name__"}},
      {"a quoted backslash", {{"a\\b", Int(1)}}, {"`a\\\\b`"}},
      {"a quoted dot", {{"a.b", Int(1)}}, {"`a.b`"}},
      {"a quoted backtick", {{"a`b", Int(1)}}, {"`a\\`b`"}},
      {"an unquoted odd name", {{"a-b", Int(1)}}, {"a-b"}},
      {"a backslash outside quotes", {{"a\\b", Int(1)}}, {"a\\b"}},
      {"an unterminated quote", {{"a", Int(1)}}, {"`a"}},
      {"a path and its prefix", {{"b", Map({{"x", Int(1)}})}}, {"b", "b.x"}},
      {"one path twice", {{"a", Int(4)}}, {"a", "a"}},
      {"an empty segment", {{"a", Int(4)}}, {"a..b"}},
      {"a numeric segment", {{"b", Map({{"1", Int(4)}})}}, {"b.1"}},
      {"an empty quoted segment", {{"a", Int(4)}}, {"``"}},
      {"a path of 1,499 bytes", {{std::string(1499, 'f'), Int(1)}}, {std::string(1499, 'f')}},
      {"a path of 1,500 bytes", {{std::string(1500, 'f'), Int(1)}}, {std::string(1500, 'f')}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "m/d" + std::to_string(n++);
    Same(c.what, [&](Side& s) { return From(s, path, start, {Masked(path, c.fields, c.mask)}); });
  }
}

TEST_F(WritesTest, Preconditions) {
  // The update time of the document written by the K-th commit, moved by `delta_nanos`.
  auto at = [](Side& s, size_t k, int64_t delta_nanos) {
    google::protobuf::Timestamp t = s.commits.at(k);
    int64_t nanos = t.nanos() + delta_nanos;
    t.set_seconds(t.seconds() + (nanos >= 1000000000 ? 1 : nanos < 0 ? -1 : 0));
    t.set_nanos(static_cast<int32_t>((nanos + 1000000000) % 1000000000));
    return t;
  };
  auto written = [&](const std::string& path, std::optional<google::protobuf::Timestamp> time) {
    fsv1::Write w = Set(path, {{"n", Int(2)}});
    if (time)
      *w.mutable_current_document()->mutable_update_time() = *time;
    else
      w.mutable_current_document()->mutable_update_time();  // set, and zero
    return w;
  };
  const std::vector<std::pair<std::string, int64_t>> moves = {{"the update time", 0},
                                                              {"one nanosecond later", 1},
                                                              {"one nanosecond earlier", -1},
                                                              {"one microsecond later", 1000},
                                                              {"one microsecond earlier", -1000}};
  for (const auto& [what, delta] : moves) {
    const std::string path = "p/" + std::to_string(delta);
    Same(what, [&](Side& s) {
      std::string answer = Commit(s, {Set(path, {{"n", Int(1)}})});
      return answer + "\n" + CommitAndRead(s, {written(path, at(s, s.commits.size(), delta))});
    });
  }
  Same("an update time of zero",
       [&](Side& s) { return From(s, "p/zero", Fields{}, {written("p/zero", {})}); });
  Same("an update time of zero, missing document",
       [&](Side& s) { return CommitAndRead(s, {written("p/zero-missing", {})}); });
  Same("an update time on a missing document", [&](Side& s) {
    google::protobuf::Timestamp t;
    t.set_seconds(1700000000);
    return CommitAndRead(s, {written("p/missing-1", t)});
  });
  Same("update of a missing document", [&](Side& s) {
    return CommitAndRead(s, {Update("p/missing-2", {{"n", Int(1)}})});
  });
  Same("create of an existing document", [&](Side& s) {
    fsv1::Write w = Set("p/existing", {{"n", Int(3)}});
    w.mutable_current_document()->set_exists(false);
    return From(s, "p/existing", Fields{{"n", Int(1)}}, {w});
  });
  Same("delete of a missing document that must exist", [&](Side& s) {
    fsv1::Write w = Delete("p/missing-3");
    w.mutable_current_document()->set_exists(true);
    return CommitAndRead(s, {w});
  });
  Same("delete of a missing document", [&](Side& s) { return CommitAndRead(s, {Delete("p/missing-4")}); });
  Same("a write that changes nothing keeps the times", [&](Side& s) {
    return From(s, "p/same", Fields{{"n", Int(1)}}, {Set("p/same", {{"n", Int(1)}})});
  });
  Same("1 replaced by 1.0 is a change", [&](Side& s) {
    return From(s, "p/num", Fields{{"n", Int(1)}}, {Set("p/num", {{"n", Dbl(1)}})});
  });
  Same("-0.0 replaced by 0.0 is a change", [&](Side& s) {
    return From(s, "p/zero2", Fields{{"n", Dbl(-0.0)}}, {Set("p/zero2", {{"n", Dbl(0)}})});
  });
  Same("a time stamp with nanoseconds over one without", [&](Side& s) {
    return From(s, "p/t", Fields{{"t", Time(5, 1000)}}, {Set("p/t", {{"t", Time(5, 1001)}})});
  });
}

TEST_F(WritesTest, NumericTransforms) {
  const double nan = std::nan("");
  const int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string what;
    std::optional<Value> stored;
    FT transform;
  };
  const std::vector<Case> cases = {
      {"increment int by int", Int(2), Increment(Int(3))},
      {"increment int by double", Int(2), Increment(Dbl(0.5))},
      {"increment double by int", Dbl(2.5), Increment(Int(1))},
      {"increment a missing field", std::nullopt, Increment(Int(3))},
      {"increment a string", Str("x"), Increment(Dbl(1.5))},
      {"increment past the largest integer", Int(max), Increment(Int(1))},
      {"increment past the smallest integer", Int(min), Increment(Int(-1))},
      {"increment the largest integer by a double", Int(max), Increment(Dbl(1))},
      {"increment NaN", Dbl(nan), Increment(Int(1))},
      {"increment by NaN", Int(1), Increment(Dbl(nan))},
      {"increment -0.0 by 0", Dbl(-0.0), Increment(Int(0))},
      {"increment by a string", Int(1), Increment(Str("1"))},
      {"increment by true", Int(1), Increment(Bool(true))},
      {"maximum int and larger double", Int(2), Maximum(Dbl(2.5))},
      {"maximum int and smaller double", Int(2), Maximum(Dbl(1.5))},
      {"maximum int and equal double", Int(3), Maximum(Dbl(3))},
      {"maximum double and equal int", Dbl(3), Maximum(Int(3))},
      {"maximum 0 and -0.0", Int(0), Maximum(Dbl(-0.0))},
      {"maximum -0.0 and 0", Dbl(-0.0), Maximum(Int(0))},
      {"maximum with NaN operand", Int(5), Maximum(Dbl(nan))},
      {"maximum of stored NaN", Dbl(nan), Maximum(Int(5))},
      {"maximum of a missing field", std::nullopt, Maximum(Dbl(2))},
      {"maximum of a string", Str("z"), Maximum(Int(1))},
      {"maximum with a time stamp operand", Time(1, 0), Maximum(Time(2, 0))},
      {"minimum int and equal double", Int(3), Minimum(Dbl(3))},
      {"minimum with NaN operand", Int(5), Minimum(Dbl(nan))},
      {"minimum of stored NaN", Dbl(nan), Minimum(Int(5))},
      {"minimum int and smaller double", Int(2), Minimum(Dbl(-1.5))},
      {"minimum of a null", Null(), Minimum(Int(1))},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "t/d" + std::to_string(n++);
    Same(c.what, [&](Side& s) {
      Fields f;
      if (c.stored) f["v"] = *c.stored;
      return From(s, path, f, {TransformOf(path, "v", c.transform)});
    });
  }
}

TEST_F(WritesTest, ArrayTransforms) {
  const double nan = std::nan("");
  const Value stored = Arr({Int(1), Dbl(2), Str("1"), Null(), Dbl(nan), Map({{"a", Int(1)}}), Bool(true),
                            Dbl(-0.0), Time(3, 5000)});
  struct Case {
    std::string what;
    std::optional<Value> stored;
    FT transform;
  };
  const std::vector<Case> cases = {
      {"union of equal numbers of the other kind", stored, Union({Dbl(1), Int(2), Int(3)})},
      {"union of NaN, null and a map", stored,
       Union({Dbl(nan), Null(), Map({{"a", Dbl(1)}}), Map({{"a", Int(2)}})})},
      {"union with duplicates in the operand", stored, Union({Int(7), Dbl(7), Int(7)})},
      {"union of 0 with -0.0 stored", stored, Union({Int(0)})},
      {"union of a time stamp with nanoseconds", stored, Union({Time(3, 5001), Time(4, 123456789)})},
      {"union onto a missing field", std::nullopt, Union({Int(1), Int(1)})},
      {"union onto a string", Str("x"), Union({Int(1)})},
      {"union of nothing onto a missing field", std::nullopt, Union({})},
      {"union of a map holding an array", stored, Union({Map({{"k", Arr({Int(1)})}})})},
      {"removal of equal numbers of the other kind", stored, Remove({Dbl(1), Int(2)})},
      {"removal of NaN and null", stored, Remove({Dbl(nan), Null()})},
      {"removal of a map with a double", stored, Remove({Map({{"a", Dbl(1)}})})},
      {"removal of 0.0 with -0.0 stored", stored, Remove({Dbl(0)})},
      {"removal from a missing field", std::nullopt, Remove({Int(1)})},
      {"removal from a number", Int(1), Remove({Int(1)})},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "a/d" + std::to_string(n++);
    Same(c.what, [&](Side& s) {
      Fields f;
      if (c.stored) f["v"] = *c.stored;
      return From(s, path, f, {TransformOf(path, "v", c.transform)});
    });
  }
  // A vector cannot be an element of an array: the emulator refuses one in a write, but lets a
  // union put one in.
  {
    const std::string c1 = "@c" + std::to_string(ours_.commits.size() + 1);
    Documented(
        "union of a vector",
        [&](Side& s) {
          return From(
              s, "a/vector", Fields{{"v", Arr({Int(1)})}},
              {TransformOf("a/vector", "v",
                           Union({Map({{"__type__", Str("__vector__")}, {"value", Arr({Dbl(1)})}})}))});
        },
        "OK commit " + c1 + "; result updated " + c1 +
            "\nINVALID_ARGUMENT\n  read OK ~/a/vector {\"v\": [int:1]} created " + c1 + " updated " + c1);
  }
  // An array cannot hold an array: the emulator lets a union put one in.
  Documented(
      "union of an array",
      [&](Side& s) {
        return From(s, "a/arrays", Fields{{"v", Arr({Int(1)})}},
                    {TransformOf("a/arrays", "v", Union({Arr({Int(1)})}))});
      },
      "OK commit @c" + std::to_string(ours_.commits.size() + 1) + "; result updated @c" +
          std::to_string(ours_.commits.size() + 1) +
          "\nINVALID_ARGUMENT\n  read OK ~/a/arrays {\"v\": [int:1]} created @c" +
          std::to_string(ours_.commits.size() + 1) + " updated @c" +
          std::to_string(ours_.commits.size() + 1));
}

TEST_F(WritesTest, TransformPaths) {
  const Fields start = {{"a", Map({{"b", Int(1)}})}, {"n", Int(1)}};
  auto update = [&](const std::string& path, std::vector<std::pair<std::string, FT>> transforms,
                    std::vector<std::string> mask = {"zz"}) {
    fsv1::Write w = Update(path, {}, mask);
    for (auto& [field, t] : transforms) With(w, field, t);
    return w;
  };
  struct Case {
    std::string what;
    std::function<fsv1::Write(const std::string& path)> write;
  };
  const std::vector<Case> cases = {
      {"server time stamp",
       [&](auto p) {
         return update(p, {{"ts", ServerTime()}});
       }},
      {"two server time stamps",
       [&](auto p) {
         return update(p, {{"t1", ServerTime()}, {"m.t2", ServerTime()}});
       }},
      {"a parent and its child",
       [&](auto p) {
         return update(p, {{"a", Increment(Int(1))}, {"a.b", Increment(Int(1))}});
       }},
      {"a child and its parent",
       [&](auto p) {
         return update(p, {{"a.b", Increment(Int(1))}, {"a", ServerTime()}});
       }},
      {"one field twice",
       [&](auto p) {
         return update(p, {{"n", Increment(Int(1))}, {"n", Increment(Int(1))}});
       }},
      {"a field of the mask",
       [&](auto p) {
         return update(p, {{"n", Increment(Int(1))}}, {"n"});
       }},
      {"a quoted backslash",
       [&](auto p) {
         return update(p, {{"`a\\\\b`", Increment(Int(2))}});
       }},
      {"a nested path through a number",
       [&](auto p) {
         return update(p, {{"n.x", Increment(Int(2))}});
       }},
      {"a reserved name",
       [&](auto p) {
         return update(p, {{"__r__", Increment(Int(2))}});
       }},
      {"a reserved name below a field",
       [&](auto p) {
         return update(p, {{"a.__r__", Increment(Int(2))}});
       }},
      {"an empty path",
       [&](auto p) {
         return update(p, {{"", Increment(Int(2))}});
       }},
      {"a transform without a kind",
       [&](auto p) {
         return update(p, {{"q", FT()}});
       }},
      {"a transform-only write",
       [&](auto p) {
         return Transform(p, {{"n", Increment(Int(5))}, {"s", ServerTime()}});
       }},
      {"a transform on a set",
       [&](auto p) {
         fsv1::Write w = Set(p, {{"a", Int(1)}});
         return With(w, "ts", ServerTime());
       }},
      {"a transform on a delete",
       [&](auto p) {
         fsv1::Write w = Delete(p);
         return With(w, "n", Increment(Int(1)));
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "x/d" + std::to_string(n++);
    Same(c.what, [&](Side& s) { return From(s, path, start, {c.write(path)}); });
  }
  Same("a transform-only write of a missing document", [&](Side& s) {
    return CommitAndRead(s, {Transform("x/new", {{"n", Increment(Int(5))}})});
  });
  // A write that leaves the document as it was keeps its update time; the emulator gives this
  // one, which deletes "a" and makes it again by a transform, a new one.
  {
    const std::string c1 = "@c" + std::to_string(ours_.commits.size() + 1);
    const std::string c2 = "@c" + std::to_string(ours_.commits.size() + 2);
    Documented(
        "a child of a mask field",
        [&](Side& s) {
          return From(s, "x/child", start, {update("x/child", {{"a.b", Increment(Int(1))}}, {"a"})});
        },
        "OK commit " + c1 + "; result updated " + c1 + "\nOK commit " + c2 + "; result updated " + c1 +
            " transforms int:1\n  read OK ~/x/child {\"a\": {\"b\": int:1}, \"n\": int:1} created " + c1 +
            " updated " + c1);
  }
  // __name__ is reserved: the emulator writes a field "__key__" for it.
  const std::string c1 = "@c" + std::to_string(ours_.commits.size() + 1);
  Documented(
      "a transform of __name__",
      [&](Side& s) {
        return From(s, "x/name", start, {update("x/name", {{"__name__", ServerTime()}})});
      },
      "OK commit " + c1 + "; result updated " + c1 +
          "\nINVALID_ARGUMENT\n  read OK ~/x/name {\"a\": {\"b\": int:1}, \"n\": int:1} created " + c1 +
          " updated " + c1);
}

TEST_F(WritesTest, SeveralWritesToOneDocument) {
  // 0 set, 1 update (must exist), 2 delete, 3 create (must not exist), 4 transform only,
  // 5 delete of a document that must exist, 6 set with a mask.
  auto write = [&](int kind, const std::string& path) {
    fsv1::Write w;
    switch (kind) {
      case 0:
        return Set(path, {{"n", Int(1)}});
      case 1:
        return Update(path, {{"m", Int(2)}});
      case 2:
        return Delete(path);
      case 3:
        w = Set(path, {{"n", Int(3)}});
        w.mutable_current_document()->set_exists(false);
        return w;
      case 4:
        return Transform(path, {{"c", Increment(Int(1))}});
      case 5:
        w = Delete(path);
        w.mutable_current_document()->set_exists(true);
        return w;
      default:
        return Masked(path, {{"n", Int(1)}}, {"n"});
    }
  };
  for (int a = 0; a <= 6; ++a)
    for (int b = 0; b <= 6; ++b)
      for (bool existing : {true, false}) {
        const std::string path = "b/" + std::to_string(a) + std::to_string(b) + (existing ? "e" : "m");
        Same("writes " + std::to_string(a) + " then " + std::to_string(b) +
                 (existing ? " of an existing" : " of a missing") + " document",
             [&](Side& s) {
               return From(s, path, existing ? std::optional<Fields>(Fields{{"n", Int(0)}}) : std::nullopt,
                           {write(a, path), write(b, path)});
             });
      }
  Same("deleted and made again as it was", [&](Side& s) {
    return From(s, "b/again", Fields{{"n", Int(0)}}, {Delete("b/again"), Set("b/again", {{"n", Int(0)}})});
  });
  Same("a parent and its child document", [&](Side& s) {
    fsv1::Write parent = Update("b/p", {}, {"x"}), child = Update("b/p/c/k", {}, {"x"});
    parent.clear_current_document();
    child.clear_current_document();
    return CommitAndRead(s, {With(parent, "n", Increment(Int(1))), With(child, "n", ServerTime())});
  });
}

TEST_F(WritesTest, BatchSizes) {
  for (int n : {500, 501, 1000}) {
    Same(std::to_string(n) + " writes", [&](Side& s) {
      std::vector<fsv1::Write> writes;
      for (int i = 0; i < n; ++i)
        writes.push_back(Set("batch" + std::to_string(n) + "/d" + std::to_string(i), {{"i", Int(i)}}));
      std::string answer = Commit(s, writes);
      // The results, one per write, are summarised.
      size_t results = std::count(answer.begin(), answer.end(), ';');
      answer = answer.substr(0, answer.find(';')) + " (" + std::to_string(results) + " results)";
      return answer + "\n  read last " +
             Get(s, Name("batch" + std::to_string(n) + "/d" + std::to_string(n - 1)));
    });
  }
  // A commit without writes still has a time: the emulator leaves it out.
  const std::string next = "@c" + std::to_string(ours_.commits.size() + 1);
  Documented(
      "no writes", [&](Side& s) { return Commit(s, {}); }, "OK commit " + next);
  const std::string after = "@c" + std::to_string(ours_.commits.size() + 1);
  Documented(
      "an empty transaction",
      [&](Side& s) {
        std::string txn;
        std::string answer = Begin(s, &txn);
        return answer + "\n" + Commit(s, {}, txn);
      },
      "OK\nOK commit " + after);
}

}  // namespace
}  // namespace difftest
