// Opens the chat of a consultation holding 500 messages, 150 of them images, in a real view
// (offscreen) against the local cloud in this process, then scrolls it from top to bottom and
// back, a screen at a time. Prints:
//   open: time until the messages are listed, and until the images of the first screen show;
//   per pass: the screens scrolled, the distinct images that came into view, and the image
//   links asked of the backend.
// Run: QT_QPA_PLATFORM=offscreen QSG_RENDER_LOOP=basic build/bench/chat/chat_open_scroll_bench [runs]
#include <QtQml/qqmlextensionplugin.h>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "desk/chat/consultation_chat_screen_state.h"
#include "test_cloud.h"
#include "ui/kit.h"
#include "vantor/cloud/tool.h"

// Fills one consultation through the test cloud, then for each run loads the chat screen into a
// new view and measures it. inView() reads the bubbles the list currently holds and serves both
// for waiting until images settle and for counting them; scroll() pages through the list with it
// and returns a Pass. The order matters: the list has to be full and its first images settled
// before the downward pass, and the upward pass starts where that one stopped.
Q_IMPORT_QML_PLUGIN(Vantor_UiPlugin)
Q_IMPORT_QML_PLUGIN(Vantor_CorePlugin)
Q_IMPORT_QML_PLUGIN(Vantor_DeskPlugin)

namespace {

using namespace std::chrono_literals;
using namespace vantor;

constexpr int kMessages = 500;
// Has to agree with the fill loop in main(), which a static_assert there checks: 500 / 10 * 3 =
// 150.
constexpr int kImages = 150;

// The bubbles of the list now in view: their messages' identifiers, and whether each holds an
// image that has not shown yet (still loading).
struct InView {
  std::set<QString> images;
  int loading = 0;
};

InView inView(QQuickItem* list) {
  InView seen;
  // The bubbles are children of the list's content item, so their y and the list's contentY share
  // one coordinate system and compare directly.
  auto* content = list->property("contentItem").value<QQuickItem*>();
  const qreal top = list->property("contentY").toReal();
  const qreal bottom = top + list->height();
  for (QQuickItem* bubble : content->childItems()) {
    auto* message = bubble->property("item").value<ChatMessage*>();
    if (!message || !message->hasImage() || !bubble->isVisible()) continue;
    // Drops bubbles the list keeps outside the viewport. With a view from 1000 to 1600, a bubble
    // at 900 that is 100 high ends at 1000 and is out, while one at 1590 is in.
    if (bubble->y() + bubble->height() <= top || bubble->y() >= bottom) continue;
    seen.images.insert(bubble->property("documentId").toString());
    // An unavailable image counts as settled; otherwise it would keep the waits on `loading` from
    // being met.
    if (message->imageUrl().isEmpty() && !message->imageUnavailable()) ++seen.loading;
  }
  return seen;
}

template <typename T>
T* findByName(QObject* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

struct Pass {
  int screens = 0;
  std::set<QString> images;
  int linkRequests = 0;
};

// Records a screen before moving on, so both ends are covered: 3 moves visit 4 positions. The link
// counter runs on for the life of the screen state, hence the difference from its value at the
// start.
Pass scroll(QQuickItem* list, ConsultationChatScreenState& chat, bool down) {
  Pass pass;
  const int before = chat.imageLinkRequests();
  const qreal step = list->height();
  for (;;) {
    testing::spinUntil([&] { return inView(list).loading == 0; }, 10s);
    for (const QString& id : inView(list).images) pass.images.insert(id);
    const qreal y = list->property("contentY").toReal();
    // Read anew on each turn, because a ListView estimates its content size and may shift its
    // origin as it creates delegates. With originY 0, both margins 10, contentHeight 2000 and
    // height 600, contentY runs from -10 to 1410.
    const qreal origin = list->property("originY").toReal() - list->property("topMargin").toReal();
    const qreal end = origin + list->property("contentHeight").toReal() +
                      list->property("topMargin").toReal() + list->property("bottomMargin").toReal() -
                      list->height();
    const qreal next = down ? std::min(y + step, end) : std::max(y - step, origin);
    // At either end the clamp gives back y itself, which ends the pass. The 1 is added because
    // qFuzzyCompare does not work when one of the values is 0.
    if (qFuzzyCompare(next + 1, y + 1)) break;
    list->setProperty("contentY", next);
    ++pass.screens;
    // Gives the list time to create the bubbles of the new position; without it the next wait
    // could be met by the old ones.
    testing::spinFor(30ms);
  }
  pass.linkRequests = chat.imageLinkRequests() - before;
  return pass;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QGuiApplication::setLayoutDirection(Qt::RightToLeft);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

  testing::TestCloud cloud;
  testing::TestDevice device(cloud);
  const auto pharmacy =
      cloud.registerPharmacy(device, {QStringLiteral("صيدلية النور"), QStringLiteral("07701234567")});
  device.signIn(pharmacy.customToken);
  const std::string patient = cloud.tool().CreatePatient(
      {"مريض الاختبار", "07801234567", "بغداد", "حي الجامعة", "", std::nullopt, ""});
  const std::string id = cloud.tool().OpenConsultation(patient, "سؤال طويل المحادثة");
  cloud.call("acceptPharmacyConsultation", {{"consultationId", id}}, pharmacy);
  const std::string picture = testing::jpegImage(480).bytes.toStdString();
  QElapsedTimer filling;
  filling.start();
  for (int i = 0; i < kMessages; ++i) {
    // Every tenth message in a group of ten carries three images: 150 in all.
    const bool image = (i % 10) < 3;
    const std::string text = "رسالة رقم " + std::to_string(i + 1);
    // In each group of ten the patient sends 0, 1 and 2 as images and 4, 6 and 8 as text; the
    // pharmacy sends 3, 5, 7 and 9.
    if (image || i % 2 == 0) {
      cloud.tool().SendMessage(id, patient, image ? "" : text, image ? std::optional(picture) : std::nullopt);
    } else {
      cloud.call("sendPharmacyConsultationMessage", {{"consultationId", id}, {"text", text}}, pharmacy);
    }
  }
  static_assert(kMessages / 10 * 3 == kImages);
  std::printf("chat of %d messages with %d images written in %lld ms\n", kMessages, kImages,
              static_cast<long long>(filling.elapsed()));

  for (int run = 1; run <= runs; ++run) {
    // Engine, kit and view are new in each run, while the device and its services are shared by
    // all runs. The view is declared last so that it is destroyed first, before the engine it
    // uses.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    Kit kit(device.services());
    kit.installOn(engine);
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 720);
    view.setInitialProperties({{"consultationId", QString::fromStdString(id)},
                               {"role", QStringLiteral("pharmacist")},
                               {"title", QStringLiteral("المحادثة الخاصة")}});
    QElapsedTimer opening;
    // Started before setSource(), so the figures include loading the QML itself.
    opening.start();
    view.setSource(QUrl(QStringLiteral("qrc:/Vantor/Desk/chat/ConsultationChatScreen.qml")));
    view.show();
    if (!view.rootObject()) {
      std::fprintf(stderr, "the chat screen did not load\n");
      return 1;
    }
    auto* chat = view.rootObject()->findChild<ConsultationChatScreenState*>();
    testing::spinUntil([&] { return chat->messagesContent() == ConsultationChatScreenState::Content::List; },
                       30s);
    const qint64 listed = opening.elapsed();
    auto* list = findByName<QQuickItem>(view.rootObject(), "messageList");
    testing::spinUntil([&] { return list && list->property("count").toInt() == kMessages; }, 30s);
    // The test for a non-empty set matters: before any bubble exists nothing is loading either,
    // and the wait would end at once.
    testing::spinUntil([&] { return !inView(list).images.empty() && inView(list).loading == 0; }, 30s);
    const qint64 imagesShown = opening.elapsed();
    std::printf("run %d: open: messages listed %lld ms, first screen's images shown %lld ms (%d links)\n",
                run, static_cast<long long>(listed), static_cast<long long>(imagesShown),
                chat->imageLinkRequests());

    const Pass down = scroll(list, *chat, true);
    const Pass up = scroll(list, *chat, false);
    std::printf("run %d: scroll down: %d screens, %zu images in view, %d link calls\n", run, down.screens,
                down.images.size(), down.linkRequests);
    std::printf("run %d: scroll up:   %d screens, %zu images in view, %d link calls\n", run, up.screens,
                up.images.size(), up.linkRequests);
  }
  return 0;
}
