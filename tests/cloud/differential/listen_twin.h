// Listen streams on both sides, with what each target should show after every step: the
// stream must settle on the target results that the same side answers to a query (or a
// read) of its own, every consistent point on the way must show a state that the database
// had, and the settled views of the two sides are compared.
#pragma once

#include <map>
#include <memory>
#include <variant>

#include "listener.h"
#include "twin.h"

namespace difftest {

class ListenTwin : public TwinTest {
 protected:
  struct QueryTarget {
    std::string parent;
    SQ query;
  };
  using Spec = std::variant<QueryTarget, std::vector<std::string>>;
  struct Stream {
    std::unique_ptr<Listener> listener;
    std::map<int32_t, Spec> targets;      // the targets that should be listening
    std::map<int32_t, std::string> gone;  // targets that should have been removed
    std::vector<TargetStates> history;    // the targets' results after each step
  };

  Stream& On(Side& s) {
    Stream& st = streams_[&s];
    if (!st.listener) st.listener = std::make_unique<Listener>(&s, db_);
    return st;
  }

  // What each listening target should show now, from the side's own reads.
  TargetStates Truth(Side& s) {
    TargetStates out;
    for (const auto& [id, spec] : On(s).targets) {
      std::map<std::string, std::string> docs;
      if (const auto* q = std::get_if<QueryTarget>(&spec)) {
        fsv1::RunQueryRequest req;
        req.set_parent(q->parent);
        *req.mutable_structured_query() = q->query;
        auto ctx = s.Ctx();
        auto reader = s.stub->RunQuery(ctx.get(), req);
        fsv1::RunQueryResponse r;
        while (reader->Read(&r))
          if (r.has_document()) docs[r.document().name()] = RenderDocument(r.document(), &s.commits);
        EXPECT_TRUE(reader->Finish().ok());
      } else {
        fsv1::BatchGetDocumentsRequest req;
        req.set_database(db_);
        for (const auto& n : std::get<std::vector<std::string>>(spec)) req.add_documents(n);
        auto ctx = s.Ctx();
        auto reader = s.stub->BatchGetDocuments(ctx.get(), req);
        fsv1::BatchGetDocumentsResponse r;
        while (reader->Read(&r))
          if (r.has_found()) docs[r.found().name()] = RenderDocument(r.found(), &s.commits);
        EXPECT_TRUE(reader->Finish().ok());
      }
      out[id] = Listener::Documents(docs);
    }
    for (const auto& [id, why] : On(s).gone) out[id] = "removed";
    return out;
  }

  // Lets the stream settle on the current truth; returns its view.
  std::string Settle(Side& s) {
    Stream& st = On(s);
    TargetStates truth = Truth(s);
    st.history.push_back(truth);
    return st.listener->Settle(truth, st.history);
  }
  std::string Listen(Side& s, int32_t id, const SQ& q, const std::string& parent = "") {
    On(s).targets[id] = QueryTarget{parent.empty() ? root_ : parent, q};
    On(s).listener->AddQuery(id, parent.empty() ? root_ : parent, q);
    return Settle(s);
  }
  std::string ListenTo(Side& s, int32_t id, const std::vector<std::string>& paths) {
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(Name(p));
    On(s).targets[id] = names;
    On(s).listener->AddDocuments(id, names);
    return Settle(s);
  }
  // A target the server should refuse or end.
  void Gone(Side& s, int32_t id) {
    On(s).targets.erase(id);
    On(s).gone[id] = "removed";
  }
  std::string WriteAndSee(Side& s, const std::vector<fsv1::Write>& writes) {
    std::string answer = Commit(s, writes);
    return answer + Settle(s);
  }
  void TearDown() override {
    streams_.clear();
    TwinTest::TearDown();
  }

  std::map<Side*, Stream> streams_;
};

}  // namespace difftest
