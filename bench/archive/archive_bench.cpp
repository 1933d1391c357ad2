// The archive of a busy pharmacy: 5,000 finished orders, the real archive page (QML and its
// state) in an offscreen window, the local cloud in this process.
//
// Per round it reports:
//   snapshot       from opening the page to the archive query's first snapshot (cloud + client)
//   first cards    from that snapshot to the first frame that shows cards
//   first UI       UI-thread time spent on the event that delivered the first snapshot
//   clearing       from confirming the clearing to its success bar (read, 10 commits of 500)
//   per 500        UI-thread time of each event that delivered a snapshot of 500 changed orders
//                  while the archive was being cleared (min / median / max)
//   list share     of that, the median time the list model alone takes for such a snapshot (a
//                  second model, without a view, given the same snapshots and filter)
//
// The UI-thread time of an event is measured around QCoreApplication::notify, so it holds the
// database plug-in's delivery, the list model's update and the view's reaction to it.
#include <QtQml/qqmlextensionplugin.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtPlugin>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "completed_orders_screen_state.h"
#include "core/view_texts.h"
#include "desk/records/order_filters.h"
#include "test_cloud.h"
#include "ui/document_list_model.h"
#include "ui/kit.h"
#include "ui/live_query.h"

Q_IMPORT_QML_PLUGIN(Vantor_UiPlugin)
Q_IMPORT_QML_PLUGIN(Vantor_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vantor_DeskPlugin)

namespace {

using namespace vantor;
using namespace std::chrono_literals;

// Times every event the UI thread handles; the events that delivered a snapshot are kept.
class TimedApplication : public QGuiApplication {
 public:
  using QGuiApplication::QGuiApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      const bool handled = QGuiApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    QElapsedTimer timer;
    timer.start();
    snapshotInEvent = false;
    const bool handled = QGuiApplication::notify(receiver, event);
    const double ms = timer.nsecsElapsed() / 1e6;
    if (snapshotInEvent) snapshotEventsMs.push_back(ms - measuringMs);
    measuringMs = 0;
    --depth_;
    return handled;
  }

  bool snapshotInEvent = false;
  // Time the benchmark itself spent inside the current event, left out of it.
  double measuringMs = 0;
  std::vector<double> snapshotEventsMs;

 private:
  int depth_ = 0;
};

double ms(const QElapsedTimer& timer) { return timer.nsecsElapsed() / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  qputenv("QSG_RENDER_LOOP", "basic");
  TimedApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));

  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  const auto pharmacy =
      cloud.registerPharmacy(device, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
  device.signIn(pharmacy.customToken);
  device.makeCurrent();
  const std::string me = pharmacy.pharmacistId.toStdString();

  constexpr int kOrders = 5000;
  const char* statuses[] = {"dispensed", "delivered", "no_show", "canceled_by_patient"};
  std::vector<std::pair<std::string, nlohmann::json>> orders;
  for (int i = 0; i < kOrders; ++i) {
    orders.push_back(
        {"orders/archived-" + std::to_string(i),
         {{"order_id", "archived-" + std::to_string(i)},
          {"status", statuses[i % 4]},
          {"selected_pharmacy_id", me},
          {"selected_pharmacy_data", {{"name", "صيدلية النور"}, {"delivery_selected", i % 3 == 0}}},
          {"pharmacist_archive_note", "تم صرف العلاج"},
          {"dispensed_at", "2026-12-14T18:35:07.123"},
          {"created_at", {{"$time", 1700000000 + i}}}}});
  }

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));  // where the program's modules are, as the program has it
  installViewTexts(engine);
  Kit kit(device.services());
  kit.installOn(engine);

  std::printf("%-6s %10s %12s %10s %10s %32s %12s\n", "round", "snapshot", "first cards", "first UI",
              "clearing", "per 500 min/median/max (n)", "list share");
  for (int round = 1; round <= 3; ++round) {
    // Every order visible in the archive again.
    for (auto& [path, order] : orders) order["hidden_completed_for"] = nlohmann::json::array();
    cloud.putDocuments(orders);
    app.snapshotEventsMs.clear();

    QQuickWindow window;
    window.resize(1280, 720);
    QElapsedTimer opened;
    opened.start();
    QQmlComponent component(&engine,
                            QUrl(QStringLiteral("qrc:/Vantor/Desk/archive/CompletedOrdersScreen.qml")));
    if (!component.isReady()) {
      std::fprintf(stderr, "the page cannot be made: %s\n", qPrintable(component.errorString()));
      return 1;
    }
    QObject* page =
        component.createWithInitialProperties({{QStringLiteral("pharmacistId"), pharmacy.pharmacistId}});
    if (!page) {
      std::fprintf(stderr, "the page cannot be made: %s\n", qPrintable(component.errorString()));
      return 1;
    }
    auto* item = qobject_cast<QQuickItem*>(page);
    item->setParentItem(window.contentItem());
    item->setSize(QSizeF(1280, 720));
    window.show();
    auto* state = page->findChild<CompletedOrdersScreenState*>();

    double snapshotAt = 0;
    // The list model's own share: a twin with the same filter and no view.
    DocumentListModel twin;
    twin.setFilter([id = pharmacy.pharmacistId](const firestore::DocumentSnapshot& order) {
      return passesArchiveFilter(order.data(), id);
    });
    std::vector<double> twinMs;
    QObject::connect(&state->query(), &LiveQuery::snapshot, &app,
                     [&](const firestore::QuerySnapshot& snapshot) {
                       app.snapshotInEvent = true;
                       if (snapshotAt == 0) snapshotAt = ms(opened);
                       QElapsedTimer timer;
                       timer.start();
                       twin.apply(snapshot);
                       const double spent = ms(timer);
                       twinMs.push_back(spent);
                       app.measuringMs += spent;
                     });
    if (!testing::spinUntil([&] { return state->model().count() == kOrders; }, 60s)) {
      std::fprintf(stderr, "the archive did not fill\n");
      return 1;
    }
    // The first frame that shows cards.
    bool framed = false;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &app, [&] { framed = true; });
    window.update();
    testing::spinUntil([&] { return framed; }, 10s);
    const double firstCards = ms(opened) - snapshotAt;
    const double firstUi = app.snapshotEventsMs.empty() ? 0 : app.snapshotEventsMs.front();
    app.snapshotEventsMs.clear();
    twinMs.clear();

    QElapsedTimer clearing;
    state->clearArchive();
    testing::spinUntil([&] { return kit.dialogs()->top() != nullptr; });
    clearing.start();
    kit.dialogs()->answer(kit.dialogs()->top()->id, true);
    testing::spinUntil(
        [&] {
          return kit.messageBars()->showing() && kit.messageBars()->kind() == MessageBars::Kind::Success;
        },
        60s);
    const double cleared = ms(clearing);
    testing::spinUntil([&] { return state->model().count() == 0; }, 60s);
    testing::spinFor(200ms);
    kit.messageBars()->clear();

    std::vector<double> per500 = app.snapshotEventsMs;
    std::sort(per500.begin(), per500.end());
    std::sort(twinMs.begin(), twinMs.end());
    const double median = per500.empty() ? 0 : per500[per500.size() / 2];
    const double listShare = twinMs.empty() ? 0 : twinMs[twinMs.size() / 2];
    std::printf("%-6d %8.1fms %10.1fms %8.1fms %8.1fms %12.2f / %.2f / %.2f ms (%zu) %10.2fms\n", round,
                snapshotAt, firstCards, firstUi, cleared, per500.empty() ? 0 : per500.front(), median,
                per500.empty() ? 0 : per500.back(), per500.size(), listShare);
    delete page;
    testing::spinFor(100ms);
  }
  return 0;
}
