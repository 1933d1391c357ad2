#include "core/notify/canberra_alert_sound.h"

#include <canberra.h>

#include <QDebug>

namespace vantor {
namespace {

void printFailure(int code) {
  qWarning().noquote() << QStringLiteral("تعذر تشغيل صوت التنبيه: ") + QString::fromUtf8(ca_strerror(code));
}

}  // namespace

CanberraAlertSound::CanberraAlertSound(QString applicationName, QString applicationId)
    : applicationName_(std::move(applicationName)), applicationId_(std::move(applicationId)) {}

CanberraAlertSound::~CanberraAlertSound() {
  if (context_) ca_context_destroy(context_);
}

void CanberraAlertSound::play() {
  if (!context_) {
    ca_context* context = nullptr;
    int result = ca_context_create(&context);
    if (result == CA_SUCCESS) {
      result =
          ca_context_change_props(context, CA_PROP_APPLICATION_NAME, applicationName_.toUtf8().constData(),
                                  CA_PROP_APPLICATION_ID, applicationId_.toUtf8().constData(), nullptr);
    }
    if (result != CA_SUCCESS) {
      if (context) ca_context_destroy(context);
      printFailure(result);
      return;
    }
    context_ = context;
  }
  const int result = ca_context_play(context_, 0, CA_PROP_EVENT_ID, "bell-window-system",
                                     CA_PROP_EVENT_DESCRIPTION, "New request or consultation", nullptr);
  if (result != CA_SUCCESS) printFailure(result);
}

}  // namespace vantor
