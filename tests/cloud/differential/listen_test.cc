// Listen: what a client sees through a stream when targets are added and after each write.
// After every step each side's stream must settle on the target results that the same side
// answers to a query (or a read) of its own, every consistent point on the way must show a
// state that the database had, and the settled views of the two sides must be the same.
#include "listen_twin.h"

namespace difftest {
namespace {

class ListenTest : public ListenTwin {
 protected:
  static SQ Numbers(int limit = -1, bool descending = false) {
    return MakeQuery("l", {{"n", FF::GREATER_THAN, Int(0)}}, {{"n", descending}}, limit);
  }
};

TEST_F(ListenTest, QueryAndDocumentTargets) {
  Seed({Set("l/a", {{"n", Int(1)}}), Set("l/b", {{"n", Int(0)}}), Set("d/x", {{"k", Str("x")}})});
  Same("a query target", [&](Side& s) { return Listen(s, 2, Numbers()); });
  Same("a documents target with one missing document", [&](Side& s) {
    return ListenTo(s, 4, {"d/x", "d/missing"});
  });
  Same("a document enters the query", [&](Side& s) { return WriteAndSee(s, {Set("l/c", {{"n", Int(5)}})}); });
  Same("a document in the query changes", [&](Side& s) {
    return WriteAndSee(s, {Update("l/c", {{"n", Int(6)}, {"tag", Str("t")}})});
  });
  Same("a document leaves the query", [&](Side& s) {
    return WriteAndSee(s, {Update("l/a", {{"n", Int(-1)}})});
  });
  Same("a document of the query is deleted", [&](Side& s) { return WriteAndSee(s, {Delete("l/c")}); });
  Same("writes that touch no target, then one that does", [&](Side& s) {
    std::string answer = Commit(s, {Update("l/b", {{"n", Int(-5)}})});
    answer += "\n  " + Commit(s, {Set("elsewhere/x", {{"n", Int(1)}})});
    return answer + "\n  " + WriteAndSee(s, {Set("d/missing", {{"k", Str("now")}})});
  });
  Same("one commit touches both targets", [&](Side& s) {
    return WriteAndSee(
        s, {Set("l/e", {{"n", Int(2)}}), Delete("d/x"), Update("d/missing", {{"k", Str("again")}})});
  });
  Same("a write that changes nothing, then one that does", [&](Side& s) {
    std::string answer = Commit(s, {Set("l/e", {{"n", Int(2)}})});
    return answer + "\n  " + WriteAndSee(s, {Set("l/f", {{"n", Int(3)}})});
  });
  Same("the query target is removed", [&](Side& s) {
    On(s).listener->Remove(2);
    Gone(s, 2);
    // Until the removal is answered the target may still hear of commits.
    std::string answer = Settle(s);
    return answer + "\n  " + WriteAndSee(s, {Set("l/g", {{"n", Int(9)}}), Set("d/x", {{"k", Str("back")}})});
  });
}

TEST_F(ListenTest, LimitTargets) {
  Seed({Set("l/a", {{"n", Int(1)}}), Set("l/b", {{"n", Int(2)}}), Set("l/c", {{"n", Int(3)}})});
  Same("the top two", [&](Side& s) { return Listen(s, 2, Numbers(2, true)); });
  Same("a new top document pushes one out", [&](Side& s) {
    return WriteAndSee(s, {Set("l/d", {{"n", Int(4)}})});
  });
  Same("the top document is deleted", [&](Side& s) { return WriteAndSee(s, {Delete("l/d")}); });
  Same("a document below the top changes", [&](Side& s) {
    return WriteAndSee(s, {Update("l/a", {{"n", Int(10)}})});
  });
  Same("a document leaves the top by its value", [&](Side& s) {
    return WriteAndSee(s, {Update("l/a", {{"n", Int(-1)}})});
  });
  Same("the first of the bottom, limit to last as the SDKs send it", [&](Side& s) {
    return Listen(s, 4, MakeQuery("l", {}, {{"n", false}}, 1));
  });
  Same("a smaller number arrives", [&](Side& s) { return WriteAndSee(s, {Set("l/z", {{"n", Int(-7)}})}); });
}

TEST_F(ListenTest, TargetsThatEndOrFail) {
  Seed({Set("l/a", {{"n", Int(1)}})});
  Same("a query the service refuses", [&](Side& s) {
    On(s).listener->AddQuery(6, root_, MakeQuery("l", {{"n", FF::IN, Int(1)}}));
    Gone(s, 6);
    return Settle(s);
  });
  Same("the stream goes on", [&](Side& s) { return ListenTo(s, 8, {"l/a"}); });
  Same("a collection group query", [&](Side& s) {
    SQ q = Numbers();
    q.mutable_from(0)->set_all_descendants(true);
    std::string answer = Listen(s, 10, q);
    return answer + "\n  " + WriteAndSee(s, {Set("x/y/l/deep", {{"n", Int(7)}})});
  });
  Same("a query under a document", [&](Side& s) { return Listen(s, 12, MakeQuery("l", {}), Name("x/y")); });
  // A second target under a number in use ends the stream; the emulator ends it with UNKNOWN.
  Documented(
      "a target id in use",
      [&](Side& s) {
        On(s).listener->AddDocuments(8, {Name("l/b")});
        return On(s).listener->ReadToEnd();
      },
      "ended INVALID_ARGUMENT");
}

TEST_F(ListenTest, ResumedTarget) {
  Seed({Set("l/a", {{"n", Int(1)}}), Set("l/b", {{"n", Int(2)}})});
  Same("the first listen", [&](Side& s) { return Listen(s, 2, Numbers()); });
  // The same query on a new stream, resumed from the first one's last consistent point by a
  // client that still holds what it saw then. Either its view comes out right, or an
  // existence filter tells it that it holds documents it should not, and it listens afresh.
  Same("resumed after a delete, a change and an add", [&](Side& s) {
    std::string answer =
        Commit(s, {Delete("l/a"), Update("l/b", {{"n", Int(4)}}), Set("l/c", {{"n", Int(3)}})});
    Listener again(&s, db_);
    again.Assume(2, On(s).listener->documents(2));
    again.AddQuery(2, root_, Numbers(), false, &On(s).listener->last_read_time());
    again.ReadToCurrent();
    const bool right = Listener::Documents(again.documents(2)) == Truth(s).at(2);
    return answer + "\n  the client's view is right, or it is told to listen afresh: " +
           (right || again.mismatches() > 0 ? "yes" : "no" + again.View());
  });
}

}  // namespace
}  // namespace difftest
