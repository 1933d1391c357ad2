// Size limits found by search on each side: the largest string and bytes field a document
// takes, the largest value a query filter takes, field path lengths, the request size.
#include "twin.h"

namespace difftest {
namespace {

class LimitsTest : public TwinTest {
 protected:
  // The largest n for which accepts(n), with accepts(lo) true and accepts(hi) false.
  static int64_t Largest(int64_t lo, int64_t hi, const std::function<bool(int64_t)>& accepts) {
    while (hi - lo > 1) {
      int64_t mid = lo + (hi - lo) / 2;
      (accepts(mid) ? lo : hi) = mid;
    }
    return lo;
  }
  bool Stores(Side& s, const std::string& path, const Fields& f) {
    return Commit(s, {Set(path, f)}).rfind("OK", 0) == 0;
  }
};

TEST_F(LimitsTest, LargestFields) {
  Same("the largest string field", [&](Side& s) {
    return std::to_string(Largest(1000, 1100000, [&](int64_t n) {
      return Stores(s, "big/s", {{"s", Str(std::string(n, 'x'))}});
    }));
  });
  Same("the largest bytes field", [&](Side& s) {
    return std::to_string(Largest(1000, 1100000, [&](int64_t n) {
      return Stores(s, "big/b", {{"b", Bytes(std::string(n, 'x'))}});
    }));
  });
  Same("the largest string field with a long name", [&](Side& s) {
    std::string name(1000, 'n');
    return std::to_string(Largest(1000, 1100000, [&](int64_t n) {
      return Stores(s, "big/" + name, {{name, Str(std::string(n, 'x'))}});
    }));
  });
  Same("the largest string in a map in an array", [&](Side& s) {
    return std::to_string(Largest(1000, 1100000, [&](int64_t n) {
      return Stores(s, "big/m",
                    {{"a", Arr({Map({{"k", Str(std::string(n, 'x'))}}), Ref("a/b"), Int(1), Dbl(1),
                                Bool(true), Null(), Geo(1, 1), Time(1, 1)})}});
    }));
  });
  Same("the largest vector", [&](Side& s) {
    return std::to_string(Largest(1, 5000, [&](int64_t n) {
      std::vector<Value> v(static_cast<size_t>(n), Dbl(0.5));
      return Stores(s, "big/v", {{"v", Map({{"__type__", Str("__vector__")}, {"value", Arr(v)}})}});
    }));
  });
  Same("the longest field name", [&](Side& s) {
    return std::to_string(Largest(10, 5000, [&](int64_t n) {
      return Stores(s, "big/f", {{std::string(n, 'f'), Int(1)}});
    }));
  });
  Same("the longest nested field name under \"m\"", [&](Side& s) {
    return std::to_string(Largest(10, 5000, [&](int64_t n) {
      return Stores(s, "big/g", {{"m", Map({{std::string(n, 'f'), Int(1)}})}});
    }));
  });
  Same("the longest field path as a mask", [&](Side& s) {
    return std::to_string(Largest(10, 5000, [&](int64_t n) {
      fsv1::Write w = Set("big/h", {{"m", Map({{std::string(n, 'f'), Int(1)}})}});
      w.mutable_update_mask()->add_field_paths("m." + std::string(n, 'f'));
      return Commit(s, {w}).rfind("OK", 0) == 0;
    }));
  });
  Same("the longest document id", [&](Side& s) {
    return std::to_string(
        Largest(10, 5000, [&](int64_t n) { return Stores(s, "big/" + std::string(n, 'i'), {}); }));
  });
  Same("the longest document name", [&](Side& s) {
    return std::to_string(Largest(1, 20, [&](int64_t n) {
      std::string path;
      for (int i = 0; i < n; ++i)
        path += (i ? "/" : "") + std::string(500, 'c') + "/" + std::string(500, 'd');
      return Stores(s, path, {});
    }));
  });
  // Firestore takes requests of up to 10 MiB; the emulator, gRPC's default of 4 MiB.
  Documented(
      "the most writes of 1,000,000 bytes in one request",
      [&](Side& s) {
        return std::to_string(Largest(1, 40, [&](int64_t n) {
          std::vector<fsv1::Write> writes;
          for (int i = 0; i < n; ++i)
            writes.push_back(Set("req/d" + std::to_string(i), {{"s", Str(std::string(1000000, 'x'))}}));
          return Commit(s, writes).rfind("OK", 0) == 0;
        }));
      },
      "10");
}

TEST_F(LimitsTest, QueryValues) {
  auto runs = [&](Side& s, const Value& v) {
    SQ q = MakeQuery("big", {{"s", FF::EQUAL, v}});
    return RunQuery(s, q).rfind("OK", 0) == 0;
  };
  Same("the longest string a filter takes", [&](Side& s) {
    return std::to_string(Largest(10, 5000, [&](int64_t n) { return runs(s, Str(std::string(n, 'x'))); }));
  });
  Same("the longest bytes a filter takes", [&](Side& s) {
    return std::to_string(Largest(10, 5000, [&](int64_t n) { return runs(s, Bytes(std::string(n, 'x'))); }));
  });
  Same("the longest string in a map a filter takes", [&](Side& s) {
    return std::to_string(Largest(10, 5000, [&](int64_t n) {
      return runs(s, Map({{"k", Str(std::string(n, 'x'))}}));
    }));
  });
  Same("the longest string in an in filter", [&](Side& s) {
    return std::to_string(Largest(10, 5000, [&](int64_t n) {
      SQ q = MakeQuery("big", {{"s", FF::IN, Arr({Str(std::string(n, 'x'))})}});
      return RunQuery(s, q).rfind("OK", 0) == 0;
    }));
  });
  Same("the longest string a cursor takes", [&](Side& s) {
    return std::to_string(Largest(10, 5000, [&](int64_t n) {
      SQ q = MakeQuery("big", {}, {{"s", false}});
      *q.mutable_start_at()->add_values() = Str(std::string(n, 'x'));
      return RunQuery(s, q).rfind("OK", 0) == 0;
    }));
  });
}

// Strings that agree on their first bytes and differ later: where does the order stop
// looking?
TEST_F(LimitsTest, WhereLongStringsStopDiffering) {
  Same("the first byte that orders two strings", [&](Side& s) {
    return std::to_string(Largest(1, 3000, [&](int64_t n) {
      std::string common(static_cast<size_t>(n - 1), 's');
      std::string coll = "ord" + std::to_string(n);
      Commit(s, {Set(coll + "/a", {{"s", Str(common + "b" + std::string(10, 'z'))}}),
                 Set(coll + "/b", {{"s", Str(common + "a" + std::string(10, 'z'))}})});
      SQ q = MakeQuery(coll, {}, {{"s", false}});
      return RunQuery(s, q) == "OK " + Name(coll + "/b") + " " + Name(coll + "/a");
    }));
  });
}

}  // namespace
}  // namespace difftest
