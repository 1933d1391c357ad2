// Random operations for the differential tests: values of every kind, writes with masks,
// preconditions and transforms, and queries with filters, orders, limits and cursors, all
// drawn from one seeded generator so that a failing run can be replayed.
#pragma once

#include <cmath>
#include <limits>
#include <random>

#include "twin.h"

namespace difftest {

class RandomOps {
 public:
  RandomOps(const TwinTest& t, uint64_t seed) : t_(t) { rng_.seed(seed); }

  size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool Chance(int percent) { return static_cast<int>(Pick(100)) < percent; }
  template <typename T>
  const T& OneOf(const std::vector<T>& v) {
    return v[Pick(v.size())];
  }

  // Values of every kind, including the ones that order and compare unusually. Vectors can
  // be left out: see cloud/README.md on a vector that a union puts into an array.
  Value Scalar(bool vectors = true) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    switch (Pick(vectors ? 14 : 11)) {
      case 0:
        return Null();
      case 1:
        return Bool(Chance(50));
      case 2:
        return Int(static_cast<int64_t>(Pick(7)) - 3);
      case 3:
        return Int(
            OneOf<int64_t>({std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}));
      case 4:
        return Dbl(OneOf<double>({0.5, -0.0, 0.0, 1.0, 2.0, -1.5, nan, inf, -inf}));
      case 5:
        return Time(OneOf<int64_t>({0, 1000, 1700000000}),
                    static_cast<int32_t>(OneOf<int>({0, 5000, 5001, 999999999})));
      case 6:
      case 7:
        return Str(OneOf<std::string>({"", "a", "B", "b", "ab", "الكل", "1", "a\\x00"}));
      case 8:
        return Bytes(OneOf<std::string>({"", std::string("\x00", 1), "\x01\x02", "\xff"}));
      case 9:
        if (Chance(20)) {  // a document of another project
          Value other;
          other.set_reference_value("projects/another/databases/(default)/documents/r/" + Id());
          return other;
        }
        return t_.Ref(OneOf<std::string>({"r/a", "r/b", "r/__id3__", "s/x"}));
      case 10:
        return Geo(OneOf<double>({-90, 0, 1.5}), OneOf<double>({-180, 0, 2}));
      case 11:
        return Map(
            {{"__type__", Str("__vector__")}, {"value", Arr({Dbl(OneOf<double>({0.5, 1, -2})), Dbl(1)})}});
      default:
        return Int(static_cast<int64_t>(Pick(3)));
    }
  }
  Value Any() {
    switch (Pick(8)) {
      case 0: {
        std::vector<Value> items;
        for (size_t i = Pick(4); i > 0; --i) items.push_back(Scalar());
        return Arr(items);
      }
      case 1:
        return Map({{"x", Scalar()}, {"y", Scalar()}});
      default:
        return Scalar();
    }
  }

  std::string Id() {
    return OneOf<std::string>({"a", "b", "c", "10", "9", "a.b", "__id3__", "__id-2__", "z z"});
  }
  std::string Path() { return Chance(80) ? "r/" + Id() : "r/a/s/" + Id(); }
  std::string Field() { return OneOf<std::string>({"f", "g", "m.x", "arr"}); }

  FT RandomTransform() {
    switch (Pick(6)) {
      case 0:
        return TwinTest::Increment(Chance(50) ? Int(static_cast<int64_t>(Pick(5)) - 2)
                                              : Dbl(OneOf<double>({0.5, -0.0, std::nan("")})));
      case 1:
        return TwinTest::Maximum(Chance(50) ? Int(1) : Dbl(OneOf<double>({1.0, std::nan(""), -0.0})));
      case 2:
        return TwinTest::Minimum(Chance(50) ? Int(0) : Dbl(OneOf<double>({0.0, 2.5})));
      case 3:
        return TwinTest::Union({Scalar(false), Scalar(false)});
      case 4:
        return TwinTest::Remove({Scalar()});
      default:
        return TwinTest::ServerTime();
    }
  }

  fsv1::Write RandomWrite() {
    const std::string path = Path();
    fsv1::Write w;
    switch (Pick(6)) {
      case 0:
        return t_.Delete(path);
      case 1:
      case 2: {
        Fields f;
        for (size_t i = Pick(3); i > 0; --i) f[OneOf<std::string>({"f", "g", "arr"})] = Any();
        if (Chance(30)) f["m"] = Map({{"x", Any()}});
        w = t_.Set(path, f);
        break;
      }
      case 3: {  // an update of some fields, perhaps of fields it does not carry
        Fields f;
        std::vector<std::string> mask;
        for (size_t i = Pick(3) + 1; i > 0; --i) {
          std::string field = Field();
          mask.push_back(field);
          if (Chance(75)) {
            if (field == "m.x")
              f["m"] = Map({{"x", Any()}});
            else
              f[field] = Any();
          }
        }
        w = t_.Set(path, f);
        for (const auto& m : mask) w.mutable_update_mask()->add_field_paths(m);
        break;
      }
      case 4: {  // transforms only
        w = t_.Set(path, {});
        w.mutable_update_mask();
        break;
      }
      default:
        w = t_.Set(path, {{"f", Scalar()}});
    }
    if (Chance(40)) {
      std::vector<std::string> fields = {"f", "g", "arr", "m.x"};
      std::shuffle(fields.begin(), fields.end(), rng_);
      for (size_t i = Pick(2) + 1; i > 0; --i) TwinTest::With(w, fields[i], RandomTransform());
    }
    if (Chance(25)) w.mutable_current_document()->set_exists(Chance(50));
    return w;
  }

  SQ::Filter RandomFilter() {
    SQ::Filter f;
    auto* ff = f.mutable_field_filter();
    ff->mutable_field()->set_field_path(Chance(10) ? "__name__" : Field());
    if (ff->field().field_path() == "__name__") {
      ff->set_op(OneOf<FF::Operator>({FF::EQUAL, FF::LESS_THAN, FF::GREATER_THAN_OR_EQUAL}));
      *ff->mutable_value() = t_.Ref(Path());
      return f;
    }
    static const std::vector<FF::Operator> ops = {
        FF::LESS_THAN, FF::LESS_THAN_OR_EQUAL, FF::GREATER_THAN, FF::GREATER_THAN_OR_EQUAL, FF::EQUAL,
        FF::NOT_EQUAL, FF::ARRAY_CONTAINS,     FF::IN,           FF::ARRAY_CONTAINS_ANY,    FF::NOT_IN};
    ff->set_op(OneOf(ops));
    if (ff->op() == FF::IN || ff->op() == FF::NOT_IN || ff->op() == FF::ARRAY_CONTAINS_ANY) {
      std::vector<Value> items;
      for (size_t i = Pick(3) + 1; i > 0; --i) items.push_back(Scalar());
      *ff->mutable_value() = Arr(items);
    } else {
      *ff->mutable_value() = Scalar();
    }
    return f;
  }

  SQ RandomQuery() {
    SQ q;
    q.add_from()->set_collection_id(Chance(80) ? "r" : "s");
    if (Chance(15)) q.mutable_from(0)->set_all_descendants(true);
    if (Chance(70)) {
      if (Chance(60)) {
        *q.mutable_where() = RandomFilter();
      } else {
        auto* c = q.mutable_where()->mutable_composite_filter();
        c->set_op(Chance(75) ? SQ::CompositeFilter::AND : SQ::CompositeFilter::OR);
        for (size_t i = Pick(2) + 2; i > 0; --i) *c->add_filters() = RandomFilter();
      }
    }
    for (size_t i = Pick(3); i > 0; --i) {
      auto* o = q.add_order_by();
      o->mutable_field()->set_field_path(Field());
      o->set_direction(Chance(50) ? SQ::DESCENDING : SQ::ASCENDING);
    }
    if (Chance(20))
      q.add_order_by()->mutable_field()->set_field_path("__name__");  // ascending: see cloud/README.md
    if (Chance(30)) q.mutable_limit()->set_value(static_cast<int32_t>(Pick(4)));
    if (Chance(10)) q.set_offset(static_cast<int32_t>(Pick(3)));
    if (Chance(20) && q.order_by_size() > 0) {
      auto* c = Chance(50) ? q.mutable_start_at() : q.mutable_end_at();
      c->set_before(Chance(50));
      for (int i = 0; i < q.order_by_size() && (i == 0 || Chance(50)); ++i)
        *c->add_values() = q.order_by(i).field().field_path() == "__name__" ? t_.Ref(Path()) : Scalar();
    }
    if (Chance(10)) q.mutable_select()->add_fields()->set_field_path(Field());
    return q;
  }

 private:
  const TwinTest& t_;
  std::mt19937_64 rng_;
};

}  // namespace difftest
